# Hostile inputs through the wrappers and through raw .C calls.  Every case
# must end in a clear error with its exact message, or in a result whose
# form the model defines (a NaN log-likelihood with status 0 from
# C_hes_logL1 is one); never a crash, a hang or a failure dressed as
# success.  Each case runs under a deadline, so a hang fails its case.

# Runs one table: each case is list(label, call = function() ...,
# error = exact message) or list(label, call, check = function(r, printed)).
run_cases <- function(cases) {
  for (cc in cases) {
    printed <- character(0)
    outcome <- tryCatch({
      printed <- capture.output(r <- rel_deadline(cc$call()))
      list(value = r)
    }, error = function(e) list(error = conditionMessage(e)))
    if (!is.null(cc$error)) {
      expect_identical(outcome$error, cc$error, label = cc$label)
    } else {
      expect_null(outcome$error, label = cc$label)
      if (is.null(outcome$error)) cc$check(outcome$value, printed)
    }
  }
}

put <- function(x, i, v) { x[i] <- v; x }

all_finite <- function(r) all(vapply(r, function(x) all(is.finite(x)), NA))

test_that("hostile inputs to the fit end in an error or a defined result", {
  cs <- rel_fit_case(n = 200)
  lr <- cs$sim$logR; lo <- cs$sim$logOR; cn <- cs$st$cn
  dp <- cs$args$dparm
  parm0 <- dp[c(5, 2, 8, 4, 7, 12)]
  # The M-step's mapping of the log logOR variance and back.
  parm0[5] <- sqrt(parm0[5] - dp[9])^2 + dp[9]
  nonfinite0 <- "Non-finite initial log-likelihood"
  vmmin_msg <- "initial value in 'vmmin' is not finite"
  cases <- list(
    list(label = "logR NaN", call = function() cs$run(logR = put(lr, 3, NaN)), error = nonfinite0),
    list(label = "logR NA", call = function() cs$run(logR = put(lr, 3, NA)), error = nonfinite0),
    list(label = "logR Inf", call = function() cs$run(logR = put(lr, 3, Inf)), error = nonfinite0),
    list(label = "logR -Inf", call = function() cs$run(logR = put(lr, 200, -Inf)), error = nonfinite0),
    list(label = "logR 1e308", call = function() cs$run(logR = put(lr, 1, 1e308)), error = nonfinite0),
    list(label = "logR all huge", call = function() cs$run(logR = rep(-1e300, 200)), error = nonfinite0),
    list(label = "logOR NaN", call = function() cs$run(logOR = put(lo, 3, NaN)), error = nonfinite0),
    list(label = "logOR NA", call = function() cs$run(logOR = put(lo, 3, NA)), error = nonfinite0),
    list(label = "logOR Inf", call = function() cs$run(logOR = put(lo, 3, Inf)), error = nonfinite0),
    list(label = "logOR 1e300", call = function() cs$run(logOR = put(lo, 3, 1e300)), error = nonfinite0),
    list(label = "logOR -Inf is a missing logOR",
         call = function() list(cs$run(logOR = put(lo, 3, -Inf), maxiter = 3L),
                                cs$run(logOR = put(lo, 3, -1e9), maxiter = 3L)),
         check = function(r, printed) expect_identical(r[[1]], r[[2]])),
    list(label = "every logOR missing",
         call = function() cs$run(logOR = rep(-1e9, 200), maxiter = 5L),
         check = function(r, printed) {
           expect_true(all_finite(r))
           # Nothing informs the logOR variance: it keeps its start.
           expect_identical(r$parm[5], parm0[5])
           expect_equal(colSums(r$post), rep(1, 200), tolerance = 1e-12)
         }),
    list(label = "tcn Inf in one state", call = function() cs$run(cn = modifyList(cn, list(tcn = put(cn$tcn, 2, Inf)))),
         check = function(r, printed) {
           # The M-step objective is NaN (a zero weight times an infinite
           # term); the minimiser says so and leaves the parameters, and
           # the parameter criterion then holds at once.
           expect_identical(printed, vmmin_msg)
           expect_identical(r$parm, parm0)
           expect_identical(c(r$converged, r$conv_iter), c(1L, 1L))
         }),
    list(label = "tcn Inf in every state", call = function() cs$run(cn = modifyList(cn, list(tcn = cn$tcn * Inf))), error = nonfinite0),
    list(label = "cnA Inf", call = function() cs$run(cn = modifyList(cn, list(cnA = put(cn$cnA, 2, Inf)))), error = nonfinite0),
    list(label = "tcn negative", call = function() cs$run(cn = modifyList(cn, list(tcn = put(cn$tcn, 2, -10)))), error = nonfinite0),
    list(label = "tcn huge but finite", call = function() cs$run(cn = modifyList(cn, list(tcn = put(cn$tcn, 2, 1e308))), maxiter = 3L),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "df bounds equal", call = function() cs$run(dparm = replace(dp, 10:12, 5)), error = "Non-finite log-likelihood"),
    list(label = "df bounds reversed", call = function() cs$run(dparm = replace(dp, 10:11, c(50, 1)), maxiter = 3L),
         check = function(r, printed) {
           expect_true(all_finite(r))
           expect_true(r$parm[6] > 1 && r$parm[6] < 50)
         }),
    list(label = "df start below df_min", call = function() cs$run(dparm = replace(dp, 12, 0.5)), error = "Non-finite log-likelihood"),
    list(label = "df start at df_max", call = function() cs$run(dparm = replace(dp, 12, 50)), error = "Non-finite log-likelihood"),
    list(label = "log logOR variance below its bound", call = function() cs$run(dparm = replace(dp, 7, -20)), error = nonfinite0),
    list(label = "log logR variance -Inf", call = function() cs$run(dparm = replace(dp, 4, -Inf)), error = nonfinite0),
    list(label = "log logR variance 800", call = function() cs$run(dparm = replace(dp, 4, 800)), error = nonfinite0),
    list(label = "ploidy NaN", call = function() cs$run(dparm = replace(dp, 5, NaN)), error = nonfinite0),
    list(label = "logOR variance bound below ln(1e-300)",
         call = function() cs$run(dparm = replace(dp, c(7, 9), c(-695, -700)), logOR = rep(-1e9, 200)),
         error = "ERROR: set bounds on parm[5]"),
    list(label = "reltol negative", call = function() cs$run(dparm = replace(dp, 15, -1), maxiter = 2L),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "reltol NaN", call = function() cs$run(dparm = replace(dp, 15, NaN), maxiter = 2L),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "reltol Inf", call = function() cs$run(dparm = replace(dp, 15, Inf), maxiter = 2L),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "reltol 0 on a problem that needs many steps",
         call = function() rel_fit_case(n = 30)$run(dparm = replace(dp, 15, 0), maxiter = 1L),
         error = "optimizer did not converge"),
    list(label = "tolerances NaN never claim convergence",
         call = function() cs$run(dparm = replace(dp, 13:14, NaN), maxiter = 2L),
         check = function(r, printed) expect_identical(c(r$converged, r$conv_iter), c(0L, 0L))),
    list(label = "clonal transitions all zero", call = function() cs$run(clonal_trans = 0 * cs$s0$K), error = nonfinite0),
    list(label = "clonal transition NaN", call = function() cs$run(clonal_trans = put(cs$s0$K, 1, NaN)), error = nonfinite0),
    list(label = "block probabilities all zero", call = function() cs$run(blockProb = c(0, 0, 0, 0)), error = nonfinite0),
    list(label = "initial distribution all zero", call = function() cs$run(init_prob = 0 * cs$s0$init), error = nonfinite0),
    list(label = "subclonal block unreachable", call = function() cs$run(blockProb = c(1, 0, 0, 1)),
         error = "Non-finite log-likelihood"),
    list(label = "subclonal weights all zero", call = function() cs$run(sub_weight = 0 * cs$s0$w, maxiter = 3L),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "nsub = 0 with an iteration",
         call = function() do.call(cs$run, c(rel_clonal_only(cs), maxiter = 1L)),
         error = "INTERNAL CODING ERROR in sum_pzks1Vec"),
    list(label = "nsub = 0 without iterations",
         call = function() do.call(cs$run, c(rel_clonal_only(cs), maxiter = 0L)),
         check = function(r, printed) expect_true(all_finite(r))),
    list(label = "maxiter negative runs no iteration",
         call = function() list(cs$run(maxiter = -3L), cs$run(maxiter = 0L)),
         check = function(r, printed) expect_identical(r[[1]], r[[2]])),
    list(label = "gamma warning under warn = 2",
         call = function() {
           op <- options(warn = 2); on.exit(options(op))
           cs$run(dparm = replace(dp, c(10, 12), 2e-310))
         },
         error = "(converted from warning) value out of range in 'gammafn'"),
    list(label = "wrapper: nclonal 0", call = function() cs$run(nclonal = 0), error = "'nclonal' must be a single whole number >= 1"),
    list(label = "wrapper: nsub negative", call = function() cs$run(nsub = -1), error = "'nsub' must be a single whole number >= 0"),
    list(label = "wrapper: maxiter NA", call = function() cs$run(maxiter = NA), error = "'maxiter' must be a single whole number"),
    list(label = "wrapper: no loci", call = function() cs$run(logR = numeric(0), logOR = numeric(0)),
         error = "'logR' must have at least 1 element"),
    list(label = "wrapper: 14 settings", call = function() cs$run(dparm = dp[-15]), error = "'dparm' must have length 15, not 14"),
    list(label = "wrapper: character logR", call = function() cs$run(logR = as.character(lr)), error = "'logR' must be numeric")
  )
  run_cases(cases)
})

test_that("raw fit calls with impossible sizes are refused", {
  cs <- rel_fit_case(n = 20)
  N <- 20L
  cases <- list(
    list(ip = c(0L, 1L, 0L, N, 0L, 0L, 0L), msg = "C_EM_alg: nclonal (iparm[0]) must be at least 1"),
    list(ip = c(-3L, 1L, -6L, N, 0L, 0L, 0L), msg = "C_EM_alg: nclonal (iparm[0]) must be at least 1"),
    list(ip = c(5L, -1L, 0L, N, 0L, 0L, 0L), msg = "C_EM_alg: nsub (iparm[1]) must not be negative"),
    list(ip = c(5L, 1L, 9L, N, 0L, 0L, 0L), msg = "C_EM_alg: nstates (iparm[2]) must equal nclonal*(1+nsub)"),
    # nclonal*(1+nsub) passes the int range: no wrapped product slips through.
    list(ip = c(2L, .Machine$integer.max, 0L, N, 0L, 0L, 0L),
         msg = "C_EM_alg: nstates (iparm[2]) must equal nclonal*(1+nsub)"),
    list(ip = c(5L, 1L, 10L, 0L, 0L, 0L, 0L), msg = "C_EM_alg: nloci (iparm[3]) must be at least 1"),
    list(ip = c(5L, 1L, 10L, -7L, 0L, 0L, 0L), msg = "C_EM_alg: nloci (iparm[3]) must be at least 1"),
    list(ip = c(5L, 1L, 10L, 1L, 1L, 0L, 0L),
         msg = "C_EM_alg: nloci (iparm[3]) must be at least 2 when maxiter >= 1"))
  for (cc in cases)
    expect_identical(rel_error_message(cs$raw(iparm = cc$ip)), cc$msg,
                     label = paste(cc$ip, collapse = " "))
})

test_that("a fit too large to allocate fails with Memory before reading the data", {
  # nstates * nloci doubles (170 GB) cannot be had; the request fails before
  # any locus is read, so the 20-locus arrays are safe.  Under an
  # always-overcommit kernel the request could succeed, so the case is
  # skipped there.
  oc <- "/proc/sys/vm/overcommit_memory"
  skip_if(!file.exists(oc) || identical(readLines(oc, warn = FALSE), "1"),
          "allocations never fail under this kernel's overcommit setting")
  cs <- rel_fit_case(n = 20)
  ip <- c(5L, 1L, 10L, .Machine$integer.max, 0L, 0L, 0L)
  expect_identical(rel_error_message(cs$raw(iparm = ip)), "Memory")
  expect_identical(rel_error_message(cs$raw(iparm = replace(ip, 5, 3L))), "Memory")
})

test_that("hostile inputs to the log-likelihood give NaN with status 0 or an error", {
  m <- rec_model(6, 3, 41)
  ll <- function(...) do.call(hes_logL1, modifyList(
    list(logR = m$logR, logOR = m$logOR, flag = m$flag, logR_mean = m$logR_mean,
         logOR_mean = m$logOR_mean, init_prob = m$init, trans = m$trans, p = m$p),
    list(...)))
  nan0 <- function(r, printed) {
    expect_true(is.nan(r$loglike))
    expect_identical(r$status, 0L)
  }
  nonfinite0 <- function(r, printed) {
    expect_false(is.finite(r$loglike))
    expect_identical(r$status, 0L)
  }
  finite0 <- function(r, printed) {
    expect_true(is.finite(r$loglike))
    expect_identical(r$status, 0L)
  }
  raw <- function(N, S) call_export("C_hes_logL1", args_hes_logL1(
    N = N, S = S, p = m$p, logR_mean = m$logR_mean, logOR_mean = m$logOR_mean,
    pi = pi, logOR = m$logOR, logR = m$logR, flag = m$flag, init_prob = m$init,
    trans = m$trans))
  cases <- list(
    list(label = "logR NaN", call = function() ll(logR = put(m$logR, 2, NaN)), check = nan0),
    list(label = "logR Inf", call = function() ll(logR = put(m$logR, 2, Inf)), check = nonfinite0),
    list(label = "logR 1e308", call = function() ll(logR = put(m$logR, 1, 1e308)), check = nonfinite0),
    list(label = "logOR NaN where present", call = function() ll(logOR = put(m$logOR, 1, NaN)), check = nan0),
    list(label = "logOR Inf where present", call = function() ll(logOR = put(m$logOR, 1, Inf)), check = nonfinite0),
    list(label = "logOR NaN where missing", call = function() list(ll(logOR = put(m$logOR, 3, NaN)), ll()),
         check = function(r, printed) expect_identical(r[[1]], r[[2]])),
    list(label = "every logOR missing", call = function() ll(flag = 0 * m$flag), check = finite0),
    list(label = "one state's level infinite", call = function() ll(logR_mean = put(m$logR_mean, 1, Inf)), check = finite0),
    list(label = "every level infinite", call = function() ll(logR_mean = m$logR_mean * Inf), check = nonfinite0),
    list(label = "zero transition matrix", call = function() ll(trans = 0 * m$trans), check = nonfinite0),
    list(label = "zero initial distribution", call = function() ll(init_prob = 0 * m$init), check = nonfinite0),
    list(label = "df NaN", call = function() ll(p = put(m$p, 5, NaN)), check = nan0),
    list(label = "logR variance 0", call = function() ll(p = put(m$p, 3, -Inf)), check = nonfinite0),
    list(label = "gamma warning under warn = 2",
         call = function() { op <- options(warn = 2); on.exit(options(op)); ll(p = put(m$p, 5, 2e-310)) },
         error = "(converted from warning) value out of range in 'gammafn'"),
    list(label = "raw N = 0", call = function() raw(0, 3), error = "C_hes_logL1: N must be at least 1"),
    list(label = "raw N negative", call = function() raw(-1, 3), error = "C_hes_logL1: N must be at least 1"),
    list(label = "raw S = 0", call = function() raw(6, 0), error = "C_hes_logL1: S must be at least 1"),
    list(label = "raw S negative", call = function() raw(6, -2), error = "C_hes_logL1: S must be at least 1"),
    list(label = "wrapper: short p", call = function() ll(p = m$p[1:4]), error = "'p' must have at least 5 elements"),
    list(label = "wrapper: NA flag", call = function() ll(flag = put(m$flag, 1, NA)), error = "'flag' must not contain NA"))
  run_cases(cases)
})

test_that("hostile inputs to the recursions give non-finite rows with status 0 or an error", {
  m <- rec_model(5, 3, 42)
  k <- rec_consts(m$p)
  ncp <- rec_ncp(m, k)
  fwd <- function(...) {
    a <- modifyList(c(m, k, list(ncp = ncp, first_row = m$init, ca0 = 1)), list(...))
    akh_ca(a$logR, a$logOR, a$flag, a$logR_mean, a$ncp, a$first_row, a$trans,
           a$ca0, a$df_half, a$df1_half, a$gamma_df_half, a$t_const,
           a$logR_div, a$inv_logOR_var)
  }
  bwd <- function(...) {
    a <- modifyList(c(m, k, list(ncp = ncp)), list(...))
    bkh_cb(a$logR, a$logOR, a$flag, a$logR_mean, a$ncp, a$trans, a$df_half,
           a$df1_half, a$gamma_df_half, a$t_const, a$logR_div, a$inv_logOR_var)
  }
  # The locus where every weight vanishes and every locus after it (forward)
  # or before it (backward) are NaN; the others are untouched numbers.
  nan_from <- function(rows, from, to) function(r, printed) {
    M <- if (is.null(r$akh)) r$bkh else r$akh
    expect_true(all(is.nan(M[, from:to])))
    expect_true(all(is.finite(M[, -(from:to)])))
    expect_identical(r$status, 0L)
  }
  status0 <- function(r, printed) expect_identical(r$status, 0L)
  # The output buffers stay those of 5 loci and 3 states whatever the sizes.
  raw_f <- function(N, S) call_export("akh_ca", args_akh_ca(
    N = N, S = S, df_half = k$df_half, df1_half = k$df1_half,
    gamma_df_half = k$gamma_df_half, t_const = k$t_const, logR_div = k$logR_div,
    inv_logOR_var = k$inv_logOR_var, ncp = ncp, logOR = m$logOR, logR = m$logR,
    flag = m$flag, logR_mean = m$logR_mean, first_row = m$init, trans = m$trans,
    ca0 = 1, akh = double(15), ca = double(5)))
  raw_b <- function(N, S) call_export("bkh_cb", args_bkh_cb(
    N = N, S = S, df_half = k$df_half, t_const = k$t_const,
    gamma_df_half = k$gamma_df_half, logR_div = k$logR_div, df1_half = k$df1_half,
    inv_logOR_var = k$inv_logOR_var, ncp = ncp, logOR = m$logOR, logR = m$logR,
    flag = m$flag, logR_mean = m$logR_mean, trans = m$trans,
    bkh = double(15), cb = double(5)))
  cases <- list(
    list(label = "forward: logR 1e300 at locus 3", call = function() fwd(logR = put(m$logR, 3, 1e300)),
         check = nan_from("akh", 3, 5)),
    list(label = "forward: logR NaN at locus 4", call = function() fwd(logR = put(m$logR, 4, NaN)),
         check = nan_from("akh", 4, 5)),
    list(label = "forward: zero transitions", call = function() fwd(trans = 0 * m$trans),
         check = nan_from("akh", 2, 5)),
    list(label = "forward: NaN constants", call = function() fwd(t_const = NaN, inv_logOR_var = NaN),
         check = nan_from("akh", 2, 5)),
    list(label = "forward: infinite ncp", call = function() fwd(ncp = ncp * Inf), check = status0),
    list(label = "backward: logR 1e300 at locus 3", call = function() bwd(logR = put(m$logR, 3, 1e300)),
         check = nan_from("bkh", 1, 2)),
    list(label = "backward: zero transitions", call = function() bwd(trans = 0 * m$trans),
         check = nan_from("bkh", 1, 4)),
    list(label = "backward: NaN logOR where present", call = function() bwd(logOR = put(m$logOR, 5, NaN), flag = put(m$flag, 5, 1L)),
         check = nan_from("bkh", 1, 4)),
    list(label = "raw forward N = 0", call = function() raw_f(0, 3), error = "akh_ca: N must be at least 1"),
    list(label = "raw forward S negative", call = function() raw_f(5, -1), error = "akh_ca: S must be at least 1"),
    list(label = "raw backward N negative", call = function() raw_b(-4, 3), error = "bkh_cb: N must be at least 1"),
    list(label = "raw backward S = 0", call = function() raw_b(5, 0), error = "bkh_cb: S must be at least 1"),
    list(label = "raw forward in range", call = function() raw_f(5, 3), check = function(r, printed) expect_identical(r$status, 0L)),
    list(label = "wrapper: no states", call = function() fwd(logR_mean = numeric(0)), error = "'logR_mean' must have at least 1 element"))
  run_cases(cases)
})

# A small transition re-estimation problem: N loci, nclonal clonal states,
# nsub subclonal states each.
locfunc_problem <- function(N = 6, nclonal = 2, nsub = 1, seed = 43) {
  set.seed(seed)
  ns <- nclonal * (1 + nsub)
  Tm <- matrix(runif(ns * ns, 0.05, 1), ns); Tm <- Tm / rowSums(Tm)
  list(nclonal = nclonal, nsub = nsub, logR = runif(N, -1, 1),
       logOR = runif(N, 0, 3), flag = rep(1L, N),
       A = matrix(runif(N * ns), N, ns), B = matrix(runif(N * ns), N, ns),
       post = matrix(runif(N * ns), N, ns), f = runif(N - 2, 0.5, 2),
       v = runif(ns), trans = Tm, ncp = runif(ns, 0, 2),
       logR_mean = runif(ns, -1, 1), logR_div = 0.6, inv_logOR_var = 5,
       df_half = 2.5, t_const = 2.5^2.5 * gamma(3) / sqrt(6.283185307179586 * 0.3),
       gamma_df_half = gamma(2.5), df1_half = 3)
}

test_that("hostile inputs to the transition re-estimation", {
  pr <- locfunc_problem()
  lf <- function(...) do.call(locFunc_hatp0, modifyList(pr, list(...)))
  raw <- function(N, nstates, nclonal, nsub)
    call_export("locFunc_hatp0", args_locFunc_hatp0(
      N = N, nstates = nstates, nclonal = nclonal, nsub = nsub,
      logR_div = pr$logR_div, inv_logOR_var = pr$inv_logOR_var, f = pr$f,
      ncp = pr$ncp, df_half = pr$df_half, t_const = pr$t_const,
      gamma_df_half = pr$gamma_df_half, df1_half = pr$df1_half, logOR = pr$logOR,
      logR = pr$logR, flag = pr$flag, A = pr$A, B = pr$B, logR_mean = pr$logR_mean,
      v = pr$v, post = pr$post, trans = pr$trans,
      # the buffers of 2 clonal states with 1 subclone each, whatever the sizes
      init_prob = double(4), clonal_trans = double(4), sub_weight = double(2)))
  status0 <- function(r, printed) expect_identical(r$status, 0L)
  nan_trans <- function(r, printed) {
    expect_true(any(is.nan(r$trans)))
    expect_identical(r$status, 0L)
  }
  cases <- list(
    list(label = "NaN forward quantity", call = function() lf(A = put(pr$A, 1, NaN)), check = nan_trans),
    list(label = "infinite logR", call = function() lf(logR = put(pr$logR, 3, Inf)), check = status0),
    list(label = "zero transitions", call = function() lf(trans = 0 * pr$trans), check = nan_trans),
    list(label = "every logOR missing", call = function() lf(flag = 0L * pr$flag),
         check = function(r, printed) { expect_true(all_finite(r)); status0(r, printed) }),
    list(label = "nsub = 0", call = function() {
           p0 <- locfunc_problem(nclonal = 3, nsub = 0)
           do.call(locFunc_hatp0, p0)
         }, check = function(r, printed) {
           # No subclonal block: its two probabilities are 0/0.
           expect_identical(r$blockProb[1:2], c(1, 0))
           expect_true(all(is.nan(r$blockProb[3:4])))
           expect_true(all(is.finite(c(r$init_prob, r$clonal_trans))))
           status0(r, printed)
         }),
    list(label = "raw N = 1", call = function() raw(1, 4, 2, 1), error = "locFunc_hatp0: N must be at least 2"),
    list(label = "raw nsub negative", call = function() raw(6, 4, 2, -1),
         error = "locFunc_hatp0: nclonal and nsub must not be negative"),
    list(label = "raw nstates 0", call = function() raw(6, 0, 0, 1), error = "locFunc_hatp0: nstates must be at least 1"),
    list(label = "raw nstates inconsistent", call = function() raw(6, 5, 2, 1),
         error = "locFunc_hatp0: nstates must equal nclonal*(1+nsub)"),
    list(label = "raw product past the int range", call = function() raw(6, 4, 65536L, 65535L),
         error = "locFunc_hatp0: nstates must equal nclonal*(1+nsub)"),
    list(label = "wrapper: nclonal 0", call = function() lf(nclonal = 0),
         error = "'nclonal' must be a single whole number >= 1"))
  run_cases(cases)
})

test_that("hostile inputs to the minimiser", {
  oc <- rel_optim_case(n = 60)
  p0 <- oc$args$p
  # Sizes that describe no array: every array argument is one number.
  raw_sizes <- function(nloci, nstates, nclonal)
    call_export("C_myoptimC", args_myoptimC(
      p = p0, n = 6L, log_logOR_var_min = -10, df_min = 1, df_max = 50,
      nloci = nloci, nstates = nstates, nclonal = nclonal, logR = 0, logOR = 0,
      flag = 0L, weights = 0, tcn = 0, tcn_parent = 0, cnA = 0, cnB = 0,
      cnA_parent = 0, cnB_parent = 0, reltol = 1e-8))
  vmmin_msg <- "initial value in 'vmmin' is not finite"
  unchanged <- function(r, printed) {
    expect_identical(printed, vmmin_msg)
    expect_identical(r, list(p = p0, fail = 0L))
  }
  ended <- function(r, printed) {
    expect_true(all(is.finite(r$p)))
    expect_true(r$fail %in% c(0L, 1L))
  }
  cases <- list(
    list(label = "logR NaN", call = function() oc$run(logR = put(oc$args$logR, 1, NaN)), check = unchanged),
    list(label = "logR 1e308", call = function() oc$run(logR = put(oc$args$logR, 1, 1e308)), check = unchanged),
    list(label = "logOR Inf where present",
         call = function() oc$run(logOR = put(oc$args$logOR, 1, Inf), flag = put(oc$args$flag, 1, 1L)),
         check = unchanged),
    list(label = "tcn Inf", call = function() oc$run(tcn = put(oc$args$tcn, 2, Inf)), check = unchanged),
    list(label = "every logOR missing", call = function() oc$run(flag = 0L * oc$args$flag),
         check = function(r, printed) {
           ended(r, printed)
           expect_identical(r$p[5], p0[5])   # the logOR variance is not informed
         }),
    list(label = "df bounds equal", call = function() oc$run(df_min = 5, df_max = 5), check = ended),
    list(label = "df bounds reversed", call = function() oc$run(df_min = 50, df_max = 1), check = ended),
    list(label = "reltol negative", call = function() oc$run(reltol = -1), check = ended),
    list(label = "reltol NaN", call = function() { r <- oc$raw(reltol = NaN); list(p = r$p, fail = r$fail) },
         check = ended),
    list(label = "reltol 0", call = function() oc$run(reltol = 0), check = ended),
    list(label = "zero weights", call = function() oc$run(weights = 0 * oc$args$weights),
         check = function(r, printed) expect_identical(r, list(p = p0, fail = 0L))),
    list(label = "NaN start", call = function() oc$run(p = put(p0, 1, NaN)),
         check = function(r, printed) {
           expect_identical(printed, vmmin_msg)
           expect_identical(r$fail, 0L)
         }),
    list(label = "logOR variance bound below ln(1e-300)", call = function() oc$run(log_logOR_var_min = -700),
         error = "ERROR: set bounds on parm[5]"),
    list(label = "gamma warning under warn = 2",
         call = function() { op <- options(warn = 2); on.exit(options(op)); oc$run(df_min = 2e-310, p = put(p0, 6, 0)) },
         error = "(converted from warning) value out of range in 'gammafn'"),
    list(label = "raw n = 7", call = function() oc$raw(n = 7L), error = "n must lie between 0 and 6"),
    list(label = "raw n = -1", call = function() oc$raw(n = -1L), error = "n must lie between 0 and 6"),
    list(label = "raw nclonal past nstates", call = function() oc$raw(nclonal = 11L),
         error = "nclonal must lie between 0 and nstates"),
    list(label = "raw no loci", call = function() raw_sizes(0L, 10L, 5L),
         error = "nloci must be at least 1"),
    list(label = "raw no states", call = function() raw_sizes(5L, 0L, 0L),
         error = "nstates must be at least 1"),
    list(label = "wrapper: n = 7", call = function() oc$run(n = 7),
         error = "'n' must be a single whole number between 0 and 6"),
    list(label = "wrapper: reltol NaN", call = function() oc$run(reltol = NaN), error = "'reltol' must be a single number"))
  run_cases(cases)
})

test_that("every error of the library, raised many times, leaves memory flat", {
  # 20000 loci: each failing call holds some MB of library buffers.
  cs <- rel_fit_case(n = 20000, seed = 5)
  lr <- cs$sim$logR
  dp <- cs$args$dparm
  oc <- rel_optim_case(n = 20000)
  m <- rec_model(6, 3, 44)
  errs <- list(
    list(msg = "Non-finite initial log-likelihood",
         call = function() cs$run(logR = put(lr, 20000, NaN))),
    # Without logOR values the NaN objective of this M-step is cheap.
    list(msg = "Non-finite log-likelihood",
         call = function() cs$run(dparm = replace(dp, 12, 0.5), maxiter = 1L,
                                  logOR = rep(-1e9, 20000))),
    list(msg = "INTERNAL CODING ERROR in sum_pzks1Vec",
         call = function() do.call(cs$run, c(rel_clonal_only(cs), maxiter = 1L))),
    list(msg = "ERROR: set bounds on parm[5]",
         call = function() oc$run(log_logOR_var_min = -700)),
    list(msg = "(converted from warning) value out of range in 'gammafn'",
         call = function() {
           op <- options(warn = 2); on.exit(options(op))
           cs$run(dparm = replace(dp, c(10, 12), 2e-310))
         }),
    list(msg = "(converted from warning) value out of range in 'gammafn'",
         call = function() {
           op <- options(warn = 2); on.exit(options(op))
           oc$run(df_min = 2e-310, p = put(oc$args$p, 6, 0))
         }),
    list(msg = "C_EM_alg: nstates (iparm[2]) must equal nclonal*(1+nsub)",
         call = function() cs$raw(iparm = c(5L, 1L, 9L, 20000L, 0L, 0L, 0L))),
    list(msg = "C_hes_logL1: S must be at least 1",
         call = function() call_export("C_hes_logL1", args_hes_logL1(
           N = 6L, S = 0L, p = m$p, logR_mean = 0, logOR_mean = 0, pi = pi,
           logOR = m$logOR, logR = m$logR, flag = m$flag, init_prob = 0, trans = 0))),
    list(msg = "n must lie between 0 and 6", call = function() oc$raw(n = 9L)))
  small <- rel_fit_case(n = 30)
  errs <- c(errs, list(
    list(msg = "optimizer did not converge",
         call = function() small$run(dparm = replace(dp, 15, 0), maxiter = 1L))))
  calls <- lapply(errs, function(e) function() {
    utils::capture.output(msg <- rel_error_message(e$call()))
    msg
  })
  rounds <- rel_memory_rounds(calls)
  for (i in seq_along(errs)) {
    expect_identical(rounds[[i]]$value, errs[[i]]$msg)
    # A leak of the smallest buffer of these calls (nloci doubles) would
    # add 1.6 MB over the ten calls; the fit's buffers are far larger.
    if (!is.na(rounds[[i]]$grew))
      expect_lt(rounds[[i]]$grew, 1, label = paste(errs[[i]]$msg, "- RSS growth in MB"))
  }
})
