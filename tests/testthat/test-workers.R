# Processes and library threads: every CPU in use, and each job given its
# own thread count.

test_that("processes and threads fill the CPUs", {
  cases <- list(
    # a job per process while there are CPUs, the rest as threads
    list(args = list(6, 3000, ncpu = 15), want = list(cores = 6L, threads = c(3L, 3L, 3L, 2L, 2L, 2L))),
    list(args = list(2, 12680, ncpu = 15), want = list(cores = 2L, threads = c(8L, 7L))),
    list(args = list(1, 12680, ncpu = 15), want = list(cores = 1L, threads = 15L)),
    list(args = list(1, 800, ncpu = 15), want = list(cores = 1L, threads = 15L)),
    list(args = list(15, 800, ncpu = 15), want = list(cores = 15L, threads = rep(1L, 15))),
    # more jobs than processes: every job the same share
    list(args = list(779, 1000, ncpu = 15), want = list(cores = 15L, threads = rep(1L, 779))),
    list(args = list(6, 3000, cores = 4, ncpu = 15), want = list(cores = 4L, threads = rep(3L, 6))),
    list(args = list(3, 3000, cores = 4, ncpu = 15), want = list(cores = 3L, threads = c(5L, 5L, 5L))),
    # the user's threads as given
    list(args = list(6, 300000, threads = 4, ncpu = 15), want = list(cores = 3L, threads = rep(4L, 6))),
    list(args = list(2, 300000, cores = 1, threads = 2, ncpu = 15), want = list(cores = 1L, threads = c(2L, 2L))),
    list(args = list(6, 3000, ncpu = 1), want = list(cores = 1L, threads = rep(1L, 6))),
    # EM fits: no more processes at once than the memory budget holds
    # (about 0.6 GB a fit at 300,000 x 44, 2 GB at 1,000,000 x 44)
    list(args = list(2, 300000, ncpu = 15, nstates = 44), want = list(cores = 2L, threads = c(8L, 7L))),
    list(args = list(6, 300000, ncpu = 15, nstates = 44), want = list(cores = 3L, threads = rep(5L, 6))),
    list(args = list(2, 1e6, ncpu = 15, nstates = 44), want = list(cores = 1L, threads = c(15L, 15L))),
    list(args = list(2, 1e6, cores = 4, ncpu = 15, nstates = 44), want = list(cores = 1L, threads = c(15L, 15L))),
    list(args = list(2, 1e6, threads = 3, ncpu = 15, nstates = 44), want = list(cores = 1L, threads = c(3L, 3L))))
  for (k in seq_along(cases))
    expect_identical(do.call(Tavrin:::plan_workers, cases[[k]]$args), cases[[k]]$want, info = k)
})

test_that("every job runs with its own thread count, in processes and in this one", {
  old <- Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TAVRIN_NUM_THREADS")
          else Sys.setenv(TAVRIN_NUM_THREADS = old))
  Sys.setenv(TAVRIN_NUM_THREADS = "9")
  seen <- function(j) c(j, as.integer(Sys.getenv("TAVRIN_NUM_THREADS")))
  jobs <- list(a = 1L, b = 2L, c = 3L)
  for (cores in c(1L, 3L)) {
    out <- Tavrin:::run_jobs(jobs, seen, cores, c(5L, 4L, 6L))
    expect_identical(names(out), names(jobs))
    expect_identical(unname(out), list(c(1L, 5L), c(2L, 4L), c(3L, 6L)), info = cores)
    out <- Tavrin:::run_jobs(jobs, seen, cores, 2L)
    expect_identical(unname(out), list(c(1L, 2L), c(2L, 2L), c(3L, 2L)), info = cores)
    # and the caller's own setting comes back
    expect_identical(Sys.getenv("TAVRIN_NUM_THREADS"), "9")
  }
  expect_error(Tavrin:::run_jobs(jobs, seen, 1L, c(1L, 2L)), "one per job")
})
