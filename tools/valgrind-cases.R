# The calls that tools/valgrind.sh runs under valgrind's memcheck: a small
# full fit, a normal call of every .C export, and every error the library
# raises, each many times in a loop (the leak summary then shows whether an
# error path loses memory).  Sizes are small: valgrind runs R about 30
# times slower.
suppressPackageStartupMessages(library(Tavrin))
for (f in list.files("tests/testthat", "^helper.*[.]R$", full.names = TRUE))
  sys.source(f, envir = globalenv())
times <- as.integer(Sys.getenv("TAVRIN_VALGRIND_TIMES", "10"))
put <- function(x, i, v) { x[i] <- v; x }
quiet <- function(expr) invisible(utils::capture.output(expr))

cs <- rel_fit_case(n = 80, seed = 1)
dp <- cs$args$dparm
oc <- rel_optim_case(n = 40)
m <- rec_model(12, 3, 7)
k <- rec_consts(m$p)
ncp <- rec_ncp(m, k)
set.seed(8)
N <- 12L; S <- 4L
# (the transitions and non-centralities drawn after the weights)
lf <- rel_locfunc_case(m, k, N, S, trans = { T4 <- matrix(runif(16), 4); T4 / rowSums(T4) },
                       ncp = runif(S), logR_mean = m$logR_mean[c(1:3, 1)])

# Raw calls with sizes that describe no array: every array is one number.
raw_logL1 <- function(N, S)
  call_export("C_hes_logL1", args_hes_logL1(N = N, S = S, p = m$p, logR_mean = 0,
    logOR_mean = 0, pi = pi, logOR = 0, logR = 0, flag = 0L, init_prob = 0, trans = 0))
raw_akh <- function(N, S)
  call_export("akh_ca", args_akh_ca(N = N, S = S, df_half = 1, df1_half = 1,
    gamma_df_half = 1, t_const = 1, logR_div = 1, inv_logOR_var = 1, ncp = 0,
    logOR = 0, logR = 0, flag = 0L, logR_mean = 0, first_row = 0, trans = 0,
    ca0 = 1, akh = 0, ca = 0))
raw_bkh <- function(N, S)
  call_export("bkh_cb", args_bkh_cb(N = N, S = S, df_half = 1, t_const = 1,
    gamma_df_half = 1, logR_div = 1, df1_half = 1, inv_logOR_var = 1, ncp = 0,
    logOR = 0, logR = 0, flag = 0L, logR_mean = 0, trans = 0, bkh = 0, cb = 0))
raw_locfunc <- function(N, nstates, nclonal, nsub)
  call_export("locFunc_hatp0", args_locFunc_hatp0(N = N, nstates = nstates,
    nclonal = nclonal, nsub = nsub, logR_div = 1, inv_logOR_var = 1, f = 0,
    ncp = 0, df_half = 1, t_const = 1, gamma_df_half = 1, df1_half = 1,
    logOR = 0, logR = 0, flag = 0L, A = 0, B = 0, logR_mean = 0, v = 0, post = 0,
    trans = 0, init_prob = 0, clonal_trans = 0, blockProb = 0, sub_weight = 0))
raw_optim <- function(nloci, nstates, nclonal)
  call_export("C_myoptimC", args_myoptimC(p = oc$args$p, n = 6L,
    log_logOR_var_min = -10, df_min = 1, df_max = 50, nloci = nloci,
    nstates = nstates, nclonal = nclonal, logR = 0, logOR = 0, flag = 0L,
    weights = 0, tcn = 0, tcn_parent = 0, cnA = 0, cnB = 0, cnA_parent = 0,
    cnB_parent = 0, reltol = 1e-8))

normal <- list(
  fit = function() cs$run(maxiter = 3L),
  fit_raw = function() cs$raw(maxiter = 2L),
  hes_logL1 = function() run_logL1(m),
  akh_ca = function() run_akh_ca(m, k, ncp, m$init, 1),
  bkh_cb = function() run_bkh_cb(m, k, ncp),
  locFunc_hatp0 = function() do.call(locFunc_hatp0, lf),
  myoptimC = function() oc$run(),
  myoptimC_raw = function() oc$raw(n = 3L),
  threads = function() {
    Sys.setenv(TAVRIN_NUM_THREADS = "2", TAVRIN_MIN_SHARE = "1")
    on.exit(Sys.unsetenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE")))
    cs$run(maxiter = 2L)
  })

warn2 <- function(expr) { op <- options(warn = 2); on.exit(options(op)); expr }
limit <- function(expr, s) {
  setTimeLimit(elapsed = s, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  expr
}
big <- rel_fit_case(n = 3000, seed = 3)
big_oc <- rel_optim_case(n = 3000)
errors <- list(
  list("Non-finite initial log-likelihood", function() cs$run(logR = put(cs$sim$logR, 80, NaN))),
  list("Non-finite log-likelihood", function() cs$run(dparm = replace(dp, 12, 0.5), maxiter = 1L)),
  list("INTERNAL CODING ERROR in sum_pzks1Vec", function() do.call(cs$run, c(rel_clonal_only(cs), maxiter = 1L))),
  list("ERROR: set bounds on parm[5]", function() cs$run(dparm = replace(dp, c(7, 9), c(-695, -700)), logOR = rep(-1e9, 80), maxiter = 1L)),
  list("ERROR: set bounds on parm[5]", function() oc$run(log_logOR_var_min = -700)),
  list("optimizer did not converge", function() rel_fit_case(n = 30)$run(dparm = replace(dp, 15, 0), maxiter = 1L)),
  list("Memory", function() cs$raw(iparm = c(5L, 1L, 10L, .Machine$integer.max, 0L, 0L, 0L))),
  list("(converted from warning) value out of range in 'gammafn'", function() warn2(cs$run(dparm = replace(dp, c(10, 12), 2e-310)))),
  list("(converted from warning) value out of range in 'gammafn'", function() warn2(oc$run(df_min = 2e-310, p = put(oc$args$p, 6, 0)))),
  list("(converted from warning) value out of range in 'gammafn'", function() warn2(run_logL1(modifyList(m, list(p = put(m$p, 5, 2e-310)))))),
  list("reached elapsed time limit", function() limit(big$run(maxiter = 50L, dparm = replace(dp, 13:14, 0)), 1)),
  list("reached elapsed time limit", function() limit(big_oc$run(reltol = 0), 0.3)),
  list("C_EM_alg: nclonal (iparm[0]) must be at least 1", function() cs$raw(iparm = c(0L, 1L, 0L, 80L, 0L, 0L, 0L))),
  list("C_EM_alg: nsub (iparm[1]) must not be negative", function() cs$raw(iparm = c(5L, -1L, 0L, 80L, 0L, 0L, 0L))),
  list("C_EM_alg: nstates (iparm[2]) must equal nclonal*(1+nsub)", function() cs$raw(iparm = c(5L, 1L, 9L, 80L, 0L, 0L, 0L))),
  list("C_EM_alg: nloci (iparm[3]) must be at least 1", function() cs$raw(iparm = c(5L, 1L, 10L, 0L, 0L, 0L, 0L))),
  list("C_EM_alg: nloci (iparm[3]) must be at least 2 when maxiter >= 1", function() cs$raw(iparm = c(5L, 1L, 10L, 1L, 1L, 0L, 0L))),
  list("C_hes_logL1: N must be at least 1", function() raw_logL1(0L, 3L)),
  list("C_hes_logL1: S must be at least 1", function() raw_logL1(3L, 0L)),
  list("akh_ca: N must be at least 1", function() raw_akh(0L, 3L)),
  list("akh_ca: S must be at least 1", function() raw_akh(3L, 0L)),
  list("bkh_cb: N must be at least 1", function() raw_bkh(0L, 3L)),
  list("bkh_cb: S must be at least 1", function() raw_bkh(3L, 0L)),
  list("locFunc_hatp0: N must be at least 2", function() raw_locfunc(1L, 4L, 2L, 1L)),
  list("locFunc_hatp0: nclonal and nsub must not be negative", function() raw_locfunc(3L, 4L, -2L, 1L)),
  list("locFunc_hatp0: nstates must be at least 1", function() raw_locfunc(3L, 0L, 0L, 1L)),
  list("locFunc_hatp0: nstates must equal nclonal*(1+nsub)", function() raw_locfunc(3L, 5L, 2L, 1L)),
  list("n must lie between 0 and 6", function() oc$raw(n = 7L)),
  list("nloci must be at least 1", function() raw_optim(0L, 10L, 5L)),
  list("nstates must be at least 1", function() raw_optim(5L, 0L, 0L)),
  list("nclonal must lie between 0 and nstates", function() oc$raw(nclonal = 11L)))

t0 <- proc.time()[["elapsed"]]
for (nm in names(normal)) quiet(normal[[nm]]())
bad <- 0L
for (e in errors) {
  for (i in seq_len(times)) {
    quiet(msg <- rel_error_message(e[[2]]()))
    if (!identical(msg, e[[1]]) && !(e[[1]] == "reached elapsed time limit" &&
                                      grepl(e[[1]], msg, fixed = TRUE))) {
      cat("unexpected outcome for", e[[1]], ":", msg, "\n")
      bad <- bad + 1L
      break
    }
  }
}
cat(sprintf("valgrind cases: %d normal calls, %d error messages x %d, %d wrong; %.0f s\n",
            length(normal), length(errors), times, bad,
            proc.time()[["elapsed"]] - t0))
if (bad > 0L) quit(status = 1)
