# Interrupts: a fit stopped from R (an elapsed time limit stands in for
# Ctrl-C, and a real SIGINT is sent to a forked fit) returns at once, leaves
# nothing allocated, and the next fit is the one an uninterrupted session
# would give.

slack_s <- function() if (rel_sanitized()) 5 else 1

test_that("a fit interrupted by a time limit returns within about a second", {
  lc <- long_case()
  small <- rel_fit_case(n = 300, seed = 4)
  before <- small$run(maxiter = 5L)
  old <- Sys.getenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE"), unset = NA)
  on.exit(for (nm in names(old))
    if (is.na(old[[nm]])) Sys.unsetenv(nm) else do.call(Sys.setenv, as.list(old[nm])),
    add = TRUE)
  # One thread, as each process of a many-sample run has.  The limit falls
  # in the set-up, the first forward pass, the E-step and the M-step of
  # later iterations.
  Sys.setenv(TAVRIN_NUM_THREADS = "1")
  for (limit in c(0.05, 0.3, 0.9, 1.7)) {
    r <- interrupted_after(lc$fit, limit)
    expect_match(r$msg, "reached elapsed time limit", fixed = TRUE)
    expect_lt(r$late, slack_s(), label = sprintf("overshoot of a %.2f s limit", limit))
  }
  # With threads the workers are joined before the call unwinds.
  Sys.setenv(TAVRIN_NUM_THREADS = "2", TAVRIN_MIN_SHARE = "1")
  r <- interrupted_after(lc$fit, 0.6)
  expect_match(r$msg, "reached elapsed time limit", fixed = TRUE)
  expect_lt(r$late, slack_s())
  # The minimiser export is interruptible too.
  Sys.setenv(TAVRIN_NUM_THREADS = "1")
  oc <- rel_optim_case(n = 100000)
  r <- interrupted_after(function() oc$run(reltol = 0), 0.4)
  expect_match(r$msg, "reached elapsed time limit", fixed = TRUE)
  expect_lt(r$late, slack_s())
  Sys.unsetenv(c("TAVRIN_NUM_THREADS", "TAVRIN_MIN_SHARE"))
  # Nothing of the interrupted calls lingers in the next fit.
  expect_identical(small$run(maxiter = 5L), before)
})

test_that("many interrupted fits in a row leave memory flat", {
  calls <- list(interrupted = function() {
    if (!exists("lc", envir = globalenv()))
      assign("lc", long_case(), envir = globalenv())
    lc <- get("lc", envir = globalenv())
    interrupted_after(lc$fit, 0.15)$msg
  })
  rounds <- rel_memory_rounds(calls, times = 8L)
  expect_match(rounds$interrupted$value, "reached elapsed time limit", fixed = TRUE)
  # Each interrupted call holds about 30 MB of library buffers.
  if (!is.na(rounds$interrupted$grew)) expect_lt(rounds$interrupted$grew, 1)
})

test_that("a SIGINT stops a forked fit at once and the fit can be caught", {
  skip_on_os("windows")
  lc <- long_case()
  job <- parallel::mcparallel({
    t0 <- proc.time()[["elapsed"]]
    out <- tryCatch({
      lc$fit()
      "finished"
    }, interrupt = function(e) "interrupted")
    list(out = out, elapsed = proc.time()[["elapsed"]] - t0)
  })
  Sys.sleep(1)
  sent <- proc.time()[["elapsed"]]
  tools::pskill(job$pid, tools::SIGINT)
  res <- parallel::mccollect(job, wait = TRUE)[[1]]
  expect_identical(res$out, "interrupted")
  expect_lt(proc.time()[["elapsed"]] - sent, slack_s())
})
