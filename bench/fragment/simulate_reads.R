# Read-level simulation of a tumour sample for the fragmentation experiments.
#
# Loci are heterozygous SNPs along a few chromosomes.  Every chromosome is cut
# into a few segments of known clonal copy number; optionally some segments
# carry a subclonal change in a share `prevalence` of the tumour cells.
#
# - Tumour depth at a SNP: negative binomial (median about `depth_median`,
#   long upper tail from the small `depth_size`), scaled by the locus's
#   relative total copy number; SNPs below `min_depth` are dropped, as an
#   analyst's depth filter would.
# - Allele counts: binomial (or beta-binomial with intra-class correlation
#   `overdispersion`) at the expected allele fraction; which allele is the
#   reference is a coin flip per SNP.
# - logOR = log((ref + 0.5) / (alt + 0.5))^2, equal counts floored at 1e-12.
# - logR: log2 of tumour over normal read counts of a window around the SNP
#   (Poisson counts with mean `window_reads`), plus smooth long-range waves
#   (a sum of sinusoids of the given amplitudes and periods in bases),
#   median-centred.  With `logR_bin` > 0 the SNPs of one bin of that many
#   bases share one logR value, as when each SNP takes the copy ratio of the
#   interval it falls in.
#
# Returns a data frame (chrom, pos, logR, logOR, depth, ref, alt, state) and
# the truth as attributes: the state table, purity, tumour ploidy, the
# average copy number of the sample, the prevalence, the true segments.

sim_reads <- function(nloci = 16000, nchrom = 4, purity = 0.7,
                      segments_per_chrom = 4,
                      clonal = list(c(1, 1), c(2, 1), c(1, 0), c(2, 0), c(2, 2), c(3, 1)),
                      clonal_prob = c(0.35, 0.2, 0.15, 0.1, 0.1, 0.1),
                      subclone = NULL, prevalence = 0.5,
                      depth_median = 20, depth_size = 2.5, min_depth = 10,
                      overdispersion = 0, window_reads = 300,
                      wave_amp = c(0.06, 0.04), wave_period = c(8e6, 1.5e6),
                      logR_bin = 0, snp_spacing = 10000, seed = 1) {
  set.seed(seed)
  # Draw more SNPs than needed: the depth filter drops some.
  ndraw <- ceiling(nloci * 1.8)
  per <- rep(seq_len(nchrom), diff(round(seq(0, ndraw, length.out = nchrom + 1L))))
  pos <- stats::ave(stats::rexp(ndraw, 1 / snp_spacing), per, FUN = cumsum)
  pos <- round(pos) + 1

  # Segments: cut points at random loci within each chromosome.
  seg <- integer(ndraw)
  cnA <- cnB <- numeric(ndraw)
  sub <- logical(ndraw)
  subA <- subB <- numeric(ndraw)
  truth_seg <- list()
  nseg <- 0L
  for (ch in seq_len(nchrom)) {
    idx <- which(per == ch)
    cuts <- sort(sample(seq_along(idx)[-1L], segments_per_chrom - 1L))
    starts <- c(1L, cuts)
    ends <- c(cuts - 1L, length(idx))
    prev <- NULL
    for (s in seq_along(starts)) {
      repeat {  # neighbouring segments differ
        k <- sample.int(length(clonal), 1L, prob = clonal_prob)
        if (is.null(prev) || k != prev) break
      }
      prev <- k
      nseg <- nseg + 1L
      ii <- idx[starts[s]:ends[s]]
      seg[ii] <- nseg
      cnA[ii] <- clonal[[k]][1]
      cnB[ii] <- clonal[[k]][2]
    }
  }
  # A subclonal change on the listed segments (numbers counted over the
  # whole genome): list(segment = c(...), change = list(c(dA, dB), ...)).
  if (!is.null(subclone)) {
    for (m in seq_along(subclone$segment)) {
      ii <- seg == subclone$segment[m]
      sub[ii] <- TRUE
      subA[ii] <- subclone$change[[m]][1]
      subB[ii] <- subclone$change[[m]][2]
    }
  }
  p <- purity; q <- prevalence
  A <- cnA * p + (1 - p) + ifelse(sub, subA * q * p, 0)
  B <- cnB * p + (1 - p) + ifelse(sub, subB * q * p, 0)
  total <- A + B
  # tumour ploidy: DNA per tumour cell, averaged over the loci
  tumour_cn <- cnA + cnB + ifelse(sub, (subA + subB) * q, 0)
  ploidy <- mean(tumour_cn)
  avg_cn <- 2 * (1 - p) + p * ploidy

  rel <- total / mean(total)
  mu <- depth_median * 1.15 * rel  # NB median sits a little below its mean
  depth <- stats::rnbinom(ndraw, size = depth_size, mu = mu)
  fB <- B / total
  flip <- stats::runif(ndraw) < 0.5
  fref <- ifelse(flip, 1 - fB, fB)
  if (overdispersion > 0) {
    a <- fref * (1 / overdispersion - 1)
    b <- (1 - fref) * (1 / overdispersion - 1)
    fref <- stats::rbeta(ndraw, a, b)
  }
  ref <- stats::rbinom(ndraw, depth, fref)
  alt <- depth - ref

  wave <- numeric(ndraw)
  for (w in seq_along(wave_amp))
    wave <- wave + wave_amp[w] *
      sin(2 * pi * pos / wave_period[w] + stats::runif(1, 0, 2 * pi) + per)
  if (logR_bin > 0) {
    bin <- paste(per, floor(pos / logR_bin))
    first <- !duplicated(bin)
    tum <- stats::rpois(sum(first), window_reads * rel[first])
    nor <- stats::rpois(sum(first), window_reads)
    val <- log2(pmax(tum, 0.5) / pmax(nor, 0.5))
    logR <- val[match(bin, bin[first])] + wave
  } else {
    tum <- stats::rpois(ndraw, window_reads * rel)
    nor <- stats::rpois(ndraw, window_reads)
    logR <- log2(pmax(tum, 0.5) / pmax(nor, 0.5)) + wave
  }

  keep <- depth >= min_depth
  excess <- sum(keep) - nloci
  if (excess > 0) keep[sample(which(keep), excess)] <- FALSE
  logR <- logR - stats::median(logR[keep])
  logOR <- log((ref + 0.5) / (alt + 0.5))
  logOR <- logOR * logOR
  logOR[ref == alt] <- 1e-12

  d <- data.frame(chrom = as.character(per), pos = pos, logR = logR, logOR = logOR,
                  depth = depth, ref = ref, alt = alt, cnA = cnA, cnB = cnB,
                  sub = sub, seg = seg, stringsAsFactors = FALSE)[keep, ]
  rownames(d) <- NULL
  structure(d, purity = purity, ploidy = ploidy, avg_copy_number = avg_cn,
            prevalence = if (any(d$sub)) prevalence else NA_real_,
            nsegments = true_segments(d))
}

# Number of runs of one true copy-number state within each chromosome.
true_segments <- function(d) {
  key <- paste(d$cnA, d$cnB, d$sub)
  n <- nrow(d)
  sum(c(TRUE, key[-1L] != key[-n] | d$chrom[-1L] != d$chrom[-n]))
}

# Runs of one state within each chromosome.
count_runs <- function(state, chrom) {
  n <- length(state)
  sum(c(TRUE, state[-1L] != state[-n] | chrom[-1L] != chrom[-n]))
}
