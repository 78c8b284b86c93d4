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
