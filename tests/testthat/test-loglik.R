# The log-likelihood export: brute force over state paths, the reference in
# the library's order of operations, and its invariances.

loglik_cases <- list(
  list(N = 1, S = 1, seed = 1),
  list(N = 1, S = 3, seed = 2),
  list(N = 3, S = 2, seed = 3),
  list(N = 4, S = 3, seed = 4),
  list(N = 5, S = 3, seed = 5, flag = c(0, 0, 1, 0, 1)),
  list(N = 5, S = 2, seed = 6, flag = c(1, 1, 1, 1, 1), df = 1.3),
  list(N = 4, S = 3, seed = 7, flag = c(0, 0, 0, 0), df = 9)
)

test_that("the log-likelihood matches enumeration of every state path", {
  for (cs in loglik_cases) {
    m <- rec_model(cs$N, cs$S, cs$seed, cs$flag, if (is.null(cs$df)) 4.5 else cs$df)
    r <- run_logL1(m)
    label <- sprintf("N = %d, S = %d, seed = %d", cs$N, cs$S, cs$seed)
    expect_identical(r$status, 0L, label = label)
    expect_equal(r$loglike, log(brute_likelihood(m)), tolerance = 1e-12,
                 label = label)
    expect_bitwise(r$loglike, ref_loglike(m), label = label)
  }
})

test_that("a zero initial probability removes its state at the first locus only", {
  m <- rec_model(4, 3, 11)
  m$init <- c(0.6, 0, 0.4)
  r <- run_logL1(m)
  expect_equal(r$loglike, log(brute_likelihood(m)), tolerance = 1e-12)
  expect_bitwise(r$loglike, ref_loglike(m))
})

test_that("one state with no logOR gives the sum of log Student-t densities", {
  m <- rec_model(6, 1, 12, flag = rep(0, 6), df = 3.7)
  m$logOR <- c(NaN, -1e9, 0, Inf, 5, -Inf)  # never read
  r <- run_logL1(m)
  sd <- sqrt(exp(m$p[3]))
  expect_equal(r$loglike,
               sum(log(dt((m$logR - m$logR_mean) / sd, m$p[5]) / sd)),
               tolerance = 1e-12)
})

test_that("a missing logOR is not read, whatever it holds", {
  m <- rec_model(5, 3, 13, flag = c(1, 0, 1, 0, 0))
  base <- run_logL1(m)$loglike
  for (v in c(NaN, -1e9, 0, 1e300, -Inf)) {
    m2 <- m
    m2$logOR[m$flag == 0] <- v
    expect_bitwise(run_logL1(m2)$loglike, base, label = paste("logOR", v))
  }
  # Setting the flags makes them count.
  m3 <- m
  m3$flag[] <- 1L
  m3$logOR[m$flag == 0] <- 0.4
  expect_false(identical(run_logL1(m3)$loglike, base))
})

test_that("rescaling the initial distribution by a adds log(a)", {
  m <- rec_model(4, 3, 14)
  base <- run_logL1(m)$loglike
  for (a in c(0.25, 3, 1e-6)) {
    m2 <- m
    m2$init <- m$init * a
    expect_equal(run_logL1(m2)$loglike, base + log(a), tolerance = 1e-13)
  }
})

test_that("only p[3], p[4], p[5] and pi are read", {
  m <- rec_model(4, 2, 15)
  base <- run_logL1(m)$loglike
  m2 <- m
  m2$p <- c(NaN, 1e10, m$p[3:5], -7, NA)
  expect_bitwise(run_logL1(m2)$loglike, base)
  # pi enters the density constant only: log(pi0/pi1)/2 per locus.
  r <- run_logL1(m, pi = 3)
  expect_bitwise(r$loglike, ref_loglike(m, pi = 3))
  expect_equal(r$loglike - base, 4 * 0.5 * log(3.141592653589793 / 3),
               tolerance = 1e-12)
})

test_that("a non-finite result still ends with status 0", {
  m <- rec_model(4, 2, 16)
  m$logR[3] <- NaN
  r <- run_logL1(m)
  expect_true(is.nan(r$loglike))
  expect_identical(r$status, 0L)
  # Every weight zero at one locus: infinite scale, NaN from there on.
  m <- rec_model(4, 2, 16)
  m$logR[2] <- 1e300
  r <- run_logL1(m)
  expect_false(is.finite(r$loglike))
  expect_identical(r$status, 0L)
})

test_that("the wrapper refuses bad sizes before calling the library", {
  m <- rec_model(3, 2, 17)
  call <- function(...) {
    a <- modifyList(m, list(...))
    hes_logL1(a$logR, a$logOR, a$flag, a$logR_mean, a$logOR_mean, a$init,
              a$trans, a$p)
  }
  expect_error(call(logR = numeric(0), logOR = numeric(0), flag = integer(0)),
               "'logR' must have at least 1 element")
  expect_error(call(logR_mean = numeric(0)), "'logR_mean' must have at least 1 element")
  expect_error(call(logOR = 1:2), "'logOR' must have length 3")
  expect_error(call(flag = c(1, 0)), "'flag' must have length 3")
  expect_error(call(flag = c(1, NA, 0)), "'flag' must not contain NA")
  expect_error(call(logOR_mean = 1), "'logOR_mean' must have length 2")
  expect_error(call(init = c(1, 0, 0)), "'init_prob' must have length 2")
  expect_error(call(trans = diag(3)), "'trans' must be a 2 x 2 matrix")
  expect_error(call(trans = c(1, 0, 1)), "'trans' must be a 2 x 2 matrix")
  expect_error(call(p = c(0, 0, 0, 0)), "'p' must have at least 5 elements")
  expect_error(hes_logL1(m$logR, m$logOR, m$flag, m$logR_mean, m$logOR_mean,
                         m$init, m$trans, m$p, pi = c(3, 4)),
               "'pi' must be a single number")
})

test_that("the export itself refuses N < 1 and S < 1", {
  m <- rec_model(2, 2, 18)
  raw <- function(N, S) {
    call_export("C_hes_logL1", args_hes_logL1(
      N = N, S = S, p = m$p, logR_mean = m$logR_mean, logOR_mean = m$logOR_mean,
      pi = pi, logOR = m$logOR, logR = m$logR, flag = m$flag, init_prob = m$init,
      trans = m$trans))
  }
  expect_error(raw(0, 2), "C_hes_logL1: N must be at least 1")
  expect_error(raw(2, 0), "C_hes_logL1: S must be at least 1")
  expect_error(raw(-5, 2), "C_hes_logL1: N must be at least 1")
  expect_identical(raw(2, 2)$status, 0L)
})
