#!/usr/bin/env Rscript
# Fits the Tavrin copy-number model to one sample and writes its segments
# (TSV) and a plot (PNG).
#
#   Rscript tavrin-fit.R LOCI.tsv [options]
#
# LOCI.tsv is tab-separated with a header and the columns chrom, pos, logR
# and logOR (the squared allelic log odds ratio; NA or empty where missing),
# one row per locus in genome order.
#
# The options are in usage_text below (or: Rscript tavrin-fit.R --help).
#
# File names are used as names only: nothing in them or in the data is run.

usage_text <- "Usage: Rscript tavrin-fit.R LOCI.tsv [options]

LOCI.tsv: tab-separated, with a header and the columns chrom, pos, logR and
logOR (the squared allelic log odds ratio; NA or empty where missing).

Options:
  --out-dir DIR     where the outputs go (default: the current directory)
  --segments FILE   segments TSV (default: DIR/<input name>-segments.tsv)
  --plot FILE       plot PNG (default: DIR/<input name>.png)
  --max-tcn N       largest clonal total copy number (default 4)
  --sub-changes L   allele changes dA:dB of the subclonal states, comma-separated
                    (default 1:0,0:1,-1:0)
  --purity LIST     starting purities, comma-separated (default 0.3,0.6,0.9)
  --ploidy LIST     starting ploidies, comma-separated (default 2,3,4)
  --maxiter N       EM iterations per start (default 100)
  --cores N         processes that fit the starts in parallel (default: one
                    per start, within the CPUs)
  --threads N       library threads per process (default 1 when the starts run
                    in parallel, otherwise the library's choice)
  --verbose N       library print level (default 0)
  --help            this text
"

options_known <- c("out-dir", "segments", "plot", "max-tcn", "sub-changes", "purity",
                   "ploidy", "maxiter", "cores", "threads", "verbose")

# "--name value" and "--name=value"; everything else is the input file.
parse_args <- function(args) {
  opts <- list(); input <- character(0)
  i <- 1L
  while (i <= length(args)) {
    a <- args[[i]]
    if (a == "--help") { opts$help <- TRUE; i <- i + 1L; next }
    if (startsWith(a, "--")) {
      name <- sub("^--", "", a); value <- NULL
      if (grepl("=", name, fixed = TRUE)) {
        value <- sub("^[^=]*=", "", name); name <- sub("=.*$", "", name)
      }
      if (!name %in% options_known) stop("unknown option --", name, call. = FALSE)
      if (is.null(value)) {
        if (i == length(args)) stop("option --", name, " needs a value", call. = FALSE)
        i <- i + 1L; value <- args[[i]]
      }
      opts[[name]] <- value
    } else input <- c(input, a)
    i <- i + 1L
  }
  if (isTRUE(opts$help)) return(opts)
  if (length(input) != 1L)
    stop("give exactly one input file (see --help)", call. = FALSE)
  opts$input <- input
  opts
}

number_list <- function(text, name) {
  x <- suppressWarnings(as.numeric(strsplit(text, ",", fixed = TRUE)[[1L]]))
  if (!length(x) || anyNA(x)) stop("--", name, " must be numbers separated by commas",
                                   call. = FALSE)
  x
}

whole <- function(text, name) {
  x <- suppressWarnings(as.numeric(text))
  if (length(x) != 1L || is.na(x) || x != round(x))
    stop("--", name, " must be a whole number", call. = FALSE)
  x
}

change_list <- function(text) {
  pairs <- strsplit(strsplit(text, ",", fixed = TRUE)[[1L]], ":", fixed = TRUE)
  lapply(pairs, function(p) {
    x <- suppressWarnings(as.numeric(p))
    if (length(x) != 2L || anyNA(x))
      stop("--sub-changes must be pairs dA:dB separated by commas", call. = FALSE)
    x
  })
}

cpu_count <- function() {
  n <- length(parallel::mcaffinity())
  if (n == 0L) n <- parallel::detectCores()
  if (is.na(n)) 1L else n
}

read_loci <- function(path) {
  info <- file.info(path)
  if (is.na(info$isdir)) stop("input file not found: ", path, call. = FALSE)
  if (info$isdir) stop("input is a directory, not a file: ", path, call. = FALSE)
  # An absolute path keeps names such as "stdin" from meaning anything else.
  con <- file(normalizePath(path, mustWork = TRUE), open = "r")
  on.exit(close(con))
  loci <- utils::read.delim(con, header = TRUE, na.strings = c("NA", ""),
                            colClasses = "character", quote = "", comment.char = "")
  miss <- setdiff(c("chrom", "pos", "logR", "logOR"), names(loci))
  if (length(miss))
    stop("input lacks the columns ", paste(miss, collapse = ", "), call. = FALSE)
  for (col in c("pos", "logR", "logOR")) {
    x <- suppressWarnings(as.numeric(loci[[col]]))
    bad <- which(is.na(x) & !is.na(loci[[col]]))
    if (length(bad))
      stop(sprintf("column %s is not numeric at row %d: \"%s\"", col, bad[1L],
                   loci[[col]][bad[1L]]), call. = FALSE)
    loci[[col]] <- x
  }
  loci
}

output_path <- function(path) {
  dir <- dirname(path)
  if (!dir.exists(dir)) dir.create(dir, recursive = TRUE)
  file.path(normalizePath(dir, mustWork = TRUE), basename(path))
}

main <- function(args) {
  opts <- parse_args(args)
  if (isTRUE(opts$help)) { cat(usage_text); return(invisible(NULL)) }
  suppressPackageStartupMessages(library(Tavrin))
  loci <- read_loci(opts$input)
  stem <- sub("\\.[^.]*$", "", basename(opts$input))
  out_dir <- if (is.null(opts[["out-dir"]])) "." else opts[["out-dir"]]
  seg_file <- output_path(if (is.null(opts$segments))
    file.path(out_dir, paste0(stem, "-segments.tsv")) else opts$segments)
  png_file <- output_path(if (is.null(opts$plot))
    file.path(out_dir, paste0(stem, ".png")) else opts$plot)

  states <- tavrin_states(
    max_tcn = if (is.null(opts[["max-tcn"]])) 4 else whole(opts[["max-tcn"]], "max-tcn"),
    sub_changes = if (is.null(opts[["sub-changes"]])) list(c(1, 0), c(0, 1), c(-1, 0))
                  else change_list(opts[["sub-changes"]]))
  starts <- expand.grid(
    purity = if (is.null(opts$purity)) c(0.3, 0.6, 0.9) else number_list(opts$purity, "purity"),
    ploidy = if (is.null(opts$ploidy)) c(2, 3, 4) else number_list(opts$ploidy, "ploidy"))
  control <- tavrin_control(maxiter = if (is.null(opts$maxiter)) 100 else
    whole(opts$maxiter, "maxiter"))
  threads <- if (is.null(opts$threads)) NULL else whole(opts$threads, "threads")
  cores <- if (is.null(opts$cores))
    max(1L, min(nrow(starts), cpu_count() %/% (if (is.null(threads)) 1L else threads)))
    else whole(opts$cores, "cores")
  if (cores > 1L && is.null(threads)) threads <- 1L
  verbose <- if (is.null(opts$verbose)) 0 else whole(opts$verbose, "verbose")

  cat(sprintf("Fitting %d loci from %s with %d states, %d starts in %d process%s\n",
              nrow(loci), opts$input, nrow(states), nrow(starts), cores,
              if (cores == 1L) "" else "es"))
  fit <- withCallingHandlers(
    tavrin_fit(loci$logR, loci$logOR, states, chrom = loci$chrom, pos = loci$pos,
               starts = starts, control = control, threads = threads, cores = cores,
               verbose = verbose, progress = TRUE),
    message = function(m) { cat(conditionMessage(m)); invokeRestart("muffleMessage") })

  utils::write.table(fit$segments, seg_file, sep = "\t", quote = FALSE,
                     row.names = FALSE, na = "NA")
  # png() reads %d in a file name as a page number: a literal % is doubled.
  grDevices::png(gsub("%", "%%", png_file, fixed = TRUE), width = 1200, height = 800,
                 res = 110)
  tryCatch(plot(fit), finally = grDevices::dev.off())

  p <- fit$parameters
  cat(sprintf("purity               %.4f\n", p[["purity"]]))
  cat(sprintf("ploidy               %.4f\n", p[["ploidy"]]))
  cat(sprintf("subclonal proportion %.4f\n", p[["clonal_prop"]]))
  cat(sprintf("log-likelihood       %.6f\n", fit$loglike))
  cat(sprintf("iterations           %d\n", fit$iterations))
  cat(sprintf("converged            %s\n", if (fit$converged) "yes" else "no"))
  cat(sprintf("segments             %s (%d segments)\n", seg_file, nrow(fit$segments)))
  cat(sprintf("plot                 %s\n", png_file))
  invisible(fit)
}

if (sys.nframe() == 0L) {
  status <- tryCatch({ main(commandArgs(trailingOnly = TRUE)); 0L },
                     error = function(e) {
                       message("tavrin-fit: ", conditionMessage(e)); 1L })
  quit(save = "no", status = status)
}
