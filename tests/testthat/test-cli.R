# The command line, run as a user runs it: Rscript on the installed script.
# With file_kb, no file of the run may grow past file_kb KB (writes past it
# fail as on a full disk).
run_cli <- function(args, file_kb = NULL) {
  script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  cmd <- rscript; cmd_args <- shQuote(c(script, args))
  if (!is.null(file_kb)) {
    cmd <- "bash"
    cmd_args <- c("-c", shQuote(sprintf("trap '' XFSZ; ulimit -f %d; exec %s", file_kb,
                                        paste(shQuote(c(rscript, script, args)), collapse = " "))))
  }
  out <- suppressWarnings(system2(cmd, cmd_args, stdout = TRUE,
                                  stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs))))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), out = out)
}

write_loci <- function(path, loci) {
  utils::write.table(loci, path, sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
}

test_that("the command line answers --help and --version", {
  r <- run_cli("--help")
  expect_identical(r$status, 0L)
  expect_match(r$out[1], "Usage: tavrin-fit.R [options] LOCI.tsv", fixed = TRUE)
  for (flag in c("--pileup", "--allelic", "--copy-ratio", "--sample", "--out-dir", "--max-tcn",
                 "--sub-changes", "--purity", "--ploidy", "--maxiter", "--cores", "--threads",
                 "--verbose", "--progress", "--version", "-h, --help"))
    expect_match(r$out, flag, fixed = TRUE, all = FALSE)
  expect_identical(run_cli("-h")$out, r$out)
  r <- run_cli("--version")
  expect_identical(r$status, 0L)
  expect_identical(r$out, sprintf("tavrin-fit.R (Tavrin %s)", packageVersion("Tavrin")))
})

test_that("bad arguments and inputs end with one line and a non-zero status, before any fit", {
  dir <- tempfile("cli-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  good <- file.path(dir, "loci.tsv")
  write_loci(good, data.frame(chrom = 1, pos = 1:3, logR = 0, logOR = c(0.1, NA, 0.2)))
  badnum <- file.path(dir, "badnum.tsv")
  write_loci(badnum, data.frame(chrom = 1, pos = 1:3, logR = c("0", "x1", "0"), logOR = NA))
  nocol <- file.path(dir, "nocol.tsv")
  write_loci(nocol, data.frame(chrom = 1, pos = 1:3, logR = 0))
  text <- function(name, lines) {
    f <- file.path(dir, name); writeLines(lines, f); f
  }
  short <- text("short.tsv", c("chrom\tpos\tlogR\tlogOR", "1\t1\t0\t0.1", "1\t2\t0"))
  long <- text("long.tsv", c("chrom\tpos\tlogR\tlogOR", "1\t1\t0\t0.1\t9", "1\t2\t0\t0.1"))
  trailing <- text("trailing.tsv", c("chrom\tpos\tlogR\tlogOR", "1\t1\t0\t0.1\t", "1\t2\t0\t0.1\t"))
  nochrom <- text("nochrom.tsv", c("chrom\tpos\tlogR\tlogOR", "1\t1\t0\t0.1", "\t2\t0\t0.1"))
  comma <- text("comma.tsv", c("chrom,pos,logR,logOR", "1,1,0,0.1"))
  header <- text("header.tsv", "chrom\tpos\tlogR\tlogOR")
  empty <- text("empty.tsv", character(0))
  afile <- file.path(dir, "afile"); file.create(afile)
  cases <- list(
    list(c(good, "--bogus", "1"), "no such option: --bogus"),
    list(c(good, "--maxiter"), "flag \"maxiter\" requires an argument"),
    list(character(0), "give an input: LOCI.tsv, --pileup FILE, or --allelic FILE --copy-ratio FILE"),
    list(c(good, good), "give exactly one LOCI.tsv file, not 2"),
    list(c(good, "--pileup", good), "give one input only"),
    list(c("--allelic", good), "--allelic and --copy-ratio go together"),
    list(file.path(dir, "absent.tsv"), "input file not found"),
    list(dir, "input is a directory"),
    list(badnum, "badnum.tsv, line 3: column logR must be a number, found \"x1\""),
    list(nocol, "nocol.tsv, line 1: the header lacks the column logOR"),
    list(short, "short.tsv, line 3: expected 4 tab-separated fields as in the header, found 3"),
    list(long, "long.tsv, line 2: expected 4 tab-separated fields as in the header, found 5"),
    list(trailing, "trailing.tsv, line 2: expected 4 tab-separated fields as in the header, found 5 (the last one empty: a trailing tab?)"),
    list(nochrom, "nochrom.tsv, line 3: column chrom is empty"),
    list(comma, "comma.tsv, line 1: the header is comma-separated; a loci table must be tab-separated"),
    list(header, "header.tsv: has a header but no data lines"),
    list(empty, "empty.tsv: the file is empty"),
    list(c(good, "--purity=0.5,abc", "--ploidy=2"), "--purity must be numbers separated by commas"),
    list(c(good, "--purity=0.5"), "--purity and --ploidy go together"),
    list(c(good, "--maxiter", "2.5"), "--maxiter must be a whole number from 1 to 2147483647"),
    list(c(good, "--sub-changes", "1:0,x"), "--sub-changes must be pairs dA:dB"),
    list(c(good, "--sample="), "--sample is empty"),
    # every option and the output directory are checked before the input
    # is read: a broken input is not even looked at
    list(c(badnum, "--threads", "99999999999"), "--threads must be a whole number from 1 to 2147483647"),
    list(c(badnum, "--cores", "1e10"), "--cores must be a whole number from 1 to 2147483647"),
    list(c(badnum, "--purity=1.5", "--ploidy=2"), "--purity must be purities in (0, 1)"),
    list(c(badnum, "--purity=0.5", "--ploidy=0"), "--ploidy must be positive tumour ploidies"),
    list(c(badnum, "--out-dir", dir, "--sample", strrep("n", 245)),
         sprintf("cannot create the output file %s.segments.tsv: File name too long",
                 file.path(normalizePath(dir), strrep("n", 245)))),
    list(c(badnum, "--out-dir="), "the output directory is empty: give a directory name"),
    list(c(badnum, "--out-dir", afile), "the output directory is a file, not a directory"),
    list(c(badnum, "--out-dir", file.path(afile, "sub")), "cannot create the output directory"))
  for (case in cases) {
    r <- run_cli(case[[1]])
    expect_identical(r$status, 1L, info = case[[2]])
    expect_identical(length(r$out), 1L, info = case[[2]])
    expect_match(r$out[1], "^tavrin-fit: ")
    expect_match(r$out[1], case[[2]], fixed = TRUE)
  }
  expect_false(file.exists(file.path("/", "loci.segments.tsv")))
  # a directory nobody may write into, root included
  if (Sys.info()[["sysname"]] == "Linux" && dir.exists("/proc/self")) {
    r <- run_cli(c(badnum, "--out-dir", "/proc/self"))
    expect_identical(as.vector(r$out), "tavrin-fit: cannot write into the output directory: /proc/self")
  }
  if (.Platform$OS.type == "unix" && Sys.info()[["effective_user"]] != "root") {
    locked <- file.path(dir, "locked"); dir.create(locked); Sys.chmod(locked, "0555")
    r <- run_cli(c(badnum, "--out-dir", locked))
    Sys.chmod(locked, "0755")
    expect_identical(as.vector(r$out), paste("tavrin-fit: cannot write into the output directory:", locked))
  }
})

test_that("the command line fits a TSV and writes every output under the sample's name", {
  dir <- tempfile("cli-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  sim <- tavrin_simulate(400, tavrin_states(2), purity = 0.7, nchrom = 2, seed = 3)
  sim$pos <- sim$pos * 1000     # positions of 1e8 and more
  input <- file.path(dir, "sample one.tsv")
  write_loci(input, sim[c("chrom", "pos", "logR", "logOR")])
  # names that a shell would expand or png() would read as a format
  out_dir <- file.path(dir, "out $(touch pwned) %d")
  r <- run_cli(c(input, "--out-dir", out_dir, "--max-tcn", "2", "--purity", "0.6",
                 "--ploidy=2.5", "--maxiter", "5", "--threads", "1", "--progress"))
  expect_identical(r$status, 0L)
  out <- paste(r$out, collapse = "\n")
  expect_match(out, "Fitting 400 loci of sample sample one from", fixed = TRUE)
  # the table of --max-tcn 2 and the three focal states, each with 3 subclonal states
  expect_match(out, "Tavrin fit of sample sample one: 400 loci, 24 states (6 clonal", fixed = TRUE)
  stem <- file.path(out_dir, "sample_one.")
  for (ext in c("segments.tsv", "seg", "loci.tsv.gz", "params.tsv", "solutions.tsv", "genome.png",
                "report.pdf", "report.png"))
    expect_true(file.exists(paste0(stem, ext)), info = ext)
  expect_false(file.exists(file.path(dir, "pwned")) || file.exists("pwned"))
  seg <- utils::read.delim(paste0(stem, "segments.tsv"))
  expect_identical(names(seg)[1:5], c("chrom", "start", "end", "nloci", "nhet"))
  expect_identical(sum(seg$nloci), 400L)
  expect_false(any(grepl("e+", readLines(paste0(stem, "seg")), fixed = TRUE)))
  par <- utils::read.delim(paste0(stem, "params.tsv"))
  expect_identical(par$value[par$parameter == "sample"], "sample one")
  expect_identical(par$value[par$parameter == "nloci"], "400")

  # --sample names the outputs; a second run of the sample says what it replaces
  quick <- c(input, "--out-dir", out_dir, "--max-tcn", "1", "--no-focal", "--purity", "0.6",
             "--ploidy=2.5", "--maxiter", "2", "--sample", "T-7")
  r <- run_cli(quick)
  expect_identical(r$status, 0L)
  expect_match(r$out, "with 4 states", fixed = TRUE, all = FALSE)
  expect_true(file.exists(file.path(out_dir, "T-7.seg")))
  expect_false(any(grepl("replacing", r$out)))
  r <- run_cli(quick)
  expect_identical(r$status, 0L)
  expect_match(r$out, "replacing the earlier outputs of sample T-7 in .*: T-7.segments.tsv, T-7.seg",
               all = FALSE)
  # its loci table read again under the same name would be written over
  again <- file.path(out_dir, "T-7.loci.tsv.gz")
  before <- tools::md5sum(again)
  r <- run_cli(c(again, quick[-1]))
  expect_identical(r$status, 1L)
  expect_identical(as.vector(r$out), sprintf(
    "tavrin-fit: the output %s would replace the input file %s: give another --out-dir or --sample",
    file.path(normalizePath(out_dir), "T-7.loci.tsv.gz"), again))
  expect_identical(tools::md5sum(again), before)

  # A write that fails (files cannot grow past 24 KB: the plot does not fit)
  # ends with a non-zero status, and only what was written is listed.
  skip_on_os("windows")
  full <- file.path(dir, "full")
  r <- run_cli(c(quick, "--out-dir", full), file_kb = 24)
  expect_identical(r$status, 1L)
  # (the report's PDF of these 400 loci is smaller than 24 KB)
  listed <- sub("^  \\S+ +", "", r$out[seq(match("Written:", r$out) + 1L, length.out = 6L)])
  expect_identical(basename(listed), paste0("T-7.", c("segments.tsv", "seg", "loci.tsv.gz",
                                                      "params.tsv", "solutions.tsv", "report.pdf")))
  expect_setequal(list.files(full, all.files = TRUE, no.. = TRUE), basename(listed))
  expect_match(r$out, paste0("^tavrin-fit: 2 of 8 outputs were not written: cannot write ",
                             ".*T-7.genome.png: the plot was cut short"), all = FALSE)
})

test_that("a sample sheet fits every sample into its own directory, with a cohort table", {
  dir <- tempfile("sheet-"); dir.create(file.path(dir, "data"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  st <- tavrin_states(2)
  sim <- tavrin_simulate(300, st, purity = 0.7, nchrom = 2, seed = 4)
  # one repeated position: the reader's message must name its sample
  write_loci(file.path(dir, "data", "one.tsv"),
             rbind(sim, sim[7, ])[c("chrom", "pos", "logR", "logOR")])
  reads <- tavrin_simulate(800, st, purity = 0.7, nchrom = 2, reads = TRUE, seed = 5)
  tavrin_write_allelic(reads, file.path(dir, "data", "two.counts.tsv"),
                       file.path(dir, "data", "two.cr.tsv"), interval_width = 2e5,
                       sample = "TUMOUR")
  # the same sample's SNPs as a VCF, its logR from the same copy ratios
  write_test_vcf(reads, file.path(dir, "data", "four.vcf"))
  sheet <- file.path(dir, "data", "sheet.tsv")
  writeLines(c("sample\tloci\tallelic\tcopy_ratio\tvcf",
               "P1 tumour\tone.tsv\t\t\t",
               "P2\t\ttwo.counts.tsv\ttwo.cr.tsv\t",
               "P3\tmissing.tsv\t\t\t",
               "P4\t\t\ttwo.cr.tsv\tfour.vcf"), sheet)
  out_dir <- file.path(dir, "out")
  r <- run_cli(c("--sample-sheet", sheet, "--out-dir", out_dir, "--max-tcn", "2",
                 "--purity", "0.7", "--ploidy", "2", "--maxiter", "4", "--cores", "2"))
  # the missing input fails its sample, after the others were fitted and written
  expect_identical(r$status, 1L)
  expect_match(r$out[length(r$out)],
               "^tavrin-fit: 1 of 4 samples failed: P3 \\(line 4 of sheet.tsv: input file not found: .*missing.tsv\\)")
  expect_true(any(grepl("^P1 tumour: .*repeat the chromosome and position", r$out)))
  expect_setequal(list.files(out_dir), c("P1_tumour", "P2", "P4", "cohort.tsv"))
  for (s in c("P1_tumour", "P2", "P4")) {
    files <- list.files(file.path(out_dir, s))
    expect_setequal(files, paste0(s, ".", c("segments.tsv", "seg", "loci.tsv.gz", "params.tsv",
                                            "solutions.tsv", "genome.png", "report.pdf",
                                            "report.png", "fit.rds")))
  }
  fit <- readRDS(file.path(out_dir, "P2", "P2.fit.rds"))
  expect_s3_class(fit, "tavrin_fit")
  expect_identical(fit$sample, "P2")
  # (each interval's logR counts once: the fit has one locus per interval)
  two <- suppressMessages(tavrin_read_allelic(file.path(dir, "data", "two.counts.tsv"),
                                              file.path(dir, "data", "two.cr.tsv")))
  expect_identical(nrow(fit$data), sum(!is.na(two$logR)))
  # the VCF with the copy ratios: the same loci, called heterozygous by its normal
  four <- readRDS(file.path(out_dir, "P4", "P4.fit.rds"))
  expect_identical(four$data$logR, fit$data$logR)
  expect_identical(four$sample, "P4")
  tab <- utils::read.delim(file.path(out_dir, "cohort.tsv"), stringsAsFactors = FALSE)
  expect_identical(tab$sample, c("P1 tumour", "P2", "P3", "P4"))
  expect_identical(tab$status, c("fitted", "fitted", "failed", "fitted"))
  expect_equal(tab$purity[2], fit$parameters[["purity"]], tolerance = 1e-7)
  expect_match(tab$message[3], "input file not found")

  # a sheet that cannot be right stops before any fit, naming the sheet's line
  bad <- list(
    list(lines = c("name\tloci", "A\tone.tsv"), msg = "has no column sample"),
    list(lines = c("sample\tloci\tcopyratio", "A\tone.tsv\t"), msg = "unknown columns copyratio"),
    list(lines = c("sample\tloci", "A\tone.tsv", "A\tone.tsv"), msg = "sample A is listed twice (line 3)"),
    list(lines = c("sample\tloci\tpileup", "A\t\t"), msg = "line 2 (sample A) names no input file"),
    # the file's own line, past blank lines (of spaces too) and a quoted
    # field over two lines, also beyond the lines read.table looks ahead
    list(lines = c("sample\tloci", "A\tone.tsv", "B"),
         msg = "bad.csv: cannot read the sample sheet: line 3 has 1 field where the header has 2 (fields separated by tabs)"),
    list(lines = c("sample,loci", "", "A,one.tsv", "   ", "\"B\nb\",one.tsv", "C"),
         msg = "bad.csv: cannot read the sample sheet: line 7 has 1 field where the header has 2 (fields separated by commas)"),
    list(lines = c("sample\tloci", paste0(LETTERS[1:6], "\tone.tsv"), "", "G\tone.tsv\tx"),
         msg = "bad.csv: cannot read the sample sheet: line 9 has 3 fields where the header has 2"),
    # one field more on every row (read.table would take the first as row
    # names and shift the columns), a trailing tab too
    list(lines = c("sample\tloci", "A\tB\tone.tsv", "C\tD\tone.tsv"),
         msg = "bad.csv: cannot read the sample sheet: line 2 has 3 fields where the header has 2"),
    list(lines = c("sample,loci", "A,one.tsv,"),
         msg = "bad.csv: cannot read the sample sheet: line 2 has 3 fields where the header has 2 (fields separated by commas)"),
    list(lines = c("sample\tloci", "", "A\tone.tsv", "  ", "\t", "A\tone.tsv"),
         msg = "bad.csv: line 5 has no sample name"),
    list(lines = c("sample\tloci", "", "A\tone.tsv", "  ", "A\tone.tsv"),
         msg = "sample A is listed twice (line 5)"),
    list(lines = c("sample,loci", "a b,one.tsv", "a_b,one.tsv"),
         msg = "sample a_b would write over the outputs of another sample"),
    list(lines = c("sample,loci", "P1,one.tsv", "p1,one.tsv"),
         msg = "sample p1 would write over the outputs of another sample"),
    # the sample's own directory is a file: found before the fits, not after
    list(lines = c("sample\tloci", "A\tone.tsv", "taken\tone.tsv"),
         msg = "bad.csv: sample taken: the output directory is a file, not a directory"),
    list(lines = c("sample\tloci", "A\tone.tsv"), out = "cohort-dir",
         msg = "the cohort table's path is a directory: "),
    # an earlier run's loci table read again would be written over
    list(lines = c("sample\tloci", "L\t../bad-out/L/L.loci.tsv.gz"),
         msg = sprintf("sample L: the output %s would replace the input file",
                       file.path(normalizePath(dir), "bad-out", "L", "L.loci.tsv.gz"))))
  # a sheet named as the cohort table, in the output directory
  dir.create(file.path(dir, "sheet-out"))
  writeLines(c("sample\tloci", "A\t../data/one.tsv"), file.path(dir, "sheet-out", "cohort.tsv"))
  r <- run_cli(c("--sample-sheet", file.path(dir, "sheet-out", "cohort.tsv"), "--out-dir",
                 file.path(dir, "sheet-out"), "--max-tcn", "2", "--purity", "0.7", "--ploidy", "2",
                 "--maxiter", "2", "--threads", "1", "--cores", "1"))
  expect_identical(r$status, 1L)
  expect_match(r$out[length(r$out)], "cohort.tsv would replace the input file", fixed = TRUE)
  expect_identical(readLines(file.path(dir, "sheet-out", "cohort.tsv"))[1], "sample\tloci")
  dir.create(file.path(dir, "bad-out", "L"), recursive = TRUE)
  file.create(file.path(dir, "bad-out", "L", "L.loci.tsv.gz"))
  dir.create(file.path(dir, "cohort-dir", "cohort.tsv"), recursive = TRUE)
  file.create(file.path(dir, "bad-out", "taken"))
  for (case in bad) {
    f <- file.path(dir, "data", "bad.csv")
    writeLines(case$lines, f)
    r <- run_cli(c("--sample-sheet", f, "--out-dir", file.path(dir, if (is.null(case$out)) "bad-out" else case$out)))
    expect_identical(r$status, 1L, info = case$msg)
    expect_match(r$out[length(r$out)], case$msg, fixed = TRUE, info = case$msg)
    expect_false(any(grepl("^Fitting", r$out)), info = case$msg)
  }
  r <- run_cli(c("--sample-sheet", sheet, "--pileup", "x.csv"))
  expect_match(r$out[length(r$out)], "--sample-sheet takes the samples and their inputs from the sheet",
               fixed = TRUE)
})

test_that("without --sample, the outputs of that name from other input files are not replaced", {
  dir <- tempfile("cli-same-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  quick <- c("--max-tcn", "1", "--no-focal", "--purity", "0.6", "--ploidy=2.5", "--maxiter", "2",
             "--threads", "1", "--cores", "1")
  param <- function(out, sample, key) {
    p <- utils::read.delim(file.path(out, paste0(sample, ".params.tsv")), colClasses = "character",
                           quote = "")
    p$value[p$parameter == key]
  }
  files <- function(args) args[!startsWith(args, "--")]
  record <- function(args) paste(normalizePath(files(args)), collapse = "; ")
  # Two patients whose inputs give one name: a VCF's tumour column TUMOR,
  # the allelic counts' sample TUMOUR, loci tables both called tumour.tsv.
  patient <- function(k, form) {
    reads <- tavrin_simulate(300, tavrin_states(2), purity = 0.5 + k / 10, nchrom = 2,
                             reads = TRUE, seed = 20 + k)
    p <- file.path(dir, paste0(form, k)); dir.create(p)
    switch(form,
      vcf = c("--vcf", write_test_vcf(reads, file.path(p, "calls.vcf"), names = c("NORMAL", "TUMOR"))),
      allelic = {
        f <- file.path(p, c("t.counts.tsv", "t.cr.tsv"))
        tavrin_write_allelic(reads, f[1], f[2], interval_width = 2e5, sample = "TUMOUR")
        c("--allelic", f[1], "--copy-ratio", f[2])
      },
      loci = {
        f <- file.path(p, "tumour.tsv")
        write_loci(f, reads[c("chrom", "pos", "logR", "logOR")])
        f
      })
  }
  names <- c(vcf = "TUMOR", allelic = "TUMOUR", loci = "tumour")
  for (form in names(names)) {
    sample <- names[[form]]
    one <- patient(1, form); two <- patient(2, form)
    out <- file.path(dir, paste0("out-", form))
    r <- run_cli(c(one, "--out-dir", out, quick))
    expect_identical(r$status, 0L, info = form)
    expect_identical(param(out, sample, "input"), record(one), info = form)
    # the other patient stops before its fit, and every earlier output stays
    before <- tools::md5sum(list.files(out, full.names = TRUE))
    r <- run_cli(c(two, "--out-dir", out, quick))
    expect_identical(r$status, 1L, info = form)
    expect_identical(r$out[length(r$out)], sprintf(paste(
      "tavrin-fit: the outputs of sample %s in %s were fitted from another input, %s, not from",
      "this one, %s: give --sample to name this sample (or remove the earlier outputs); nothing",
      "was written"), sample, normalizePath(out), record(one), record(two)), info = form)
    expect_false(any(grepl("^Fitting", r$out)), info = form)
    expect_identical(tools::md5sum(list.files(out, full.names = TRUE)), before, info = form)
    # the same files again, named by another path: a run again, replaced
    again <- one
    again[!startsWith(one, "--")] <- file.path(dirname(files(one)), ".", basename(files(one)))
    r <- run_cli(c(again, "--out-dir", out, quick))
    expect_identical(r$status, 0L, info = form)
    expect_match(r$out, paste0("^replacing the earlier outputs of sample ", sample, " in "),
                 all = FALSE, info = form)
  }

  out <- file.path(dir, "out-vcf")
  one <- c("--vcf", file.path(dir, "vcf1", "calls.vcf"))
  two <- c("--vcf", file.path(dir, "vcf2", "calls.vcf"))
  # outputs that do not name their input (an earlier version's) are replaced as before
  pfile <- file.path(out, "TUMOR.params.tsv")
  writeLines(grep("^input\t", readLines(pfile), value = TRUE, invert = TRUE), pfile)
  r <- run_cli(c(two, "--out-dir", out, quick))
  expect_identical(r$status, 0L)
  expect_identical(param(out, "TUMOR", "input"), record(two))
  # a name given with --sample is the user's: replaced
  r <- run_cli(c(one, "--out-dir", out, quick, "--sample", "TUMOR"))
  expect_identical(r$status, 0L)
  expect_match(r$out, "^replacing the earlier outputs of sample TUMOR", all = FALSE)
  expect_identical(param(out, "TUMOR", "input"), record(one))

  # so is a name of a sample sheet, whose outputs record their input too
  cohort <- file.path(dir, "cohort")
  r <- run_cli(c(one, "--out-dir", file.path(cohort, "TUMOR"), quick))
  expect_identical(r$status, 0L)
  sheet <- file.path(dir, "sheet.tsv")
  writeLines(c("sample\tvcf", "TUMOR\tvcf2/calls.vcf"), sheet)
  r <- run_cli(c("--sample-sheet", sheet, "--out-dir", cohort, quick))
  expect_identical(r$status, 0L)
  expect_match(r$out, "replacing the earlier outputs of sample TUMOR", all = FALSE)
  expect_identical(param(file.path(cohort, "TUMOR"), "TUMOR", "input"), record(two))
  r <- run_cli(c(one, "--out-dir", file.path(cohort, "TUMOR"), quick))
  expect_identical(r$status, 1L)
  expect_match(r$out[length(r$out)], paste0("fitted from another input, ", record(two)), fixed = TRUE)
})
