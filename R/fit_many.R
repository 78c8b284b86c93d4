#' Fit many samples in parallel processes
#'
#' Fits every sample with \code{\link{tavrin_fit}} in its own process: with
#' \code{parallel::mclapply} (forked processes), or on the future plan the
#' user has set when the \pkg{future.apply} package is installed. Each
#' process runs the library on \code{threads} threads (one by default), so
#' that processes times threads stays within the cores. The fit of a sample
#' is the same as \code{tavrin_fit} gives for it alone, whatever the number
#' of processes and threads. A forked process does not outlive the R
#' process that started it: when that ends, also by a signal such as the
#' SIGTERM of a scheduler or \code{timeout}, its workers are killed within
#' about a second.
#'
#' @param samples a list of samples, each a data frame or list with
#'   \code{logR} and \code{logOR} and optionally \code{chrom} and \code{pos}.
#'   A data frame with \code{chrom} and \code{pos} (a reader's table of loci)
#'   is given to \code{tavrin_fit} whole, with its attributes (the sample's
#'   name and sex) and its allele counts.
#' @param ... further arguments of \code{\link{tavrin_fit}} (\code{states},
#'   \code{starts}, \code{control}, ...), the same for every sample.
#' @param cores number of processes for \code{mclapply}; by default the CPUs
#'   this process may run on divided by \code{threads}, and never more than
#'   the number of samples. Forked processes are not available on Windows,
#'   where one process fits the samples in turn.
#' @param threads library threads per process.
#' @param backend \code{"auto"} uses the future plan when \pkg{future.apply}
#'   is installed and a plan other than sequential is set, and
#'   \code{mclapply} otherwise; \code{"future"} and \code{"mclapply"} choose
#'   one.
#' @return A list with one \code{tavrin_fit} per sample, named as
#'   \code{samples}. A sample whose fit failed holds the error condition
#'   instead (its field \code{sample} the sample's name), and a warning
#'   names those samples; so does a sample whose forked process ended
#'   without a result (killed by the system, for example out of memory),
#'   while the other samples keep their fits. Every message and warning of
#'   a sample's fit is prefixed with the sample's name (its number in \code{samples} when
#'   unnamed): messages as they come, warnings after all fits, whichever
#'   process ran them. The list can be written with
#'   \code{\link{tavrin_write_all}}.
#' @section On a cluster:
#' With \pkg{future.apply} installed, \code{tavrin_fit_many} runs on
#' whatever \pkg{future} plan is set, so a cluster's scheduler (Slurm, SGE,
#' LSF, PBS, ...) is reached through \pkg{future.batchtools}: each chunk of
#' samples becomes a job of the scheduler, its results come back to the R
#' session that called \code{tavrin_fit_many}, and the fits are the same as
#' on one machine. The job script is a \pkg{batchtools} template (examples
#' for each scheduler in \code{system.file("templates", package =
#' "batchtools")}) whose resources the plan fills in:
#' \preformatted{
#' library(future.batchtools)
#' plan(batchtools_slurm, template = "slurm.tmpl",
#'      resources = list(ncpus = 2, memory = "4G", walltime = 3600))
#' fits <- tavrin_fit_many(samples, threads = 2, states = tavrin_states(4))
#' tavrin_write_all(fits, "results")     # results/<sample>/, results/cohort.tsv
#' }
#' Ask the scheduler for as many CPUs per job as \code{threads}. The jobs
#' read their samples from, and write their results to, \pkg{batchtools}'
#' registry under the working directory (\code{.future/}), which must be on
#' a file system that the nodes share. \pkg{future.apply} makes as many
#' chunks as the plan has workers (\code{plan(batchtools_slurm, workers =
#' 50)} sets that). The calling session waits until every job has ended:
#' run it where it may run that long (a job of its own, or a terminal
#' multiplexer on the login node). The same code runs on the machine at hand
#' with \code{plan(multisession, workers = 4)} or, to try a template's
#' route without a scheduler, \code{plan(batchtools_local)}.
#'
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' samples <- lapply(1:2, function(i) tavrin_simulate(300, states, seed = i))
#' fits <- tavrin_fit_many(samples, states = states, cores = 1,
#'                         starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                         control = tavrin_control(maxiter = 10))
#' sapply(fits, function(f) f$parameters[["purity"]])
#' @export
tavrin_fit_many <- function(samples, ..., cores = NULL, threads = 1,
                            backend = c("auto", "mclapply", "future")) {
  backend <- match.arg(backend)
  if (!is.list(samples) || is.data.frame(samples) || length(samples) == 0L)
    stop("'samples' must be a non-empty list of samples", call. = FALSE)
  for (i in seq_along(samples)) {
    s <- samples[[i]]
    if (!is.list(s) || is.null(s$logR))
      stop(sprintf("'samples[[%d]]' must be a data frame or list with logR and logOR", i),
           call. = FALSE)
  }
  threads <- min(check_whole(threads, "threads", 1), available_cpus())
  if (backend == "future" && !requireNamespace("future.apply", quietly = TRUE))
    stop("backend \"future\" needs the future.apply package", call. = FALSE)
  if (backend == "auto")
    backend <- if (requireNamespace("future.apply", quietly = TRUE) &&
                   !inherits(future::plan(), "sequential")) "future" else "mclapply"

  labels <- sample_labels(samples)
  jobs <- Map(function(s, label) list(sample = s, label = label), samples, labels)
  if (backend == "future") {
    out <- future.apply::future_lapply(jobs, fit_job, threads = threads, ...,
                                       future.seed = NULL)
  } else {
    if (is.null(cores)) cores <- max(1L, available_cpus() %/% threads)
    cores <- min(check_whole(cores, "cores", 1), length(samples), available_cpus())
    if (.Platform$OS.type == "windows") cores <- 1L
    # a sample whose process was killed (out of memory, say) fails alone
    out <- run_jobs(jobs, function(job) fit_job(job, threads, ...), cores, NULL,
                    lost = function(k) list(fit = structure(class = c("simpleError", "error",
                                                                      "condition"),
                      list(message = lost_process_text, call = NULL, sample = labels[[k]])),
                      warnings = character()))
  }
  # The warnings of each fit, raised here with the sample's name: a worker
  # process would not pass them on.
  for (o in out) for (w in o$warnings) warning(w, call. = FALSE)
  fits <- lapply(out, `[[`, "fit")
  names(fits) <- names(samples)
  failed <- which(vapply(fits, function(f) !inherits(f, "tavrin_fit"), TRUE))
  if (length(failed))
    warning(sprintf("the fit failed for %d of %d samples: %s", length(failed),
                    length(fits),
                    paste(sprintf("%s (%s)", if (is.null(names(fits))) failed else names(fits)[failed],
                                  vapply(fits[failed], fit_error_text, "")),
                          collapse = "; ")),
            call. = FALSE)
  fits
}

# The name a sample's messages carry: its name in the list, else its number.
sample_labels <- function(samples) {
  nm <- names(samples)
  if (is.null(nm)) nm <- rep("", length(samples))
  ifelse(is.na(nm) | !nzchar(nm), sprintf("sample %d", seq_along(samples)), nm)
}

# Fits one sample of tavrin_fit_many (in a worker process or in this one):
# its messages go out prefixed with its name, its warnings are collected
# with that prefix and returned with the fit.
#
# A sample whose data or fit the front end refuses (its own errors, raised
# without a call: bad input, every start failed) is recorded, the error
# naming the sample in its field `sample`, and the others go on; anything
# else (a time limit, an interrupt, an error of R or of the front end
# itself) stops the whole call, in the worker processes too.
fit_job <- function(job, threads, ...) {
  s <- job$sample
  prefix <- paste0(job$label, ": ")
  warnings <- character()
  # A table of loci goes in whole, as tavrin_fit takes it alone: with what
  # its reader attached (the sample's sex and name) and the allele counts
  # (the counts' check).
  whole <- is.data.frame(s) && all(c("chrom", "pos") %in% names(s))
  fit <- tryCatch(
    withCallingHandlers(
      if (whole) tavrin_fit(s, threads = threads, cores = 1, ...)
      else tavrin_fit(s$logR, s$logOR, chrom = s$chrom, pos = s$pos, threads = threads,
                      cores = 1, ...),
      message = function(m) {
        message(prefix, sub("\n$", "", conditionMessage(m)))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        warnings <<- c(warnings, paste0(prefix, conditionMessage(w)))
        invokeRestart("muffleWarning")
      }),
    error = function(e) {
      if (!is.null(conditionCall(e)) || is_time_limit(e)) stop(e)
      e$sample <- job$label
      e
    })
  list(fit = fit, warnings = warnings)
}
