# The quality benchmark: simulated samples through the analyst's path
# (files written by the package's writers, read by its readers, fitted by
# the default tavrin_fit()), scored against their truth.
#
#   Rscript bench/quality/run.R simulate   input files and truth of every sample
#   Rscript bench/quality/run.R fit        the default fit of every sample, saved
#   Rscript bench/quality/run.R score      scores of the saved fits (scores.tsv)
#   Rscript bench/quality/run.R table      the table (markdown) and the summary line
#   Rscript bench/quality/run.R all        all four
#
# Everything goes to build/bench-quality/<sample>/ (BENCH_QUALITY_DIR to
# change it): the input files, truth-loci.tsv.gz (per locus: chrom, pos,
# the clone's or parent's cnA and cnB, the subclone's sub_cnA and sub_cnB),
# truth-sample.tsv (purity, tumour ploidy, prevalence, ...), fit.rds (the
# fit without its posteriors), fit.log and fit-time.tsv. The fits run in
# BENCH_QUALITY_PROCS processes (default 5) of BENCH_QUALITY_THREADS
# library threads (default 3); BENCH_QUALITY_SAMPLES (comma-separated
# names) limits the samples.
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1] else "all"
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), "..", ".."))
source(file.path(here, "bench", "quality", "setup.R"))

# Runs f on every sample in parallel processes; an error in one is
# reported with its sample and stops the step after all have run.
each_sample <- function(names, f, procs) {
  res <- parallel::mclapply(names, function(s) tryCatch(f(s), error = function(e) e),
                            mc.cores = procs, mc.preschedule = FALSE)
  bad <- vapply(res, inherits, TRUE, "error") | vapply(res, is.null, TRUE)
  for (i in which(bad))
    message(sprintf("%s: %s", names[i],
                    if (is.null(res[[i]])) "the process died" else conditionMessage(res[[i]])))
  if (any(bad)) stop(sprintf("%d of %d samples failed", sum(bad), length(names)), call. = FALSE)
  res
}

if (mode %in% c("simulate", "all")) {
  t0 <- proc.time()[["elapsed"]]
  each_sample(cases$sample, function(s) {
    # a fit of an earlier simulation is not this sample's
    unlink(file.path(sample_dir(s), c("fit.rds", "fit.log", "fit-time.tsv")))
    simulate_sample(cases[cases$sample == s, ], sample_dir(s))
    TRUE
  }, min(procs * threads, 8L))
  cat(sprintf("simulated %d samples in %s (%.0f s)\n", nrow(cases), out_dir,
              proc.time()[["elapsed"]] - t0))
}

if (mode %in% c("fit", "all")) {
  t0 <- proc.time()[["elapsed"]]
  # the largest first, so that the last process to finish is not a large one
  order_fit <- cases$sample[order(-cases$n)]
  each_sample(order_fit, function(s) {
    dir <- sample_dir(s)
    unlink(file.path(dir, c("fit.rds", "fit-time.tsv")))
    truth <- read_truth(dir)
    msgs <- character()
    # the messages are kept in fit.log, also when the fit fails
    on.exit(writeLines(sub("\n$", "", msgs), file.path(dir, "fit.log")))
    keep <- function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") }
    read_secs <- system.time(loci <- withCallingHandlers(read_sample(dir, truth),
                                                          message = keep))[["elapsed"]]
    fit_secs <- system.time(fit <- withCallingHandlers(
      tavrin_fit(loci, cores = 1, threads = threads, progress = FALSE),
      message = keep))[["elapsed"]]
    # the posteriors are large and not scored
    fit$posterior <- NULL
    fit$refine$posterior <- NULL
    saveRDS(fit, file.path(dir, "fit.rds"))
    utils::write.table(data.frame(read_secs = read_secs, fit_secs = fit_secs,
                                  threads = threads, procs = procs),
                       file.path(dir, "fit-time.tsv"), sep = "\t", quote = FALSE,
                       row.names = FALSE)
    message(sprintf("%s: %d loci fitted in %.0f s (purity %.3f, ploidy %.2f)", s,
                    nrow(fit$data), fit_secs, fit$parameters[["purity"]],
                    fit$parameters[["ploidy"]]))
    TRUE
  }, procs)
  cat(sprintf("fitted %d samples in %.0f s (%d processes x %d threads)\n", nrow(cases),
              proc.time()[["elapsed"]] - t0, procs, threads))
}

if (mode %in% c("score", "all")) {
  rows <- lapply(cases$sample, function(s) {
    dir <- sample_dir(s)
    if (!file.exists(file.path(dir, "fit.rds"))) {
      message(s, ": no saved fit")
      return(NULL)
    }
    secs <- utils::read.delim(file.path(dir, "fit-time.tsv"))$fit_secs
    score_sample(fit_calls(readRDS(file.path(dir, "fit.rds"))), read_truth(dir), secs)
  })
  scores <- do.call(rbind, rows)
  utils::write.table(scores, file.path(out_dir, "scores.tsv"), sep = "\t", quote = FALSE,
                     row.names = FALSE, na = "NA")
  cat(sprintf("scored %d samples: %s\n", nrow(scores), file.path(out_dir, "scores.tsv")))
}

if (mode %in% c("table", "all")) {
  r <- utils::read.delim(file.path(out_dir, "scores.tsv"), stringsAsFactors = FALSE)
  r <- r[r$sample %in% cases$sample, , drop = FALSE]
  f2 <- function(x) ifelse(is.na(x), "-", sprintf("%.2f", x))
  f3 <- function(x) ifelse(is.na(x), "-", sprintf("%.3f", x))
  ok <- targets_met(r)
  missed <- apply(ok, 1, function(v) {
    m <- names(ok)[!is.na(v) & !v]
    if (length(m)) paste(m, collapse = ", ") else "-"
  })
  tab <- data.frame(
    sample = r$sample, kind = r$kind,
    loci = ifelse(r$nloci == r$nloci_truth, format(r$nloci),
                  sprintf("%d of %d", r$nloci, r$nloci_truth)),
    `purity true / fit` = paste(f2(r$true_purity), "/", f3(r$purity)),
    `ploidy true / fit` = paste(f2(r$true_ploidy), "/", f2(r$ploidy)),
    `copy number right` = f3(r$cn_accuracy),
    `called subclonal` = f3(r$subclonal_share_called),
    `subclonal recall / precision` = ifelse(r$true_prevalence > 0,
                                            paste(f2(r$sub_recall), "/", f2(r$sub_precision)), "-"),
    `prevalence true / fit (orientation)` = ifelse(r$true_prevalence > 0,
      sprintf("%s / %s (%s)", f2(r$true_prevalence), f2(r$prevalence), r$orientation), "-"),
    `breakpoints recall / precision` = paste(f2(r$bp_recall), "/", f2(r$bp_precision)),
    `segments true / fit` = paste(r$nseg_true, "/", r$nseg_fit),
    `amplified called >= 6` = ifelse(r$amp_loci > 0,
                                     sprintf("%s of %d", f2(r$amp_called_ge6), r$amp_loci), "-"),
    `0 called, truth >= 1 (in the clone)` = sprintf("%d (%d)", r$zero_calls_wrong,
                                                    r$zero_calls_wrong_clonal),
    `time (s)` = paste0(sprintf("%.0f", r$secs),
                        ifelse(r$converged, "", sprintf(" (stopped at %d iterations)", r$iterations))),
    `targets missed` = missed, check.names = FALSE, stringsAsFactors = FALSE)
  cat("|", paste(names(tab), collapse = " | "), "|\n")
  cat("|", paste(rep("---", ncol(tab)), collapse = " | "), "|\n")
  for (i in seq_len(nrow(tab))) cat("|", paste(unlist(tab[i, ]), collapse = " | "), "|\n")
  cat("\n", summary_line(r), "\n", sep = "")
}
