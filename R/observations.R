#' Observations of the model from read counts
#'
#' Turns per-SNP allele counts and per-locus read depths into the model's two
#' observations, logR and logOR, as a \code{tavrin_loci} data frame.
#'
#' \strong{logOR} is the squared natural log odds of the tumour's two allele
#' counts with a continuity correction of one half read:
#' \code{log((ref_count + 0.5) / (alt_count + 0.5))^2}. It is given only at
#' heterozygous SNPs with at least one tumour read; every other locus gets
#' \code{NA} (no allelic data) and keeps its logR. Equal counts give exactly 0,
#' which is kept here (\code{\link{tavrin_fit}} treats such values).
#'
#' \strong{Heterozygous SNPs.} With a matched normal (\code{normal_ref},
#' \code{normal_alt}) a SNP is heterozygous when its normal depth is at least
#' \code{min_normal_depth} (default 10) and its normal allele fraction
#' \code{normal_alt / (normal_ref + normal_alt)} lies in \code{het_band}
#' (default 0.25 to 0.75, bounds included). At depth 10 a true heterozygous SNP
#' falls in the band with probability 0.89 and a homozygous one with a 1\%
#' error rate with probability about 1e-4; deeper normals separate the two
#' better. Without a normal the rule is on the tumour alone: tumour depth at
#' least \code{min_tumour_depth} (default 15) and tumour allele fraction in
#' \code{tumour_band} (default 0.1 to 0.9). That rule loses heterozygous SNPs
#' in regions of strong loss of heterozygosity in pure tumours (their tumour
#' allele fraction leaves the band) and keeps a few homozygous SNPs with many
#' sequencing errors; give a normal where there is one. \code{het} overrides
#' both rules with the caller's own call.
#'
#' \strong{logR} is base 2. With a normal it is the log2 ratio of tumour to
#' normal depth after library-size normalisation (each depth divided by its
#' sample's total over the loci), optionally GC-corrected, then centred.
#' The library sizes and the centre are those of the nuclear chromosomes the
#' fit can take: loci on chromosome Y, the mitochondrial genome and contigs
#' outside the chromosomes, which \code{\link{prepare_loci}} leaves out, get a
#' logR, but their depths do not set it (the mitochondrial genome alone can
#' hold more reads than all SNPs of the nuclear genome, in a tumour/normal
#' ratio of its own). Centring:
#' \describe{
#'   \item{\code{centre = "mean"} (default)}{the depth-weighted mean of the
#'     tumour/normal ratio is 1, so that logR 0 stands for the sample's
#'     average copy number, which is what the model's ploidy parameter reads
#'     it as. Without GC correction this is the library-size normalisation
#'     itself.}
#'   \item{\code{centre = "median"}}{the median logR is 0, as copy-ratio
#'     tools centre it; logR 0 then stands for the copy number of the median
#'     locus, and the model's average copy number follows that locus.}
#' }
#' GC correction (when \code{gc} is given, a fraction in [0, 1] per locus):
#' a loess curve of logR on GC content (span \code{gc_span}, fitted on at most
#' 50,000 loci evenly spread over the genome) is divided out. Loci without a
#' GC value then get \code{NA} logR.
#'
#' The ratio to a matched normal cancels what both samples share: capture and
#' mapping efficiency of each locus, and the normal's own germline copy
#' number. It does not correct GC or fragment-length effects that differ
#' between the two libraries (unless \code{gc} is given), long-range waves of
#' coverage that GC does not explain, reference-allele bias of the allele
#' counts, or purity and ploidy (the model fits those). Nothing is denoised
#' against a panel of normals. A locus with no tumour or no normal read gets
#' \code{NA} logR (never \code{-Inf}); \code{\link{tavrin_fit}} drops such
#' loci with a message. So does a locus whose normal depth is below
#' \code{min_normal_depth_logR} (a message counts them): with 10, the loci
#' whose ratio rests on a handful of normal reads, mostly noise and a biased
#' one (a ratio cannot fall below zero reads, so shallow loci sit high).
#' Their reads still count in the library sizes; the fit leaves them out
#' with their logOR. The default, 0, keeps every locus with a normal read:
#' the filter changes which loci the search sees, and on the bundled example
#' it moves the default fit to another optimum (purity 0.81 for 0.65).
#'
#' \strong{Sex.} The model assumes two copies of every chromosome in the
#' normal. \code{\link{prepare_loci}} leaves out chromosome Y, the
#' mitochondrial genome and contigs outside the chromosomes, and fits X only
#' in a female sample. The sex is stored as attribute \code{"sex"}:
#' \code{"female"} or \code{"male"} as stated, or, with \code{sex = "auto"}
#' and loci on X, inferred from the matched normal: the share of X SNPs the
#' normal calls heterozygous (depth and band as above) against the share of
#' autosomal ones; at half of it or more the sample is female (a male normal
#' is heterozygous on X only at pseudo-autosomal SNPs and errors). Without a
#' normal, or with fewer than 50 such SNPs on X or on the autosomes, the sex
#' is \code{"unknown"} and X is left out. A message gives the shares.
#'
#' Without a normal (and without \code{het}) a message says that the
#' tumour-only rule was used and how many SNPs it took.
#'
#' Given \code{logR} directly (for example log2 copy ratios of a copy-ratio
#' tool), it is used as it is: no normalisation, correction or centring.
#' Without a normal and without \code{logR}, logR cannot be computed and the
#' call fails.
#'
#' @param chrom chromosome names (character; no missing or empty names, and
#'   each chromosome named one way: not both \code{"1"} and \code{"chr1"},
#'   nor both \code{"chrM"} and \code{"MT"}).
#' @param pos positions (whole numbers >= 1).
#' @param ref_count,alt_count tumour reference and alternative allele counts
#'   (whole numbers >= 0; \code{NA} where a locus has no allele counts).
#' @param normal_ref,normal_alt the matched normal's allele counts, or
#'   \code{NULL}.
#' @param depth,normal_depth tumour and normal read depths; by default the sum
#'   of the two allele counts.
#' @param logR logR values to use as they are instead of depth ratios.
#' @param gc GC content of every locus (fraction), or \code{NULL}.
#' @param het logical vector: the caller's heterozygous SNP call, or
#'   \code{NULL} for the rules above.
#' @param het_band,min_normal_depth the rule with a normal.
#' @param tumour_band,min_tumour_depth the rule without one.
#' @param centre \code{"mean"} or \code{"median"}, see above.
#' @param gc_span span of the GC loess.
#' @param min_normal_depth_logR loci whose normal depth is below it get
#'   \code{NA} logR (when logR is computed from depths).
#' @param sex \code{"auto"} (default), \code{"female"} or \code{"male"},
#'   see above.
#' @param sample the sample's name (kept as attribute \code{"sample"}), or
#'   \code{NULL}.
#' @param verbose if \code{TRUE}, a message counts the heterozygous SNPs and the
#'   loci left without logR.
#' @return A data frame of class \code{c("tavrin_loci", "data.frame")}, one row
#'   per input locus in input order, with columns \code{chrom}, \code{pos},
#'   \code{logR}, \code{logOR}, \code{ref_count}, \code{alt_count},
#'   \code{depth}, \code{het} and, with a normal, \code{normal_ref},
#'   \code{normal_alt} and \code{normal_depth}; attribute \code{"sex"} where
#'   the loci are on X or \code{sex} is stated.
#' @export
tavrin_observations <- function(chrom, pos, ref_count, alt_count,
                                normal_ref = NULL, normal_alt = NULL,
                                depth = NULL, normal_depth = NULL, logR = NULL,
                                gc = NULL, het = NULL,
                                het_band = c(0.25, 0.75), min_normal_depth = 10,
                                tumour_band = c(0.1, 0.9), min_tumour_depth = 15,
                                centre = c("mean", "median"), gc_span = 0.3,
                                min_normal_depth_logR = 0,
                                sex = c("auto", "female", "male"),
                                sample = NULL, verbose = FALSE) {
  centre <- match.arg(centre)
  sex <- match.arg(sex)
  n <- length(chrom)
  if (n == 0L) stop("'chrom' is empty: there are no loci", call. = FALSE)
  chrom <- check_chrom_names(chrom)
  pos <- check_positions(pos, n)
  ref_count <- check_counts(ref_count, "ref_count", n)
  alt_count <- check_counts(alt_count, "alt_count", n)
  has_normal <- !is.null(normal_ref) || !is.null(normal_alt)
  if (has_normal) {
    if (is.null(normal_ref) || is.null(normal_alt))
      stop("give both 'normal_ref' and 'normal_alt', or neither", call. = FALSE)
    normal_ref <- check_counts(normal_ref, "normal_ref", n)
    normal_alt <- check_counts(normal_alt, "normal_alt", n)
  }
  depth <- if (is.null(depth)) ref_count + alt_count else check_counts(depth, "depth", n)
  if (!is.null(normal_depth)) {
    normal_depth <- check_counts(normal_depth, "normal_depth", n)
  } else if (has_normal) {
    normal_depth <- normal_ref + normal_alt
  }
  check_band(het_band, "het_band")
  check_band(tumour_band, "tumour_band")
  check_in(min_normal_depth, "min_normal_depth", 0)
  check_in(min_tumour_depth, "min_tumour_depth", 0)
  check_in(min_normal_depth_logR, "min_normal_depth_logR", 0)
  if (!is.null(sample) && (!is.character(sample) || length(sample) != 1L || is.na(sample)))
    stop("'sample' must be a single name or NULL", call. = FALSE)

  # heterozygous SNPs and their logOR
  het_given <- het
  allelic <- !is.na(ref_count) & !is.na(alt_count) & ref_count + alt_count > 0
  if (!is.null(het)) {
    if (!is.logical(het) || length(het) != n)
      stop(sprintf("'het' must be a logical vector of length %d", n), call. = FALSE)
    het <- het & !is.na(het)
  } else if (has_normal) {
    nd <- normal_ref + normal_alt
    frac <- normal_alt / nd
    het <- !is.na(frac) & nd >= min_normal_depth &
      frac >= het_band[1] & frac <= het_band[2]
  } else {
    td <- ref_count + alt_count
    frac <- alt_count / td
    het <- !is.na(frac) & td >= min_tumour_depth &
      frac >= tumour_band[1] & frac <= tumour_band[2]
  }
  het <- het & allelic
  if (is.null(het_given) && !has_normal)
    message(sprintf(paste0(
      "no allele counts of a matched normal: %d of %d SNPs are taken as heterozygous by the tumour-only rule ",
      "(tumour depth >= %g, tumour allele fraction %g to %g), which loses heterozygous ",
      "SNPs in regions of loss of heterozygosity and keeps some homozygous ones; give ",
      "the normal's allele counts where there is one"),
      sum(het), sum(allelic), min_tumour_depth, tumour_band[1], tumour_band[2]))
  logOR <- rep(NA_real_, n)
  lo <- log((ref_count[het] + 0.5) / (alt_count[het] + 0.5))
  logOR[het] <- lo * lo

  # logR
  if (!is.null(logR)) {
    logR <- check_numeric(logR, "logR", n)
    if (!is.null(gc)) stop("'gc' corrects depth ratios; it cannot be used with 'logR'",
                           call. = FALSE)
  } else {
    if (is.null(normal_depth))
      stop("logR needs a matched normal's depth ('normal_ref' and 'normal_alt', or ",
           "'normal_depth') or 'logR' itself", call. = FALSE)
    shallow <- !is.na(normal_depth) & normal_depth > 0 & normal_depth < min_normal_depth_logR
    nuclear <- !chrom_kind(chrom) %in% c("Y", "M", "contig")
    logR <- depth_logR(depth, normal_depth, gc, centre, gc_span, shallow, nuclear)
    if (any(shallow))
      message(sprintf(paste0(
        "%d loci have a normal depth below %g: their depth ratio is too noisy and ",
        "their logR is NA (min_normal_depth_logR sets the depth)"),
        sum(shallow), min_normal_depth_logR))
  }

  out <- data.frame(chrom = chrom, pos = pos, logR = logR, logOR = logOR,
                    ref_count = ref_count, alt_count = alt_count, depth = depth,
                    het = het, stringsAsFactors = FALSE)
  if (has_normal) {
    out$normal_ref <- normal_ref
    out$normal_alt <- normal_alt
  }
  if (!is.null(normal_depth)) out$normal_depth <- normal_depth
  if (verbose)
    message(sprintf("%d loci: %d heterozygous SNPs with logOR; %d loci without logR",
                    n, sum(het), sum(is.na(logR))))
  out <- loci_frame(out, sample)
  sex_of <- sample_sex(chrom, sex, if (has_normal) normal_ref, if (has_normal) normal_alt,
                       het_band, min_normal_depth)
  if (!is.null(sex_of)) attr(out, "sex") <- sex_of
  out
}

# The sex of the sample as the fit reads it, NULL where the loci hold no X
# locus and nothing was stated. "auto" infers it from the matched normal:
# the share of X SNPs that the normal calls heterozygous against that of the
# autosomes. A female normal has about the autosomes' share; a male one,
# with one X, only its pseudo-autosomal SNPs and genotyping errors. Without
# a normal, or with too few X SNPs to tell, the sex is "unknown".
sample_sex <- function(chrom, sex, normal_ref, normal_alt, het_band, min_normal_depth) {
  if (sex != "auto") return(sex)
  kind <- chrom_kind(chrom)
  on_x <- kind == "X"
  if (!any(on_x)) return(NULL)
  if (is.null(normal_ref)) {
    message(sprintf(paste0("%d loci on chromosome X and no matched normal to tell the ",
                           "sample's sex from: it is \"unknown\" (give sex = \"female\" ",
                           "to fit X)"), sum(on_x)))
    return("unknown")
  }
  nd <- normal_ref + normal_alt
  deep <- !is.na(nd) & nd >= min_normal_depth
  frac <- normal_alt / nd
  het <- deep & frac >= het_band[1] & frac <= het_band[2]
  auto <- kind == "autosome"
  nx <- sum(deep & on_x)
  na <- sum(deep & auto)
  if (nx < 50L || na < 50L) {
    message(sprintf(paste0("only %d SNPs on X and %d on the autosomes have a normal depth ",
                           ">= %g: too few to tell the sample's sex, which is \"unknown\" ",
                           "(give sex = \"female\" or \"male\")"), nx, na, min_normal_depth))
    return("unknown")
  }
  share_x <- sum(het & on_x) / nx
  share_a <- sum(het & auto) / na
  if (share_a == 0) {
    message("no autosomal SNP is heterozygous in the normal: the sample's sex is \"unknown\"")
    return("unknown")
  }
  ratio <- share_x / share_a
  out <- if (ratio >= 0.5) "female" else "male"
  message(sprintf(paste0("the normal is heterozygous at %.1f%% of X SNPs against %.1f%% of ",
                         "autosomal ones: the sample is taken as %s (give 'sex' to state it)"),
                  100 * share_x, 100 * share_a, out))
  out
}

# The log2 tumour/normal depth ratio: library-size normalised, optionally
# GC-corrected by loess, then centred. Loci with no read in either sample,
# or with an unknown GC value when correcting, get NA. The library sizes and
# the centre are taken over the loci of `base` (all loci where none of them
# has a usable ratio).
depth_logR <- function(depth, normal_depth, gc, centre, gc_span, shallow = FALSE,
                       base = TRUE) {
  n <- length(depth)
  counted <- !is.na(depth) & !is.na(normal_depth)
  usable <- counted & depth > 0 & normal_depth > 0
  if (!any(usable))
    stop("no locus has reads in both the tumour and the normal: logR cannot be computed",
         call. = FALSE)
  # too shallow a normal gives no usable ratio, but its reads still count
  # in the library sizes
  usable <- usable & !shallow
  if (!any(usable))
    stop("no locus has a normal depth at or above 'min_normal_depth_logR': logR cannot be computed",
         call. = FALSE)
  base <- rep_len(base, n)
  if (!any(usable & base)) base <- rep(TRUE, n)
  # ratio of each locus's share of its library; the normal-weighted mean of
  # this ratio over the counted loci of `base` is 1 by construction
  ratio <- rep(NA_real_, n)
  lib <- counted & base
  ratio[usable] <- (depth[usable] / sum(depth[lib])) /
    (normal_depth[usable] / sum(normal_depth[lib]))
  logR <- log2(ratio)
  if (!is.null(gc)) {
    gc <- check_numeric(gc, "gc", n)
    if (any(gc < 0 | gc > 1, na.rm = TRUE))
      stop("'gc' must be the GC fraction of every locus, between 0 and 1", call. = FALSE)
    check_in(gc_span, "gc_span", 0, 1, lower_open = TRUE)
    ok <- which(usable & !is.na(gc))
    if (length(ok) < 10L)
      stop("GC correction needs at least 10 loci with reads and a GC value", call. = FALSE)
    fit_at <- ok
    if (length(ok) > 50000L) {
      # evenly spread over the genome, and covering the whole GC range so that
      # the curve is never extrapolated
      fit_at <- ok[unique(round(seq(1, length(ok), length.out = 50000L)))]
      fit_at <- union(fit_at, ok[c(which.min(gc[ok]), which.max(gc[ok]))])
    }
    curve <- stats::loess(logR ~ gc, data = data.frame(logR = logR[fit_at], gc = gc[fit_at]),
                          span = gc_span, degree = 2L, family = "symmetric")
    bias <- rep(NA_real_, n)
    bias[ok] <- stats::predict(curve, newdata = data.frame(gc = gc[ok]))
    logR <- logR - bias
  }
  if (centre == "median") {
    logR <- logR - stats::median(logR[base], na.rm = TRUE)
  } else if (!is.null(gc)) {
    keep <- !is.na(logR) & base
    w <- normal_depth[keep]
    logR <- logR - log2(sum(w * 2^logR[keep]) / sum(w))
  }
  logR
}

# A data frame of loci with the class and attribute the fitting functions read.
loci_frame <- function(df, sample = NULL) {
  rownames(df) <- NULL
  class(df) <- c("tavrin_loci", "data.frame")
  attr(df, "sample") <- sample
  df
}

check_positions <- function(pos, n) {
  check_numeric(pos, "pos", n)
  bad <- if (is.integer(pos)) {
    if (anyNA(pos) || any(pos < 1L, na.rm = TRUE)) which(is.na(pos) | pos < 1L)
  } else which(!is.finite(pos) | pos < 1 | pos != round(pos))
  if (length(bad))
    stop(sprintf("'pos' must hold whole positions >= 1; locus %d has %s", bad[1],
                 format(pos[bad[1]])), call. = FALSE)
  as.double(pos)
}

check_counts <- function(x, name, n) {
  check_numeric(x, name, n)   # NA counts are missing ones, an all-NA logical too
  bad <- if (is.integer(x)) {
    if (any(x < 0L, na.rm = TRUE)) which(x < 0L)
  } else which(!is.na(x) & (!is.finite(x) | x < 0 | x != round(x)))
  if (length(bad))
    stop(sprintf("'%s' must hold read counts (whole numbers >= 0); locus %d has %s",
                 name, bad[1], format(x[bad[1]])), call. = FALSE)
  if (is.integer(x)) x
  else if (all(x <= .Machine$integer.max, na.rm = TRUE)) as.integer(x)
  else x
}

check_band <- function(band, name) {
  if (!is.numeric(band) || length(band) != 2L || anyNA(band) ||
      band[1] < 0 || band[2] > 1 || band[1] > band[2])
    stop(sprintf("'%s' must be two allele fractions, lower then upper, within [0, 1]",
                 name), call. = FALSE)
}

