#' Results of a Tavrin fit in the formats analysts use
#'
#' Segments, an IGV SEG file, a per-locus table, a parameters file, the table
#' of solutions and the plots of a \code{\link{tavrin_fit}}, written as
#' tab-separated text with a header line.
#'
#' Every table has a fixed column order. Positions and counts are written as
#' whole numbers, never in scientific notation (\code{50000000}, not
#' \code{5e+07}); \code{NA} marks a missing value; logical columns are
#' \code{TRUE}/\code{FALSE}. Fields are not quoted: in text, tabs and line
#' breaks become spaces and double quotes single quotes. Positions are those
#' of the input (base pairs);
#' logR is base 2; the loci file's \code{logOR} is the observation as
#' fitted, the squared natural log odds of the two allele counts, and the
#' segments' \code{mean_abs_log_odds} is on the scale of its square root,
#' the absolute log odds.
#'
#' \strong{Segments} (\code{tavrin_write_segments}, \code{fit$segments}): runs
#' of loci with one most probable state within a chromosome, one row each:
#' \describe{
#'   \item{chrom, start, end}{chromosome and the positions of the first and
#'     last locus of the segment.}
#'   \item{nloci, nhet}{number of loci, and of those with allelic data
#'     (heterozygous SNPs, a non-missing logOR).}
#'   \item{cnA, cnB, tcn}{major and minor integer copy numbers and the total
#'     of the state: for a subclonal segment, those of the cells that carry
#'     the subclonal change. (The state's label keeps its parent's alleles: a
#'     \code{1+1>0+1} segment, a subclone that lost one of the two, has
#'     \code{cnA} 1 and \code{cnB} 0.)}
#'   \item{clonal}{\code{TRUE} for a clonal state.}
#'   \item{cellular_prevalence}{fraction of all cells of the sample (tumour
#'     and normal) that carry the segment's copy numbers: the purity for a
#'     clonal segment, purity times the subclonal proportion for a subclonal
#'     one; \code{NA} for the clonal \code{1+1} state, which normal cells share.}
#'   \item{cancer_cell_fraction}{the same as a fraction of the tumour cells:
#'     1 for a clonal segment, the subclonal proportion for a subclonal one;
#'     \code{NA} for the clonal \code{1+1} state.}
#'   \item{cnA_parent, cnB_parent, tcn_parent}{the copy numbers of the other
#'     tumour cells of a subclonal segment (its clonal parent); \code{NA} for
#'     a clonal segment.}
#'   \item{mean_logR}{mean observed logR of the segment's loci.}
#'   \item{mean_abs_log_odds}{mean observed allele imbalance, the mean of
#'     \code{sqrt(logOR)} over the loci with allelic data (\code{NA} if none).}
#'   \item{state, label, first, last}{the state's number and label and the
#'     first and last locus (row of \code{fit$data}) of the segment.}
#' }
#' When the fit found its subclonal states indistinguishable from their
#' parents (\code{fit$subclonal_distinct} is \code{FALSE}) no segment is
#' subclonal.
#'
#' \strong{SEG} (\code{tavrin_write_seg}): the segment file that IGV and most
#' copy-number tools read, columns \code{ID chrom loc.start loc.end num.mark
#' seg.mean}, with \code{seg.mean} the mean logR of the segment.
#'
#' \strong{Loci} (\code{tavrin_write_loci}): one row per fitted locus
#' (\code{fit$data}, in genome order): \code{chrom, pos, logR, logOR, state,
#' label, cnA, cnB, tcn, clonal, posterior, state_max, posterior_max}.
#' \code{state} is the fit's call (\code{fit$state}: after
#' \code{\link{refine_fit}} the refined call, which need not be the
#' posterior's most probable state) and \code{label} to \code{clonal}
#' describe it; \code{posterior} is the EM's posterior probability of that
#' call: of the written state, together with those of its subclonal states
#' that the call does not tell apart from it. \code{state_max} is the state
#' of the largest posterior probability and \code{posterior_max} that
#' probability. A file name ending in \code{.gz} (in any case) is written
#' gzip-compressed.
#'
#' \strong{Parameters} (\code{tavrin_write_parameters}): two columns,
#' \code{parameter} and \code{value}: \code{sample}, \code{input} (the
#' input files of the fit, \code{fit$input}, separated by \code{"; "}: the
#' command-line script sets their absolute paths; \code{NA} when the fit
#' does not name them), \code{purity},
#' \code{ploidy} (tumour
#' ploidy, DNA per tumour cell), \code{avg_copy_number} (average copy number
#' of all cells of the sample), \code{subclonal_prop} (the subclonal
#' proportion), \code{logR_var}, \code{logOR_var}, \code{df}, \code{loglike},
#' \code{iterations}, \code{maxiter}, \code{converged},
#' \code{subclonal_distinct}, \code{nloci}, \code{nsegments}, then the number
#' of solutions and, for solution k (best first), \code{solution_k_purity},
#' \code{solution_k_ploidy}, \code{solution_k_avg_copy_number},
#' \code{solution_k_subclonal_prop}, \code{solution_k_loglike},
#' \code{solution_k_converged}, \code{solution_k_degenerate}. Missing values
#' (those of a solution whose fit failed) are \code{NA}.
#'
#' \strong{Solutions} (\code{tavrin_write_solutions}): \code{fit$solutions},
#' one row per solution, best first, with its rank in column \code{solution}.
#'
#' \strong{Report} (\code{tavrin_write_report}): one page (A4 portrait) for
#' the sample's file: the parameters, the genome plot, the landscape of the
#' search (or the solutions, when the fit was made from starts) and the
#' quality figures: loci read and fitted, those dropped (no logR, a
#' repeated position), the heterozygous SNPs kept (loci with a logOR), ties
#' (equal allele counts floored), outliers, the logR noise (the fitted SD
#' and the noise SD that the differences of neighbouring loci give, their
#' median absolute deviation over \eqn{\sqrt{2}}, which copy-number changes
#' hardly touch), the EM's convergence, the chosen solution's flag
#' and what \code{\link{refine_fit}} changed (\code{fit$refine}: segments
#' before and after, calls changed, loci called subclonal, the subclonal
#' proportion of the calls). A file name ending in \code{.pdf} gives a
#' PDF, one ending in \code{.png} a PNG of 1240 x 1754 pixels (150 dpi).
#'
#' \code{tavrin_write_all} writes all of them into \code{dir} (made if
#' needed) as \code{<sample>.segments.tsv}, \code{<sample>.seg},
#' \code{<sample>.loci.tsv.gz}, \code{<sample>.params.tsv},
#' \code{<sample>.solutions.tsv}, the plots \code{<sample>.genome.png}
#' and \code{<sample>.solutions.png} (the latter when the fit has a search
#' landscape), the report as \code{<sample>.report.pdf} and
#' \code{<sample>.report.png}, and with \code{rds = TRUE} the fit itself as
#' \code{<sample>.fit.rds} (for \code{readRDS} and re-plotting; it holds
#' the posterior of every locus, so it can be large). The sample name is used in file names as a name only:
#' characters other than the ASCII letters and digits, \code{.}, \code{_},
#' \code{+} and \code{-} become \code{_} (a character beyond ASCII one
#' \code{_} for each byte of its UTF-8 form, in every locale), and a leading
#' dot becomes \code{_}.
#'
#' Every file is whole or absent: it is written under a temporary name in
#' its directory, checked to be complete (every line of a table, the end of
#' a PNG) and only then renamed. Before anything is written
#' \code{tavrin_write_all} proves with \code{tavrin_output_paths} that every
#' output name can be made. Earlier outputs of the same sample in
#' \code{dir} are replaced, with a message that names them, and an earlier
#' one that this run does not write (the solutions plot when this fit has
#' no search landscape, an output whose write failed) is removed, so that no
#' file of an earlier fit is left beside this one's. When an output cannot
#' be written the others are still written and \code{tavrin_write_all}
#' ends with an error of class \code{tavrin_write_error} that names each
#' failed file and why, its fields \code{written} and \code{failed} the
#' paths written and the reasons by output.
#'
#' Given a list of fits, as \code{\link{tavrin_fit_many}} returns it,
#' \code{tavrin_write_all} writes each fit into a directory of its own,
#' \code{dir/<sample>/}, named by the list's names (else each fit's sample,
#' else \code{"sample k"}), and the cohort table \code{dir/cohort.tsv}. An
#' entry that holds the error of a failed fit is written to no directory
#' (earlier outputs there are left, with a message) and a warning names
#' these samples; they are rows of the cohort table. An earlier cohort
#' table in \code{dir} is replaced with a message that names the samples it
#' listed that the new one does not. Names whose files
#' would clash (\code{"a b"} and \code{"a_b"}, names that differ only in
#' case, which are one directory where the file system ignores case, or
#' \code{"cohort.tsv"})
#' are refused before anything is written. When outputs of some samples
#' cannot be written the others are still written and the error of class
#' \code{tavrin_write_error} names them.
#'
#' \strong{Cohort table} (\code{tavrin_cohort_table}): one row per entry of
#' the list: \code{sample}, \code{status} (\code{"fitted"} or
#' \code{"failed"}), \code{purity}, \code{ploidy} (tumour ploidy),
#' \code{avg_copy_number}, \code{subclonal_prop} (the subclonal proportion),
#' \code{subclonal_distinct}, \code{solutions} (their number),
#' \code{converged}, \code{degenerate} and \code{reason} (of the chosen
#' solution), \code{nloci}, \code{nsegments}, and \code{message}, the
#' error of a failed sample (\code{NA} for a fitted one; in the
#' \code{cohort.tsv} of \code{tavrin_write_all}, the outputs that were not
#' written of a fitted sample, and why).
#'
#' \code{tavrin_output_dir} makes \code{dir} when it is missing, proves it
#' writable and returns its absolute path. \code{tavrin_output_paths}
#' returns the paths of the outputs of \code{sample} in \code{dir} (named
#' \code{segments}, \code{seg}, \code{loci}, \code{parameters},
#' \code{solutions}, \code{genome_plot}, \code{solutions_plot},
#' \code{report_pdf}, \code{report_png}, \code{fit}) after it
#' has checked the directory and made and removed every name that does not
#' exist yet (a name too long for the file system fails here, before any
#' fit). Both fail with a message naming the directory or file.
#'
#' @param fit a \code{tavrin_fit}; for \code{tavrin_write_all} also a list of
#'   them (and of the errors of failed fits), as \code{tavrin_fit_many}
#'   returns it.
#' @param fits a list of fits and errors of failed fits, as
#'   \code{tavrin_fit_many} returns it.
#' @param rds if \code{TRUE}, \code{tavrin_write_all} also writes the fit as
#'   \code{<sample>.fit.rds}.
#' @param file path of the file to write.
#' @param sample the sample's name (the \code{ID} of the SEG file, the stem of
#'   the file names); by default \code{fit$sample}, else \code{"sample"}. A
#'   name that starts with \code{#} is refused: readers of SEG files skip
#'   such a row as a comment.
#' @param dir directory of the outputs.
#' @return The writers return \code{file} invisibly; \code{tavrin_write_all}
#'   returns the named paths it wrote, invisibly (for a list, a list of
#'   them by sample, with the cohort table's path as attribute
#'   \code{"cohort"}); \code{tavrin_cohort_table} a data frame; \code{tavrin_output_dir}
#'   the directory's absolute path and \code{tavrin_output_paths} the named
#'   output paths.
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' sim <- tavrin_simulate(400, states, seed = 1)
#' fit <- tavrin_fit(sim$logR, sim$logOR, states, chrom = sim$chrom, pos = sim$pos,
#'                   starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                   control = tavrin_control(maxiter = 10))
#' out <- tavrin_write_all(fit, tempfile("tavrin-"), sample = "S1")
#' head(utils::read.delim(out[["segments"]]))
#' fits <- tavrin_fit_many(list(S1 = sim, S2 = sim[1:300, ]), states = states, cores = 1,
#'                         starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                         control = tavrin_control(maxiter = 10))
#' out <- tavrin_write_all(fits, tempfile("tavrin-cohort-"))
#' utils::read.delim(attr(out, "cohort"))
#' @name tavrin_outputs
NULL

# ---- Text of the tables ----------------------------------------------------

# Tabs and line breaks inside a field would break a table: they become spaces.
# The tables are written unquoted, and a double quote in a field (an error
# message that quotes a value) would open a quoted field in read.delim and
# most CSV readers, which then take the rest of the file as one field: it
# becomes a single quote.
field_text <- function(x) {
  bad <- !is.na(x) & grepl("[\t\r\n]", x)
  if (any(bad)) x[bad] <- gsub("[\t\r\n]", " ", x[bad])
  # (byte by byte: a name in another encoding than the locale's is left as
  # it is, and keeps its mark)
  quoted <- !is.na(x) & grepl("\"", x, fixed = TRUE, useBytes = TRUE)
  if (any(quoted)) {
    y <- gsub("\"", "'", x[quoted], fixed = TRUE, useBytes = TRUE)
    Encoding(y) <- Encoding(x[quoted])
    x[quoted] <- y
  }
  x
}

# Text of numbers and flags: whole numbers without an exponent, other
# numbers to `digits` significant digits, NA as "NA".
format_column <- function(x, digits) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) return(ifelse(is.na(x), "NA", field_text(x)))
  if (is.logical(x)) return(ifelse(is.na(x), "NA", ifelse(x, "TRUE", "FALSE")))
  if (is.integer(x)) return(ifelse(is.na(x), "NA", as.character(x)))
  out <- rep("NA", length(x))
  ok <- is.finite(x)
  whole <- ok & x == round(x) & abs(x) < 1e15
  out[whole] <- sprintf("%.0f", x[whole])
  real <- ok & !whole
  out[real] <- sprintf("%.*g", digits, x[real])
  out[!ok & !is.na(x)] <- ifelse(is.nan(x[!ok & !is.na(x)]), "NaN",
                                 ifelse(x[!ok & !is.na(x)] > 0, "Inf", "-Inf"))
  out
}

# One column as the table writer takes it: whole-number columns as integers
# (beyond the integer range as fixed-point text), other numbers rounded to
# `digits` significant digits, text cleaned of tabs and line breaks.
table_column <- function(x, digits) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) return(field_text(x))
  if (!is.double(x)) return(x)
  ok <- is.finite(x)
  if (all(x[ok] == round(x[ok]))) {
    if (all(abs(x[ok]) <= .Machine$integer.max) && !any(is.nan(x) | is.infinite(x)))
      return(as.integer(x))
    return(format_column(x, digits))
  }
  signif(x, digits)
}

# ---- Files that are whole or absent -----------------------------------------

check_output_name <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop("the output file name must be a single non-empty string", call. = FALSE)
}

# Writes `file` through write(tmp) into a temporary name in the same
# directory, proves it complete with check(tmp) and only then renames it:
# a failed or cut-short write (a full disk, a file-size limit) leaves no
# file, and an earlier file of that name is not overwritten by a broken one.
write_whole <- function(file, write, check) {
  check_output_name(file)
  fail <- function(why) stop(sprintf("cannot write %s: %s", file, why), call. = FALSE)
  # (else the writers' own messages would name the temporary file)
  if (dir.exists(file)) fail("it is a directory")
  where <- dirname(file)
  if (!dir.exists(where))
    fail(sprintf(if (file.exists(where)) "%s is not a directory" else "the directory %s does not exist",
                 where))
  target <- file
  if (file.exists(file)) {
    # A link is followed, so that the file it names gets the new text.
    if (nzchar(Sys.readlink(file))) target <- normalizePath(file)
    # A device or a pipe cannot be replaced, nor read back: it is written
    # into as it is.
    if (.Platform$OS.type == "unix" &&
        suppressWarnings(system2("test", c("-f", shQuote(target)))) != 0L) {
      write(target)
      return(invisible(file))
    }
  }
  tmp <- tempfile(".tavrin-", tmpdir = dirname(target))
  on.exit(unlink(tmp), add = TRUE)
  tryCatch(write(tmp), error = function(e)
    fail(gsub(sprintf(": '%s'", tmp), "", conditionMessage(e), fixed = TRUE)))
  why <- check(tmp)
  if (!is.null(why)) fail(why)
  if (!file.rename(tmp, target)) fail("the finished file could not be renamed into place")
  invisible(file)
}

# NULL when the text file (gzip-compressed when gz) holds exactly `lines`
# complete lines, else what is wrong with it. fwrite does not report a
# write that the system cut short, so every table is counted back.
check_lines <- function(file, lines, gz) {
  size <- file.size(file)
  if (is.na(size) || size == 0) return("nothing was written (no space left on the device?)")
  con <- if (gz) gzfile(file, "rb") else file(file, "rb")
  on.exit(close(con))
  n <- 0; last <- NULL
  ok <- tryCatch({
    repeat {
      b <- readBin(con, "raw", 4194304L)
      if (!length(b)) break
      n <- n + sum(b == as.raw(10L))
      last <- b[length(b)]
    }
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok || n != lines || !identical(last, as.raw(10L)))
    return(sprintf("the file was cut short after %.0f bytes (no space left on the device?)",
                   size))
  NULL
}

# NULL when the file is a complete PNG (signature first, IEND chunk last).
check_png <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size < 20) return("the plot was not written (no space left on the device?)")
  con <- file(file, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 8L)
  seek(con, size - 12)
  tail <- readBin(con, "raw", 12L)
  iend <- as.raw(c(0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82))
  if (!identical(head, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))) ||
      !identical(tail, iend))
    return(sprintf("the plot was cut short after %.0f bytes (no space left on the device?)",
                   size))
  NULL
}

# The one table writer: a data frame as delimited text after optional
# header lines, gzip-compressed when the name ends in .gz. Columns are
# written as they come (see table_column for the fit's tables).
write_delim <- function(df, file, sep = "\t", na = "NA", header = NULL,
                        scipen = getOption("scipen", 0L)) {
  check_output_name(file)
  gz <- grepl("\\.gz$", file, ignore.case = TRUE)
  write <- function(tmp) {
    if (is.null(header)) {
      data.table::fwrite(df, tmp, sep = sep, quote = FALSE, na = na, scipen = scipen,
                         compress = if (gz) "gzip" else "none", showProgress = FALSE)
      return(invisible())
    }
    plain <- if (gz) tempfile("tavrin-write-") else tmp
    if (gz) on.exit(unlink(plain), add = TRUE)
    writeLines(header, plain)
    data.table::fwrite(df, plain, sep = sep, quote = FALSE, na = na, scipen = scipen,
                       append = TRUE, col.names = TRUE, showProgress = FALSE)
    if (gz) {
      why <- check_lines(plain, length(header) + nrow(df) + 1L, FALSE)
      if (!is.null(why)) stop(why, call. = FALSE)
      R.utils::gzip(plain, destname = tmp, overwrite = TRUE, remove = FALSE)
    }
  }
  write_whole(file, write, function(tmp) check_lines(tmp, length(header) + nrow(df) + 1L, gz))
}

# A table of the fit: numbers as table_column writes them, NA as "NA".
write_table <- function(df, file, digits = 8) {
  check_output_name(file)
  out <- lapply(df, table_column, digits = digits)
  out <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
  names(out) <- names(df)
  write_delim(out, file, scipen = 20L)
}

# Draws into a graphics file: `open(name)` opens the device, `check` proves
# the file complete.
write_plot <- function(file, open, draw, check) {
  write_whole(file, function(tmp) {
    # png() and pdf() read %d in a file name as a page number: a literal % is
    # doubled.
    open(gsub("%", "%%", tmp, fixed = TRUE))
    dev <- grDevices::dev.cur()
    on.exit(if (dev %in% grDevices::dev.list()) grDevices::dev.off(dev))
    draw()
    grDevices::dev.off(dev)
  }, check)
}

# Draws one plot into a PNG file.
write_png <- function(file, draw, width = 1400, height = 900, res = 110) {
  write_plot(file, function(name) grDevices::png(name, width = width, height = height, res = res),
             draw, check_png)
}

# NULL when the file is a complete PDF (its header first, its end marker
# last).
check_pdf <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size < 64) return("the report was not written (no space left on the device?)")
  con <- file(file, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 5L)
  seek(con, max(0, size - 32))
  tail <- readBin(con, "raw", 32L)
  if (!identical(head, charToRaw("%PDF-")) || !length(grepRaw("%%EOF", tail, fixed = TRUE)))
    return(sprintf("the report was cut short after %.0f bytes (no space left on the device?)",
                   size))
  NULL
}

# Draws one page into a PDF file (A4 portrait, in inches).
write_pdf <- function(file, draw, width = 8.27, height = 11.69) {
  write_plot(file, function(name) grDevices::pdf(name, width = width, height = height,
                                                 onefile = TRUE, paper = "special"),
             draw, check_pdf)
}

# NULL when the file reads back as an R object.
check_rds <- function(file) {
  ok <- tryCatch({ readRDS(file); TRUE }, error = function(e) FALSE,
                 warning = function(w) FALSE)
  if (!ok) sprintf("the fit was cut short after %.0f bytes (no space left on the device?)",
                   file.size(file))
  else NULL
}

# ---- The fit's outputs ---------------------------------------------------------

check_fit <- function(fit) {
  if (!inherits(fit, "tavrin_fit")) stop("'fit' must be a tavrin_fit", call. = FALSE)
}

# Tabs and line breaks in a name would break the tables.
clean_sample <- function(sample) {
  if (!is.character(sample) || length(sample) != 1L || is.na(sample) || !nzchar(sample))
    stop("'sample' must be a non-empty name", call. = FALSE)
  sample <- gsub("[[:cntrl:]]", " ", sample)
  # a SEG row starts with the sample's name, and the readers of SEG files
  # skip a line that starts with # as a comment: the sample's segments
  # would be lost without a word
  if (startsWith(sample, "#"))
    stop("the sample name ", sample, " starts with #, which readers of SEG files take for a ",
         "comment line: give another name", call. = FALSE)
  sample
}

# The sample's name as the plots draw it. The bytes of another encoding
# than UTF-8 (a sample sheet saved as Latin-1, read in a UTF-8 locale) would
# stop the PNG device: they are drawn as <xx>. The PDF device's standard
# fonts have the Latin-1 characters only; each other character would come
# out as dots, with a warning at every string drawn or measured: there it is
# drawn as ?.
plot_name <- function(sample) {
  if (Encoding(sample) == "latin1") return(enc2utf8(sample))
  if (isTRUE(l10n_info()[["UTF-8"]]) && !validUTF8(sample))
    return(iconv(sample, "UTF-8", "UTF-8", sub = "byte"))
  if (identical(names(grDevices::dev.cur()), "pdf") && isTRUE(l10n_info()[["UTF-8"]])) {
    chars <- strsplit(enc2utf8(sample), "")[[1L]]
    other <- is.na(iconv(chars, "UTF-8", "latin1"))
    if (any(other)) {
      chars[other] <- "?"
      return(paste(chars, collapse = ""))
    }
  }
  sample
}

default_sample <- function(fit) {
  if (is.character(fit$sample) && length(fit$sample) == 1L && !is.na(fit$sample) &&
      nzchar(fit$sample)) fit$sample else "sample"
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_segments <- function(fit, file) {
  check_fit(fit)
  write_table(fit$segments, file, digits = 6)
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_seg <- function(fit, file, sample = default_sample(fit)) {
  check_fit(fit)
  sample <- clean_sample(sample)
  seg <- fit$segments
  write_table(data.frame(ID = rep(sample, nrow(seg)), chrom = seg$chrom,
                         loc.start = seg$start, loc.end = seg$end,
                         num.mark = seg$nloci, seg.mean = seg$mean_logR,
                         stringsAsFactors = FALSE),
              file, digits = 6)
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_loci <- function(fit, file) {
  check_fit(fit)
  data <- fit$data
  s <- fit$state
  st <- fit$states
  # The posterior of the call as the fit made it: of the written state,
  # together with the subclonal states that the call does not tell apart
  # from it; beside it the posterior's own most probable state.
  distinct <- if (is.null(fit$refine)) fit$levels$distinct else fit$refine$distinct
  post <- call_posterior(fit$posterior, st, s, distinct)
  state_max <- max.col(fit$posterior, ties.method = "first")
  cn <- major_minor(st$cnA[s], st$cnB[s])
  write_table(data.frame(chrom = as.character(data$chrom), pos = as.double(data$pos),
                         logR = data$logR, logOR = data$logOR, state = as.integer(s),
                         label = st$label[s], cnA = cn$major, cnB = cn$minor,
                         tcn = st$tcn[s], clonal = st$clonal[s], posterior = post,
                         state_max = state_max,
                         posterior_max = fit$posterior[cbind(seq_along(s), state_max)],
                         stringsAsFactors = FALSE),
              file, digits = 8)
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_parameters <- function(fit, file) {
  check_fit(fit)
  value <- function(x, digits = 10) format_column(x, digits)
  keys <- c("purity", "ploidy", "avg_copy_number", "subclonal_prop", "logR_var",
            "logOR_var", "df")
  rows <- list(sample = clean_sample(default_sample(fit)))
  input <- fit$input
  rows$input <- value(if (is.character(input) && length(input) && !anyNA(input))
    paste(input, collapse = "; ") else NA_character_)
  for (k in keys) rows[[k]] <- value(as.double(fit$parameters[[k]]))
  rows$loglike <- value(as.double(fit$loglike))
  rows$iterations <- value(as.double(fit$iterations))
  rows$maxiter <- value(as.double(fit$maxiter))
  rows$converged <- value(as.logical(fit$converged))
  rows$subclonal_distinct <- value(as.logical(fit$subclonal_distinct))
  rows$nloci <- value(nrow(fit$data))
  rows$nsegments <- value(nrow(fit$segments))
  sol <- fit$solutions
  rows$solutions <- value(nrow(sol))
  for (k in seq_len(nrow(sol))) {
    for (col in c("purity", "ploidy", "avg_copy_number", "subclonal_prop", "loglike",
                  "converged", "degenerate"))
      rows[[sprintf("solution_%d_%s", k, col)]] <- value(sol[[col]][k])
  }
  write_table(data.frame(parameter = names(rows), value = unlist(rows, use.names = FALSE),
                         stringsAsFactors = FALSE), file)
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_solutions <- function(fit, file) {
  check_fit(fit)
  sol <- fit$solutions
  write_table(cbind(solution = seq_len(nrow(sol)), sol), file, digits = 10)
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_report <- function(fit, file, sample = default_sample(fit)) {
  check_fit(fit)
  sample <- clean_sample(sample)
  check_output_name(file)
  draw <- function() draw_report(fit, plot_name(sample))
  if (grepl("\\.pdf$", file, ignore.case = TRUE)) write_pdf(file, draw)
  else if (grepl("\\.png$", file, ignore.case = TRUE))
    write_png(file, draw, width = 1240, height = 1754, res = 150)
  else stop("the report's file name must end in .pdf or .png: ", file, call. = FALSE)
}

#' @rdname tavrin_outputs
#' @export
tavrin_output_dir <- function(dir) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir))
    stop("the output directory is empty: give a directory name", call. = FALSE)
  if (file.exists(dir) && !dir.exists(dir))
    stop("the output directory is a file, not a directory: ", dir, call. = FALSE)
  if (!dir.exists(dir)) {
    ok <- suppressWarnings(dir.create(dir, recursive = TRUE))
    if (!ok || !dir.exists(dir))
      stop("cannot create the output directory: ", dir, call. = FALSE)
  }
  probe <- tempfile(".tavrin-write-test-", tmpdir = dir)
  ok <- suppressWarnings(file.create(probe))
  if (!ok) stop("cannot write into the output directory: ", dir, call. = FALSE)
  unlink(probe)
  normalizePath(dir, mustWork = TRUE)
}

# The stem of the output file names: the sample's name, used as a name only,
# in the portable set of file-name characters. The name is matched byte by
# byte, in UTF-8 when it is marked as Latin-1, so that a name gives the same
# files in every locale (in a UTF-8 locale [:alnum:] would keep accented and
# other non-ASCII letters, in the C locale it keeps none; and a name read in
# the C locale holds the bytes of the file, which enc2utf8 would escape).
file_stem <- function(sample) {
  name <- clean_sample(sample)
  if (Encoding(name) == "latin1") name <- enc2utf8(name)
  stem <- gsub("[^A-Za-z0-9._+-]", "_", name, useBytes = TRUE)
  sub("^\\.", "_", stem, useBytes = TRUE)
}

# Paths of every output of tavrin_write_all, unchecked.
output_paths <- function(dir, sample) {
  stem <- file_stem(sample)
  ext <- c(segments = "segments.tsv", seg = "seg", loci = "loci.tsv.gz",
           parameters = "params.tsv", solutions = "solutions.tsv",
           genome_plot = "genome.png", solutions_plot = "solutions.png",
           report_pdf = "report.pdf", report_png = "report.png", fit = "fit.rds")
  stats::setNames(file.path(dir, paste0(stem, ".", ext)), names(ext))
}

#' @rdname tavrin_outputs
#' @export
tavrin_output_paths <- function(dir, sample) {
  dir <- tavrin_output_dir(dir)
  paths <- output_paths(dir, sample)
  for (p in paths) {
    if (dir.exists(p)) stop("an output path is a directory: ", p, call. = FALSE)
    # replaced by a rename in the directory; a link that names no file is
    # not followed, which would make the file it names elsewhere
    link <- Sys.readlink(p)
    if (file.exists(p) || (!is.na(link) && nzchar(link))) next
    why <- NULL
    ok <- withCallingHandlers(file.create(p), warning = function(w) {
      why <<- sub(".*reason '(.*)'.*", "\\1", conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    if (!ok)
      stop("cannot create the output file ", p, if (!is.null(why)) paste0(": ", why),
           call. = FALSE)
    unlink(p)
  }
  paths
}

#' @rdname tavrin_outputs
#' @export
tavrin_write_all <- function(fit, dir, sample = default_sample(fit), rds = FALSE) {
  if (!isTRUE(rds) && !isFALSE(rds)) stop("'rds' must be TRUE or FALSE", call. = FALSE)
  if (is.list(fit) && !inherits(fit, "tavrin_fit") && !is.data.frame(fit)) {
    if (!missing(sample))
      stop("'sample' names one fit: a list of fits is written under its names", call. = FALSE)
    return(write_cohort(fit, dir, rds))
  }
  check_fit(fit)
  sample <- clean_sample(sample)
  paths <- tavrin_output_paths(dir, sample)
  fit$sample <- sample
  write <- list(
    segments = function(f) tavrin_write_segments(fit, f),
    seg = function(f) tavrin_write_seg(fit, f, sample),
    loci = function(f) tavrin_write_loci(fit, f),
    parameters = function(f) tavrin_write_parameters(fit, f),
    solutions = function(f) tavrin_write_solutions(fit, f),
    genome_plot = function(f) write_png(f, function() plot(fit, main = plot_name(sample))),
    solutions_plot = function(f)
      write_png(f, function() plot(fit, "solutions", main = plot_name(sample)), width = 1000,
                height = 850),
    report_pdf = function(f) tavrin_write_report(fit, f, sample),
    report_png = function(f) tavrin_write_report(fit, f, sample),
    fit = function(f) write_whole(f, function(tmp) saveRDS(fit, tmp), check_rds))
  if (!has_landscape(fit)) write$solutions_plot <- NULL
  if (!rds) write$fit <- NULL
  earlier <- paths[file.exists(paths)]
  if (length(earlier))
    message("replacing the earlier outputs of sample ", sample, " in ", dirname(paths[[1L]]),
            ": ", paste(basename(earlier), collapse = ", "))
  written <- character(); failed <- character()
  for (nm in names(write)) {
    why <- tryCatch({ write[[nm]](paths[[nm]]); NULL },
                    error = function(e) conditionMessage(e))
    if (is.null(why)) written[[nm]] <- paths[[nm]] else failed[[nm]] <- why
  }
  # An earlier file of this sample that this run did not write would pass
  # for one of its outputs.
  stale <- earlier[!earlier %in% written]
  if (length(stale)) {
    unlink(stale)
    message("removed earlier outputs of sample ", sample, " that this run did not replace: ",
            paste(basename(stale), collapse = ", "))
  }
  if (length(failed))
    stop(structure(class = c("tavrin_write_error", "error", "condition"), list(
      message = sprintf("%d of %d outputs were not written: %s", length(failed), length(write),
                        paste(failed, collapse = "; ")),
      call = NULL, written = written, failed = failed)))
  invisible(written)
}

# The names of the entries of a list of fits (or of their errors): the
# list's names, else each fit's sample, else its number.
cohort_names <- function(fits) {
  nm <- names(fits)
  if (is.null(nm)) nm <- rep("", length(fits))
  own <- vapply(fits, function(f)
    if (inherits(f, "tavrin_fit")) default_sample(f) else "", "")
  nm[is.na(nm) | !nzchar(nm)] <- ifelse(nzchar(own) & own != "sample", own,
                                        sprintf("sample %d", seq_along(fits)))[is.na(nm) | !nzchar(nm)]
  nm
}

#' @rdname tavrin_outputs
#' @export
tavrin_cohort_table <- function(fits) {
  if (!is.list(fits) || inherits(fits, "tavrin_fit") || is.data.frame(fits) || !length(fits))
    stop("'fits' must be a non-empty list of fits, as tavrin_fit_many returns", call. = FALSE)
  names <- cohort_names(fits)
  rows <- lapply(seq_along(fits), function(k) {
    f <- fits[[k]]
    if (inherits(f, "tavrin_fit")) {
      p <- f$parameters
      data.frame(sample = names[k], status = "fitted", purity = p[["purity"]],
                 ploidy = p[["ploidy"]], avg_copy_number = p[["avg_copy_number"]],
                 subclonal_prop = p[["subclonal_prop"]], subclonal_distinct = f$subclonal_distinct,
                 solutions = nrow(f$solutions), converged = f$converged,
                 degenerate = f$solutions$degenerate[1L], reason = f$solutions$reason[1L],
                 nloci = nrow(f$data), nsegments = nrow(f$segments), message = NA_character_,
                 stringsAsFactors = FALSE)
    } else {
      if (!inherits(f, "condition"))
        stop(sprintf("entry %d (%s) of 'fits' is neither a tavrin_fit nor the error of a failed fit",
                     k, names[k]), call. = FALSE)
      data.frame(sample = names[k], status = "failed", purity = NA_real_, ploidy = NA_real_,
                 avg_copy_number = NA_real_, subclonal_prop = NA_real_, subclonal_distinct = NA,
                 solutions = NA_integer_, converged = NA, degenerate = NA,
                 reason = NA_character_, nloci = NA_integer_, nsegments = NA_integer_,
                 message = gsub("\\s*\n\\s*", " ", conditionMessage(f)),
                 stringsAsFactors = FALSE)
    }
  })
  do.call(rbind, rows)
}

# tavrin_write_all of a list of fits: every fit into a directory of its
# own under `dir`, named as the sample, and the cohort table beside them.
write_cohort <- function(fits, dir, rds) {
  if (!length(fits)) stop("'fit' is an empty list: there is nothing to write", call. = FALSE)
  table <- tavrin_cohort_table(fits)        # also checks every entry
  names <- table$sample
  ok <- table$status == "fitted"
  stems <- vapply(names, file_stem, "", USE.NAMES = FALSE)
  # names that differ only in case are one directory where the file system
  # ignores case (macOS, Windows): the second sample would overwrite the first
  low <- tolower(stems)
  clash <- low %in% low[duplicated(low)] | low == "cohort.tsv"
  if (any(clash))
    stop("samples whose output names clash (each sample needs a name of its own, also when case is ignored, other than cohort.tsv): ",
         paste(unique(names[clash]), collapse = ", "), call. = FALSE)
  dir <- tavrin_output_dir(dir)
  cohort_file <- file.path(dir, "cohort.tsv")
  # Every name is proven before anything is written.
  for (k in which(ok)) tavrin_output_paths(file.path(dir, stems[k]), names[k])
  if (dir.exists(cohort_file)) stop("an output path is a directory: ", cohort_file, call. = FALSE)
  written <- stats::setNames(rep(list(character()), length(fits)), names)
  failed <- character()
  for (k in which(ok)) {
    written[[k]] <- tryCatch(
      tavrin_write_all(fits[[k]], file.path(dir, stems[k]), names[k], rds = rds),
      tavrin_write_error = function(e) {
        failed[[names[k]]] <<- conditionMessage(e)
        e$written
      })
  }
  for (k in which(!ok)) {
    earlier <- output_paths(file.path(dir, stems[k]), names[k])
    earlier <- earlier[file.exists(earlier)]
    if (length(earlier))
      message("the fit of sample ", names[k], " failed; the outputs of an earlier run are left in ",
              file.path(dir, stems[k]), ": ", paste(basename(earlier), collapse = ", "))
  }
  # An earlier table is replaced, with a word on the samples it listed that
  # this one does not (their directories are left as they are).
  if (file.exists(cohort_file)) {
    before <- tryCatch(
      utils::read.delim(cohort_file, colClasses = "character", quote = "",
                        na.strings = character(), comment.char = "")$sample,
      error = function(e) NULL, warning = function(w) NULL)
    gone <- setdiff(before, field_text(names))
    message("replacing the earlier cohort table ", cohort_file,
            if (length(gone)) paste0("; samples it listed that this one does not: ",
                                     paste(gone, collapse = ", ")))
  }
  # In the file, a fitted sample whose outputs were not all written says so
  # in its message: the table alone must not pass it for complete.
  short <- match(names(failed), names)
  if (length(short)) table$message[short] <- unname(failed)
  why <- tryCatch({ write_table(table, cohort_file); NULL },
                  error = function(e) conditionMessage(e))
  if (!is.null(why)) failed[["cohort"]] <- why
  if (any(!ok))
    warning(sprintf("not written, the fit failed for %d of %d samples: %s", sum(!ok), length(ok),
                    paste(sprintf("%s (%s)", names[!ok], table$message[!ok]), collapse = "; ")),
            call. = FALSE)
  out <- structure(written, cohort = if (is.null(why)) cohort_file)
  if (length(failed))
    stop(structure(class = c("tavrin_write_error", "error", "condition"), list(
      message = sprintf("outputs were not written for %d of %d samples: %s", length(failed),
                        sum(ok), paste(sprintf("%s: %s", names(failed), failed), collapse = "; ")),
      call = NULL, written = out, failed = failed)))
  invisible(out)
}

has_landscape <- function(fit) {
  is.data.frame(fit$search) && nrow(fit$search) > 0L &&
    all(c("purity", "ploidy", "score") %in% names(fit$search))
}


#' Write a simulated sample in the formats of upstream tools
#'
#' Writes read-level data from \code{\link{tavrin_simulate}(reads = TRUE)}
#' (or any data frame with the same count columns) in the layouts that
#' \code{\link{tavrin_read_pileup}} and \code{\link{tavrin_read_allelic}}
#' read, so that tests and benchmarks go through the readers. A file name
#' ending in \code{.gz} is written gzip-compressed.
#'
#' \code{tavrin_write_pileup} writes every locus with its normal (File1) and
#' tumour (File2) allele counts; errors and deletions are written as 0. The
#' reference and alternative bases are made up from the position.
#'
#' \code{tavrin_write_allelic} writes the tumour's allelic counts table (and
#' the normal's, if \code{normal_allelic_file} is given) with a SAM-style
#' header that names the sample, and a copy-ratio table of intervals of
#' \code{interval_width} bases (aligned to multiples of it, 1-based closed).
#' The log2 copy ratio of an interval is that of its summed depths,
#' library-size normalised as \code{\link{tavrin_observations}} does:
#' \code{log2((sum(depth) / D) / (sum(normal_depth) / N))} with \code{D} and
#' \code{N} the totals over all loci. Intervals without reads in either
#' sample are left out.
#'
#' @param sim a data frame with columns \code{chrom}, \code{pos},
#'   \code{ref_count}, \code{alt_count}, \code{normal_ref} and
#'   \code{normal_alt}.
#' @param file,allelic_file,copy_ratio_file,normal_allelic_file file names.
#' @param interval_width width of the copy-ratio intervals (bases).
#' @param sample,normal_sample sample names for the \code{@RG} header lines.
#' @return The file names, invisibly.
#' @name tavrin_write
#' @examples
#' sim <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
#' a <- tempfile(fileext = ".tsv"); cr <- tempfile(fileext = ".tsv")
#' tavrin_write_allelic(sim, a, cr)
#' loci <- tavrin_read_allelic(a, cr)
#' attr(loci, "sample")
NULL

#' @rdname tavrin_write
#' @export
tavrin_write_pileup <- function(sim, file) {
  check_read_columns(sim)
  check_output_name(file)
  bases <- made_up_bases(sim$pos)
  zero <- integer(nrow(sim))
  out <- data.frame(Chromosome = as.character(sim$chrom), Position = position_column(sim$pos),
                    Ref = bases$ref, Alt = bases$alt,
                    File1R = as.integer(sim$normal_ref), File1A = as.integer(sim$normal_alt),
                    File1E = zero, File1D = zero,
                    File2R = as.integer(sim$ref_count), File2A = as.integer(sim$alt_count),
                    File2E = zero, File2D = zero, stringsAsFactors = FALSE)
  write_delim(out, file, sep = ",", na = "")
}

#' @rdname tavrin_write
#' @export
tavrin_write_allelic <- function(sim, allelic_file, copy_ratio_file,
                                 normal_allelic_file = NULL, interval_width = 1e6,
                                 sample = "tumour", normal_sample = "normal") {
  check_read_columns(sim)
  check_output_name(allelic_file)
  check_output_name(copy_ratio_file)
  if (!is.null(normal_allelic_file)) check_output_name(normal_allelic_file)
  check_whole(interval_width, "interval_width", 1)   # checked only: positions stay double
  for (nm in c("sample", "normal_sample")) {
    v <- get(nm)
    if (!is.character(v) || length(v) != 1L || is.na(v) || grepl("[\t\r\n]", v))
      stop(sprintf("'%s' must be a single name without tabs or line breaks", nm),
           call. = FALSE)
  }
  chrom <- as.character(sim$chrom)
  contigs <- unique(chrom)
  sq <- sprintf("@SQ\tSN:%s\tLN:%s", contigs,
                format(tapply(sim$pos, chrom, max)[contigs] + interval_width,
                       scientific = FALSE, trim = TRUE))
  header <- function(name) c("@HD\tVN:1.6", sq, sprintf("@RG\tID:%s\tSM:%s", name, name))
  bases <- made_up_bases(sim$pos)
  counts_table <- function(ref, alt) {
    data.frame(CONTIG = chrom, POSITION = position_column(sim$pos),
               REF_COUNT = as.integer(ref), ALT_COUNT = as.integer(alt),
               REF_NUCLEOTIDE = bases$ref, ALT_NUCLEOTIDE = bases$alt,
               stringsAsFactors = FALSE)
  }
  write_delim(counts_table(sim$ref_count, sim$alt_count), allelic_file, na = "",
              header = header(sample))
  if (!is.null(normal_allelic_file))
    write_delim(counts_table(sim$normal_ref, sim$normal_alt), normal_allelic_file, na = "",
                header = header(normal_sample))

  depth <- as.double(sim$ref_count) + sim$alt_count
  normal_depth <- as.double(sim$normal_ref) + sim$normal_alt
  start <- floor((sim$pos - 1) / interval_width) * interval_width + 1
  key <- paste(chrom, start, sep = "\r")
  first <- !duplicated(key)
  group <- match(key, key[first])
  tumour_sum <- tabulate_sum(group, depth, sum(first))
  normal_sum <- tabulate_sum(group, normal_depth, sum(first))
  keep <- tumour_sum > 0 & normal_sum > 0
  ratio <- (tumour_sum / sum(depth)) / (normal_sum / sum(normal_depth))
  cr <- data.frame(CONTIG = chrom[first], START = position_column(start[first]),
                   END = position_column(start[first] + interval_width - 1),
                   LOG2_COPY_RATIO = log2(ratio), stringsAsFactors = FALSE)[keep, ]
  write_delim(cr, copy_ratio_file, na = "", header = header(sample))
  invisible(c(allelic_file, copy_ratio_file, normal_allelic_file))
}

check_read_columns <- function(sim) {
  need <- c("chrom", "pos", "ref_count", "alt_count", "normal_ref", "normal_alt")
  if (!is.data.frame(sim) || !all(need %in% names(sim)))
    stop("'sim' must have the read counts of tavrin_simulate(reads = TRUE): columns ",
         paste(need, collapse = ", "), call. = FALSE)
  counts <- unlist(sim[need[-(1:2)]], use.names = FALSE)
  if (anyNA(counts) || any(counts < 0))
    stop("'sim' must hold read counts >= 0 at every locus", call. = FALSE)
}

made_up_bases <- function(pos) {
  b <- c("A", "C", "G", "T")
  i <- as.integer(pos %% 4)
  list(ref = b[i + 1L], alt = b[(i + 1L) %% 4L + 1L])
}

tabulate_sum <- function(group, x, ngroup) {
  out <- numeric(ngroup)
  s <- rowsum(x, group, reorder = TRUE)
  out[as.integer(rownames(s))] <- s[, 1L]
  out
}

# Positions as integers where they fit (written without exponents), else as
# fixed-point text.
position_column <- function(x) table_column(as.double(x), 15L)
