# The command line's inputs as an analyst gives them: the matched normal of
# the allelic counts, a VCF with named samples, the heterozygous SNP and
# logR filters, and the sample's sex. Each run is a short fit (one start,
# two iterations) of a small simulated sample.
cli_run <- function(args) {
  script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(c(script, args)),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(libs))))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"),
       out = paste(out, collapse = "\n"))
}
cli_dir <- tempfile("cli-inputs-")
dir.create(cli_dir)
cli_file <- function(name) file.path(cli_dir, name)
quick <- c("--purity", "0.6", "--ploidy", "2", "--maxiter", "2", "--cores", "1",
           "--threads", "1")
written_chroms <- function(out_dir, sample) {
  unique(utils::read.delim(gzfile(file.path(out_dir, paste0(sample, ".loci.tsv.gz"))))$chrom)
}

cli_sim <- tavrin_simulate(1500, tavrin_states(2), reads = TRUE, nchrom = 3, spacing = 1e5,
                           seed = 21)

test_that("the allelic counts take the matched normal; without it the tumour-only rule is said", {
  files <- cli_file(c("t.allelicCounts.tsv", "t.cr.tsv", "n.allelicCounts.tsv"))
  tavrin_write_allelic(cli_sim, files[1], files[2], files[3], interval_width = 1e5,
                       sample = "T1")
  alone <- cli_run(c("--allelic", files[1], "--copy-ratio", files[2], "--out-dir",
                     cli_file("alone"), quick))
  expect_identical(alone$status, 0L)
  expect_match(alone$out, "no allele counts of a matched normal: ", fixed = TRUE)
  paired <- cli_run(c("--allelic", files[1], "--copy-ratio", files[2], "--normal-allelic",
                      files[3], "--out-dir", cli_file("paired"), quick))
  expect_identical(paired$status, 0L)
  expect_false(grepl("no allele counts of a matched normal", paired$out, fixed = TRUE))
  expect_match(paired$out, "Fitting 1500 loci of sample T1", fixed = TRUE)
  # the SNPs of the loci table are those the normal calls heterozygous
  fitted <- utils::read.delim(gzfile(file.path(cli_file("paired"), "T1.loci.tsv.gz")))
  het <- tavrin_read_allelic(files[1], files[2], files[3], interval_logR = "every")
  expect_identical(sum(!is.na(fitted$logOR)), sum(het$het))
})

test_that("a VCF is read with its tumour and normal named", {
  vcf <- write_test_vcf(cli_sim, cli_file("calls.vcf"), names = c("N-1", "T-1"),
                        tumour_first = TRUE)
  r <- cli_run(c("--vcf", vcf, "--tumour-sample", "T-1", "--normal-sample", "N-1",
                 "--no-refine", "--out-dir", cli_file("vcf"), quick))
  expect_identical(r$status, 0L)
  expect_match(r$out, "Fitting 1500 loci of sample T-1", fixed = TRUE)
  expect_true(file.exists(file.path(cli_file("vcf"), "T-1.segments.tsv")))
  wrong <- cli_run(c("--vcf", vcf, "--tumour-sample", "T-9", "--out-dir", cli_file("vcf"), quick))
  expect_identical(wrong$status, 1L)
  expect_match(wrong$out, "T-9", fixed = TRUE)
})

test_that("the filters and the sex reach the readers; chromosome X is fitted only when female", {
  sim <- cli_sim
  sim$chrom[sim$chrom == "3"] <- "X"
  pileup <- cli_file("x.csv")
  tavrin_write_pileup(sim, pileup)
  shallow <- sum(sim$normal_depth > 0 & sim$normal_depth < 10)
  expect_gt(shallow, 0L)
  auto <- cli_run(c("--pileup", pileup, "--sample", "auto", "--out-dir", cli_file("x"),
                    "--min-normal-depth-logR", "10", quick))
  expect_identical(auto$status, 0L)
  expect_match(auto$out, "the sample is taken as female", fixed = TRUE)
  expect_match(auto$out, sprintf("%d loci have a normal depth below 10", shallow), fixed = TRUE)
  expect_true("X" %in% written_chroms(cli_file("x"), "auto"))
  male <- cli_run(c("--pileup", pileup, "--sample", "male", "--sex", "male",
                    "--min-normal-depth-logR", "0", "--het-band", "0.4,0.6", "--centre", "median",
                    "--out-dir", cli_file("x"), quick))
  expect_identical(male$status, 0L)
  expect_match(male$out, sprintf("%d loci on chromosome X are left out: the sample is male",
                                 sum(sim$chrom == "X")), fixed = TRUE)
  expect_false(grepl("normal depth below", male$out, fixed = TRUE))
  expect_false("X" %in% written_chroms(cli_file("x"), "male"))
})

test_that("input options out of place or out of range end before the input is read", {
  tsv <- cli_file("loci.tsv")
  utils::write.table(data.frame(chrom = 1, pos = 1:3, logR = 0, logOR = 0.1), tsv, sep = "\t",
                     quote = FALSE, row.names = FALSE)
  cases <- list(
    list(c(tsv, "--normal-allelic", tsv), "--normal-allelic goes with --allelic and --copy-ratio"),
    list(c(tsv, "--tumour-sample", "T"), "--tumour-sample goes with --vcf"),
    list(c("--vcf", tsv, "--pileup", tsv), "give one input only"),
    list(c("--vcf", cli_file("none.vcf")), "input file not found"),
    list(c(tsv, "--het-band", "0.8,0.2"), "--het-band must be two allele fractions"),
    list(c(tsv, "--tumour-band", "0.1"), "--tumour-band must be two allele fractions"),
    list(c(tsv, "--min-normal-depth=-1"), "--min-normal-depth must be a whole number"),
    list(c(tsv, "--min-normal-depth-logR", "x"), "--min-normal-depth-logR must be a whole number"),
    list(c(tsv, "--centre", "mode"), "--centre must be mean or median"),
    list(c(tsv, "--sex", "f"), "--sex must be auto, female or male"),
    list(c(tsv, "--interval-logR", "every"), "--interval-logR goes with --copy-ratio"),
    # a loci table with logOR has no counts to filter
    list(c(tsv, "--het-band", "0.3,0.7"), "apply only to a table with allele counts"))
  for (case in cases) {
    r <- cli_run(c(case[[1]], "--out-dir", cli_file("bad")))
    expect_identical(r$status, 1L, info = case[[2]])
    expect_match(r$out, case[[2]], fixed = TRUE)
    expect_false(grepl("Fitting", r$out, fixed = TRUE))
  }
})
