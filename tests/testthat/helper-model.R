# An independent R reading of the model, for the EM tests: expected levels,
# the block transition matrix, a plain forward-backward pass and a small
# simulator.

ref_levels <- function(cn, nclonal, parm) {
  p <- 1 / (exp(parm[2]) + 1)
  q <- 1 / (exp(parm[3]) + 1)
  nstates <- length(cn$tcn)
  lr <- numeric(nstates); lo <- numeric(nstates)
  L <- function(v) if (is.na(v) || v >= 1e-300) log(v) else -690.7755278982137
  for (s in seq_len(nstates)) {
    if (s <= nclonal) {
      T <- (cn$tcn[s] - 2) * p + 2
      A <- cn$cnA[s] * p + (1 - p)
      B <- cn$cnB[s] * p + (1 - p)
    } else {
      j <- s - nclonal
      T <- (cn$tcn[s] - cn$tcn_parent[j]) * q * p + ((cn$tcn_parent[j] - 2) * p + 2)
      A <- (cn$cnA[s] - cn$cnA_parent[j]) * (q * p) + 1 + (cn$cnA_parent[j] - 1) * p
      B <- (cn$cnB[s] - cn$cnB_parent[j]) * (q * p) + 1 + (cn$cnB_parent[j] - 1) * p
    }
    lr[s] <- log(T) / 0.6931471805599453 - parm[1]
    lo[s] <- L(A) - L(B)
  }
  list(logR_mean = lr, logOR_mean = lo)
}

# [h, s]: probability of s after h.
ref_trans <- function(K, b, w, nclonal, nsub) {
  n <- nclonal * (1 + nsub)
  sub <- function(i, t) nclonal + (i - 1) * nsub + t  # 1-based i, t
  Tm <- matrix(0, n, n)
  for (i in seq_len(nclonal)) {
    for (j in seq_len(nclonal)) {
      Tm[i, j] <- K[i, j] * b[1]
      for (u in seq_len(nsub)) Tm[i, sub(j, u)] <- K[i, j] * b[2] * w[(j - 1) * nsub + u]
    }
    for (t in seq_len(nsub)) {
      r <- sub(i, t)
      for (d in seq_len(nclonal)) Tm[r, d] <- K[i, d] * b[3]
      for (j in seq_len(nclonal)) for (u in seq_len(nsub)) {
        Tm[r, sub(j, u)] <- if (j == i) { if (u == t) K[i, i] * b[4] else 0 }
                            else K[i, j] * b[4] * w[(j - 1) * nsub + u]
      }
    }
  }
  Tm
}

em_emission <- function(logR, logOR, present, lv, parm) {
  sd <- sqrt(exp(parm[4])); v <- exp(parm[5]); df <- parm[6]
  E <- matrix(0, length(logR), length(lv$logR_mean))
  for (s in seq_along(lv$logR_mean)) {
    e <- dt((logR - lv$logR_mean[s]) / sd, df) / sd
    g <- ifelse(present, dchisq(pmax(logOR, 0) / v, 1, ncp = lv$logOR_mean[s]^2 / v) / v, 1)
    E[, s] <- e * g
  }
  E
}

# Posterior state probabilities (nstates x nloci) and the log-likelihood.
ref_posterior <- function(E, init, Tm) {
  N <- nrow(E); S <- ncol(E)
  a <- matrix(0, N, S); b <- matrix(0, N, S); ll <- 0
  x <- init * E[1, ]; ll <- log(sum(x)); a[1, ] <- x / sum(x)
  if (N > 1) for (k in 2:N) {
    x <- (a[k - 1, ] %*% Tm) * E[k, ]; ll <- ll + log(sum(x)); a[k, ] <- x / sum(x)
  }
  b[N, ] <- 1
  if (N > 1) for (k in (N - 1):1) {
    x <- Tm %*% (E[k + 1, ] * b[k + 1, ]); b[k, ] <- x / sum(x)
  }
  post <- a * b
  list(post = t(post / rowSums(post)), loglike = ll)
}

# A small model: clonal states (cnA, cnB) and one subclonal state each.
ref_states <- function() {
  clonal <- data.frame(cnA = c(1, 1, 2, 1, 2), cnB = c(0, 1, 0, 2, 1))
  sub <- data.frame(cnA = c(1, 1, 2, 1, 2), cnB = c(1, 0, 1, 1, 2))
  nclonal <- nrow(clonal)
  list(nclonal = nclonal, nsub = 1L,
       cn = list(cnA = c(clonal$cnA, sub$cnA), cnB = c(clonal$cnB, sub$cnB),
                 tcn = c(clonal$cnA + clonal$cnB, sub$cnA + sub$cnB),
                 cnA_parent = clonal$cnA, cnB_parent = clonal$cnB,
                 tcn_parent = clonal$cnA + clonal$cnB))
}

ref_dparm <- function(purity = 0.7, ploidy = 2.2, clonal = 0.6, logR_var = 0.01,
                      logOR_var = 0.05, df = 5, tol_loglike = 1e-6,
                      tol_parm = 1e-6, reltol = 1e-8, log_logOR_var_min = -10,
                      df_min = 1, df_max = 50) {
  c(0, log((1 - purity) / purity), 0, log(logR_var), log2(ploidy), 0,
    log(logOR_var), log((1 - clonal) / clonal), log_logOR_var_min, df_min,
    df_max, df, tol_loglike, tol_parm, reltol)
}

ref_start <- function(st, stay = 0.99) {
  nc <- st$nclonal
  K <- matrix((1 - stay) / (nc - 1), nc, nc); diag(K) <- stay
  list(K = K, b = c(0.95, 0.05, 0.1, 0.9), w = rep(1, nc * st$nsub),
       init = rep(1 / (nc * (1 + st$nsub)), nc * (1 + st$nsub)))
}

# Data from the model along a known state path.
ref_simulate <- function(st, n, dparm, seed, missing = 0.3) {
  set.seed(seed)
  parm <- dparm[c(5, 2, 8, 4, 7, 12)]
  lv <- ref_levels(st$cn, st$nclonal, parm)
  s0 <- ref_start(st, stay = 0.995)
  Tm <- ref_trans(s0$K, s0$b, s0$w, st$nclonal, st$nsub)
  Tm <- Tm / rowSums(Tm)
  S <- length(lv$logR_mean)
  path <- integer(n); path[1] <- sample.int(S, 1)
  for (k in 2:n) path[k] <- sample.int(S, 1, prob = Tm[path[k - 1], ])
  logR <- lv$logR_mean[path] + sqrt(exp(parm[4])) * rt(n, parm[6])
  logOR <- exp(parm[5]) * rchisq(n, 1, ncp = lv$logOR_mean[path]^2 / exp(parm[5]))
  logOR[runif(n) < missing] <- -1e9
  list(logR = logR, logOR = logOR, path = path)
}
