# Benchmark of the default fit (the search) against the old default (the
# 9-start grid of purity 0.3, 0.6, 0.9 by average copy number 2, 3, 4, each
# run to convergence with the old tolerances), on read-level simulated data
# (bench/sim-reads.R: depth NB median about 20, logOR from binomial counts,
# equal counts present).
#
#   Rscript bench/bench-fit.R time [cores]    12,680 x 44: new default
#   Rscript bench/bench-fit.R old  [threads]  12,680 x 44: old default (1 process, all
#                                             cores as threads unless given)
#   Rscript bench/bench-fit.R genome [cores]  300,000 x 44
#   Rscript bench/bench-fit.R slow [n] [cores] [accelerate] [normal]
#          the default fit on a sample that converges slowly, like real data
#          (bench/sim-reads.R, sim_depths: depths of a tumour and a normal,
#          coverage waves, logOR at SNPs of tumour depth >= 15), n loci
#          (12680, the default; 300000; 1000000): time and EM iterations of
#          every stage; cores "all" (the default) or 1 (one process, one
#          thread); "plain" (the default), "accel" (accelerate = TRUE) or
#          "loose" (reltol_start = 1e-5: looser M-steps on all loci until
#          the EM's test first passes);
#          "normal": the same sample with the normal's allele counts (the
#          heterozygous SNPs called by the normal)
#   Rscript bench/bench-fit.R quality [n] [first] [last] [which] [seg_len] [min_depth]
#          new and/or old default ("both", "new", "old"; "truth": the EM
#          started at the truth; "all") on simulated samples of n loci
#          (default 4,000) in segments of mean length seg_len (default 100),
#          logOR at SNPs of tumour depth >= min_depth (default 15, the depth
#          of tavrin_observations() without a normal; 0 for all)
#   Rscript bench/bench-fit.R noise [depths]
#          where the likelihood's best answer lies as the allele counts'
#          noise grows: the slow 12,680-locus sample with the normal's allele
#          counts at each tumour depth (default 30 without the capture
#          spread, Poisson; 30 as the slow sample; 300), the EM on all loci
#          from the truth and from two answers of high purity, and the
#          default fit: log-likelihood, purity, ploidy and the share of loci
#          that the EM puts in subclonal states
#   Rscript bench/bench-fit.R loh [first] [last]
#          how often that costs the default fit its answer: samples like the
#          slow one (12,680 loci, purity 0.7, the normal's allele counts,
#          depth 30) with seeds first to last (default 1 to 8), each with the
#          share of its loci in loss of heterozygosity, the default fit and
#          the EM started at the truth
#   Rscript bench/bench-fit.R table           the tables of saved results
#
# Results go to build/bench-fit/*.rds (the slow mode's stages and progress lines
# to build/bench-fit/stages).
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1] else "table"
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), ".."))
source(file.path(here, "bench", "sim-reads.R"))
suppressPackageStartupMessages(library(Tavrin))
out_dir <- file.path(here, "build", "bench-fit")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
states <- tavrin_states(max_tcn = 5)

old_default <- function(sim, threads = NULL, cores = 1) {
  grid <- expand.grid(purity = c(0.3, 0.6, 0.9), avg = c(2, 3, 4))
  starts <- data.frame(purity = grid$purity,
                       ploidy = (grid$avg - 2 * (1 - grid$purity)) / grid$purity)
  tavrin_fit(sim, states = states, starts = starts, threads = threads, cores = cores,
             progress = FALSE,
             control = list(maxiter = 100, tol_loglike = 1e-4, tol_parm = 1e-5,
                            round_iter = 100))
}

timed <- function(expr) {
  t <- system.time(v <- expr)[["elapsed"]]
  list(value = v, secs = t)
}

summary_row <- function(fit, truth, secs, what) {
  data.frame(what = what, secs = secs, loglike = fit$loglike,
             purity = fit$parameters[["purity"]], ploidy = fit$parameters[["ploidy"]],
             true_purity = truth$purity, true_ploidy = truth$ploidy,
             converged = fit$converged, iterations = fit$iterations)
}

if (mode == "time" || mode == "old") {
  sim <- sim_reads(12680, states, purity = 0.7, ploidy = 2.6, seed = 42)
  n <- if (length(args) > 1) as.integer(args[2]) else NA
  if (mode == "time") {
    r <- timed(suppressMessages(tavrin_fit(sim, states = states, progress = FALSE,
                                           cores = if (identical(n, 1L)) 1 else NULL,
                                           threads = if (identical(n, 1L)) 1 else NULL)))
    tag <- sprintf("time-%s", if (is.na(n)) "all" else n)
  } else {
    r <- timed(suppressMessages(old_default(sim, threads = if (is.na(n)) Tavrin:::available_cpus() else n)))
    tag <- sprintf("old-%s", if (is.na(n)) "all" else n)
  }
  row <- summary_row(r$value, attr(sim, "truth"), r$secs, tag)
  print(row); print(r$value$solutions)
  saveRDS(row, file.path(out_dir, paste0(tag, ".rds")))
}

# The stages of a default fit from its progress messages: each stage's
# time (from the end of the one before) and its EM iterations (summed over
# its candidates, and the most of one candidate); "calls" is the rest after
# the last EM round (the calls' refinement).
stage_table <- function(log, total) {
  grid <- grepl("^grid scored", log$text)
  em <- grepl("^EM on .*: candidate [0-9]+, ", log$text)
  log$stage <- ifelse(grid, "grid", ifelse(em, sub(": candidate.*$", "", log$text), NA))
  log <- log[!is.na(log$stage), , drop = FALSE]
  log$cand <- suppressWarnings(as.integer(sub("^.*: candidate ([0-9]+),.*$", "\\1", log$text)))
  log$iter <- suppressWarnings(as.integer(sub("^.*, iteration ([0-9]+),.*$", "\\1", log$text)))
  stages <- unique(log$stage)
  end <- vapply(stages, function(s) max(log$secs[log$stage == s]), 0)
  rows <- data.frame(stage = stages, secs = diff(c(0, end)),
                     iterations = vapply(stages, function(s) {
                       l <- log[log$stage == s & !is.na(log$cand), ]
                       if (!nrow(l)) return(NA_integer_)
                       sum(tapply(l$iter, l$cand, max))
                     }, 0L),
                     most_of_one = vapply(stages, function(s) {
                       l <- log[log$stage == s & !is.na(log$iter), ]
                       if (nrow(l)) max(l$iter) else NA_integer_
                     }, 0L))
  rbind(rows, data.frame(stage = "calls", secs = total - max(end), iterations = NA,
                         most_of_one = NA))
}

# how far the counts' check found its best thinned fit ahead of the
# chosen solution's start (NA where it scored none)
count_lead <- function(f) {
  cc <- f$count_check
  if (is.null(cc$alternative_start_score)) NA_real_
  else cc$alternative_start_score - cc$chosen_start_score
}

if (mode == "slow") {
  n <- if (length(args) > 1) as.integer(args[2]) else 12680L
  one <- length(args) > 2 && args[3] == "1"
  accel <- length(args) > 3 && args[4] == "accel"
  loose <- length(args) > 3 && args[4] == "loose"
  with_normal <- length(args) > 4 && args[5] == "normal"
  sim <- depth_sample(n, states, normal_counts = with_normal)
  control <- tavrin_control(accelerate = accel, reltol_start = if (loose) 1e-5)
  log <- data.frame(secs = numeric(), text = character())
  t0 <- proc.time()[["elapsed"]]
  r <- timed(withCallingHandlers(
    tavrin_fit(sim, states = states, progress = TRUE, control = control,
               cores = if (one) 1 else NULL, threads = if (one) 1 else NULL),
    message = function(m) {
      log[nrow(log) + 1L, ] <<- list(proc.time()[["elapsed"]] - t0, conditionMessage(m))
      invokeRestart("muffleMessage")
    }))
  tag <- sprintf("slow-%d-%s-%s%s", n, if (one) "1" else "all",
                 if (accel) "accel" else if (loose) "loose" else "plain",
                 if (with_normal) "-normal" else "")
  row <- summary_row(r$value, attr(sim, "truth"), r$secs, tag)
  row$count_lead <- count_lead(r$value)
  row$start_margin <- if (is.null(r$value$count_check$start_margin)) NA else
    r$value$count_check$start_margin
  row$count_replaced <- isTRUE(r$value$count_check$replaced)
  row$load <- if (file.exists("/proc/loadavg")) scan("/proc/loadavg", n = 1, quiet = TRUE) else NA
  stages <- stage_table(log, r$secs)
  print(row); print(stages, row.names = FALSE); print(r$value$solutions)
  saveRDS(row, file.path(out_dir, paste0(tag, ".rds")))
  dir.create(file.path(out_dir, "stages"), showWarnings = FALSE)
  saveRDS(stages, file.path(out_dir, "stages", paste0(tag, ".rds")))
  # every progress line with its time: each candidate's path, round by round
  saveRDS(log, file.path(out_dir, "stages", paste0(tag, "-progress.rds")))
}

if (mode == "noise") {
  depths <- if (length(args) > 1) args[-1] else c("30pois", "30", "300")
  rows <- NULL
  for (d in depths) {
    mu <- as.numeric(sub("pois$", "", d)); pois <- grepl("pois$", d)
    sim <- sim_depths(12680, states, 0.7, 2.6, seed = 42, nchrom = 1, normal_counts = TRUE,
                      depth_mu = mu, capture_sd = if (pois) 0 else 0.25,
                      depth_size = if (pois) 1e6 else 20)
    tr <- attr(sim, "truth")
    starts <- data.frame(purity = c(0.70, 0.864, 0.91), ploidy = c(tr$ploidy, 5.0, 2.88),
                         subclonal_prop = c(0.6, 0.56, 0.32))
    one <- function(what, st) {
      f <- suppressMessages(tavrin_fit(sim, states = states, starts = st, progress = FALSE))
      p <- f$refine$em_parameters
      if (is.null(p)) p <- f$parameters
      data.frame(depth = d, what = what, loglike = f$loglike, purity = p[["purity"]],
                 ploidy = p[["ploidy"]], subclonal_prop = p[["subclonal_prop"]],
                 logOR_var = p[["logOR_var"]],
                 em_subclonal_share = mean(!f$states$clonal[f$refine$em_state]))
    }
    for (k in seq_len(nrow(starts)))
      rows <- rbind(rows, one(sprintf("EM from %.3g / %.3g", starts$purity[k], starts$ploidy[k]),
                              starts[k, ]))
    rows <- rbind(rows, one("default fit", NULL))
    print(rows[rows$depth == d, ], digits = 6, row.names = FALSE)
  }
  saveRDS(rows, file.path(out_dir, "noise.rds"))
}

if (mode == "loh") {
  seeds <- if (length(args) > 2) as.integer(args[2]):as.integer(args[3]) else 1:8
  rows <- NULL
  for (seed in seeds) {
    sim <- sim_depths(12680, states, 0.7, 2.6, seed = seed, nchrom = 1, normal_counts = TRUE)
    tr <- attr(sim, "truth")
    loh <- mean(states$cnB[tr$path] == 0 & states$cnA[tr$path] > 0)
    r <- timed(suppressMessages(tavrin_fit(sim, states = states, progress = FALSE)))
    f <- r$value
    t <- suppressMessages(tavrin_fit(sim, states = states, progress = FALSE,
                                     starts = data.frame(purity = tr$purity, ploidy = tr$ploidy,
                                                         subclonal_prop = 0.6)))
    row <- data.frame(seed = seed, loh = loh, true_ploidy = tr$ploidy,
                      purity = f$parameters[["purity"]], ploidy = f$parameters[["ploidy"]],
                      loglike = f$loglike, secs = r$secs,
                      truth_em_purity = t$refine$em_parameters[["purity"]],
                      truth_em_ploidy = t$refine$em_parameters[["ploidy"]],
                      truth_em_loglike = t$loglike,
                      count_lead = count_lead(f), count_replaced = isTRUE(f$count_check$replaced),
                      right = abs(f$parameters[["purity"]] - 0.7) <= 0.05 &
                        abs(f$parameters[["ploidy"]] - tr$ploidy) <= 0.15)
    print(row, digits = 6, row.names = FALSE)
    rows <- rbind(rows, row)
  }
  print(rows, digits = 6, row.names = FALSE)
  cat(sprintf("purity within 0.05 and ploidy within 0.15: %d of %d\n", sum(rows$right), nrow(rows)))
  saveRDS(rows, file.path(out_dir, "loh.rds"))
}

if (mode == "genome") {
  sim <- sim_reads(300000, states, purity = 0.6, ploidy = 3.1, nchrom = 22, seed = 7)
  r <- timed(suppressMessages(tavrin_fit(sim, states = states, progress = FALSE)))
  row <- summary_row(r$value, attr(sim, "truth"), r$secs, "genome")
  print(row); print(r$value$solutions)
  saveRDS(row, file.path(out_dir, "genome.rds"))
}

if (mode == "quality") {
  n <- if (length(args) > 1) as.integer(args[2]) else 4000L
  first <- if (length(args) > 2) as.integer(args[3]) else 1L
  last <- if (length(args) > 3) as.integer(args[4]) else 20L
  which <- if (length(args) > 4) args[5] else "both"
  seg_len <- if (length(args) > 5) as.numeric(args[6]) else 100
  min_depth <- if (length(args) > 6) as.numeric(args[7]) else 15
  set.seed(2026)
  cases <- data.frame(purity = round(stats::runif(20, 0.2, 0.95), 2),
                      ploidy = round(stats::runif(20, 1.6, 4.5), 2))
  runs <- switch(which, both = c("new", "old"), all = c("new", "old", "truth"), which)
  for (i in first:last) {
    sim <- sim_reads(n, states, cases$purity[i], cases$ploidy[i], seg_len = seg_len,
                     seed = 100 + i, min_depth = min_depth)
    truth <- attr(sim, "truth")
    for (w in runs) {
      r <- switch(w,
        new = timed(suppressMessages(tavrin_fit(sim, states = states, progress = FALSE,
                                                cores = 6))),
        old = timed(suppressMessages(old_default(sim, threads = 1, cores = 9))),
        # the exact EM started at the truth: where the model's optimum near
        # the truth lies
        truth = timed(suppressMessages(tavrin_fit(sim, states = states, progress = FALSE,
                                                  starts = data.frame(purity = truth$purity,
                                                                      ploidy = truth$ploidy),
                                                  cores = 1, threads = 4))))
      row <- summary_row(r$value, truth, r$secs, w)
      row$sample <- i
      print(row)
      row$n <- n
      row$min_depth <- min_depth
      # the highest log-likelihood on all loci among the listed solutions
      # (above loglike where a reduction replaced the best)
      fin <- r$value$solutions$status %in% c("converged", "maxiter")
      row$loglike_best <- max(r$value$solutions$loglike[fin])
      row$reduced <- if (is.null(r$value$reduced)) "" else
        paste(sprintf("from %.3f / %.2f (%+.1f)", r$value$reduced$purity, r$value$reduced$ploidy,
                      r$value$reduced$loglike - r$value$loglike), collapse = "; ")
      saveRDS(row, file.path(out_dir, sprintf("quality-%d-d%g-%s-%02d.rds", n, min_depth, w, i)))
    }
  }
}

if (mode == "table") {
  for (f in list.files(file.path(out_dir, "stages"), "\\.rds$", full.names = TRUE)) {
    cat("\nStages of", sub("\\.rds$", "", basename(f)), "\n")
    print(readRDS(f), digits = 4, row.names = FALSE)
  }
  cat("\n")
  files <- list.files(out_dir, "\\.rds$", full.names = TRUE)
  rows <- lapply(files, readRDS)
  rows <- rows[vapply(rows, is.data.frame, TRUE)]
  cols <- unique(unlist(lapply(rows, names)))
  rows <- do.call(rbind, lapply(rows, function(r) { r[setdiff(cols, names(r))] <- NA; r[cols] }))
  print(rows, digits = 5, row.names = FALSE)
  q_all <- rows[!is.na(rows$sample), , drop = FALSE]
  # one table per sample size and depth threshold; older results saved
  # neither, and the same sample at several sizes cannot be told apart
  if (any(is.na(q_all$n)))
    cat(sprintf("\n%d quality rows saved without their sample size: not tabulated\n",
                sum(is.na(q_all$n))))
  q_all <- q_all[!is.na(q_all$n), , drop = FALSE]
  group <- if (nrow(q_all)) paste0(q_all$n, " loci, logOR at depth >= ",
                                   ifelse(is.na(q_all$min_depth), "0 (not saved)", q_all$min_depth))
  for (g in unique(group)) {
    q <- q_all[group == g, , drop = FALSE]
    cat("\nQuality,", g, "\n")
    # quality: per sample, the new default against the old default's best
    # start and the EM started at the truth
    w <- function(what) q[q$what == what, c("sample", "loglike", "purity", "ploidy")]
    tab <- merge(merge(unique(q[c("sample", "true_purity", "true_ploidy")]), w("new"),
                       by = "sample", all.x = TRUE),
                 w("old"), by = "sample", all.x = TRUE, suffixes = c("_new", "_old"))
    tab <- merge(tab, stats::setNames(w("truth")[c("sample", "loglike")], c("sample", "loglike_truth")),
                 by = "sample", all.x = TRUE)
    if (!is.null(q$reduced))
      tab <- merge(tab, stats::setNames(q[q$what == "new", c("sample", "reduced")],
                                        c("sample", "reduced_new")), by = "sample", all.x = TRUE)
    tab$new_ge_old <- tab$loglike_new >= tab$loglike_old - 1e-6
    if (!is.null(q$loglike_best)) {
      tab <- merge(tab, stats::setNames(q[q$what == "new", c("sample", "loglike_best")],
                                        c("sample", "loglike_listed")), by = "sample", all.x = TRUE)
      tab$listed_ge_old <- tab$loglike_listed >= tab$loglike_old - 1e-6
    }
    tab$recovered <- abs(tab$purity_new - tab$true_purity) <= 0.05 &
      abs(tab$ploidy_new - tab$true_ploidy) <= 0.15
    print(tab, digits = 5, row.names = FALSE)
    cat(sprintf("new >= old best: %d of %d compared (best listed >= old best: %d); truth recovered (purity 0.05, ploidy 0.15): %d of %d\n",
                sum(tab$new_ge_old, na.rm = TRUE), sum(!is.na(tab$new_ge_old)),
                sum(tab$listed_ge_old, na.rm = TRUE),
                sum(tab$recovered, na.rm = TRUE), sum(!is.na(tab$recovered))))
  }
}
