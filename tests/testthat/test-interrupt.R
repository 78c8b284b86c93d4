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

# Processes as ps lists them: pid, parent pid, state and command line. (ps
# runs without the sanitizer build's LD_PRELOAD, under which it hangs.)
ps_table <- function() {
  lines <- system2("env", c("-u", "LD_PRELOAD", "ps", "-eo", "pid=,ppid=,stat=,args="),
                   stdout = TRUE)
  f <- strsplit(trimws(lines), "[[:space:]]+")
  data.frame(pid = as.integer(vapply(f, `[`, "", 1L)), ppid = as.integer(vapply(f, `[`, "", 2L)),
             stat = vapply(f, `[`, "", 3L),
             args = vapply(f, function(x) paste(x[-(1:3)], collapse = " "), ""),
             stringsAsFactors = FALSE)
}

test_that("the command line's forked workers end with it, whether it is terminated or killed", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("ps")), "no ps")
  dir <- tempfile("signal-"); dir.create(dir)
  leftover <- integer()
  on.exit({
    for (p in leftover) tools::pskill(p, tools::SIGKILL)
    unlink(dir, recursive = TRUE)
  }, add = TRUE)
  sim <- tavrin_simulate(60000, tavrin_states(3), seed = 2, nchrom = 4)
  input <- file.path(dir, "big.tsv")
  utils::write.table(sim[c("chrom", "pos", "logR", "logOR")], input, sep = "\t", quote = FALSE,
                     row.names = FALSE, na = "NA")
  script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  for (signal in c(TERM = tools::SIGTERM, KILL = tools::SIGKILL)) {
    cmd <- sprintf("R_LIBS=%s %s >%s 2>&1 & echo $!", shQuote(libs),
                   paste(shQuote(c(rscript, script, input, "--cores", "2", "--threads", "1",
                                   "--out-dir", file.path(dir, "out"))), collapse = " "),
                   shQuote(file.path(dir, "log")))
    parent <- as.integer(system(cmd, intern = TRUE))
    # a worker that is still at its job a second later
    workers <- integer()
    for (i in 1:120) {
      before <- workers
      ps <- ps_table()
      if (!parent %in% ps$pid) break
      workers <- ps$pid[ps$ppid == parent]
      if (length(intersect(before, workers))) break
      Sys.sleep(1)
    }
    expect_true(length(workers) > 0, label = "the fit started forked workers")
    leftover <- c(leftover, parent, workers)
    tools::pskill(parent, signal)
    alive <- function() {
      ps <- ps_table()
      ps <- ps[!startsWith(ps$stat, "Z"), ]
      c(intersect(workers, ps$pid),
        ps$pid[grepl(paste0("tavrin-worker-watch (", paste(workers, collapse = "|"), ")$"),
                     ps$args)])
    }
    t0 <- proc.time()[["elapsed"]]
    while (length(alive()) && proc.time()[["elapsed"]] - t0 < 5) Sys.sleep(0.2)
    expect_identical(alive(), integer(),
                     label = sprintf("workers and their watchers 5 s after SIG%s", names(signal)))
  }
})

test_that("a forked worker's watcher ends soon after its worker has ended", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("ps")), "no ps")
  pids <- unlist(Tavrin:::run_jobs(list(1, 2), function(j) Sys.getpid(), cores = 2L,
                                   threads = 1L))
  watching <- function() {
    ps <- ps_table()
    ps$pid[grepl(paste0("tavrin-worker-watch (", paste(pids, collapse = "|"), ")$"), ps$args)]
  }
  t0 <- proc.time()[["elapsed"]]
  while (length(watching()) && proc.time()[["elapsed"]] - t0 < 5) Sys.sleep(0.2)
  expect_identical(watching(), integer())
})
