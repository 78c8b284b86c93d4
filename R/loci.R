# Loci as the fit takes them: checked, in genome order, one locus per
# position, every logR finite and every logOR one that some state of the
# model can explain.

# Floor of a tied logOR. Equal allele counts give a logOR of exactly 0,
# where the 1-df chi-square density is infinite for every state; the
# emission ratio between two states still has the finite limit
# exp(-(ncp_s - ncp_t) / 2) as y -> 0, and 1e-12 reaches it to a relative
# error of about ncp * 1e-12 / logOR_var. No count data come near it: the
# smallest non-zero logOR from counts at depth D is about 4 / D^2 (2e-8 at
# D = 10,000).
logOR_tie_floor <- 1e-12

# Observations that no state of the model can explain. A logOR of 50 is an
# allele ratio of about 1,200 to 1, beyond what a heterozygous SNP gives at
# any usual depth (all reads of one allele at depth 500 give 47): such a SNP
# is homozygous or mis-genotyped, and its density underflows for every
# state at the usual logOR variances. A logR beyond +-20 (a million-fold
# ratio, base 2) is not a depth ratio either.
logOR_outlier <- 50
logR_outlier <- 20

#' Prepare loci for the fit
#'
#' Checks the observations of one sample and puts them into the form the
#' fit takes. \code{\link{tavrin_fit}} calls it on its input, so users seldom
#' need it; it shows what will be fitted.
#'
#' In this order:
#' \enumerate{
#'   \item loci on chromosome Y, the mitochondrial genome (M, MT) and
#'     contigs outside the chromosomes (unplaced \code{chrUn_*},
#'     \code{*_random}, alternative \code{*_alt}, hg19's \code{*_hap*} and Ensembl's
#'     \code{CHR_HSCHR*}/\code{CHR_HG*_PATCH} of GRCh38 and \code{HSCHR*}/\code{HG*_PATCH}
#'     of GRCh37, decoys such as
#'     \code{hs37d5}, \code{EBV}, \code{GL*}/\code{KI*} accessions) are left
#'     out, and so are loci on X unless the sample is female: the model
#'     assumes two copies in the normal. A message counts them. Other named
#'     sequences are fitted as autosomes;
#'   \item loci with a missing or non-finite logR are dropped (a message
#'     counts them and those of them with a logOR, which is lost with
#'     them); so are loci with \code{|logR| > 20} (outliers: a
#'     million-fold depth ratio is not data);
#'   \item loci are put in genome order: numbered chromosomes (1..22 and
#'     any other number below a million) in their order, X, Y, M, then
#'     other contigs in order of first appearance (with or without a
#'     \code{chr} prefix), positions ascending (a message says so when the
#'     input was not in that order);
#'   \item of loci sharing a chromosome and position, the first in input
#'     order is kept and the others are dropped (a message counts them);
#'   \item a logOR of 50 or more (an allele ratio beyond about 1,200 to 1,
#'     which a heterozygous SNP does not give) is set missing: the locus
#'     keeps its logR (a message counts them);
#'   \item a logOR of exactly 0 (equal allele counts) is raised to
#'     \code{1e-12}. The chi-square density of the model is infinite at 0
#'     for every state; near 0 the ratio of the densities of two states
#'     tends to \code{exp(-(ncp1 - ncp2) / 2)}, and at \code{1e-12} the
#'     posterior state probabilities are those of that limit to about
#'     \code{1e-10}. Counts never give a non-zero logOR that small (about
#'     \code{4 / depth^2}). A message counts them.
#' }
#'
#' Chromosomes are known by their UCSC names (\code{chr1}, \code{chrX},
#' \code{chrM}) and Ensembl's (\code{1}, \code{X}, \code{MT}), in any case,
#' and by the accessions of the human chromosomes of GRCh37 and GRCh38, with or
#' without their version: RefSeq's \code{NC_000001} to \code{NC_000022}
#' (1 to 22), \code{NC_000023} (X), \code{NC_000024} (Y) and \code{NC_012920}
#' (M), GenBank's \code{CM000663} to \code{CM000684} (1 to 22),
#' \code{CM000685} (X), \code{CM000686} (Y) and \code{J01415} (M). Such a
#' name is the chromosome it stands for in all of the above (and in the sex
#' and library sizes of \code{\link{tavrin_observations}}), and is kept as
#' given. Another genome's accession (the mouse's \code{NC_000067}) is an
#' other named sequence.
#'
#' @param logR numeric, the logR (base 2) of every locus; or a data frame
#'   of class \code{tavrin_loci} (columns \code{chrom}, \code{pos},
#'   \code{logR}, \code{logOR}), in which case the other arguments are
#'   taken from it.
#' @param logOR numeric, the squared natural log odds ratio of the two
#'   allele counts of every locus (non-negative), \code{NA} where a locus
#'   has none; \code{NULL} for none at all.
#' @param chrom chromosome of every locus (no \code{NA}; each chromosome
#'   named one way, so not both \code{"1"} and \code{"chr1"}, nor both
#'   \code{"chrM"} and \code{"MT"}); \code{NULL} puts all loci on
#'   chromosome "1".
#' @param pos position of every locus (whole numbers); \code{NULL} numbers
#'   the loci in input order.
#' @param verbose if \code{TRUE}, a message for every change made.
#' @param sex \code{"female"} (X is fitted), \code{"male"} or
#'   \code{"unknown"} (X is left out); \code{NULL} takes the attribute
#'   \code{"sex"} of a \code{tavrin_loci} data frame (see
#'   \code{\link{tavrin_observations}}), else \code{"unknown"}.
#' @return A list: \code{data}, a data frame (\code{chrom}, \code{pos},
#'   \code{logR}, \code{logOR}) of the kept loci in genome order;
#'   \code{report}, a list with \code{n_input}, \code{n_loci} (kept),
#'   \code{n_dropped_logR} (missing or non-finite logR),
#'   \code{n_duplicates}, \code{reordered} (logical), \code{n_tied},
#'   \code{n_outliers_logR}, \code{n_outliers_logOR}, \code{n_outliers}
#'   (their sum), \code{tie_floor}, and, when loci were left out by their
#'   chromosome, \code{dropped_chrom} (the count of every such chromosome)
#'   and \code{sex}; and \code{index}, the input row of every kept locus.
#' @examples
#' p <- prepare_loci(c(0.1, NA, 0.2, -0.1), c(0, 0.3, NA, 60),
#'                   chrom = c("2", "1", "1", "1"), pos = c(5, 9, 3, 7))
#' p$data
#' p$report$n_tied
#' @export
prepare_loci <- function(logR, logOR = NULL, chrom = NULL, pos = NULL, verbose = TRUE,
                         sex = NULL) {
  if (is.data.frame(logR)) {
    df <- logR
    if (is.null(df$logR)) stop("'logR': the data frame has no logR column", call. = FALSE)
    logR <- df$logR
    logOR <- df$logOR
    chrom <- df$chrom
    pos <- df$pos
    if (is.null(sex)) sex <- attr(df, "sex")
  }
  if (is.null(sex)) sex <- "unknown"
  if (!is.character(sex) || length(sex) != 1L || !sex %in% c("female", "male", "unknown"))
    stop("'sex' must be \"female\", \"male\", \"unknown\" or NULL", call. = FALSE)
  if (!is.numeric(logR) && !(is.logical(logR) && all(is.na(logR))) || !is.null(dim(logR)))
    stop("'logR' must be a numeric vector", call. = FALSE)
  n <- length(logR)
  if (n < 2L) stop("'logR' must hold at least 2 loci", call. = FALSE)
  logR <- as.double(logR)
  logOR <- check_logOR(logOR, n)
  chrom <- check_locus_column(chrom, "chrom", n)
  pos <- check_locus_column(pos, "pos", n)
  chrom <- if (is.null(chrom)) rep("1", n) else check_chrom_names(chrom)
  if (is.null(pos)) pos <- seq_len(n)
  if (!is.numeric(pos) || anyNA(pos) || any(!is.finite(pos)) || any(pos != round(pos)))
    stop("'pos' must hold whole numbers with no missing value", call. = FALSE)
  pos <- as.double(pos)
  say <- function(...) if (verbose) message(sprintf(...))

  # chromosomes the model cannot take: it assumes two copies in the normal
  kind <- chrom_kind(chrom)
  off <- kind %in% c("Y", "M", "contig") | (kind == "X" & sex != "female")
  dropped_chrom <- NULL
  if (any(off)) {
    dropped_chrom <- table(factor(chrom[off], levels = unique(chrom[off])))
    dropped_chrom <- stats::setNames(as.integer(dropped_chrom), names(dropped_chrom))
    counts <- function(k, what) {
      at <- off & kind == k
      if (!any(at)) return(NULL)
      names_at <- unique(chrom[at])
      sprintf("%d on %s%s", sum(at), what(names_at), if (length(names_at) > 3L) ", ..." else "")
    }
    listed <- function(x) paste(utils::head(x, 3L), collapse = ", ")
    parts <- c(counts("Y", listed), counts("M", listed),
               counts("contig", function(x) sprintf(
                 "%d unplaced, alternative, decoy or viral contig%s (%s", length(x),
                 if (length(x) > 1L) "s" else "", listed(x))))
    parts <- sub("^(.*\\(.*)$", "\\1)", parts)
    if (length(parts))
      say(paste0("%d loci on chromosome Y, the mitochondrial genome or contigs outside ",
                 "the chromosomes are left out (%s): the model assumes two copies in the ",
                 "normal"), sum(off & kind != "X"), paste(parts, collapse = "; "))
    if (any(off & kind == "X"))
      say(paste0("%d loci on chromosome X are left out: %s (with two X, sex = \"female\", ",
                 "they are fitted)"), sum(off & kind == "X"),
          if (sex == "male") "the sample is male, with one X in the normal"
          else "the sample's sex is unknown")
    if (sum(!off) < 2L)
      stop(sprintf(paste0("fewer than 2 loci remain once chromosome Y, the mitochondrial ",
                          "genome and contigs outside the chromosomes%s are left out"),
                   if (sex == "female") "" else " (and X, the sample not being female)"),
           call. = FALSE)
  }

  na_logR <- !is.finite(logR) & !(is.infinite(logR)) & !off
  inf_logR <- (is.infinite(logR) | (is.finite(logR) & abs(logR) > logR_outlier)) & !off
  n_dropped_logR <- sum(na_logR)
  if (n_dropped_logR) {
    with_or <- sum(na_logR & !is.na(logOR))
    say("%d of %d loci have no logR (NA) and are left out%s", n_dropped_logR, n,
        if (with_or) sprintf(", %d of them with a logOR that is left out with them", with_or)
        else "")
  }
  n_outliers_logR <- sum(inf_logR)
  if (n_outliers_logR)
    say("%d loci have a logR beyond +-%g (or infinite), which no copy number explains, and are left out (first at %s)",
        n_outliers_logR, logR_outlier, paste(utils::head(which(inf_logR), 5L), collapse = ", "))
  keep <- !na_logR & !inf_logR & !off
  if (sum(keep) < 2L)
    stop(sprintf("'logR' has fewer than 2 usable loci (%d of %d are missing, not finite or beyond +-%g)",
                 n - sum(keep), n, logR_outlier), call. = FALSE)

  index <- which(keep)
  ord <- genome_order(chrom[index], pos[index])
  reordered <- is.unsorted(ord)
  if (reordered) say("loci were not in genome order and have been sorted")
  index <- index[ord]
  rank <- chrom_rank(chrom[index])
  dup <- c(FALSE, rank[-1L] == rank[-length(rank)] & pos[index][-1L] == pos[index][-length(rank)])
  n_duplicates <- sum(dup)
  if (n_duplicates) {
    first <- which(dup)[1L]
    say("%d loci repeat the chromosome and position of an earlier locus (first: %s:%.0f) and are left out; the first in input order is kept",
        n_duplicates, chrom[index[first]], pos[index[first]])
    index <- index[!dup]
  }
  if (length(index) < 2L)
    stop("fewer than 2 loci remain after removing duplicated positions", call. = FALSE)

  lo <- logOR[index]
  out_or <- !is.na(lo) & lo >= logOR_outlier
  n_outliers_logOR <- sum(out_or)
  if (n_outliers_logOR) {
    say("%d loci have a logOR of %g or more (an allele ratio beyond 1,200 to 1, not a heterozygous SNP): their logOR is treated as missing (first at input row %s)",
        n_outliers_logOR, logOR_outlier, paste(utils::head(index[out_or], 5L), collapse = ", "))
    lo[out_or] <- NA_real_
  }
  # without allelic data the fit still runs, but on logR alone: say so, since
  # a normal that calls no SNP heterozygous (the wrong file, another
  # sample) looks the same
  if (all(is.na(lo)))
    say(paste0("no locus has a logOR (no heterozygous SNP): the fit rests on logR alone, ",
               "which does not tell the alleles of a copy number apart (2+0 from 1+1) ",
               "and places purity and ploidy less surely"))
  tied <- !is.na(lo) & lo == 0
  n_tied <- sum(tied)
  if (n_tied) {
    say("%d loci have equal allele counts (logOR 0): their logOR is raised to %g, where the model's density is finite",
        n_tied, logOR_tie_floor)
    lo[tied] <- logOR_tie_floor
  }
  data <- data.frame(chrom = chrom[index], pos = pos[index], logR = logR[index],
                     logOR = lo, stringsAsFactors = FALSE)
  check_logR_signal(data$logR)
  # Segment means (one value over a run of loci, or one bin's ratio given
  # to every SNP in it) in place of each locus's own ratio: the model takes
  # every logR as its own noisy measurement, so repeats make it too sure.
  nd <- nrow(data)
  same_chrom <- data$chrom[-1L] == data$chrom[-nd]
  n_pairs <- sum(same_chrom)
  n_repeats <- sum(same_chrom & data$logR[-1L] == data$logR[-nd])
  if (n_pairs >= 20L && n_repeats > 0.5 * n_pairs)
    say(paste0("logR repeats the previous locus's value exactly at %d of %d neighbouring loci ",
               "(%.0f%%): these look like segment means or one bin's ratio given to many loci, ",
               "not each locus's own; the model takes every logR as a measurement of its own, ",
               "so repeated values make the fit too sure of its segments"),
        n_repeats, n_pairs, 100 * n_repeats / n_pairs)
  report <- list(n_input = n, n_loci = length(index), n_dropped_logR = n_dropped_logR,
                 n_duplicates = n_duplicates, reordered = reordered, n_tied = n_tied,
                 n_outliers_logR = n_outliers_logR, n_outliers_logOR = n_outliers_logOR,
                 n_outliers = n_outliers_logR + n_outliers_logOR,
                 tie_floor = logOR_tie_floor, n_logR_repeats = n_repeats)
  if (!is.null(dropped_chrom)) {
    report$dropped_chrom <- dropped_chrom
    report$sex <- sex
  }
  list(data = data, report = report, index = index)
}

# A logR without spread carries no copy-number signal, and the fit of its
# variance fails in every start; say so before fitting.
check_logR_signal <- function(logR) {
  s <- stats::sd(logR)
  if (!is.finite(s) || s < 1e-6 || diff(range(logR)) < 1e-6)
    stop(sprintf(paste0("'logR' carries no copy-number signal: its values vary by less ",
                        "than 1e-6 (from %g to %g, sd %g); constant or all-zero logR ",
                        "cannot be fitted"), min(logR), max(logR), s), call. = FALSE)
  invisible(TRUE)
}

check_logOR <- function(logOR, nloci) {
  if (is.null(logOR)) return(rep(NA_real_, nloci))
  if (is.logical(logOR) && all(is.na(logOR))) logOR <- as.double(logOR)
  if (!is.numeric(logOR) || !is.null(dim(logOR)))
    stop("'logOR' must be a numeric vector (NA where missing)", call. = FALSE)
  if (length(logOR) != nloci)
    stop(sprintf("'logOR' must have one value per locus: %d, not %d",
                 nloci, length(logOR)), call. = FALSE)
  logOR <- as.double(logOR)
  logOR[is.na(logOR) & !is.nan(logOR)] <- NA_real_
  bad <- which(is.nan(logOR) | (!is.na(logOR) & (logOR < 0 | logOR == -Inf)))
  if (length(bad))
    stop(sprintf(paste0("'logOR' must be a non-negative value (the squared ",
                        "log odds ratio) or NA: %d loci are not (first at %s)"),
                 length(bad), paste(utils::head(bad, 5L), collapse = ", ")),
         call. = FALSE)
  logOR
}

check_locus_column <- function(x, name, nloci) {
  if (is.null(x)) return(NULL)
  if (is.factor(x)) x <- as.character(x)
  if (!is.atomic(x) || !is.null(dim(x)))
    stop(sprintf("'%s' must be a vector", name), call. = FALSE)
  if (length(x) != nloci)
    stop(sprintf("'%s' must have one value per locus: %d, not %d",
                 name, nloci, length(x)), call. = FALSE)
  x
}
