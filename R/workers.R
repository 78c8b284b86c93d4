# Workers: the CPUs this process may use, how many processes and library
# threads a set of jobs gets, and the jobs run in forked processes.

# CPUs this process may run on.
available_cpus <- function() {
  n <- length(parallel::mcaffinity())
  if (n == 0L) n <- parallel::detectCores()
  if (is.na(n) || n < 1L) n <- 1L
  as.integer(n)
}

# Processes and library threads for `njobs` independent jobs on `nloci`
# loci: list(cores, threads), with one thread count per job. `cores`
# (processes) and `threads` are the user's when given. Otherwise every job
# gets its own process while there are CPUs for it, and the CPUs left over
# become library threads of those processes, so that no CPU stays idle: 15
# CPUs give one job 15 threads and two jobs 8 and 7. The library itself
# keeps a thread off a pass too small to pay for it, so a small problem
# loses nothing by the threads it is given. Where the jobs outnumber the
# processes, a process takes the next job as it comes free, and every job
# gets the same share of the CPUs. With `nstates`, the jobs are EM fits on
# `nloci` loci, and no more of them run at once than em_budget holds
# (em_process_bytes each): on a large genome two fits side by side each
# take longer than the two one after another with every thread, besides
# holding twice the memory.
plan_workers <- function(njobs, nloci, cores = NULL, threads = NULL, ncpu = available_cpus(),
                         nstates = NULL) {
  njobs <- max(1L, as.integer(njobs))
  if (!is.null(nstates)) {
    room <- max(1L, floor(em_budget / em_process_bytes(nloci, nstates)))
    if (room < (if (is.null(cores)) njobs else cores)) cores <- as.integer(room)
  }
  if (.Platform$OS.type == "windows") cores <- 1L
  if (is.null(cores)) {
    cores <- if (is.null(threads)) min(njobs, ncpu) else min(njobs, max(1L, ncpu %/% threads))
  }
  cores <- max(1L, min(as.integer(cores), njobs))
  threads <- if (!is.null(threads)) rep(as.integer(threads), njobs)
             else if (njobs <= cores) spread_cpus(ncpu, cores)[seq_len(njobs)]
             else rep(max(1L, ncpu %/% cores), njobs)
  list(cores = as.integer(cores), threads = as.integer(threads))
}

# The peak memory of one EM call on nloci x nstates: about 5.6 tables of
# doubles that size (the posterior R passes and its duplicate, the
# library's forward values, emission table and M-step cache, and the rest).
em_process_bytes <- function(nloci, nstates) 5.6 * 8 * as.double(nloci) * nstates

# Bytes that the EM fits running at once may hold between them (and the
# calls' processes, R/refine.R).
em_budget <- 2e9

# ncpu CPUs over n processes as evenly as they go (at least one each).
spread_cpus <- function(ncpu, n) {
  each <- rep(max(1L, ncpu %/% n), n)
  extra <- max(0L, ncpu - sum(each))
  each[seq_len(min(n, extra))] <- each[seq_len(min(n, extra))] + 1L
  as.integer(each)
}

# Runs fun over jobs in `cores` forked processes (or in this one), with
# TAVRIN_NUM_THREADS = threads in each (left as it is when threads is
# NULL; one count for every job, or one per job). A job that failed for
# another reason than the library's fitting failures (which the job
# functions return as values) stops the call here with its message; so
# does a process that ended without a result (killed by the system, out of
# memory, or crashed), unless `lost` is given: then that job's value is
# lost(k), and the other jobs keep theirs.
run_jobs <- function(jobs, fun, cores, threads, lost = NULL) {
  if (!is.null(threads) && length(threads) != 1L && length(threads) != length(jobs))
    stop("INTERNAL: one thread count, or one per job", call. = FALSE)
  threads_of <- function(k) if (length(threads) > 1L) threads[[k]] else threads
  if (cores > 1L) {
    parent <- Sys.getpid()
    in_child <- function(k) {
      watch_parent(parent)
      if (!is.null(threads)) Sys.setenv(TAVRIN_NUM_THREADS = threads_of(k))
      fun(jobs[[k]])
    }
    # (mclapply warns of the failed jobs, which stop the call below; every
    # job is a process of its own, so each gets its own thread count)
    out <- suppressWarnings(parallel::mclapply(seq_along(jobs), in_child, mc.cores = cores,
                              mc.preschedule = FALSE, mc.set.seed = FALSE))
    names(out) <- names(jobs)
    for (k in seq_along(out)) {
      o <- out[[k]]
      if (inherits(o, "try-error")) {
        cond <- attr(o, "condition")
        stop(if (inherits(cond, "condition")) cond else
          simpleError(paste("a fitting process failed:", fit_error_text(o))))
      }
      if (is.null(o)) {
        if (is.null(lost))
          stop(lost_process_text, call. = FALSE)
        out[k] <- list(lost(k))
      }
    }
    out
  } else {
    out <- lapply(seq_along(jobs), function(k) {
      restore <- set_threads(threads_of(k))
      on.exit(restore())
      fun(jobs[[k]])
    })
    names(out) <- names(jobs)
    out
  }
}

lost_process_text <- "a fitting process ended without a result (killed, or out of memory)"

# A forked worker ends with its parent, however the parent ends: a SIGTERM
# from a scheduler or timeout, a SIGKILL or a crash, none of which lets the
# parent stop its children. The worker spends its time in the library,
# where no R code runs, so a small shell process watches it instead: once a
# second it looks whether the worker is still the child of `parent`, ends
# when the worker has ended, and kills the worker when the parent is gone
# (the worker has then been handed to another process). A worker that
# ended unreaped (a zombie) has ended too: the watcher holds the worker's
# copy of its result pipe, and the parent, waiting on that pipe for a
# worker killed before it sent its result, reaps it only once the watcher
# has let go. Called in the worker; does nothing in the parent itself.
watch_parent <- function(parent) {
  worker <- Sys.getpid()
  if (worker == parent || .Platform$OS.type != "unix") return(invisible(FALSE))
  # The parent's pid is the fourth field of /proc/PID/stat (the second after
  # the command name, which may hold spaces, in parentheses): where /proc is
  # mounted, a worker without that file has ended. ps only where there is no
  # /proc (minimal images may lack ps). The watcher runs without LD_PRELOAD:
  # under a sanitizer's preloaded runtime ps can hang, and the watcher with it.
  script <- paste(
    "while :; do",
    "  if [ -d /proc/self ]; then",
    "    s=$(cat \"/proc/$WORKER/stat\" 2>/dev/null) || exit 0",
    "    s=${s##*\") \"}; set -- $s; ppid=${2:-}",
    "    [ \"${1:-}\" != Z ] || exit 0",
    "  else",
    "    s=$(ps -o stat= -o ppid= -p \"$WORKER\" 2>/dev/null) || exit 0",
    "    set -- $s; case \"${1:-}\" in Z*) exit 0;; esac; ppid=${2:-}",
    "  fi",
    "  ppid=$(echo $ppid)",
    "  [ -n \"$ppid\" ] || exit 0",
    "  [ \"$ppid\" = \"$PARENT\" ] || { kill -KILL \"$WORKER\" 2>/dev/null; exit 0; }",
    "  sleep 1",
    "done", sep = "\n")
  cmd <- sprintf("env -u LD_PRELOAD PARENT=%d WORKER=%d sh -c %s tavrin-worker-watch %d </dev/null >/dev/null 2>&1",
                 parent, worker, shQuote(script), worker)
  system(cmd, wait = FALSE, ignore.stdout = TRUE, ignore.stderr = TRUE)
  invisible(TRUE)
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
