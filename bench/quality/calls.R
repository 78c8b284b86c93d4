# The calls of the quality benchmark's samples, re-made from the EM's own
# fits without fitting again: for work on how a fit's calls are made from
# its posteriors (refine_fit and what follows the EM).
#
#   Rscript bench/quality/calls.R em             the EM's fit of every sample (refine = FALSE),
#                                                saved with its posteriors as em.rds
#   Rscript bench/quality/calls.R score [FILE]   the calls of the saved EM fits, made by the
#                                                installed package's post-EM steps (or by the
#                                                R files named in FILE, comma-separated,
#                                                sourced over the package's namespace), scored
#                                                into calls-scores.tsv, the table and summary
#                                                line printed
#
# The samples come from `run.R simulate`; BENCH_QUALITY_DIR,
# BENCH_QUALITY_SAMPLES, BENCH_QUALITY_PROCS and BENCH_QUALITY_THREADS as
# there. The fit time scored is the EM fit's plus the calls'.
# BENCH_QUALITY_RELTOL_START, if set, fits with that reltol_start (looser
# M-steps on all loci until the EM's test first passes).
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1] else "score"
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), "..", ".."))
source(file.path(here, "bench", "quality", "setup.R"))

if (mode == "em") {
  order_fit <- cases$sample[order(-cases$n)]
  loose <- Sys.getenv("BENCH_QUALITY_RELTOL_START")
  control <- tavrin_control(reltol_start = if (nzchar(loose)) as.numeric(loose))
  res <- parallel::mclapply(order_fit, function(s) tryCatch({
    dir <- sample_dir(s)
    loci <- suppressMessages(read_sample(dir, read_truth(dir)))
    # the search's progress lines (each candidate's log-likelihood after
    # each round, by stage) are kept with the fit: how the drops went
    log <- data.frame(secs = numeric(), text = character())
    t0 <- proc.time()[["elapsed"]]
    secs <- system.time(fit <- withCallingHandlers(
      tavrin_fit(loci, cores = 1, threads = threads, progress = TRUE, refine = FALSE,
                 control = control),
      message = function(m) {
        log[nrow(log) + 1L, ] <<- list(proc.time()[["elapsed"]] - t0, conditionMessage(m))
        invokeRestart("muffleMessage")
      }))[["elapsed"]]
    fit$em_secs <- secs
    fit$progress_log <- log
    saveRDS(fit, file.path(dir, "em.rds"), compress = FALSE)
    message(sprintf("%s: EM fit in %.0f s", s, secs))
    TRUE
  }, error = function(e) { message(s, ": ", conditionMessage(e)); FALSE }),
  mc.cores = procs, mc.preschedule = FALSE)
  # a process that died leaves NULL
  ok <- vapply(res, isTRUE, TRUE)
  if (!all(ok)) stop("EM fits failed or lost: ", paste(order_fit[!ok], collapse = ", "))
}

if (mode == "score") {
  ns <- asNamespace("Tavrin")
  post_em <- ns$refine_fit
  if (length(args) > 1L) {
    env <- new.env(parent = ns)
    for (f in strsplit(args[2], ",", fixed = TRUE)[[1]]) sys.source(f, envir = env)
    post_em <- get("refine_fit", envir = env)
  }
  have <- file.exists(file.path(vapply(cases$sample, sample_dir, ""), "em.rds"))
  if (!all(have)) message("no saved EM fit (left out): ", paste(cases$sample[!have], collapse = ", "))
  rows <- parallel::mclapply(cases$sample[have], function(s) {
    dir <- sample_dir(s)
    em <- readRDS(file.path(dir, "em.rds"))
    secs <- system.time(fit <- post_em(em))[["elapsed"]]
    score_sample(fit_calls(fit), read_truth(dir), em$em_secs + secs)
  }, mc.cores = procs * threads, mc.preschedule = FALSE)
  lost <- vapply(rows, is.null, TRUE)
  if (any(lost)) stop("the process of a sample died: ", paste(cases$sample[have][lost], collapse = ", "))
  bad <- vapply(rows, inherits, TRUE, "try-error")
  if (any(bad)) stop(paste(vapply(rows[bad], as.character, ""), collapse = "\n"))
  r <- do.call(rbind, rows)
  utils::write.table(r, file.path(out_dir, "calls-scores.tsv"), sep = "\t", quote = FALSE,
                     row.names = FALSE, na = "NA")
  f2 <- function(x) ifelse(is.na(x), "-", sprintf("%.2f", x))
  print(data.frame(sample = r$sample, pur = f2(r$purity_err), plo = f2(r$ploidy_err),
                   cn = sprintf("%.3f", r$cn_accuracy), sub = sprintf("%.3f", r$subclonal_share_called),
                   rec = f2(r$sub_recall), prec = f2(r$sub_precision), prev = f2(r$prevalence_err),
                   bp = paste(f2(r$bp_recall), f2(r$bp_precision)),
                   seg = paste(r$nseg_true, r$nseg_fit), amp = f2(r$amp_called_ge6),
                   zero = r$zero_calls_wrong))
  cat("\n", summary_line(r), "\n", sep = "")
}
