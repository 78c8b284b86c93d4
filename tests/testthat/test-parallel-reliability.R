# Threads and processes: the thread count changes nothing but the time,
# forked fits equal serial ones, and an error raised while workers run
# surfaces with its exact message.  TAVRIN_MIN_SHARE=1 lets these small
# inputs really run in parallel.

# Evaluates f() once per thread count and returns the results by count.
with_thread_counts <- function(f, counts = unique(c(1L, 2L, rel_cores()))) {
  old <- Sys.getenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE"), unset = NA)
  on.exit({
    for (nm in names(old))
      if (is.na(old[[nm]])) Sys.unsetenv(nm) else do.call(Sys.setenv, as.list(old[nm]))
  }, add = TRUE)
  Sys.setenv(TAVRIN_MIN_SHARE = "1")
  res <- list()
  for (n in counts) {
    Sys.setenv(TAVRIN_NUM_THREADS = as.character(n))
    out <- utils::capture.output(value <- f())
    res[[as.character(n)]] <- list(value = value, printed = out)
  }
  res
}

expect_all_identical <- function(res, label) {
  for (n in names(res)[-1])
    expect_identical(res[[n]], res[[1]],
                     label = sprintf("%s with %s threads", label, n))
}

test_that("every export gives identical results for 1, 2 and all threads", {
  cs <- rel_fit_case(n = 300, seed = 8)
  oc <- rel_optim_case(n = 120, seed = 9)
  m <- rec_model(40, 4, 45)
  k <- rec_consts(m$p)
  ncp <- rec_ncp(m, k)
  set.seed(46)
  S <- 4L; N <- 40L
  lf <- rel_locfunc_case(m, k, N, S, ncp = ncp)
  exports <- list(
    C_EM_alg = function() cs$run(maxiter = 4L, print_level = 1L),
    C_EM_alg_raw = function() cs$raw(maxiter = 2L),
    C_hes_logL1 = function() run_logL1(m),
    akh_ca = function() run_akh_ca(m, k, ncp, m$init, 1),
    bkh_cb = function() run_bkh_cb(m, k, ncp),
    locFunc_hatp0 = function() do.call(locFunc_hatp0, lf),
    C_myoptimC = function() oc$run(),
    C_myoptimC_raw = function() oc$raw(n = 4L))
  for (nm in names(exports))
    expect_all_identical(with_thread_counts(exports[[nm]]), nm)
})

test_that("fits in forked processes equal serial fits", {
  skip_on_os("windows")
  cases <- lapply(1:4, function(s) rel_fit_case(n = 150, seed = 20 + s))
  fit <- function(cs) cs$run(maxiter = 3L)
  serial <- lapply(cases, fit)
  cores <- min(2L, rel_cores())
  forked <- parallel::mclapply(cases, fit, mc.cores = cores)
  expect_identical(forked, serial)
  # Each child may itself run several threads.
  threaded <- with_thread_counts(function()
    parallel::mclapply(cases, fit, mc.cores = cores), counts = 2L)
  expect_identical(threaded[[1]]$value, serial)
})

test_that("an error raised while workers run keeps its message and leaks nothing", {
  cs <- rel_fit_case(n = 20000, seed = 5)
  oc <- rel_optim_case(n = 20000)
  dp <- cs$args$dparm
  errs <- list(
    list(msg = "ERROR: set bounds on parm[5]",
         call = function() oc$run(log_logOR_var_min = -700)),
    list(msg = "ERROR: set bounds on parm[5]",
         call = function() cs$run(dparm = replace(dp, c(7, 9), c(-695, -700)),
                                  logOR = rep(-1e9, 20000), maxiter = 1L)),
    list(msg = "(converted from warning) value out of range in 'gammafn'",
         call = function() {
           op <- options(warn = 2); on.exit(options(op))
           oc$run(df_min = 2e-310, p = replace(oc$args$p, 6, 0))
         }),
    list(msg = "Non-finite log-likelihood",
         call = function() cs$run(dparm = replace(dp, 12, 0.5), maxiter = 1L,
                                  logOR = rep(-1e9, 20000))))
  calls <- lapply(errs, function(e) function() {
    utils::capture.output(msg <- rel_error_message(e$call()))
    msg
  })
  for (n in unique(c(2L, rel_cores()))) {
    rounds <- with_thread_counts(function() rel_memory_rounds(calls), counts = n)[[1]]$value
    for (i in seq_along(errs)) {
      expect_identical(rounds[[i]]$value, errs[[i]]$msg)
      if (!is.na(rounds[[i]]$grew))
        expect_lt(rounds[[i]]$grew, 1,
                  label = sprintf("%s with %d threads - RSS growth in MB", errs[[i]]$msg, n))
    }
  }
})
