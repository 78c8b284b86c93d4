# Every export gives bit-identical results at every thread count.  With
# TAVRIN_MIN_SHARE = 1 even these small inputs are split over the threads,
# so every parallel phase really runs in pieces (and with 7 threads some
# inputs have fewer loci than threads).

with_threads <- function(n, expr) {
  old <- Sys.getenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE"), unset = NA)
  Sys.setenv(TAVRIN_NUM_THREADS = n, TAVRIN_MIN_SHARE = 1)
  on.exit(for (v in names(old))
    if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v])))
  expr
}

expect_same_at_all_counts <- function(f, label) {
  serial <- with_threads(1, f())
  for (n in c(2, 7)) expect_bitwise(with_threads(n, f()), serial, label = paste(label, n, "threads"))
}

# A model whose states share levels (equal total copy numbers share the
# expected logR; (1,2) and (2,1) share the non-centrality), data with
# missing logOR values, including the first and the last locus.
thread_fit_data <- function(n, seed) {
  st <- ref_states()
  dp <- ref_dparm()
  sim <- ref_simulate(st, n, dp, seed)
  sim$logOR[c(1, n)] <- -1e9
  list(st = st, dp = dp, sim = sim, s0 = ref_start(st))
}

# A fit that stops with an error must stop with the same one everywhere.
fit_at <- function(d, maxiter) {
  tryCatch(EM_alg(d$sim$logR, d$sim$logOR, d$st$cn, d$st$nclonal, d$st$nsub, d$dp,
                  d$s0$K, d$s0$b, d$s0$w, d$s0$init, maxiter = maxiter),
           error = conditionMessage)
}

test_that("the EM fit is identical at 1, 2 and 7 threads", {
  for (case in list(list(n = 150, seed = 3, maxiter = 2), list(n = 12, seed = 4, maxiter = 1),
                    list(n = 3, seed = 5, maxiter = 0))) {
    d <- thread_fit_data(case$n, case$seed)
    if (case$maxiter > 0) expect_type(fit_at(d, case$maxiter), "list")
    expect_same_at_all_counts(function() fit_at(d, case$maxiter), paste("EM, N =", case$n))
  }
})

# The stand-alone exports on a model with shared levels.
shared_model <- function(N, seed) {
  m <- rec_model(N, 6, seed)
  m$logR_mean <- c(-0.4, 0.1, 0.1, 0.5, -0.4, 0.5)
  m$logOR_mean <- c(0, 0.7, -0.7, 0.3, 0.3, 0)
  m
}

run_exports <- function(m) {
  k <- rec_consts(m$p)
  N <- length(m$logR); S <- length(m$logR_mean)
  ncp <- m$logOR_mean^2 * k$inv_logOR_var
  fw <- akh_ca(m$logR, m$logOR, m$flag, m$logR_mean, ncp, m$init, m$trans, 1,
               k$df_half, k$df1_half, k$gamma_df_half, k$t_const, k$logR_div, k$inv_logOR_var)
  bw <- bkh_cb(m$logR, m$logOR, m$flag, m$logR_mean, ncp, m$trans, k$df_half,
               k$df1_half, k$gamma_df_half, k$t_const, k$logR_div, k$inv_logOR_var)
  post <- t(fw$akh * bw$bkh); post <- post / rowSums(post)
  out <- list(
    loglike = hes_logL1(m$logR, m$logOR, m$flag, m$logR_mean, m$logOR_mean, m$init, m$trans, m$p),
    fw = fw, bw = bw)
  if (N >= 2) {
    out$loc <- locFunc_hatp0(nclonal = 3, nsub = 1, m$logR, m$logOR, m$flag,
                             t(fw$akh), t(bw$bkh), post, f = rep(0.9, max(N - 2, 1)),
                             v = rep(1 / S, S), m$trans, ncp, m$logR_mean, k$logR_div,
                             k$inv_logOR_var, k$df_half, k$t_const, k$gamma_df_half, k$df1_half)
  }
  cn <- list(tcn = c(2, 3, 3, 4, 2, 4), tcn_parent = c(2, 3, 3), cnA = c(1, 2, 1, 2, 2, 3),
             cnB = c(1, 1, 2, 2, 0, 1), cnA_parent = c(1, 2, 1), cnB_parent = c(1, 1, 2))
  # The minimiser's console warning is part of what must agree.
  for (n in c(6L, 3L))
    out[[paste0("text", n)]] <- capture.output(out[[paste0("opt", n)]] <- myoptimC(c(0.1, -0.5, 0.2, log(0.15), 1.2, 0.8), n,
                                        m$logR, m$logOR, m$flag, post, cn$tcn, cn$tcn_parent,
                                        cn$cnA, cn$cnB, cn$cnA_parent, cn$cnB_parent,
                                        log_logOR_var_min = -6, df_min = 1, df_max = 40,
                                        reltol = 1e-8, nclonal = 3))
  out
}

test_that("the stand-alone exports are identical at 1, 2 and 7 threads", {
  for (N in c(40, 3, 1)) {
    m <- shared_model(N, 20 + N)
    expect_same_at_all_counts(function() run_exports(m), paste("exports, N =", N))
  }
})

test_that("extreme observations reach the same values at every thread count", {
  m <- shared_model(12, 7)
  # Huge and tiny logOR, a zero one, huge logR deviations, and a level far
  # out that makes the non-centralities huge.
  m$logOR[1:6] <- c(1e300, 1e-300, 0, 5e4, 1e-12, 300)
  m$flag[1:6] <- 1L
  m$logR[7:8] <- c(1e150, -1e6)
  m$logOR_mean[4:5] <- 40
  expect_same_at_all_counts(function() run_exports(m), "extreme inputs")
})

test_that("an error raised during a parallel fit surfaces as its R error and the next call works", {
  m <- shared_model(40, 9)
  post <- matrix(1 / 6, 40, 6)
  cn <- list(tcn = c(2, 3, 3, 4, 2, 4), tcn_parent = c(2, 3, 3), cnA = c(1, 2, 1, 2, 2, 3),
             cnB = c(1, 1, 2, 2, 0, 1), cnA_parent = c(1, 2, 1), cnB_parent = c(1, 1, 2))
  opt <- function(var_min) myoptimC(c(0.1, -0.5, 0.2, log(0.15), 0, 0.8), 6L,
                                    m$logR, m$logOR, m$flag, post, cn$tcn, cn$tcn_parent,
                                    cn$cnA, cn$cnB, cn$cnA_parent, cn$cnB_parent,
                                    log_logOR_var_min = var_min, df_min = 1, df_max = 40,
                                    reltol = 1e-8, nclonal = 3)
  with_threads(7, {
    expect_error(opt(-700), "ERROR: set bounds on parm[5]", fixed = TRUE)
    expect_identical(opt(-6), with_threads(1, opt(-6)))
  })
})

test_that("TAVRIN_NUM_THREADS beyond the CPUs is capped and an unusable value warns once per session", {
  # A fresh R process: the warning is raised once per session.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf('library(Tavrin, lib.loc = "%s")', dirname(find.package("Tavrin"))),
    'm <- list(logR = c(0.1, -0.2, 0.4, 0.0), logOR = c(0.3, -1e9, 1.1, 0.05), flag = c(1L, 0L, 1L, 1L))',
    'run <- function() hes_logL1(m$logR, m$logOR, m$flag, c(-0.3, 0.2), c(0.1, 0.8), c(0.5, 0.5),',
    '                            matrix(c(0.9, 0.1, 0.2, 0.8), 2), c(0.3, -0.2, log(0.15), log(0.2), 4.5))',
    'Sys.setenv(TAVRIN_NUM_THREADS = "1"); ref <- run()',
    'Sys.setenv(TAVRIN_NUM_THREADS = "99999999999")',
    'w0 <- character(0); v0 <- withCallingHandlers(run(), warning = function(cond) { w0 <<- c(w0, conditionMessage(cond)); invokeRestart("muffleWarning") })',
    'Sys.setenv(TAVRIN_NUM_THREADS = "two")',
    'w <- character(0)',
    'v <- withCallingHandlers(list(run(), run()), warning = function(cond) { w <<- c(w, conditionMessage(cond)); invokeRestart("muffleWarning") })',
    'cat(length(w0), identical(v0, ref), length(w), identical(v[[1]], ref), identical(v[[2]], ref), "\\n")',
    'cat(w, sep = "\\n")'), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE, stderr = TRUE)
  expect_identical(out[1], "0 TRUE 1 TRUE TRUE ")
  expect_match(out[2], '^TAVRIN_NUM_THREADS = "two" is not a whole number >= 1 and is ignored; using [0-9]+ threads?$')
})
