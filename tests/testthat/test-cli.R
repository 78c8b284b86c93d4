# The command line, run as a user runs it: Rscript on the installed script.
run_cli <- function(args) {
  script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- suppressWarnings(system2(rscript, shQuote(c(script, args)), stdout = TRUE,
                                  stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs))))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), out = out)
}

write_loci <- function(path, loci) {
  utils::write.table(loci, path, sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
}

test_that("the command line refuses bad arguments and inputs with a message", {
  dir <- tempfile("cli-"); dir.create(dir)
  good <- file.path(dir, "loci.tsv")
  write_loci(good, data.frame(chrom = 1, pos = 1:3, logR = 0, logOR = c(0.1, NA, 0.2)))
  badnum <- file.path(dir, "badnum.tsv")
  write_loci(badnum, data.frame(chrom = 1, pos = 1:3, logR = c("0", "x1", "0"), logOR = NA))
  nocol <- file.path(dir, "nocol.tsv")
  write_loci(nocol, data.frame(chrom = 1, pos = 1:3, logR = 0))
  cases <- list(
    list(c(good, "--bogus", "1"), "unknown option --bogus"),
    list(c(good, "--maxiter"), "option --maxiter needs a value"),
    list(character(0), "give exactly one input file"),
    list(file.path(dir, "absent.tsv"), "input file not found"),
    list(dir, "input is a directory"),
    list(badnum, "column logR is not numeric at row 2: \"x1\""),
    list(nocol, "input lacks the columns logOR"),
    list(c(good, "--purity=0.5,abc"), "--purity must be numbers separated by commas"),
    list(c(good, "--maxiter", "2.5"), "--maxiter must be a whole number"))
  for (case in cases) {
    r <- run_cli(case[[1]])
    expect_identical(r$status, 1L)
    expect_match(paste(r$out, collapse = "\n"), paste0("tavrin-fit: ", case[[2]]), fixed = TRUE)
  }
  r <- run_cli("--help")
  expect_identical(r$status, 0L)
  expect_match(r$out[1], "Usage: Rscript tavrin-fit.R LOCI.tsv", fixed = TRUE)
  unlink(dir, recursive = TRUE)
})

test_that("the command line fits a TSV and writes the segments and the plot", {
  dir <- tempfile("cli-"); dir.create(dir)
  sim <- tavrin_simulate(400, tavrin_states(2), purity = 0.7, nchrom = 2, seed = 3)
  input <- file.path(dir, "sample one.tsv")
  write_loci(input, sim[c("chrom", "pos", "logR", "logOR")])
  # names that a shell would expand or png() would read as a format
  out_dir <- file.path(dir, "out $(touch pwned) %d")
  r <- run_cli(c(input, "--out-dir", out_dir, "--max-tcn", "2", "--purity", "0.6",
                 "--ploidy=2.5", "--maxiter", "5", "--threads", "1"))
  expect_identical(r$status, 0L)
  out <- paste(r$out, collapse = "\n")
  expect_match(out, "start 1/1 (purity 0.6, ploidy 2.5): loglike", fixed = TRUE)
  for (what in c("purity", "ploidy", "subclonal proportion", "log-likelihood",
                 "iterations", "converged", "segments", "plot"))
    expect_match(out, paste0("\n", what, " +"))
  seg_file <- file.path(out_dir, "sample one-segments.tsv")
  png_file <- file.path(out_dir, "sample one.png")
  expect_true(file.exists(seg_file))
  expect_gt(file.size(png_file), 2000)
  expect_false(file.exists(file.path(dir, "pwned")) || file.exists("pwned"))
  seg <- utils::read.delim(seg_file)
  expect_identical(names(seg)[1:7], c("chrom", "start", "end", "first", "last", "nloci", "state"))
  expect_identical(sum(seg$nloci), 400L)
  unlink(dir, recursive = TRUE)
})
