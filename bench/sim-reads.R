# Read-level simulation for the fit benchmarks: a segmented state path
# around a chosen tumour ploidy, logR with t noise, and logOR from binomial
# allele counts at negative binomial depths (median about 20), so that
# equal allele counts (logOR exactly 0) occur as in sequencing. With
# min_depth, SNPs read fewer times have no logOR (NA), as
# tavrin_observations() leaves them without a normal (min_tumour_depth).
sim_reads <- function(n, states, purity, ploidy, subclonal_prop = 0.5, logR_var = 0.015,
                      subclonal_share = 0.1, seg_len = 400, depth_mu = 21, depth_size = 6,
                      nchrom = 4, seed = 1, min_depth = 0) {
  set.seed(seed)
  clonal <- which(states$clonal)
  w <- exp(-(states$tcn[clonal] - ploidy)^2 / (2 * 0.7^2))
  nseg <- ceiling(3 * n / seg_len)
  len <- pmax(20, round(stats::rexp(nseg, 1 / seg_len)))
  nseg <- which(cumsum(len) >= n)[1]
  len <- len[seq_len(nseg)]
  seg_state <- clonal[sample.int(length(clonal), nseg, replace = TRUE, prob = w)]
  sub <- stats::runif(nseg) < subclonal_share
  for (i in which(sub)) {
    kids <- which(states$parent == seg_state[i] & !states$clonal)
    if (length(kids)) seg_state[i] <- kids[sample.int(length(kids), 1)]
  }
  path <- rep(seg_state[seq_len(nseg)], len)[seq_len(n)]
  sim <- Tavrin::tavrin_simulate(n, states, purity = purity, subclonal_prop = subclonal_prop,
                                 logR_var = logR_var, path = path, missing = 0,
                                 nchrom = nchrom, seed = seed)
  lev <- Tavrin:::state_levels(states, purity, avg_copy_number = 2, subclonal_prop)
  baf <- 1 / (1 + exp(lev$logOR[path]))
  depth <- stats::rnbinom(n, size = depth_size, mu = depth_mu)
  ref <- stats::rbinom(n, depth, baf)
  alt <- depth - ref
  flip <- stats::runif(n) < 0.5
  tmp <- ref[flip]; ref[flip] <- alt[flip]; alt[flip] <- tmp
  sim$logOR <- ifelse(depth > 0 & depth >= min_depth, log((ref + 0.5) / (alt + 0.5))^2, NA)
  sim$depth <- depth
  tcn_tumour <- ifelse(states$clonal[path], states$tcn[path],
                       subclonal_prop * states$tcn[path] + (1 - subclonal_prop) * states$tcn_parent[path])
  attr(sim, "truth") <- list(purity = purity, ploidy = mean(tcn_tumour),
                             avg_copy_number = attr(sim, "truth")$ploidy,
                             subclonal_prop = subclonal_prop, logR_var = logR_var)
  sim
}

# Read counts of a tumour and a matched normal at heterozygous SNPs along a
# segmented state path around the tumour ploidy, from which the fit's
# observations come as an analyst's pipeline makes them: logR from the
# depth ratio after library-size normalisation and logOR at SNPs of tumour
# depth >= 15 (tavrin_observations). Tumour depth: negative binomial
# around depth_mu times the locus's copy share, its capture efficiency
# (log-normal, shared with the normal) and a coverage wave (wave_amp in
# log2, period 3 Mb); normal depth: negative binomial around depth_mu times
# the capture efficiency. Allele counts binomial at the state's B allele
# share, the alleles' order random. The EM on such data needs tens of
# iterations, as on real data.
sim_depths <- function(n, states, purity, ploidy, subclonal_prop = 0.6, seed = 1, nchrom = 4,
                       seg_len = 400, subclonal_share = 0.1, depth_mu = 30,
                       depth_size = 20, capture_sd = 0.25, wave_amp = 0.12,
                       normal_counts = FALSE) {
  set.seed(seed)
  clonal <- which(states$clonal)
  w <- exp(-(states$tcn[clonal] - ploidy)^2 / (2 * 0.7^2))
  len <- pmax(20, round(stats::rexp(ceiling(3 * n / seg_len), 1 / seg_len)))
  len <- len[seq_len(which(cumsum(len) >= n)[1])]
  seg_state <- clonal[sample.int(length(clonal), length(len), replace = TRUE, prob = w)]
  for (i in which(stats::runif(length(len)) < subclonal_share)) {
    kids <- which(states$parent == seg_state[i] & !states$clonal)
    if (length(kids)) seg_state[i] <- kids[sample.int(length(kids), 1)]
  }
  path <- rep(seg_state, len)[seq_len(n)]
  p <- purity; q <- subclonal_prop
  sub <- !states$clonal
  total <- (states$tcn - 2) * p + 2
  b <- states$cnB * p + 1 - p
  total[sub] <- (states$tcn[sub] - states$tcn_parent[sub]) * q * p +
    (states$tcn_parent[sub] - 2) * p + 2
  b[sub] <- (states$cnB[sub] - states$cnB_parent[sub]) * q * p + 1 +
    (states$cnB_parent[sub] - 1) * p
  chrom <- rep(paste0("chr", seq_len(nchrom)), each = ceiling(n / nchrom))[seq_len(n)]
  pos <- stats::ave(seq_len(n), chrom, FUN = seq_along) * 2000
  capture <- exp(stats::rnorm(n, 0, capture_sd))
  wave <- 2^(wave_amp * sin(2 * pi * pos / 3e6 + stats::runif(1, 0, 2 * pi)))
  share <- total[path] / mean(total[path])
  depth <- stats::rnbinom(n, size = depth_size, mu = depth_mu * share * capture * wave)
  normal_depth <- stats::rnbinom(n, size = depth_size, mu = depth_mu * capture)
  alt <- stats::rbinom(n, depth, b[path] / total[path])
  flip <- stats::runif(n) < 0.5
  alt[flip] <- depth[flip] - alt[flip]
  # with normal_counts, the normal's allele counts too (every locus is a
  # heterozygous SNP): the heterozygous SNPs then come from the normal, and
  # every SNP with a normal depth of 10 or more has a logOR
  obs <- if (normal_counts) {
    normal_alt <- stats::rbinom(n, normal_depth, 0.5)
    Tavrin::tavrin_observations(chrom, pos, depth - alt, alt, normal_ref = normal_depth - normal_alt,
                                normal_alt = normal_alt, depth = depth,
                                normal_depth = normal_depth)
  } else Tavrin::tavrin_observations(chrom, pos, depth - alt, alt, depth = depth,
                                     normal_depth = normal_depth)
  tcn_tumour <- ifelse(states$clonal[path], states$tcn[path],
                       q * states$tcn[path] + (1 - q) * states$tcn_parent[path])
  attr(obs, "truth") <- list(purity = purity, ploidy = mean(tcn_tumour), subclonal_prop = q,
                             path = path)
  obs
}

# The slowly converging samples of the benchmarks, by number of loci.
depth_samples <- list(
  "12680" = list(purity = 0.7, ploidy = 2.6, nchrom = 1, seed = 42),
  "300000" = list(purity = 0.6, ploidy = 3.1, nchrom = 22, seed = 7),
  "1000000" = list(purity = 0.55, ploidy = 2.8, nchrom = 22, seed = 11))

depth_sample <- function(n, states, normal_counts = FALSE) {
  s <- depth_samples[[as.character(n)]]
  if (is.null(s)) s <- list(purity = 0.65, ploidy = 2.9, nchrom = 4, seed = n)
  sim_depths(n, states, s$purity, s$ploidy, seed = s$seed, nchrom = s$nchrom,
             normal_counts = normal_counts)
}
