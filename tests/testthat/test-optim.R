# The minimiser export against R's own BFGS (optim) run on the same
# objective written in R.  The R objective follows the library's order of
# operations, so the two runs take the same steps and end on the same point.

optim_fixture <- function(seed = 7, nloci = 40) {
  set.seed(seed)
  list(
    nclonal = 2L,
    tcn = c(2, 3, 4, 1), tcn_parent = c(2, 3),
    cnA = c(1, 2, 3, 1), cnB = c(1, 1, 1, 0),
    cnA_parent = c(1, 2), cnB_parent = c(1, 1),
    logR = rnorm(nloci, 0.1, 0.3),
    logOR = rchisq(nloci, 1, ncp = 1) * 0.2,
    flag = rbinom(nloci, 1, 0.8),
    weights = local({
      W <- matrix(runif(nloci * 4), nloci)
      W / rowSums(W)
    }),
    log_logOR_var_min = -6, df_min = 2, df_max = 30
  )
}

# Expected logR and logOR of every state, as the library forms them.
expected_levels <- function(d, x) {
  cl <- seq_len(d$nclonal)
  p <- 1 / (exp(x[2]) + 1)
  q <- 1 / (exp(x[3]) + 1)
  Tt <- c((d$tcn[cl] - 2) * p + 2,
          (d$tcn[-cl] - d$tcn_parent) * q * p + ((d$tcn_parent - 2) * p + 2))
  L <- function(v) ifelse(v < 1e-300, -690.7755278982137, log(v))
  A <- c(d$cnA[cl] * p + (1 - p),
         (d$cnA[-cl] - d$cnA_parent) * (q * p) + 1 + (d$cnA_parent - 1) * p)
  B <- c(d$cnB[cl] * p + (1 - p),
         (d$cnB[-cl] - d$cnB_parent) * (q * p) + 1 + (d$cnB_parent - 1) * p)
  list(logR = log(Tt) / 0.6931471805599453 - x[1], logOR = L(A) - L(B))
}

trial_scalars <- function(d, x) {
  lambda <- x[5] * x[5] + d$log_logOR_var_min
  x5sq <- x[6] * x[6]
  list(sigma2 = exp(x[4]), lambda = lambda, rho = exp(-lambda),
       nu = (d$df_max - d$df_min) * x5sq / (x5sq + 1) + d$df_min)
}

# The objective in the library's order of operations: the terms are formed
# element-wise and added one at a time, locus by locus, state by state.
negQ_ordered <- function(d, x) {
  s <- trial_scalars(d, x)
  lev <- expected_levels(d, x)
  ncp <- lev$logOR * lev$logOR * s$rho
  nu1 <- (1 + s$nu) * 0.5
  nuh <- s$nu * 0.5
  K <- -0.5 * log(6.283185307179586 * s$sigma2) + log(gamma(nu1)) -
    log(gamma(nuh)) + log(nuh) * nuh
  nloci <- length(d$logR); nstates <- length(d$tcn)
  dev <- matrix(d$logR, nloci, nstates) - matrix(lev$logR, nloci, nstates, byrow = TRUE)
  W <- d$weights
  Tm <- (K - log((dev * dev / s$sigma2 + s$nu) * 0.5) * nu1) * W
  lq <- matrix(dchisq(rep(s$rho * d$logOR, nstates), 1,
                      ncp = rep(ncp, each = nloci), log = TRUE), nloci)
  withOR <- Tm - W * (s$lambda - lq)
  Tm[d$flag != 0, ] <- withOR[d$flag != 0, ]
  S <- 0
  for (v in as.vector(t(Tm))) S <- S + v
  -S
}

# The same quantity from R's densities: weighted log t plus log logOR density.
negQ_densities <- function(d, x) {
  s <- trial_scalars(d, x)
  lev <- expected_levels(d, x)
  ncp <- lev$logOR^2 * s$rho
  nloci <- length(d$logR); nstates <- length(d$tcn)
  z <- outer(d$logR, lev$logR, "-") / sqrt(s$sigma2)
  lt <- dt(z, s$nu, log = TRUE) - 0.5 * log(s$sigma2)
  lq <- outer(d$logOR, ncp, function(o, nc) dchisq(o * s$rho, 1, ncp = nc, log = TRUE)) +
    log(s$rho)
  -sum(d$weights * (lt + d$flag * lq))
}

central_gradient <- function(fn) function(x) vapply(seq_along(x), function(j) {
  xp <- x; xp[j] <- x[j] + 0.001
  xm <- x; xm[j] <- x[j] - 0.001
  (fn(xp) - fn(xm)) / 0.002
}, 0)

run_myoptimC <- function(d, p, n, reltol) {
  myoptimC(p, n, d$logR, d$logOR, d$flag, d$weights, d$tcn, d$tcn_parent,
           d$cnA, d$cnB, d$cnA_parent, d$cnB_parent, d$log_logOR_var_min,
           d$df_min, d$df_max, reltol, d$nclonal)
}

start_point <- function(d) {
  c(1, 0, 0.5, log(0.1), sqrt(log(0.05) - d$log_logOR_var_min),
    sqrt((5 - d$df_min) / (d$df_max - 5)))
}

test_that("the ordered R objective is the density-based quantity", {
  d <- optim_fixture()
  x <- start_point(d)
  for (x in list(x, x + c(0.2, -0.3, 0.4, 0.5, -0.2, 1.5))) {
    a <- negQ_ordered(d, x)
    b <- negQ_densities(d, x)
    # dt() and the log-gamma route round differently; the relative gap
    # seen here is about 1e-15.
    expect_lt(abs(a - b), 1e-13 * abs(b))
  }
})

test_that("myoptimC takes the same steps as R's BFGS", {
  d <- optim_fixture()
  p0 <- start_point(d)
  fn <- function(x) negQ_ordered(d, x)
  cases <- expand.grid(n = c(3L, 6L), reltol = c(1e-8, 0))
  limit_reached <- 0
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]; reltol <- cases$reltol[r]
    fn_n <- function(z) fn(c(z, p0[-seq_len(n)]))
    ref <- optim(p0[seq_len(n)], fn_n, central_gradient(fn_n), method = "BFGS",
                 control = list(reltol = reltol, maxit = 100))
    res <- run_myoptimC(d, p0, n, reltol)
    label <- sprintf("n = %d, reltol = %g", n, reltol)
    expect_bitwise(res$p, c(ref$par, p0[-seq_len(n)]), label = label)
    expect_identical(res$fail, as.integer(ref$convergence), label = label)
    limit_reached <- limit_reached + res$fail
  }
  # reltol = 0 with all six entries runs into the limit of 100 gradients.
  expect_equal(limit_reached, 1)
})

test_that("n = 0 and an exactly flat objective leave p unchanged", {
  d <- optim_fixture(nloci = 10)
  p0 <- start_point(d)
  expect_identical(run_myoptimC(d, p0, 0L, 1e-8), list(p = p0, fail = 0L))
  d$weights[] <- 0
  expect_identical(run_myoptimC(d, p0, 6L, 1e-8), list(p = p0, fail = 0L))
  ref <- optim(p0, function(x) negQ_ordered(d, x),
               central_gradient(function(x) negQ_ordered(d, x)),
               method = "BFGS", control = list(reltol = 1e-8, maxit = 100))
  expect_identical(ref$par, p0)
})

test_that("a non-finite start is reported and the run ends at once", {
  d <- optim_fixture(nloci = 10)
  d$logR[3] <- NaN
  p0 <- start_point(d)
  out <- capture.output(res <- run_myoptimC(d, p0, 6L, 1e-8))
  expect_identical(paste(out, collapse = "\n"),
                   "initial value in 'vmmin' is not finite")
  expect_identical(res, list(p = p0, fail = 0L))
})

test_that("a logOR variance bound below ln(1e-300) is an error", {
  d <- optim_fixture(nloci = 10)
  p0 <- start_point(d)
  p0[5] <- 0
  d$log_logOR_var_min <- -700
  expect_error(run_myoptimC(d, p0, 0L, 1e-8), "ERROR: set bounds on parm[5]",
               fixed = TRUE)
  d$log_logOR_var_min <- -690
  expect_identical(run_myoptimC(d, p0, 0L, 1e-8)$fail, 0L)
})

test_that("a gamma warning turned into an error ends the call cleanly", {
  d <- optim_fixture(nloci = 10)
  # With p[6] = 0, nu = df_min; nu * 0.5 = 1e-310 is below the range of the
  # gamma function, which warns "value out of range".  (R does not warn on
  # overflow above ~171.6: it returns Inf silently.)
  p0 <- start_point(d)
  p0[6] <- 0
  d$df_min <- 2e-310
  d$df_max <- 1
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(run_myoptimC(d, p0, 6L, 1e-8), "value out of range in 'gammafn'",
               fixed = TRUE)
  options(old)
  d2 <- optim_fixture(nloci = 10)
  p2 <- start_point(d2)
  expect_identical(run_myoptimC(d2, p2, 0L, 1e-8), list(p = p2, fail = 0L))
})

test_that("raw calls with impossible sizes are refused before any work", {
  d <- optim_fixture(nloci = 5)
  call <- function(n = 6L, nloci = 5L, nstates = 4L, nclonal = 2L) {
    res <- call_export("C_myoptimC", args_myoptimC(
      p = start_point(d), n = n, log_logOR_var_min = -6, df_min = 2, df_max = 30,
      nloci = nloci, nstates = nstates, nclonal = nclonal, logR = d$logR,
      logOR = d$logOR, flag = d$flag, weights = d$weights, tcn = d$tcn,
      tcn_parent = d$tcn_parent, cnA = d$cnA, cnB = d$cnB,
      cnA_parent = d$cnA_parent, cnB_parent = d$cnB_parent, reltol = 1e-8))
    res[c("p", "fail")]
  }
  bad <- list(list(n = 7L), list(n = -1L), list(nloci = 0L),
              list(nstates = 0L), list(nclonal = 5L), list(nclonal = -1L))
  for (b in bad) expect_error(do.call(call, b), label = deparse(b))
  expect_identical(call()$fail, 0L)
})

test_that("the wrapper checks its arguments", {
  d <- optim_fixture(nloci = 5)
  p0 <- start_point(d)
  w <- function(...) {
    a <- modifyList(c(list(p = p0, n = 6L, reltol = 1e-8), d), list(...))
    myoptimC(a$p, a$n, a$logR, a$logOR, a$flag, a$weights, a$tcn,
             a$tcn_parent, a$cnA, a$cnB, a$cnA_parent, a$cnB_parent,
             a$log_logOR_var_min, a$df_min, a$df_max, a$reltol, a$nclonal)
  }
  expect_error(w(p = p0[1:5]), "'p'")
  expect_error(w(n = 7), "'n'")
  expect_error(w(logOR = d$logOR[-1]), "'logOR'")
  expect_error(w(flag = d$flag[-1]), "'flag'")
  expect_error(w(weights = d$weights[, -1]), "'weights'")
  expect_error(w(cnB = d$cnB[-1]), "'cnB'")
  expect_error(w(tcn_parent = d$tcn), "'tcn_parent'")
  expect_error(w(nclonal = 5), "'nclonal'")
  expect_error(w(reltol = c(1, 2)), "'reltol'")
})
