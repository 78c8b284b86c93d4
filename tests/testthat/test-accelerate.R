# The EM with squared extrapolation between library calls.

accel_case <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    st <- tavrin_states(2)
    sim <- tavrin_simulate(1500, st, purity = 0.6, reads = TRUE, wave_amplitude = 0.1,
                           depth = 30, seed = 2)
    d <- suppressMessages(prepare_loci(sim))$data
    nc <- attr(st, "nclonal"); ns <- attr(st, "nsub")
    p <- 0.65; avg <- 2 * (1 - p) + p * attr(sim, "truth")$ploidy
    cache <<- list(
      logR = d$logR, logOR = ifelse(is.na(d$logOR), -1e9, d$logOR),
      present = !is.na(d$logOR), cn = Tavrin:::states_cn(st), nc = nc, ns = ns,
      tr = Tavrin:::start_transitions(nc, ns, NULL, NULL, NULL, NULL),
      # a tolerance on the gain only, tight enough to stop at the fixed point
      dparm = c(p, log((1 - p) / p), 0.02, log(0.02), log2(avg), 0.05, log(0.05), 0,
                log(1e-6), 2, 100, 10, 1e-9 * nrow(d), -1, 1e-8))
    cache$plain <<- run_plain(cache)
    cache
  }
})

run_plain <- function(cs, dparm = cs$dparm) {
  if (identical(dparm, cs$dparm) && !is.null(cs$plain)) return(cs$plain)
  r <- EM_alg(cs$logR, cs$logOR, cs$cn, cs$nc, cs$ns, dparm, cs$tr$clonal_trans,
              cs$tr$blockProb, cs$tr$sub_weight, cs$tr$init_prob, maxiter = 2000L)
  r$loglike <- hes_logL1(cs$logR, cs$logOR, cs$present, r$logR_mean, r$logOR_mean,
                         r$init_prob, r$trans, c(0, 0, r$parm[4:6]))$loglike
  r
}

run_accel <- function(cs, dparm = cs$dparm, ...)
  Tavrin:::em_accelerated(cs$logR, cs$logOR, cs$cn, cs$nc, cs$ns, dparm, cs$tr$clonal_trans,
                          cs$tr$blockProb, cs$tr$sub_weight, cs$tr$init_prob,
                          maxiter = 2000L, ...)

calls <- function(r) max.col(t(r$post), ties.method = "first")

# The same most probable state at every locus where the plain EM's
# posterior has a clear winner (ahead of the runner-up by 0.01; at a near
# tie the call follows the last digits of the parameters).
expect_same_calls <- function(a, p) {
  top2 <- apply(p$post, 2, function(x) -diff(sort(x, decreasing = TRUE)[1:2]))
  clear <- top2 > 0.01
  expect_gt(mean(clear), 0.95)
  expect_identical(calls(a)[clear], calls(p)[clear])
}

test_that("the accelerated EM ends at the plain EM's fixed point in fewer maps", {
  cs <- accel_case()
  p <- run_plain(cs)
  a <- run_accel(cs)
  expect_identical(p$converged, 1L)
  expect_identical(a$converged, 1L)
  expect_lt(abs(a$loglike - p$loglike), 0.01 * length(cs$logR) / 1000)
  expect_same_calls(a, p)
  expect_lt(max(abs(a$parm - p$parm)), 0.01)
  expect_lt(a$iterations, p$conv_iter)
  # every kept point is at least as likely as the one before
  expect_true(all(diff(a$path) >= 0))
  # transitions come back as probability vectors
  expect_equal(rowSums(a$clonal_trans), rep(1, cs$nc))
  expect_equal(sum(a$init_prob), 1)
})

test_that("extrapolated points stay inside the library's bounds", {
  # bounds for the logOR variance and the degrees of freedom (0-based
  # dparm entries 8, 9, 10): below, above, inside, not finite
  dp <- c(rep(0, 8), log(0.1), 2, 6, rep(0, 4))
  cases <- list(
    list(parm = c(0, 0, 0, 0, log(0.01), 3), plain = c(0, 0, 0, 0, log(0.2), 3),
         want = c(0, 0, 0, 0, (log(0.1) + log(0.2)) / 2, 3)),
    list(parm = c(0, 0, 0, 0, 0, 9), plain = c(0, 0, 0, 0, 0, 5), want = c(0, 0, 0, 0, 0, 5.5)),
    list(parm = c(0, 0, 0, 0, 0, 6), plain = c(0, 0, 0, 0, 0, 4), want = c(0, 0, 0, 0, 0, 5)),
    list(parm = c(0, 0, 0, 0, 0, 1), plain = c(0, 0, 0, 0, 0, 4), want = c(0, 0, 0, 0, 0, 3)),
    list(parm = c(1, 2, 3, 4, -1, 5), plain = c(0, 0, 0, 0, 0, 3), want = c(1, 2, 3, 4, -1, 5)),
    list(parm = c(0, 0, 0, 0, NaN, Inf), plain = c(0, 0, 0, 0, -1, 3),
         want = c(0, 0, 0, 0, -1, 3)))
  for (k in seq_along(cases))
    expect_equal(Tavrin:::accel_bounds(cases[[k]]$parm, cases[[k]]$plain, dp), cases[[k]]$want,
                 info = k)

  # a fit whose degrees of freedom run into the upper bound and whose logOR
  # variance lies just above its floor: no map is ever given a point outside
  cs <- accel_case()
  p0 <- run_plain(cs)
  dparm <- cs$dparm
  dparm[c(9, 7)] <- p0$parm[5] + c(-0.05, 1)
  dparm[10:12] <- c(2, p0$parm[6] - 0.5, p0$parm[6] - 2.5)
  a <- run_accel(cs, dparm)
  expect_true(all(a$inputs[5, ] >= dparm[9]))
  expect_true(all(a$inputs[6, ] >= dparm[10] & a$inputs[6, ] < dparm[11]))
  expect_identical(a$converged, 1L)
  p <- run_plain(cs, dparm)
  expect_lt(abs(a$loglike - p$loglike), 0.01 * length(cs$logR) / 1000)
  expect_same_calls(a, p)
})

test_that("an extrapolation that would lower the log-likelihood falls back to the EM step", {
  cs <- accel_case()
  p <- run_plain(cs)
  # steps up to 10,000 from the start: the first jumps overshoot
  a <- run_accel(cs, step_max0 = 1e4)
  expect_gt(a$refused, 0L)
  expect_true(any(a$steps == -1))
  expect_true(all(diff(a$path) >= 0))
  expect_identical(a$converged, 1L)
  expect_lt(abs(a$loglike - p$loglike), 0.01 * length(cs$logR) / 1000)
  expect_same_calls(a, p)
})

test_that("the accelerated EM gives the same result at every thread count", {
  cs <- accel_case()
  at <- function(n) {
    old <- Sys.getenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE"), unset = NA)
    Sys.setenv(TAVRIN_NUM_THREADS = n, TAVRIN_MIN_SHARE = 1)
    on.exit(for (v in names(old))
      if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v])))
    # the default tolerances: a short run
    run_accel(cs, replace(cs$dparm, 13:14, c(1e-5 * length(cs$logR), 1e-3)))
  }
  expect_identical(at(3), at(1))
})

# The loop's own test: a cycle that gains less than tol_cycle ends it,
# converged, at a kept point, against the plain EM at the same
# log-likelihood tolerance (and the default parameter tolerance), which
# stops lower.
test_that("a cycle that gains less than tol_cycle ends the accelerated EM as high as the plain EM", {
  cs <- accel_case()
  n <- length(cs$logR)
  dp <- replace(cs$dparm, 13:14, c(1e-5 * n, 1e-3))
  p <- run_plain(cs, dp)
  a <- run_accel(cs, replace(dp, 13:14, dp[13:14] / 100), tol_cycle = 1e-5 * n)
  expect_identical(a$converged, 1L)
  expect_gt(a$loglike, p$loglike - 0.01 * n / 1000)
  expect_lt(a$iterations, p$conv_iter)
  g <- diff(a$path)
  expect_true(all(g >= 0))
  expect_lt(g[length(g)], 1e-5 * n)
  expect_true(all(g[-length(g)] >= 1e-5 * n))
})

# The fit's stage on all loci accelerated (accelerate = TRUE) against the
# plain EM (the default) from the same start at the same tolerances, and
# against the plain EM run to tolerances 100 times tighter (the fixed
# point), on the small sample above.
test_that("the accelerated fit ends as high as the plain EM in fewer iterations; off, it is the plain EM", {
  st <- tavrin_states(2)
  sim <- tavrin_simulate(1500, st, purity = 0.6, reads = TRUE, wave_amplitude = 0.1,
                         depth = 30, seed = 2)
  start <- data.frame(purity = 0.65, ploidy = 2.4)
  fit <- function(...) suppressMessages(tavrin_fit(sim, states = st, starts = start,
                                                   refine = FALSE, progress = FALSE, cores = 1,
                                                   threads = 1, control = list(...)))
  acc <- fit(accelerate = TRUE)
  plain <- fit()
  tight <- fit(tol_gain = 1e-7, tol_parm = 1e-5, maxiter = 2000)
  n <- nrow(acc$data)
  expect_true(acc$converged && plain$converged && tight$converged)
  expect_true(acc$control$accelerate)
  # off, the settings a fit records are those it always did
  expect_null(plain$control$accelerate)
  expect_gt(acc$loglike, plain$loglike - 0.01 * n / 1000)
  expect_lt(acc$loglike, tight$loglike + 0.01 * n / 1000)
  expect_lt(acc$iterations, plain$iterations)
  # the same call wherever the plain EM's posterior has a clear winner
  top2 <- apply(plain$posterior, 1, function(x) -diff(sort(x, decreasing = TRUE)[1:2]))
  clear <- top2 > 0.01
  expect_gt(mean(clear), 0.95)
  expect_gt(mean(acc$state[clear] == plain$state[clear]), 0.99)
  # off, the fit is the library's EM in one call from the start
  d <- suppressMessages(prepare_loci(sim))$data
  nc <- attr(st, "nclonal"); ns <- attr(st, "nsub")
  tr <- Tavrin:::start_transitions(nc, ns, NULL, NULL, NULL, NULL)
  ctl <- tavrin_control(accelerate = FALSE)
  var0 <- Tavrin:::start_variances(d$logR, d$logOR, ctl)
  st0 <- data.frame(purity = 0.65, ploidy = 2.4, subclonal_prop = 0.5,
                    logR_var = var0[["logR_var"]], logOR_var = var0[["logOR_var"]], df = 10)
  dparm <- Tavrin:::library_dparm(Tavrin:::working_parameters(st0),
                                  Tavrin:::library_settings(ctl, ctl$tol_gain * nrow(d)))
  one <- EM_alg(d$logR, ifelse(is.na(d$logOR), -1e9, d$logOR), Tavrin:::states_cn(st), nc, ns,
                dparm, tr$clonal_trans, tr$blockProb, tr$sub_weight, tr$init_prob,
                maxiter = ctl$maxiter)
  expect_identical(plain$iterations, as.integer(one$conv_iter))
  expect_identical(unname(plain$transitions$clonal_trans), unname(one$clonal_trans))
  expect_error(tavrin_control(accelerate = NA), "accelerate")
})
