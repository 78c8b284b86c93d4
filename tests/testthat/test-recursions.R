# The forward and backward recursion exports against references in the
# library's order of operations (bit for bit) and against enumeration.

recursion_cases <- list(
  list(N = 1, S = 3, seed = 21),
  list(N = 4, S = 1, seed = 22),
  list(N = 2, S = 2, seed = 23),
  list(N = 5, S = 3, seed = 24),
  list(N = 6, S = 4, seed = 25, flag = c(0, 1, 0, 1, 1, 0), df = 2.2)
)

case_model <- function(cs) {
  rec_model(cs$N, cs$S, cs$seed, cs$flag, if (is.null(cs$df)) 4.5 else cs$df)
}

case_label <- function(cs) sprintf("N = %d, S = %d, seed = %d", cs$N, cs$S, cs$seed)

# ------------------------------------------------------------- forward

test_that("forward and backward rows and scale factors match the reference bit for bit", {
  for (cs in recursion_cases) {
    m <- case_model(cs)
    k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
    f <- ref_first_row(m, k, ncp)
    first <- f$a1d * (1 / f$sum)
    runs <- list(
      list(run_akh_ca(m, k, ncp, first, 1 / f$sum), ref_forward(m, k, ncp, first, 1 / f$sum),
           c("akh", "ca")),
      list(run_bkh_cb(m, k, ncp), ref_backward(m, k, ncp), c("bkh", "cb")))
    for (run in runs) {
      r <- run[[1]]; ref <- run[[2]]
      expect_identical(r$status, 0L, label = case_label(cs))
      for (out in run[[3]]) expect_bitwise(r[[out]], ref[[out]], label = case_label(cs))
    }
  }
})

test_that("the forward outputs give the log-likelihood of the export", {
  # With the constants derived as the log-likelihood export derives them and
  # the first row scaled by 1/sum, both run the same operations.
  for (cs in recursion_cases) {
    m <- case_model(cs)
    k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
    f <- ref_first_row(m, k, ncp)
    r <- run_akh_ca(m, k, ncp, f$a1d * (1 / f$sum), 1 / f$sum)
    L <- 0
    for (c in r$ca) L <- L + log(c)
    ll <- log(loop_sum(r$akh[, cs$N])) - L
    expect_bitwise(ll, run_logL1(m)$loglike, label = case_label(cs))
    expect_equal(ll, log(brute_likelihood(m)), tolerance = 1e-12,
                 label = case_label(cs))
  }
})

test_that("one state with T = (1) gives rows of 1 and ca[k] = 1/e(k)", {
  m <- rec_model(5, 1, 26)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  r <- run_akh_ca(m, k, ncp, 1, 0.5)
  expect_bitwise(r$akh, matrix(1, 1, 5))
  e <- vapply(2:5, function(l) ref_emission(m, k, ncp, l), 0)
  expect_bitwise(r$ca, c(0.5, 1 / e))
})

test_that("N = 1 copies the first row and ca[0]", {
  m <- rec_model(1, 3, 27)
  m$logR <- NaN  # no emission weight is evaluated
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  first <- c(0.2, 0.7, 0.4)
  r <- run_akh_ca(m, k, ncp, first, 3.5)
  expect_bitwise(r$akh, matrix(first, 3, 1))
  expect_bitwise(r$ca, 3.5)
})

test_that("an identity transition matrix keeps the states apart", {
  m <- rec_model(5, 3, 28)
  m$trans <- diag(3)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  f <- ref_first_row(m, k, ncp)
  r <- run_akh_ca(m, k, ncp, f$a1d / f$sum, 1 / f$sum)
  E <- sapply(1:5, function(l) dens_emission(m, k, l))
  for (l in 1:5) {
    w <- m$init * apply(E[, 1:l, drop = FALSE], 1, prod)
    expect_equal(r$akh[, l], w / sum(w), tolerance = 1e-12)
  }
})

test_that("a first row that does not sum to 1 is absorbed by the next scale", {
  m <- rec_model(4, 3, 29)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  f <- ref_first_row(m, k, ncp)
  first <- f$a1d / f$sum
  base <- run_akh_ca(m, k, ncp, first, 1 / f$sum)
  r <- run_akh_ca(m, k, ncp, first * 7, 1 / f$sum)
  expect_bitwise(r$akh[, 1], first * 7)
  expect_bitwise(r$akh, ref_forward(m, k, ncp, first * 7, 1 / f$sum)$akh)
  expect_equal(r$akh[, 2:4], base$akh[, 2:4], tolerance = 1e-14)
  expect_equal(r$ca[2], base$ca[2] / 7, tolerance = 1e-14)
  expect_equal(colSums(r$akh[, 2:4]), rep(1, 3), tolerance = 1e-14)
})

# ------------------------------------------------------------ backward

test_that("backward rows are the normalised likelihoods of the later loci", {
  for (cs in recursion_cases) {
    m <- case_model(cs)
    k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
    r <- run_bkh_cb(m, k, ncp)
    beta <- brute_beta(m)
    for (l in seq_len(cs$N)) {
      expect_equal(r$bkh[, l], beta[, l] / sum(beta[, l]), tolerance = 1e-12,
                   label = paste(case_label(cs), "locus", l))
      expect_equal(prod(r$cb[l:cs$N]), 1 / sum(beta[, l]), tolerance = 1e-12,
                   label = paste(case_label(cs), "locus", l))
    }
  }
})

test_that("N = 1 gives the uniform row without evaluating a weight", {
  m <- rec_model(1, 4, 30)
  m$logR <- NaN
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  r <- run_bkh_cb(m, k, ncp)
  expect_bitwise(r$bkh, matrix(0.25, 4, 1))
  expect_bitwise(r$cb, 0.25)
})

test_that("equal transition rows give uniform backward rows", {
  m <- rec_model(4, 3, 31)
  p <- c(0.5, 0.2, 0.3)
  m$trans <- matrix(p, 3, 3, byrow = TRUE)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  r <- run_bkh_cb(m, k, ncp)
  expect_equal(r$bkh, matrix(1 / 3, 3, 4), tolerance = 1e-15)
  for (l in 1:3)
    expect_equal(r$cb[l], 1 / sum(p * dens_emission(m, k, l + 1)),
                 tolerance = 1e-12)
})

test_that("the observations of the first locus never enter", {
  m <- rec_model(4, 3, 32, flag = c(1, 1, 0, 1))
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  base <- run_bkh_cb(m, k, ncp)
  m2 <- m
  m2$logR[1] <- NaN; m2$logOR[1] <- Inf; m2$flag[1] <- 0L
  expect_bitwise(run_bkh_cb(m2, k, ncp), base)
})

# ------------------------------------------------------- size checking

test_that("the wrappers refuse bad sizes before calling the library", {
  m <- rec_model(3, 2, 33)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  expect_error(akh_ca(numeric(0), numeric(0), integer(0), m$logR_mean, ncp,
                      c(.5, .5), m$trans, 1, k$df_half, k$df1_half,
                      k$gamma_df_half, k$t_const, k$logR_div, k$inv_logOR_var),
               "'logR' must have at least 1 element")
  expect_error(run_akh_ca(m, k, ncp[1], c(.5, .5), 1), "'ncp' must have length 2")
  expect_error(run_akh_ca(m, k, ncp, c(.5, .5, 0), 1), "'first_row' must have length 2")
  expect_error(run_akh_ca(m, k, ncp, c(.5, .5), c(1, 2)), "'ca0' must be a single number")
  expect_error(run_bkh_cb(modifyList(m, list(trans = diag(3))), k, ncp),
               "'trans' must be a 2 x 2 matrix")
  expect_error(run_bkh_cb(modifyList(m, list(logOR = 1)), k, ncp),
               "'logOR' must have length 3")
  expect_error(run_bkh_cb(modifyList(m, list(flag = c(1, NA, 1))), k, ncp),
               "'flag' must not contain NA")
  expect_error(bkh_cb(m$logR, m$logOR, m$flag, numeric(0), numeric(0),
                      matrix(0, 0, 0), k$df_half, k$df1_half, k$gamma_df_half,
                      k$t_const, k$logR_div, k$inv_logOR_var),
               "'logR_mean' must have at least 1 element")
})

test_that("the exports themselves refuse N < 1 and S < 1", {
  m <- rec_model(2, 2, 34)
  k <- rec_consts(m$p); ncp <- rec_ncp(m, k)
  fwd <- function(N, S) {
    call_export("akh_ca", args_akh_ca(
      N = N, S = S, df_half = k$df_half, df1_half = k$df1_half,
      gamma_df_half = k$gamma_df_half, t_const = k$t_const, logR_div = k$logR_div,
      inv_logOR_var = k$inv_logOR_var, ncp = ncp, logOR = m$logOR, logR = m$logR,
      flag = m$flag, logR_mean = m$logR_mean, first_row = c(.5, .5),
      trans = m$trans, ca0 = 1, akh = double(4), ca = double(2)))
  }
  bwd <- function(N, S) {
    call_export("bkh_cb", args_bkh_cb(
      N = N, S = S, df_half = k$df_half, t_const = k$t_const,
      gamma_df_half = k$gamma_df_half, logR_div = k$logR_div, df1_half = k$df1_half,
      inv_logOR_var = k$inv_logOR_var, ncp = ncp, logOR = m$logOR, logR = m$logR,
      flag = m$flag, logR_mean = m$logR_mean, trans = m$trans,
      bkh = double(4), cb = double(2)))
  }
  expect_error(fwd(0, 2), "akh_ca: N must be at least 1")
  expect_error(fwd(2, -1), "akh_ca: S must be at least 1")
  expect_error(bwd(-3, 2), "bkh_cb: N must be at least 1")
  expect_error(bwd(2, 0), "bkh_cb: S must be at least 1")
  expect_identical(fwd(2, 2)$status, 0L)
  expect_identical(bwd(2, 2)$status, 0L)
})
