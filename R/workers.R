# Workers: the CPUs this process may use, how many processes and library
# threads a set of jobs gets, and the jobs run in forked processes.

# CPUs this process may run on.
available_cpus <- function() {
  n <- length(parallel::mcaffinity())
  if (n == 0L) n <- parallel::detectCores()
  if (is.na(n) || n < 1L) n <- 1L
  as.integer(n)
}

# Processes and library threads per process for `njobs` independent jobs
# on `nloci` loci. `cores` (processes) and `threads` are the user's when
# given. Otherwise every job gets its own process while there are CPUs for
# it, and the CPUs left over become library threads, one per 2,000 loci at
# most (a library thread needs a few thousand loci to pay for itself).
plan_workers <- function(njobs, nloci, cores = NULL, threads = NULL, ncpu = available_cpus()) {
  if (.Platform$OS.type == "windows") cores <- 1L
  if (is.null(cores)) {
    cores <- if (is.null(threads)) min(njobs, ncpu) else min(njobs, max(1L, ncpu %/% threads))
  }
  cores <- max(1L, min(as.integer(cores), njobs))
  if (is.null(threads))
    threads <- max(1L, min(ncpu %/% cores, ceiling(nloci / 2000)))
  list(cores = as.integer(cores), threads = as.integer(threads))
}

# Runs fun over jobs in `cores` forked processes (or in this one), with
# TAVRIN_NUM_THREADS = threads in each. A job that failed for another reason
# than the library's fitting failures (which the job functions return as
# values) stops the call here with its message.
run_jobs <- function(jobs, fun, cores, threads) {
  with_threads <- function(job) {
    Sys.setenv(TAVRIN_NUM_THREADS = threads)
    fun(job)
  }
  if (cores > 1L) {
    # (mclapply warns of the failed jobs, which stop the call below)
    out <- suppressWarnings(parallel::mclapply(jobs, with_threads, mc.cores = cores,
                              mc.preschedule = FALSE, mc.set.seed = FALSE))
    for (k in seq_along(out)) {
      o <- out[[k]]
      if (inherits(o, "try-error")) {
        cond <- attr(o, "condition")
        stop(if (inherits(cond, "condition")) cond else
          simpleError(paste("a fitting process failed:", fit_error_text(o))))
      }
      if (is.null(o))
        stop("a fitting process ended without a result (killed, or out of memory)",
             call. = FALSE)
    }
    out
  } else {
    restore <- set_threads(threads)
    on.exit(restore(), add = TRUE)
    lapply(jobs, fun)
  }
}

# The library's own fitting failures: a property of one start, recorded
# per candidate. Anything else (a time limit, an interrupt, memory, an
# error of the front end) ends the call.
library_failures <- c("Non-finite initial log-likelihood", "Non-finite log-likelihood",
                      "optimizer did not converge")
is_fit_failure <- function(e) conditionMessage(e) %in% library_failures

# Sets TAVRIN_NUM_THREADS for the duration of a call; returns the function
# that puts the previous value back.
set_threads <- function(threads) {
  if (is.null(threads)) return(function() invisible())
  threads <- check_whole(threads, "threads", 1)
  old <- Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)
  Sys.setenv(TAVRIN_NUM_THREADS = threads)
  function() {
    if (is.na(old)) Sys.unsetenv("TAVRIN_NUM_THREADS")
    else Sys.setenv(TAVRIN_NUM_THREADS = old)
  }
}

fit_error_text <- function(f) {
  if (inherits(f, "condition")) conditionMessage(f) else paste(format(f), collapse = " ")
}

# R's time-limit errors (setTimeLimit), also when the library raises them
# from native code, where they carry no call.
is_time_limit <- function(e) {
  conditionMessage(e) %in% c(gettext("reached elapsed time limit", domain = "R"),
                             gettext("reached CPU time limit", domain = "R"),
                             "reached elapsed time limit", "reached CPU time limit")
}
