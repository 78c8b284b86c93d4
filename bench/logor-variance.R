# The log-likelihood of a fit's own parameters and transitions under other
# logOR noise models, by a forward pass written here (it reproduces the
# library's log-likelihood under the model's own density): the model's one
# logOR variance for every SNP; a variance per SNP and state from the
# binomial count noise, c / (depth f (1 - f)) at the state's B allele
# share f; and a variance per SNP from its own counts, c * (1 / (ref + 0.5)
# + 1 / (alt + 0.5)). c is fitted for each fit (its best value given).
# Nothing is refitted: the parameters are those the library's model fitted.
#
#   Rscript bench/logor-variance.R [seed] [pois]
#
# The sample is bench/sim-reads.R's sim_depths at 12,680 loci, purity 0.7,
# the normal's allele counts, depth 30 (seed 42, the slow sample's, unless
# given; "pois": Poisson depths without the capture spread); the fits are
# the EM on all loci from the truth and from three other answers.
args <- commandArgs(TRUE)
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), ".."))
source(file.path(here, "bench", "sim-reads.R"))
suppressPackageStartupMessages(library(Tavrin))
ns <- asNamespace("Tavrin")
states <- tavrin_states(max_tcn = 5)
seed <- if (length(args)) as.integer(args[1]) else 42L
pois <- length(args) > 1 && args[2] == "pois"
sim <- sim_depths(12680, states, 0.7, 2.6, seed = seed, nchrom = 1, normal_counts = TRUE,
                  depth_mu = 30, capture_sd = if (pois) 0 else 0.25,
                  depth_size = if (pois) 1e6 else 20)
tr <- attr(sim, "truth")
starts <- data.frame(purity = c(0.70, 0.864, 0.91, 0.58), ploidy = c(tr$ploidy, 5.0, 2.88, 4.5),
                     subclonal_prop = c(0.6, 0.56, 0.32, 0.6))

# log-likelihood of a hidden Markov chain: log emissions E (loci x states)
forward <- function(E, trans, init) {
  m <- apply(E, 1L, max)
  P <- exp(E - m)
  alpha <- init * P[1L, ]
  s <- sum(alpha); ll <- log(s) + m[1L]; alpha <- alpha / s
  for (i in 2:nrow(E)) {
    alpha <- as.vector(alpha %*% trans) * P[i, ]
    s <- sum(alpha); ll <- ll + log(s) + m[i]; alpha <- alpha / s
  }
  ll
}

rows <- NULL
for (k in seq_len(nrow(starts))) {
  f <- suppressMessages(tavrin_fit(sim, states = states, starts = starts[k, ], progress = FALSE,
                                   refine = FALSE))
  d <- f$data; par <- f$parameters; lev <- f$levels
  at <- match(paste(d$chrom, d$pos), paste(sim$chrom, sim$pos))
  ref <- sim$ref_count[at]; alt <- sim$alt_count[at]
  has <- !is.na(d$logOR)
  S <- nrow(states)
  tr_f <- f$transitions
  E_model <- sapply(seq_len(S), function(s)
    ns$floor_log(ns$emission_density(d$logR, d$logOR, lev$logR[s], lev$logOR[s], par)))
  E_logR <- sapply(seq_len(S), function(s) ns$logR_log_term(d$logR, lev$logR[s], par))
  share <- 1 / (1 + exp(abs(lev$logOR)))
  with_var <- function(var_of) {
    E <- E_logR
    for (s in seq_len(S)) {
      w <- var_of(s)
      E[has, s] <- E[has, s] + stats::dchisq(d$logOR[has] / w, 1, ncp = lev$logOR[s]^2 / w,
                                             log = TRUE) - log(w)
    }
    ns$floor_log(E)
  }
  best_c <- function(var_of)
    stats::optimize(function(c) forward(with_var(function(s) c * var_of(s)), tr_f$trans,
                                        tr_f$init_prob),
                    c(0.3, 3), maximum = TRUE, tol = 1e-3)
  binom <- best_c(function(s) 1 / ((ref + alt)[has] * share[s] * (1 - share[s])))
  counts <- best_c(function(s) (1 / (ref + 0.5) + 1 / (alt + 0.5))[has])
  rows <- rbind(rows, data.frame(
    from = sprintf("%.3g / %.3g", starts$purity[k], starts$ploidy[k]),
    purity = par[["purity"]], ploidy = par[["ploidy"]], library = f$loglike,
    forward = forward(E_model, tr_f$trans, tr_f$init_prob),
    binomial_c = binom$maximum, binomial = binom$objective,
    counts_c = counts$maximum, counts = counts$objective,
    subclonal_share = mean(!states$clonal[f$state])))
}
print(rows, digits = 7, row.names = FALSE)
