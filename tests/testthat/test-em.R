# The EM driver through its wrapper and through raw .C calls.

em_case <- function(n = 60, seed = 1, dparm = ref_dparm(), ...) {
  st <- ref_states()
  sim <- ref_simulate(st, n, ref_dparm(), seed)
  s0 <- ref_start(st)
  list(st = st, sim = sim, s0 = s0, dparm = dparm,
       run = function(maxiter, print_level = 0L, debug = 0L, dp = dparm,
                      logR = sim$logR, logOR = sim$logOR)
         EM_alg(logR, logOR, st$cn, st$nclonal, st$nsub, dp, s0$K, s0$b, s0$w,
                s0$init, maxiter = maxiter, print_level = print_level,
                debug = debug))
}

# Raw call with every argument laid out as the library takes it.
raw_em <- function(cs, maxiter, dp = cs$dparm, iparm = NULL) {
  st <- cs$st; s0 <- cs$s0
  S <- length(st$cn$tcn); N <- length(cs$sim$logR)
  if (is.null(iparm)) iparm <- c(st$nclonal, st$nsub, S, N, maxiter, 0L, 0L)
  call_export("C_EM_alg", args_EM_alg(
    iparm = iparm, dparm = dp, logR = cs$sim$logR, logOR = cs$sim$logOR,
    cnA = st$cn$cnA, cnA_parent = st$cn$cnA_parent, cnB = st$cn$cnB,
    cnB_parent = st$cn$cnB_parent, tcn = st$cn$tcn, tcn_parent = st$cn$tcn_parent,
    clonal_trans = t(s0$K), blockProb = s0$b, sub_weight = s0$w,
    init_prob = s0$init, value22 = 99))
}

test_that("with no iteration the outputs are the starting model", {
  cs <- em_case()
  out <- raw_em(cs, 0L)
  st <- cs$st; s0 <- cs$s0
  parm0 <- cs$dparm[c(5, 2, 8, 4, 7, 12)]
  lv <- ref_levels(st$cn, st$nclonal, parm0)
  expect_bitwise(out$parm, parm0)
  expect_bitwise(out$logR_mean, lv$logR_mean)
  expect_bitwise(out$logOR_mean, lv$logOR_mean)
  expect_identical(out$converged, 0L)
  expect_identical(out$conv_iter, 0L)
  expect_bitwise(out$value22, 0)
  expect_bitwise(out$post, double(length(out$post)))        # untouched
  expect_bitwise(out$blockProb, s0$b)
  expect_bitwise(out$sub_weight, s0$w)
  expect_bitwise(out$init_prob, s0$init)
  Tm <- ref_trans(s0$K, s0$b, s0$w, st$nclonal, st$nsub)
  expect_bitwise(out$trans, as.double(t(Tm)))                  # from h to s at s + h*S
  expect_bitwise(out$clonal_trans, as.double(s0$K))                  # column-major on return
})

test_that("natural parameters reach the library in its coordinates and come back", {
  st <- tavrin_states(2)
  sim <- tavrin_simulate(40, st, seed = 4)
  lo <- ifelse(is.na(sim$logOR), Tavrin:::missing_logOR, sim$logOR)
  tr <- sticky_transitions(attr(st, "nclonal"), attr(st, "nsub"))
  ctl <- list(logOR_var_min = exp(-10), df_min = 1, df_max = 50, tol_parm = 1e-6, reltol = 1e-8)
  set <- Tavrin:::library_settings(ctl, tol_loglike = 1e-4)
  cases <- list(c(purity = 0.7, ploidy = 2.2, subclonal_prop = 0.6, logR_var = 0.01,
                  logOR_var = 0.05, df = 5),
                c(purity = 0.3, ploidy = 3.9, subclonal_prop = 0.99, logR_var = 2,
                  logOR_var = 0.5, df = 49))
  for (par in cases) {
    p <- Tavrin:::working_parameters(par)
    dp <- Tavrin:::library_dparm(p, set)
    avg <- 2 * (1 - par[["purity"]]) + par[["purity"]] * par[["ploidy"]]
    # the layout the test helper writes by hand (slots 1, 3, 6 are not read)
    ref <- ref_dparm(purity = par[["purity"]], ploidy = avg, clonal = par[["subclonal_prop"]],
                     logR_var = par[["logR_var"]], logOR_var = par[["logOR_var"]],
                     df = par[["df"]], tol_loglike = 1e-4)
    expect_identical(dp[-c(1, 3, 6)], ref[-c(1, 3, 6)])
    r <- EM_alg(sim$logR, lo, Tavrin:::states_cn(st), attr(st, "nclonal"), attr(st, "nsub"),
                dp, tr$clonal_trans, tr$blockProb, tr$sub_weight, tr$init_prob, maxiter = 0L)
    expect_identical(r$parm, unname(p))
    expect_equal(r$parameters, c(par[1:2], avg_copy_number = avg, par[3:6])[names(r$parameters)],
                 tolerance = 1e-12)
    # the levels in R are the library's, up to the order of arithmetic
    lev <- Tavrin:::state_levels(st, par[["purity"]], avg, par[["subclonal_prop"]])
    expect_equal(r$logR_mean, lev$logR, tolerance = 1e-12)
    expect_equal(r$logOR_mean, lev$logOR, tolerance = 1e-12)
  }
})

test_that("argument 13 comes back as the in-place transpose", {
  K <- matrix(c(0.7, 0.2, 0.3, 0.8), 2, 2, byrow = TRUE)  # rows a b / c d
  cn <- list(cnA = c(1, 2, 1, 1), cnB = c(1, 0, 0, 1), tcn = c(2, 2, 1, 2),
             cnA_parent = c(1, 2), cnB_parent = c(1, 0), tcn_parent = c(2, 2))
  out <- call_export("C_EM_alg", args_EM_alg(
    iparm = c(2L, 1L, 4L, 3L, 0L, 0L, 0L), dparm = ref_dparm(),
    logR = c(0.1, -0.2, 0.05), logOR = c(0.3, -1e9, 0.1), cnA = cn$cnA,
    cnA_parent = cn$cnA_parent, cnB = cn$cnB, cnB_parent = cn$cnB_parent,
    tcn = cn$tcn, tcn_parent = cn$tcn_parent, clonal_trans = c(0.7, 0.3, 0.2, 0.8),
    blockProb = c(0.9, 0.1, 0.2, 0.8), sub_weight = c(1, 1), init_prob = rep(0.25, 4)))
  expect_bitwise(out$clonal_trans, c(0.7, 0.2, 0.3, 0.8))  # a, b, c, d -> a, c, b, d
})

test_that("the first iteration's posteriors belong to the starting model", {
  cs <- em_case(n = 40)
  res <- cs$run(1L, dp = replace(cs$dparm, 13:14, c(-1, -1)))
  st <- cs$st; s0 <- cs$s0
  parm0 <- cs$dparm[c(5, 2, 8, 4, 7, 12)]
  lv <- ref_levels(st$cn, st$nclonal, parm0)
  E <- em_emission(cs$sim$logR, cs$sim$logOR, cs$sim$logOR > -999999998, lv, parm0)
  ref <- ref_posterior(E, s0$init, ref_trans(s0$K, s0$b, s0$w, st$nclonal, st$nsub))
  expect_equal(res$post, ref$post, tolerance = 1e-10)
  expect_equal(colSums(res$post), rep(1, ncol(res$post)), tolerance = 1e-12)
  # The re-estimated transition quantities are proper distributions.
  expect_equal(sum(res$init_prob), 1, tolerance = 1e-12)
  expect_equal(rowSums(res$clonal_trans), rep(1, st$nclonal), tolerance = 1e-12)
  expect_equal(res$blockProb[1] + res$blockProb[2], 1)
  expect_equal(res$trans, ref_trans(res$clonal_trans, res$blockProb,
                                    res$sub_weight, st$nclonal, st$nsub))
})

test_that("the printed report and the trace follow the run", {
  cs <- em_case(n = 30)
  ll0 <- {
    parm0 <- cs$dparm[c(5, 2, 8, 4, 7, 12)]
    lv <- ref_levels(cs$st$cn, cs$st$nclonal, parm0)
    E <- em_emission(cs$sim$logR, cs$sim$logOR, cs$sim$logOR > -999999998, lv, parm0)
    ref_posterior(E, cs$s0$init, ref_trans(cs$s0$K, cs$s0$b, cs$s0$w,
                                           cs$st$nclonal, cs$st$nsub))$loglike
  }
  txt <- capture.output(r <- cs$run(0L, print_level = 1L))
  expect_identical(txt, sprintf("Initial loglikelihood = %g", ll0))
  txt2 <- capture.output(r <- cs$run(0L, print_level = 2L))
  expect_identical(txt2[1], txt[1])
  expect_identical(txt2[2], "ploidy  purity  clonal.prop  logR.var  logOR.var  df")
  expect_match(txt2[3], "^2.2 0.7 0.6 0.01 0.05 5$")

  never <- replace(cs$dparm, 13:14, c(0, 0))
  tr <- capture.output(r <- cs$run(2L, debug = 1L, dp = never))
  one_pass <- c("get_bkh_cb", "get_pzzks2", "get_pzks1", "get_hatp0", "call_optim",
                "get_a1d", "get_akh_ca")
  be <- function(x) c(rbind(paste("Begin:", x), paste("End:", x)))
  iter <- c(be(one_pass), "Begin: checkStop", "End: checkStop")
  expect_identical(tr, c(be("mystr_init"), "Begin: EM_alg", be(c("get_a1d", "get_akh_ca")),
                         "Begin: EM_alg_iter", iter, iter, "End: EM_alg_iter",
                         "End: EM_alg", be("mystr_free")))
  rep3 <- capture.output(r <- cs$run(3L, print_level = 1L, dp = never))
  expect_length(rep3, 4L)
  expect_match(rep3[2:4], "^Iter [123] loglike = \\S+ loglike diff = \\S+ max parm diff = \\S+$")
})

test_that("the convergence test counts iterations and criteria as stated", {
  cs <- em_case(n = 50)
  cases <- list(
    list(tol = c(1e300, -1), maxiter = 1L, conv = 1L, iter = 1L),  # loglike criterion
    list(tol = c(-1, 1e300), maxiter = 1L, conv = 1L, iter = 1L),  # parm criterion
    list(tol = c(0, 0), maxiter = 1L, conv = 0L, iter = 0L),
    list(tol = c(0, 0), maxiter = 3L, conv = 0L, iter = 0L),
    list(tol = c(-1, -1), maxiter = 2L, conv = 0L, iter = 0L))
  for (cc in cases) {
    res <- cs$run(cc$maxiter, dp = replace(cs$dparm, 13:14, cc$tol))
    expect_identical(c(res$converged, res$conv_iter), c(cc$conv, cc$iter))
  }
  # tolerances 0 run exactly maxiter iterations
  txt <- capture.output(r <- cs$run(3L, print_level = 1L, dp = replace(cs$dparm, 13:14, 0)))
  expect_identical(sum(grepl("^Iter ", txt)), 3L)
})

test_that("the log-likelihood does not fall along the iterations", {
  cs <- em_case(n = 400, seed = 3)
  txt <- capture.output(r <- cs$run(6L, print_level = 1L, dp = replace(cs$dparm, 13:14, 0)))
  ll <- as.numeric(sub(".*loglike = (\\S+) loglike diff.*", "\\1", txt[-1]))
  ll <- c(as.numeric(sub(".*= ", "", txt[1])), ll)
  expect_true(all(diff(ll) > -1e-6 * abs(ll[-1])))
})

test_that("errors carry their exact messages", {
  cs <- em_case(n = 20)
  bad <- cs$sim$logR; bad[5] <- NaN
  expect_error(cs$run(0L, logR = bad), "^Non-finite initial log-likelihood$")
  # nsub = 0 cannot re-estimate the subclonal weights.
  st <- cs$st
  cn0 <- list(cnA = st$cn$cnA[1:5], cnB = st$cn$cnB[1:5], tcn = st$cn$tcn[1:5],
              cnA_parent = numeric(0), cnB_parent = numeric(0), tcn_parent = numeric(0))
  K <- cs$s0$K
  expect_error(EM_alg(cs$sim$logR, cs$sim$logOR, cn0, 5L, 0L, cs$dparm, K,
                      c(1, 0, 0, 1), numeric(0), rep(0.2, 5), maxiter = 1L),
               "^INTERNAL CODING ERROR in sum_pzks1Vec$")
  # A logOR variance bound that lets rho pass 1e300.
  dp <- replace(cs$dparm, c(7, 9), c(-695, -700))
  expect_error(cs$run(1L, dp = dp, logOR = rep(-1e9, 20)),
               "^ERROR: set bounds on parm\\[5\\]$")
})

test_that("inconsistent sizes are refused before anything is written", {
  cs <- em_case(n = 20)
  S <- 10L; N <- 20L
  bad <- list(c(5L, 1L, 9L, N, 0L, 0L, 0L),    # nstates != nclonal*(1+nsub)
              c(0L, 1L, 0L, N, 0L, 0L, 0L),    # nclonal < 1
              c(5L, -1L, 0L, N, 0L, 0L, 0L),   # nsub < 0
              c(5L, 1L, S, 0L, 0L, 0L, 0L),    # nloci < 1
              c(5L, 1L, S, 1L, 1L, 0L, 0L))    # one locus cannot iterate
  for (ip in bad) expect_error(raw_em(cs, 0L, iparm = ip), "C_EM_alg: ")
  expect_error(cs$run(1L, logR = 1, logOR = 1), "at least 2 loci")
  expect_error(EM_alg(1:3, 1:2, cs$st$cn, 5, 1, cs$dparm, cs$s0$K, cs$s0$b,
                      cs$s0$w, cs$s0$init), "'logOR' must have length 3")
})

test_that("the EM's M-step is the stand-alone minimiser's run", {
  cs <- em_case(n = 80, seed = 7)
  dp <- replace(cs$dparm, 13:14, c(1e300, 1e300))
  res <- cs$run(1L, dp = dp)
  st <- cs$st
  parm0 <- dp[c(5, 2, 8, 4, 7, 12)]
  x <- parm0
  x[6] <- sqrt((parm0[6] - dp[10]) / (dp[11] - parm0[6]))
  x[5] <- sqrt(parm0[5] - dp[9])
  out <- call_export("C_myoptimC", args_myoptimC(
    p = x, n = 6L, log_logOR_var_min = dp[9], df_min = dp[10], df_max = dp[11],
    nloci = 80L, nstates = length(st$cn$tcn), nclonal = st$nclonal,
    logR = cs$sim$logR, logOR = cs$sim$logOR,
    flag = cs$sim$logOR >= -999999998, weights = t(res$post),
    tcn = st$cn$tcn, tcn_parent = st$cn$tcn_parent, cnA = st$cn$cnA,
    cnB = st$cn$cnB, cnA_parent = st$cn$cnA_parent, cnB_parent = st$cn$cnB_parent,
    reltol = dp[15], fail = 0L))
  p <- out$p
  p[6] <- p[6]^2 / (1 + p[6]^2) * (dp[11] - dp[10]) + dp[10]
  p[5] <- p[5]^2 + dp[9]
  expect_identical(out$fail, 0L)
  expect_bitwise(res$parm, p)
})

test_that("a fit recovers purity and ploidy of simulated data", {
  st <- ref_states()
  truth <- ref_dparm(purity = 0.65, ploidy = 2.6, logR_var = 0.02, logOR_var = 0.04)
  sim <- ref_simulate(st, 3000, truth, seed = 11)
  s0 <- ref_start(st)
  start <- ref_dparm(purity = 0.5, ploidy = 2.3, tol_loglike = 1e-7)
  res <- EM_alg(sim$logR, sim$logOR, st$cn, st$nclonal, st$nsub, start,
                s0$K, s0$b, s0$w, s0$init, maxiter = 60L)
  purity <- 1 / (exp(res$parm[2]) + 1)
  ploidy <- 2^res$parm[1]
  expect_equal(purity, 0.65, tolerance = 0.05)
  expect_equal(ploidy, 2.6, tolerance = 0.05)
})
