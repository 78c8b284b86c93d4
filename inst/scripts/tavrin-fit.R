#!/usr/bin/env Rscript
# Fits the Tavrin copy-number model to one sample and writes its results
# (segments, SEG, per-locus table, parameters, solutions, plots) into one
# directory under the sample's name.
#
#   Rscript tavrin-fit.R LOCI.tsv [options]
#   Rscript tavrin-fit.R --pileup PILEUP.csv.gz [options]
#   Rscript tavrin-fit.R --allelic COUNTS.tsv --copy-ratio CR.tsv
#                        [--normal-allelic NORMAL.tsv] [options]
#   Rscript tavrin-fit.R --vcf CALLS.vcf.gz [--tumour-sample T --normal-sample N]
#                        [--copy-ratio CR.tsv] [options]
#
# The options and their defaults: Rscript tavrin-fit.R --help.
#
# The script only parses arguments and calls the package's functions. File
# names are used as names only: nothing in them or in the data is run. The
# options and the output directory are checked (made if needed, proven
# writable) before any input is read, and every output name before the fit.
# Each output is whole or absent; the status is not 0 when one is missing.
# Earlier outputs of the sample are replaced; without --sample, only those
# fitted from the same input files (another sample's inputs can give the
# same name).

option_list <- list(
  optparse::make_option("--pileup", metavar = "FILE",
    help = "snp-pileup CSV (plain or gzip), normal first, tumour second"),
  optparse::make_option("--allelic", metavar = "FILE",
    help = "allelic counts table (with --copy-ratio)"),
  optparse::make_option("--copy-ratio", metavar = "FILE",
    help = paste("denoised copy-ratio table, or a CNVkit .cnr or .cns file (with --allelic;",
                 "with --vcf, the SNPs' logR from its intervals)")),
  optparse::make_option("--normal-allelic", metavar = "FILE",
    help = paste("the matched normal's allelic counts table (with --allelic): it calls the",
                 "heterozygous SNPs; without it the tumour-only rule is used")),
  optparse::make_option("--interval-logR", metavar = "WHICH", default = "once",
    help = paste("with --copy-ratio: 'once' counts each copy-ratio interval's log2 ratio at one",
                 "of its SNPs, 'every' at each of them [default: %default]")),
  optparse::make_option("--vcf", metavar = "FILE",
    help = "VCF (plain or bgzip) with allele depths (FORMAT AD, DP) of a tumour and its normal"),
  optparse::make_option("--tumour-sample", metavar = "NAME",
    help = "the tumour's sample column of --vcf [default: from the header, else the last]"),
  optparse::make_option("--normal-sample", metavar = "NAME",
    help = "the normal's sample column of --vcf [default: from the header, else the first]"),
  optparse::make_option("--het-band", metavar = "LO,HI",
    help = "normal allele fractions of a heterozygous SNP [default: 0.25,0.75]"),
  optparse::make_option("--min-normal-depth", metavar = "N",
    help = "normal depth a heterozygous SNP needs [default: 10]"),
  optparse::make_option("--tumour-band", metavar = "LO,HI",
    help = "tumour allele fractions of a heterozygous SNP without a normal [default: 0.1,0.9]"),
  optparse::make_option("--min-tumour-depth", metavar = "N",
    help = "tumour depth a heterozygous SNP needs without a normal [default: 15]"),
  optparse::make_option("--min-normal-depth-logR", metavar = "N",
    help = "loci with a lower normal depth get no logR, e.g. 10 [default: 0, none]"),
  optparse::make_option("--centre", metavar = "HOW",
    help = "centring of depth-ratio logR: mean or median [default: mean]"),
  optparse::make_option("--sex", metavar = "SEX", default = "auto",
    help = paste("female (chromosome X is fitted), male, or auto: from the normal's",
                 "heterozygosity on X; X is left out unless female [default: %default]")),
  optparse::make_option("--no-refine", action = "store_true", default = FALSE,
    help = "keep the segments of the fit as they are, without refinement"),
  optparse::make_option("--sample-sheet", metavar = "FILE",
    help = paste("fit every sample of a TSV or CSV sheet: a column sample and the inputs",
                 "in columns named as the input options (loci, pileup, allelic, copy_ratio,",
                 "...), paths relative to the sheet; each sample's outputs go into",
                 "--out-dir/<sample>/, the table of all into --out-dir/cohort.tsv")),
  optparse::make_option("--sample", metavar = "NAME",
    help = paste("sample name of the outputs [default: from the input file, else its file",
                 "name; earlier outputs of that name are replaced only when they were fitted",
                 "from the same input files (the parameters file's row input), else the run",
                 "stops before the fit]")),
  optparse::make_option("--out-dir", metavar = "DIR", default = ".",
    help = "directory of the outputs, made if missing [default: %default]"),
  optparse::make_option("--max-tcn", metavar = "N", default = "4",
    help = paste("largest clonal total copy number of the table of every allele pair;",
                 "the homozygous deletion 0+0 and the amplifications 7+1 and 8+0 are",
                 "added beyond it unless --no-focal is given [default: %default]")),
  optparse::make_option("--no-focal", action = "store_true", default = FALSE,
    help = "fit the table of --max-tcn alone, without the focal states"),
  optparse::make_option("--sub-changes", metavar = "LIST", default = "1:0,0:1,-1:0",
    help = paste("allele changes dA:dB of the subclonal states, comma-separated;",
                 "a list starting with '-' must be given as --sub-changes=LIST",
                 "[default: %default]")),
  optparse::make_option("--purity", metavar = "LIST",
    help = "starting purities, comma-separated [default: the package's search]"),
  optparse::make_option("--ploidy", metavar = "LIST",
    help = "starting ploidies, comma-separated [default: the package's search]"),
  optparse::make_option("--maxiter", metavar = "N",
    help = "EM iterations per start [default: the package's default]"),
  optparse::make_option("--cores", metavar = "N",
    help = "processes that fit starts in parallel [default: the package's choice]"),
  optparse::make_option("--threads", metavar = "N",
    help = "library threads per process [default: the package's choice]"),
  optparse::make_option("--verbose", metavar = "N", default = "0",
    help = "library print level: 0 silent, 1 log-likelihood per iteration, 2 also parameters [default: %default]"),
  optparse::make_option("--progress", action = "store_true", default = FALSE,
    help = "report the progress of the fit"),
  optparse::make_option("--version", action = "store_true", default = FALSE,
    help = "print the package version and exit"))

parser <- function() {
  optparse::OptionParser(
    usage = paste("%prog [options] LOCI.tsv",
                  "       %prog [options] --pileup FILE",
                  "       %prog [options] --allelic FILE --copy-ratio FILE [--normal-allelic FILE]",
                  "       %prog [options] --vcf FILE [--tumour-sample NAME --normal-sample NAME] [--copy-ratio FILE]",
                  sep = "\n"),
    option_list = option_list, prog = "tavrin-fit.R",
    description = paste(
      "Fits the Tavrin copy-number model to one sample. LOCI.tsv is the package's",
      "tab-separated form: a header and the columns chrom, pos, logR and logOR (the",
      "squared allelic log odds; NA or empty where missing). The outputs go into",
      "--out-dir as <sample>.segments.tsv, .seg, .loci.tsv.gz, .params.tsv,",
      ".solutions.tsv, .genome.png and .solutions.png.", sep = "\n"))
}

# A command-line error: one line, no call.
fail <- function(...) stop(paste0(...), call. = FALSE)

parse_command_line <- function(args) {
  parsed <- tryCatch(
    optparse::parse_args(parser(), args, positional_arguments = TRUE,
                         print_help_and_exit = FALSE),
    error = function(e) {
      msg <- gsub("\\s+", " ", sub("^Error in [^:]*: *", "", conditionMessage(e)))
      if (grepl("requires an argument", msg))
        msg <- paste0(trimws(msg), " (a value starting with '-' must be given as --name=value)")
      fail(trimws(msg))
    })
  opts <- parsed$options
  opts$input <- parsed$args
  opts
}

number_list <- function(text, name) {
  x <- suppressWarnings(as.numeric(strsplit(text, ",", fixed = TRUE)[[1L]]))
  if (!length(x) || anyNA(x)) fail("--", name, " must be numbers separated by commas")
  x
}

whole <- function(text, name, min, max = .Machine$integer.max) {
  x <- suppressWarnings(as.numeric(text))
  if (length(x) != 1L || !is.finite(x) || x != round(x) || x < min || x > max)
    fail("--", name, " must be a whole number from ", min, " to ",
         format(max, scientific = FALSE))
  x
}

change_list <- function(text) {
  pairs <- strsplit(strsplit(text, ",", fixed = TRUE)[[1L]], ":", fixed = TRUE)
  if (!length(pairs)) fail("--sub-changes must be pairs dA:dB separated by commas")
  lapply(pairs, function(p) {
    x <- suppressWarnings(as.numeric(p))
    if (length(x) != 2L || anyNA(x))
      fail("--sub-changes must be pairs dA:dB separated by commas")
    x
  })
}

# Which input form was given, checked before anything is read, with the
# arguments of its reader.
input_form <- function(opts) {
  given <- c(tsv = length(opts$input) > 0L, pileup = !is.null(opts$pileup),
             allelic = !is.null(opts$allelic) ||
               (!is.null(opts[["copy-ratio"]]) && is.null(opts$vcf)),
             vcf = !is.null(opts$vcf))
  forms <- paste("LOCI.tsv, --pileup FILE, or --allelic FILE --copy-ratio FILE",
                 "[--normal-allelic FILE]; or --vcf FILE [--copy-ratio FILE]")
  if (sum(given) == 0L)
    fail("give an input: ", forms, " (see --help)")
  if (sum(given) > 1L)
    fail("give one input only: ", forms)
  form <- names(which(given))
  if (given[["tsv"]] && length(opts$input) != 1L)
    fail("give exactly one LOCI.tsv file, not ", length(opts$input))
  if (given[["allelic"]] && (is.null(opts$allelic) || is.null(opts[["copy-ratio"]])))
    fail("--allelic and --copy-ratio go together")
  if (!is.null(opts[["normal-allelic"]]) && form != "allelic")
    fail("--normal-allelic goes with --allelic and --copy-ratio")
  for (o in c("tumour-sample", "normal-sample"))
    if (!is.null(opts[[o]]) && form != "vcf") fail("--", o, " goes with --vcf")
  files <- switch(form, tsv = opts$input, pileup = opts$pileup,
                  vcf = c(opts$vcf, opts[["copy-ratio"]]),
                  allelic = c(opts$allelic, opts[["copy-ratio"]], opts[["normal-allelic"]]))
  for (f in files) {
    if (!nzchar(f)) fail("an input file name is empty")
    info <- file.info(f)
    if (is.na(info$isdir)) fail("input file not found: ", f)
    if (info$isdir) fail("input is a directory, not a file: ", f)
    if (file.access(f, 4L) != 0L) fail("cannot read the input file: ", f)
  }
  list(form = form, files = files, args = reader_args(opts, form))
}

# The options of the observations (heterozygous SNPs, logR, sex), checked,
# as arguments of the readers; only those given, so that the readers'
# defaults hold otherwise.
reader_args <- function(opts, form) {
  band <- function(name) {
    x <- number_list(opts[[name]], name)
    if (length(x) != 2L || any(x < 0 | x > 1) || x[1] > x[2])
      fail("--", name, " must be two allele fractions LO,HI with 0 <= LO <= HI <= 1")
    x
  }
  depth <- function(name) whole(opts[[name]], name, 0)
  args <- list()
  if (!is.null(opts[["het-band"]])) args$het_band <- band("het-band")
  if (!is.null(opts[["tumour-band"]])) args$tumour_band <- band("tumour-band")
  if (!is.null(opts[["min-normal-depth"]])) args$min_normal_depth <- depth("min-normal-depth")
  if (!is.null(opts[["min-tumour-depth"]])) args$min_tumour_depth <- depth("min-tumour-depth")
  if (!is.null(opts[["min-normal-depth-logR"]]))
    args$min_normal_depth_logR <- depth("min-normal-depth-logR")
  if (!is.null(opts$centre)) {
    if (!opts$centre %in% c("mean", "median")) fail("--centre must be mean or median")
    args$centre <- opts$centre
  }
  if (!opts$sex %in% c("auto", "female", "male")) fail("--sex must be auto, female or male")
  if (opts$sex != "auto" || form != "tsv") args$sex <- opts$sex
  if (!opts[["interval-logR"]] %in% c("once", "every"))
    fail("--interval-logR must be once or every")
  intervals <- form == "allelic" || (form == "vcf" && !is.null(opts[["copy-ratio"]]))
  if (intervals) args$interval_logR <- opts[["interval-logR"]]
  else if (opts[["interval-logR"]] != "once") fail("--interval-logR goes with --copy-ratio")
  if (form == "vcf") {
    for (o in c("tumour-sample", "normal-sample"))
      if (!is.null(opts[[o]]) && !nzchar(trimws(opts[[o]]))) fail("--", o, " is empty")
    args$tumour <- opts[["tumour-sample"]]
    args$normal <- opts[["normal-sample"]]
  }
  args
}

read_input <- function(input) {
  reader <- switch(input$form, tsv = tavrin_read_loci, pileup = tavrin_read_pileup,
                   allelic = tavrin_read_allelic, vcf = tavrin_read_vcf)
  files <- as.list(input$files)
  if (input$form == "allelic")
    names(files) <- c("allelic_file", "copy_ratio_file", "normal_allelic_file")[seq_along(files)]
  if (input$form == "vcf") names(files) <- c("file", "copy_ratio_file")[seq_along(files)]
  do.call(reader, c(files, input$args))
}

# What the fit needs from any reader, checked before the fit: the columns
# and at least one locus.
check_loci <- function(loci, input) {
  where <- paste(input$files, collapse = " and ")
  miss <- setdiff(c("chrom", "pos", "logR", "logOR"), names(loci))
  if (!is.data.frame(loci) || length(miss))
    fail(where, ": the loci lack the columns ", paste(miss, collapse = ", "))
  if (nrow(loci) == 0L) fail(where, ": no loci")
  # (the readers have checked the chromosome names, with their lines)
  loci
}

# The sample's name: the option, else what the file says, else the input
# file's name without its extensions.
sample_name <- function(opts, loci, input) {
  if (!is.null(opts[["sample"]])) return(opts[["sample"]])
  said <- attr(loci, "sample")
  if (is.character(said) && length(said) == 1L && !is.na(said) && nzchar(said)) return(said)
  stem <- basename(input$files[1L])
  stem <- sub("\\.(gz|bz2|xz)$", "", stem, ignore.case = TRUE)
  stem <- sub("\\.(tsv|csv|txt|tab|vcf)$", "", stem, ignore.case = TRUE)
  stem <- sub("\\.(allelicCounts|pileup|snp-pileup)$", "", stem, ignore.case = TRUE)
  if (nzchar(stem)) stem else "sample"
}

# The input files as the parameters file records them (its row input): their
# absolute paths, separated by "; ", with tabs and line breaks as spaces and
# double quotes as single ones, as the package writes text fields.
input_record <- function(files) {
  text <- normalizePath(files, mustWork = FALSE)
  text <- gsub("\"", "'", gsub("[\t\r\n]", " ", text))
  paste(text, collapse = "; ")
}

# The input that earlier outputs were fitted from, as their parameters file
# names it; NA when there is none, or the file does not name it (written by
# the package's functions, or by a version that did not record it).
earlier_input <- function(parameters_file) {
  if (!file.exists(parameters_file)) return(NA_character_)
  par <- tryCatch(
    utils::read.delim(parameters_file, colClasses = "character", quote = "",
                      na.strings = character(), comment.char = ""),
    error = function(e) NULL, warning = function(w) NULL)
  value <- if (is.data.frame(par) && all(c("parameter", "value") %in% names(par)))
    par$value[par$parameter == "input"]
  if (length(value) != 1L || value %in% c("", "NA")) NA_character_ else value
}

# Without --sample the name comes from the input, and the inputs of two
# samples can give the same one (every tumour column of some callers' VCFs
# is TUMOR): outputs of that name fitted from other input files are another
# sample's, which this run would replace. Outputs of the same input files
# are replaced (a run again), and so are those that do not name their input.
check_same_input <- function(paths, sample, files) {
  earlier <- earlier_input(paths[["parameters"]])
  this <- input_record(files)
  if (!is.na(earlier) && !identical(earlier, this))
    fail("the outputs of sample ", sample, " in ", dirname(paths[["parameters"]]),
         " were fitted from another input, ", earlier, ", not from this one, ", this,
         ": give --sample to name this sample (or remove the earlier outputs); nothing was written")
}

# An output may not be one of the inputs: a loci table that an earlier run
# wrote, read again with the same sample name and output directory, or a
# sample sheet named cohort.tsv in the output directory, would be replaced
# by this run's.
check_not_input <- function(paths, files, what = NULL) {
  hit <- match(normalizePath(files, mustWork = FALSE), normalizePath(paths, mustWork = FALSE))
  k <- which(!is.na(hit))
  if (length(k))
    fail(what, "the output ", paths[[hit[k[1L]]]], " would replace the input file ", files[k[1L]],
         ": give another --out-dir or --sample")
}

# ---- A sample sheet ----------------------------------------------------------

# The sheet's input columns and the options they stand for.
sheet_columns <- c(loci = "input", pileup = "pileup", allelic = "allelic",
                   copy_ratio = "copy-ratio", normal_allelic = "normal-allelic", vcf = "vcf")

# The options a sheet replaces may not be given beside it.
sheet_options <- function(opts) {
  if (!nzchar(opts[["sample-sheet"]])) fail("--sample-sheet is empty")
  given <- c(length(opts$input) > 0L,
             vapply(setdiff(sheet_columns, "input"), function(o) !is.null(opts[[o]]), TRUE))
  if (any(given) || !is.null(opts[["sample"]]))   # ([[ ]]: $ would match sample-sheet)
    fail("--sample-sheet takes the samples and their inputs from the sheet: give no input ",
         "file, input option or --sample beside it")
  NULL
}

# The sheet as one row per sample: the sample's name, the line of the
# sheet, and its input files (relative paths taken from the sheet's
# directory) under the names of the options they stand for.
read_sample_sheet <- function(sheet) {
  info <- file.info(sheet)
  if (is.na(info$isdir)) fail("sample sheet not found: ", sheet)
  if (info$isdir) fail("the sample sheet is a directory, not a file: ", sheet)
  if (file.access(sheet, 4L) != 0L) fail("cannot read the sample sheet: ", sheet)
  first <- readLines(sheet, n = 1L, warn = FALSE)
  if (!length(first)) fail(sheet, ": the sample sheet is empty")
  sep <- if (grepl("\t", first)) "\t" else if (grepl(",", first)) "," else "\t"
  # read.table counts the records after the header, without the blank
  # lines (those of spaces too): the file's line of each record, and its
  # fields, for the messages.
  fields <- tryCatch({
    n <- utils::count.fields(sheet, sep = sep, quote = "\"", comment.char = "",
                             blank.lines.skip = FALSE)
    text <- readLines(sheet, warn = FALSE)
    if (length(text) == length(n)) n[grepl("^ *$", text)] <- 0L
    n
  }, error = function(e) NULL, warning = function(w) NULL)
  records <- if (!is.null(fields)) which(!is.na(fields) & fields > 0L)
  # A record whose fields differ in number from the header's.  (One more
  # field on every row, a trailing tab say, is no error to read.table: it
  # takes the rows' first field as row names and shifts every column.)
  check_fields <- function() {
    if (length(records) < 2L) return(invisible())
    n <- fields[records]
    bad <- which(n[-1L] != n[1L])[1L] + 1L
    if (!is.na(bad))
      fail(sheet, ": cannot read the sample sheet: line ", records[bad], " has ", n[bad],
           if (n[bad] == 1L) " field" else " fields", " where the header has ", n[1L],
           " (fields separated by ", if (sep == "\t") "tabs)" else "commas)")
  }
  unreadable <- function(why) {
    if (grepl("did not have [0-9]+ elements|more columns than column names", why)) check_fields()
    fail(sheet, ": cannot read the sample sheet: ", why)
  }
  check_fields()
  tab <- tryCatch(
    utils::read.table(sheet, header = TRUE, sep = sep, colClasses = "character",
                      check.names = FALSE, na.strings = character(), quote = "\"",
                      comment.char = "", strip.white = TRUE, blank.lines.skip = TRUE),
    error = function(e) unreadable(conditionMessage(e)),
    warning = function(w) unreadable(conditionMessage(w)))
  cols <- gsub("-", "_", tolower(names(tab)))
  if (!"sample" %in% cols) fail(sheet, ": the sample sheet has no column sample")
  unknown <- setdiff(cols, c("sample", names(sheet_columns)))
  if (length(unknown))
    fail(sheet, ": unknown columns ", paste(unknown, collapse = ", "), " (the sheet's columns are sample, ",
         paste(names(sheet_columns), collapse = ", "), ")")
  if (anyDuplicated(cols)) fail(sheet, ": the column ", cols[duplicated(cols)][1L], " is given twice")
  names(tab) <- cols
  if (!nrow(tab)) fail(sheet, ": the sample sheet lists no sample")
  line <- if (length(records) == nrow(tab) + 1L) records[-1L] else seq_len(nrow(tab)) + 1L
  blank <- !nzchar(tab$sample)
  if (any(blank)) fail(sheet, ": line ", line[blank][1L], " has no sample name")
  dup <- duplicated(tab$sample)
  if (any(dup)) fail(sheet, ": sample ", tab$sample[dup][1L], " is listed twice (line ",
                     line[dup][1L], ")")
  base <- dirname(normalizePath(sheet, mustWork = TRUE))
  resolve <- function(p) {
    p <- path.expand(p)
    if (grepl("^(/|[A-Za-z]:[/\\\\])", p)) p else file.path(base, p)
  }
  lapply(seq_len(nrow(tab)), function(i) {
    files <- list()
    for (col in intersect(names(sheet_columns), names(tab)))
      if (nzchar(tab[[col]][i])) files[[sheet_columns[[col]]]] <- resolve(tab[[col]][i])
    if (!length(files))
      fail(sheet, ": line ", line[i], " (sample ", tab$sample[i], ") names no input file")
    list(sample = tab$sample[i], line = line[i], files = files)
  })
}

# Reads one sample of the sheet as the single-sample path reads its input:
# the options of the command line with the row's input files in place of
# the input options. Its messages carry the sample's name.
read_sheet_sample <- function(row, opts) {
  row_opts <- opts
  for (o in sheet_columns) row_opts[[o]] <- NULL
  row_opts[["sample-sheet"]] <- NULL
  row_opts$input <- character()
  for (o in names(row$files)) row_opts[[o]] <- row$files[[o]]
  withCallingHandlers({
    input <- input_form(row_opts)
    check_loci(read_input(input), input)
  }, message = function(m) {
    message(row$sample, ": ", sub("\n$", "", conditionMessage(m)))
    invokeRestart("muffleMessage")
  })
}

# Fits every sample of the sheet and writes each one's outputs into its own
# directory under out_dir, with the cohort table beside them. A sample whose
# input cannot be read or whose fit fails is reported and the others go on;
# the status is not 0 when any failed.
fit_sample_sheet <- function(sheet, opts, fit_args, out_dir) {
  rows <- read_sample_sheet(sheet)
  names <- vapply(rows, `[[`, "", "sample")
  # Every sample's output names and the cohort table's are proven before
  # any input is read, in the sample's own directory when it exists already
  # (a file of that name, or a directory that cannot be written into, would
  # otherwise stop the writing only after every fit).
  paths <- lapply(names, function(s) tavrin_output_paths(out_dir, s))
  stems <- vapply(paths, function(p) basename(p[["seg"]]), "")
  for (k in seq_along(names)) {
    own <- file.path(out_dir, sub("\\.seg$", "", stems[[k]]))
    if (file.exists(own))
      tryCatch(tavrin_output_paths(own, names[k]), error = function(e)
        fail(sheet, ": sample ", names[k], ": ", conditionMessage(e)))
    check_not_input(file.path(own, basename(paths[[k]])),
                    unlist(rows[[k]]$files), paste0(sheet, ": sample ", names[k], ": "))
  }
  cohort_file <- file.path(out_dir, "cohort.tsv")
  if (dir.exists(cohort_file))
    fail("the cohort table's path is a directory: ", cohort_file)
  check_not_input(cohort_file, sheet)
  # (names that differ only in case are one directory where the file system
  # ignores case)
  low <- tolower(stems)
  clash <- duplicated(low) | low == "cohort.tsv.seg"
  if (any(clash)) fail(sheet, ": sample ", names[clash][1L],
                       " would write over the outputs of another sample (",
                       "each sample needs a name of its own in file names)")
  plural <- function(n) sprintf("%d sample%s", n, if (n == 1L) "" else "s")
  message(sprintf("Reading %s of %s", plural(length(rows)), sheet))
  entries <- lapply(rows, function(row)
    tryCatch(read_sheet_sample(row, opts), error = function(e)
      simpleError(sprintf("line %d of %s: %s", row$line, basename(sheet), conditionMessage(e)))))
  names(entries) <- names
  read_ok <- vapply(entries, is.data.frame, TRUE)
  for (k in which(!read_ok)) message(names[k], ": not fitted: ", conditionMessage(entries[[k]]))

  if (any(read_ok)) {
    many_args <- fit_args[setdiff(names(fit_args), c("cores", "threads"))]
    many_args$cores <- fit_args$cores
    if (!is.null(fit_args$threads)) many_args$threads <- fit_args$threads
    message(sprintf("Fitting %s with %d states", plural(sum(read_ok)), nrow(fit_args$states)))
    fits <- withCallingHandlers(
      do.call(tavrin_fit_many, c(list(entries[read_ok]), many_args)),
      warning = function(w) {
        # (the failed samples are reported below, with the others)
        if (grepl("^the fit failed for ", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    entries[read_ok] <- fits
    # The sheet names the samples: their outputs are replaced whatever they
    # were fitted from. They record their input files as a single sample's
    # do, in the same order.
    order <- c("input", "pileup", "vcf", "allelic", "copy-ratio", "normal-allelic")
    for (k in which(read_ok)) if (inherits(entries[[k]], "tavrin_fit")) {
      files <- rows[[k]]$files
      entries[[k]]$input <- normalizePath(unlist(files[intersect(order, names(files))],
                                                 use.names = FALSE), mustWork = FALSE)
    }
  }
  failure <- NULL
  written <- withCallingHandlers(
    tryCatch(tavrin_write_all(entries, out_dir, rds = TRUE),
             tavrin_write_error = function(e) {
               failure <<- e
               e$written
             }),
    warning = function(w) if (grepl("^not written, the fit failed", conditionMessage(w)))
      invokeRestart("muffleWarning"))
  cohort <- tavrin_cohort_table(entries)
  cat("Cohort:
")
  shown <- cohort[c("sample", "status", "purity", "ploidy", "subclonal_prop", "solutions")]
  for (col in c("purity", "ploidy", "subclonal_prop")) shown[[col]] <- signif(shown[[col]], 4)
  print(shown, row.names = FALSE)
  cat("
Written:
")
  for (s in names(written))
    if (length(written[[s]])) cat(sprintf("  %-15s %s
", s, dirname(written[[s]][[1L]])))
  if (!is.null(attr(written, "cohort"))) cat(sprintf("  %-15s %s
", "cohort", attr(written, "cohort")))
  failed <- cohort$status == "failed"
  if (any(failed) || !is.null(failure))
    fail(if (any(failed)) sprintf("%d of %d samples failed: %s", sum(failed), length(failed),
                                  paste(sprintf("%s (%s)", cohort$sample[failed], cohort$message[failed]),
                                        collapse = "; ")),
         if (any(failed) && !is.null(failure)) "; ",
         if (!is.null(failure)) conditionMessage(failure))
  invisible(entries)
}

main <- function(args) {
  opts <- parse_command_line(args)
  if (isTRUE(opts$help)) {
    optparse::print_help(parser())
    return(invisible(NULL))
  }
  suppressPackageStartupMessages(library(Tavrin))
  if (isTRUE(opts$version)) {
    cat(sprintf("tavrin-fit.R (Tavrin %s)\n", format(utils::packageVersion("Tavrin"))))
    return(invisible(NULL))
  }

  # Everything that can be checked without the data comes first.
  sheet <- opts[["sample-sheet"]]
  input <- if (is.null(sheet)) input_form(opts) else sheet_options(opts)
  if (!is.null(opts[["sample"]]) && !nzchar(trimws(opts[["sample"]]))) fail("--sample is empty")
  states <- tavrin_states(max_tcn = whole(opts[["max-tcn"]], "max-tcn", 1),
                          sub_changes = change_list(opts[["sub-changes"]]),
                          focal = !isTRUE(opts[["no-focal"]]))
  fit_args <- list(states = states,
                   verbose = whole(opts$verbose, "verbose", 0),
                   progress = isTRUE(opts$progress))
  if (isTRUE(opts[["no-refine"]])) fit_args$refine <- FALSE
  if (!is.null(opts$purity) || !is.null(opts$ploidy)) {
    if (is.null(opts$purity) || is.null(opts$ploidy))
      fail("--purity and --ploidy go together")
    purity <- number_list(opts$purity, "purity")
    ploidy <- number_list(opts$ploidy, "ploidy")
    if (!all(is.finite(purity) & purity > 0 & purity < 1))
      fail("--purity must be purities in (0, 1)")
    if (!all(is.finite(ploidy) & ploidy > 0))
      fail("--ploidy must be positive tumour ploidies")
    fit_args$starts <- expand.grid(purity = purity, ploidy = ploidy)
  }
  if (!is.null(opts$maxiter))
    fit_args$control <- tavrin_control(maxiter = whole(opts$maxiter, "maxiter", 1))
  if (!is.null(opts$cores)) fit_args$cores <- whole(opts$cores, "cores", 1)
  if (!is.null(opts$threads)) fit_args$threads <- whole(opts$threads, "threads", 1)
  out_dir <- tavrin_output_dir(opts[["out-dir"]])
  if (!is.null(sheet)) return(fit_sample_sheet(sheet, opts, fit_args, out_dir))
  if (!is.null(opts[["sample"]]))
    check_not_input(tavrin_output_paths(out_dir, opts[["sample"]]), input$files)

  loci <- check_loci(read_input(input), input)
  sample <- sample_name(opts, loci, input)
  paths <- tavrin_output_paths(out_dir, sample)
  check_not_input(paths, input$files)
  if (is.null(opts[["sample"]])) check_same_input(paths, sample, input$files)

  message(sprintf("Fitting %d loci of sample %s from %s with %d states", nrow(loci),
                  sample, paste(input$files, collapse = " and "), nrow(states)))
  # With --progress, tavrin_fit reports its phases, also when not interactive.
  fit <- do.call(tavrin_fit, c(list(loci), fit_args))
  fit$sample <- sample
  fit$input <- normalizePath(input$files, mustWork = FALSE)
  failure <- NULL
  written <- tryCatch(tavrin_write_all(fit, out_dir, sample),
                      tavrin_write_error = function(e) {
                        failure <<- e
                        e$written
                      })
  print(fit)
  cat("\nWritten:\n")
  if (length(written)) cat(sprintf("  %-15s %s\n", names(written), written), sep = "")
  else cat("  nothing\n")
  if (!is.null(failure)) stop(failure)
  invisible(fit)
}

if (sys.nframe() == 0L) {
  status <- tryCatch({ main(commandArgs(trailingOnly = TRUE)); 0L },
                     error = function(e) {
                       message("tavrin-fit: ", gsub("\\s*\n\\s*", " ", conditionMessage(e)))
                       1L
                     })
  quit(save = "no", status = status)
}
