# Benchmark inputs: state tables and data simulated from the model with
# fixed seeds.  No test helpers, so that the same file serves the baseline
# library and the new one; the .C argument lists come from the package's
# builders in R/exports.R, which the scripts source first (the layout of
# the exports is the same in every build).

# Clonal states (cnA, cnB); for each, nsub subclonal states that gain one
# copy of A (and, for the second, one of B).  Several clonal states share a
# total copy number, and (a, b) / (b, a) pairs share a squared logOR level.
bench_states <- function(nclonal, nsub) {
  clonal <- rbind(c(1, 1), c(1, 0), c(2, 0), c(2, 1), c(1, 2), c(2, 2),
                  c(3, 0), c(3, 1), c(1, 3), c(3, 2), c(2, 3), c(4, 1))[seq_len(nclonal), , drop = FALSE]
  subA <- subB <- numeric(0)
  for (i in seq_len(nclonal)) for (t in seq_len(nsub)) {
    subA <- c(subA, clonal[i, 1] + 1)
    subB <- c(subB, clonal[i, 2] + (t - 1))
  }
  pA <- rep(clonal[, 1], each = nsub); pB <- rep(clonal[, 2], each = nsub)
  list(nclonal = as.integer(nclonal), nsub = as.integer(nsub),
       cn = list(cnA = c(clonal[, 1], subA), cnB = c(clonal[, 2], subB),
                 tcn = c(clonal[, 1] + clonal[, 2], subA + subB),
                 cnA_parent = pA, cnB_parent = pB, tcn_parent = pA + pB))
}

# Expected levels of every state under parm = (log2 ploidy, purity_par,
# clonal_par, log logR var, log logOR var, df).
bench_levels <- function(st, parm) {
  p <- 1 / (exp(parm[2]) + 1); q <- 1 / (exp(parm[3]) + 1)
  nc <- st$nclonal; cn <- st$cn; S <- length(cn$tcn)
  L <- function(v) ifelse(v < 1e-300, -690.7755278982137, log(v))
  par <- function(x) x[seq_len(S - nc)]
  Tc <- (cn$tcn[1:nc] - 2) * p + 2
  Ts <- (cn$tcn[-(1:nc)] - par(cn$tcn_parent)) * q * p + ((par(cn$tcn_parent) - 2) * p + 2)
  Ac <- cn$cnA[1:nc] * p + (1 - p); Bc <- cn$cnB[1:nc] * p + (1 - p)
  As <- (cn$cnA[-(1:nc)] - cn$cnA_parent) * (q * p) + 1 + (cn$cnA_parent - 1) * p
  Bs <- (cn$cnB[-(1:nc)] - cn$cnB_parent) * (q * p) + 1 + (cn$cnB_parent - 1) * p
  list(logR_mean = log(c(Tc, Ts)) / log(2) - parm[1],
       logOR_mean = L(c(Ac, As)) - L(c(Bc, Bs)))
}

# The 15 settings of the fit from natural values.
bench_dparm <- function(purity, ploidy, clonal, logR_var, logOR_var, df) {
  c(0, log((1 - purity) / purity), 0, log(logR_var), log2(ploidy), 0,
    log(logOR_var), log((1 - clonal) / clonal), -10, 1, 50, df,
    0, 0, 1e-8)  # tolerances 0: every iteration runs
}

bench_sizes <- list(
  S = list(nloci = 2000L, nclonal = 6L, nsub = 1L, missing = 0.3, seed = 11L),
  M = list(nloci = 20000L, nclonal = 12L, nsub = 2L, missing = 0.3, seed = 12L),
  L = list(nloci = 200000L, nclonal = 12L, nsub = 2L, missing = 0.3, seed = 13L))

# Data along a simulated state path, the starting point of the fit and the
# full argument list of C_EM_alg (maxiter left to the caller).
bench_problem <- function(size) {
  cfg <- bench_sizes[[size]]
  st <- bench_states(cfg$nclonal, cfg$nsub)
  S <- length(st$cn$tcn); nc <- st$nclonal; N <- cfg$nloci
  set.seed(cfg$seed)
  truth <- c(log2(2.2), log(0.3 / 0.7), log(0.4 / 0.6), log(0.02), log(0.05), 6)
  lv <- bench_levels(st, truth)
  K <- matrix(0.005 / (nc - 1), nc, nc); diag(K) <- 0.995
  path <- integer(N); path[1] <- sample.int(S, 1)
  stay <- runif(N)
  jump <- sample.int(S, N, replace = TRUE)
  for (k in 2:N) path[k] <- if (stay[k] < 0.995) path[k - 1] else jump[k]
  logR <- lv$logR_mean[path] + sqrt(exp(truth[4])) * rt(N, truth[6])
  logOR <- exp(truth[5]) * rchisq(N, 1, ncp = lv$logOR_mean[path]^2 / exp(truth[5]))
  logOR[runif(N) < cfg$missing] <- -1e9
  dparm <- bench_dparm(purity = 0.6, ploidy = 2.0, clonal = 0.5,
                       logR_var = 0.03, logOR_var = 0.08, df = 5)
  list(st = st, N = N, S = S, logR = logR, logOR = logOR, dparm = dparm,
       clonal_trans = K, blockProb = c(0.95, 0.05, 0.1, 0.9),
       sub_weight = rep(1, nc * cfg$nsub), init_prob = rep(1 / S, S))
}

# The argument list of C_EM_alg (maxiter left to the caller).
em_args <- function(pb, maxiter) {
  st <- pb$st
  args_EM_alg(iparm = c(st$nclonal, st$nsub, pb$S, pb$N, maxiter, 0L, 0L),
              dparm = pb$dparm, logR = pb$logR, logOR = pb$logOR,
              cnA = st$cn$cnA, cnA_parent = st$cn$cnA_parent,
              cnB = st$cn$cnB, cnB_parent = st$cn$cnB_parent,
              tcn = st$cn$tcn, tcn_parent = st$cn$tcn_parent,
              clonal_trans = t(pb$clonal_trans), blockProb = pb$blockProb,
              sub_weight = pb$sub_weight, init_prob = pb$init_prob)
}
