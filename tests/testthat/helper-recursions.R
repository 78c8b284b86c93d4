# Fixtures and independent R references for the recursion and log-likelihood
# tests.  The references perform the same double operations in the same
# order as the library (sums as explicit loops from 0, never sum(), which
# accumulates in long double), so their results are compared bit for bit.

# A small random model: N loci, S states.  flag may be given; otherwise a
# mix of present and missing logOR values.
rec_model <- function(N, S, seed, flag = NULL, df = 4.5) {
  set.seed(seed)
  trans <- matrix(runif(S * S, 0.05, 1), S, S)
  trans <- trans / rowSums(trans)
  init <- runif(S, 0.1, 1)
  init <- init / sum(init)
  if (is.null(flag)) flag <- rep_len(c(1L, 1L, 0L), N)
  logOR <- abs(rnorm(N, 0.3, 0.4))
  logOR[flag == 0L] <- -1e9
  list(logR = rnorm(N, 0, 0.6), logOR = logOR, flag = as.integer(flag),
       logR_mean = seq(-0.5, 0.6, length.out = S),
       logOR_mean = seq(0, 0.9, length.out = S),
       init = init, trans = trans,
       p = c(0.3, -0.2, log(0.15), log(0.2), df))
}

# The density constants that the log-likelihood export derives from p.
rec_consts <- function(p, pi = 3.141592653589793) {
  logR_var <- exp(p[3])
  inv_logOR_var <- exp(-p[4])
  df <- p[5]
  df_half <- 0.5 * df
  df_half_pow <- df_half^df_half
  df1_half <- (1 + df) * 0.5
  gamma_df1_half <- gamma(df1_half)
  gamma_df_half <- gamma(df_half)
  list(logR_div = 2 * logR_var, df_half = df_half, df1_half = df1_half,
       gamma_df_half = gamma_df_half,
       t_const = df_half_pow * gamma_df1_half * (2 * pi * logR_var)^(-0.5),
       inv_logOR_var = inv_logOR_var, logR_var = logR_var, df = df)
}

rec_ncp <- function(m, k) m$logOR_mean * m$logOR_mean * k$inv_logOR_var

# Emission row of locus l (1-based) in the library's order of operations.
ref_emission <- function(m, k, ncp, l) {
  d <- m$logR[l] - m$logR_mean
  z <- d * d / k$logR_div + k$df_half
  t <- k$t_const / (z^k$df1_half * k$gamma_df_half)
  if (m$flag[l] == 0L) return(t)
  g <- k$inv_logOR_var * dchisq(m$logOR[l] * k$inv_logOR_var, 1, ncp)
  t * g
}

loop_sum <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
}

# Unscaled first row init * e(1) and its sum.
ref_first_row <- function(m, k, ncp) {
  a1d <- m$init * ref_emission(m, k, ncp, 1L)
  list(a1d = a1d, sum = loop_sum(a1d))
}

ref_forward <- function(m, k, ncp, first_row, ca0) {
  N <- length(m$logR); S <- length(m$logR_mean)
  akh <- matrix(0, S, N); ca <- numeric(N)
  row <- first_row; akh[, 1] <- row; ca[1] <- ca0
  for (l in seq_len(N)[-1]) {
    pred <- numeric(S)
    for (j in seq_len(S)) pred[j] <- loop_sum(row * m$trans[, j])
    u <- ref_emission(m, k, ncp, l) * pred
    c <- 1 / loop_sum(u)
    row <- u * c
    akh[, l] <- row; ca[l] <- c
  }
  list(akh = akh, ca = ca)
}

ref_backward <- function(m, k, ncp) {
  N <- length(m$logR); S <- length(m$logR_mean)
  bkh <- matrix(0, S, N); cb <- numeric(N)
  b <- rep(1 / S, S); bkh[, N] <- b; cb[N] <- 1 / S
  for (l in rev(seq_len(N - 1L))) {
    w <- ref_emission(m, k, ncp, l + 1L) * b
    v <- numeric(S)
    for (i in seq_len(S)) v[i] <- loop_sum(w * m$trans[i, ])
    c <- 1 / loop_sum(v)
    b <- v * c
    bkh[, l] <- b; cb[l] <- c
  }
  list(bkh = bkh, cb = cb)
}

# Log-likelihood in the order of the export: L = log(c0) + log(c1) + ...,
# result log(sum of the last scaled row) - L.
ref_loglike <- function(m, pi = 3.141592653589793) {
  k <- rec_consts(m$p, pi)
  ncp <- rec_ncp(m, k)
  f <- ref_first_row(m, k, ncp)
  c0 <- 1 / f$sum
  fw <- ref_forward(m, k, ncp, f$a1d * c0, c0)
  L <- log(fw$ca[1])
  for (c in fw$ca[-1]) L <- L + log(c)
  log(loop_sum(fw$akh[, ncol(fw$akh)])) - L
}

# Emission densities from R's own distributions, for the brute force.
dens_emission <- function(m, k, l) {
  sd <- sqrt(k$logR_var)
  t <- dt((m$logR[l] - m$logR_mean) / sd, k$df) / sd
  if (m$flag[l] == 0L) return(t)
  t * k$inv_logOR_var * dchisq(m$logOR[l] * k$inv_logOR_var, 1, rec_ncp(m, k))
}

# Every state path of loci from .. to (1-based), as rows of a matrix.
all_paths <- function(S, n) {
  as.matrix(expand.grid(rep(list(seq_len(S)), n)))
}

# Likelihood of the whole sequence by enumeration of every path.
brute_likelihood <- function(m) {
  k <- rec_consts(m$p)
  N <- length(m$logR); S <- length(m$logR_mean)
  E <- sapply(seq_len(N), function(l) dens_emission(m, k, l))
  E <- matrix(E, nrow = S)
  paths <- all_paths(S, N)
  total <- 0
  for (r in seq_len(nrow(paths))) {
    s <- paths[r, ]
    w <- m$init[s[1]] * E[s[1], 1]
    for (l in seq_len(N)[-1]) w <- w * m$trans[s[l - 1], s[l]] * E[s[l], l]
    total <- total + w
  }
  total
}

# beta_l(i): likelihood of loci l+1 .. N given state i at locus l, by
# enumeration; an S x N matrix.
brute_beta <- function(m) {
  k <- rec_consts(m$p)
  N <- length(m$logR); S <- length(m$logR_mean)
  E <- matrix(sapply(seq_len(N), function(l) dens_emission(m, k, l)), nrow = S)
  beta <- matrix(1, S, N)
  for (l in seq_len(N - 1L)) {
    paths <- all_paths(S, N - l)
    for (i in seq_len(S)) {
      total <- 0
      for (r in seq_len(nrow(paths))) {
        s <- c(i, paths[r, ])
        w <- 1
        for (h in seq_len(N - l)) w <- w * m$trans[s[h], s[h + 1]] * E[s[h + 1], l + h]
        total <- total + w
      }
      beta[i, l] <- total
    }
  }
  beta
}

# The wrappers called on a fixture with the constants of rec_consts.
run_akh_ca <- function(m, k, ncp, first_row, ca0) {
  akh_ca(m$logR, m$logOR, m$flag, m$logR_mean, ncp, first_row, m$trans, ca0,
         k$df_half, k$df1_half, k$gamma_df_half, k$t_const, k$logR_div,
         k$inv_logOR_var)
}

run_bkh_cb <- function(m, k, ncp) {
  bkh_cb(m$logR, m$logOR, m$flag, m$logR_mean, ncp, m$trans, k$df_half,
         k$df1_half, k$gamma_df_half, k$t_const, k$logR_div, k$inv_logOR_var)
}

run_logL1 <- function(m, ...) {
  hes_logL1(m$logR, m$logOR, m$flag, m$logR_mean, m$logOR_mean, m$init,
            m$trans, m$p, ...)
}
