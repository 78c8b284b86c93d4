# Convergence of the full-data EM on samples that converge like real data:
# read counts of a tumour and a matched normal at heterozygous SNPs, logR
# from the depth ratio after library-size normalisation (tavrin_observations),
# with locus capture efficiencies shared by both samples, long coverage waves
# in the tumour only, and logOR at SNPs of tumour depth >= 15 (the rule
# without a normal's allele counts).
#
#   Rscript bench/converge.R plain  n [threads]   plain EM (one EM_alg call) and
#                                                 the default tavrin_fit
#   Rscript bench/converge.R accel  n [threads]   plain EM, accelerated EM, plain EM
#                                                 to a tight tolerance, thinned stage
#   Rscript bench/converge.R setup  n [threads]   cost of an EM_alg set-up against
#                                                 one iteration
#   Rscript bench/converge.R rounds n [threads]   accelerated EM in rounds of 5 and 10
#                                                 maps, as the search would run it
#   Rscript bench/converge.R stage  n [threads]   the search's accelerated stage on all
#                                                 loci (accelerate = TRUE: rounds of
#                                                 accel_round) against the plain EM to
#                                                 tolerances / 100 and at the default
#   Rscript bench/converge.R table                saved results
#
# n is the number of loci (12680, 300000, 1000000; 44 states, max_tcn = 5).
# Results go to build/bench-converge/*.rds.
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1] else "table"
n_loci <- if (length(args) > 1) as.integer(args[2]) else 12680L
threads <- if (length(args) > 2) as.integer(args[3]) else 4L
Sys.setenv(TAVRIN_NUM_THREADS = threads)
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), ".."))
suppressPackageStartupMessages(library(Tavrin))
out_dir <- file.path(here, "build", "bench-converge")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
states <- tavrin_states(max_tcn = 5)

# The samples: read counts of a tumour and a matched normal
# (bench/sim-reads.R, sim_depths).
source(file.path(here, "bench", "sim-reads.R"))
make_sample <- function(n) depth_sample(n, states)

# The EM's inputs as the default fit lays them out (prepared loci, the
# starting transitions and variances), for a start near the truth.
em_inputs <- function(obs, control = tavrin_control()) {
  prep <- suppressMessages(prepare_loci(obs))
  d <- prep$data
  truth <- attr(obs, "truth")
  nclonal <- attr(states, "nclonal"); nsub <- attr(states, "nsub")
  tr <- Tavrin:::start_transitions(nclonal, nsub, NULL, NULL, NULL, NULL)
  var0 <- Tavrin:::start_variances(d$logR, d$logOR, control)
  purity <- min(0.95, truth$purity + 0.05); ploidy <- truth$ploidy * 1.05
  avg <- 2 * (1 - purity) + purity * ploidy
  dparm <- c(purity, log((1 - purity) / purity), var0[["logR_var"]], log(var0[["logR_var"]]),
             log2(avg), var0[["logOR_var"]], log(var0[["logOR_var"]]), log((1 - 0.5) / 0.5),
             log(control$logOR_var_min), control$df_min, control$df_max, 10,
             control$tol_gain * nrow(d), control$tol_parm, control$reltol)
  list(logR = d$logR, logOR = ifelse(is.na(d$logOR), -1e9, d$logOR),
       present = as.integer(!is.na(d$logOR)), cn = Tavrin:::states_cn(states),
       nclonal = nclonal, nsub = nsub, dparm = dparm, trans = tr, data = d,
       start = c(purity = purity, ploidy = ploidy))
}

timed <- function(expr) {
  gc()
  t <- system.time(v <- expr)[["elapsed"]]
  list(value = v, secs = t)
}

# The plain EM in one call; with path = TRUE also the log-likelihood of
# every iteration as the library prints it (6 significant digits).
plain_em <- function(inp, dparm = inp$dparm, maxiter = 300L, logR = inp$logR, logOR = inp$logOR,
                     trans = inp$trans, path = FALSE) {
  run <- function(pl) EM_alg(logR, logOR, inp$cn, inp$nclonal, inp$nsub, dparm,
                             trans$clonal_trans, trans$blockProb, trans$sub_weight,
                             trans$init_prob, maxiter = maxiter, print_level = pl)
  if (path) {
    lines <- utils::capture.output(r <- run(1L))
    it <- grep("^Iter ", lines, value = TRUE)
    r$path <- as.numeric(sub("^Iter [0-9]+ loglike = ([^ ]+) .*$", "\\1", it))
  } else r <- run(0L)
  r$loglike <- hes_logL1(logR, logOR, as.integer(logOR >= -999999998), r$logR_mean,
                         r$logOR_mean, r$init_prob, r$trans,
                         c(0, 0, r$parm[4], r$parm[5], r$parm[6]))$loglike
  r
}

calls_of <- function(r) max.col(t(r$post), ties.method = "first")

row_of <- function(what, n, r, secs, iters, extra = list()) {
  data.frame(c(list(what = what, n = n, secs = secs, iterations = iters,
                    converged = r$converged, loglike = r$loglike), extra))
}

if (mode == "setup") {
  obs <- make_sample(n_loci)
  inp <- em_inputs(obs)
  t0 <- timed(for (i in 1:3) plain_em(inp, maxiter = 0L))$secs / 3
  t1 <- timed(for (i in 1:3) plain_em(inp, maxiter = 1L))$secs / 3
  r1 <- plain_em(inp, maxiter = 1L)
  t5 <- timed(plain_em(inp, dparm = replace(inp$dparm, 13:14, -1), maxiter = 6L))$secs
  tl <- timed(for (i in 1:3) hes_logL1(inp$logR, inp$logOR, inp$present, r1$logR_mean,
                                       r1$logOR_mean, r1$init_prob, r1$trans,
                                       c(0, 0, r1$parm[4:6])))$secs / 3
  row <- data.frame(n = n_loci, threads = threads, setup = t0, one_iter_call = t1,
                    iteration = (t5 - t0) / 6, hes_logL1 = tl)
  print(row)
  saveRDS(row, file.path(out_dir, sprintf("setup-%d.rds", n_loci)))
}

if (mode == "plain") {
  obs <- make_sample(n_loci)
  inp <- em_inputs(obs)
  cat(sprintf("%d loci after preparation, %d with logOR; start purity %.3f ploidy %.3f\n",
              length(inp$logR), sum(inp$present), inp$start[1], inp$start[2]))
  p <- timed(plain_em(inp))
  rows <- row_of("plain EM", n_loci, p$value, p$secs, p$value$conv_iter)
  print(rows)
  saveRDS(rows, file.path(out_dir, sprintf("plain-%d.rds", n_loci)))
  # the default fit: one process, `threads` library threads
  f <- timed(fit <- suppressMessages(tavrin_fit(obs, states = states, progress = FALSE,
                                                cores = 1, threads = threads)))
  print(fit$solutions[, c("purity", "ploidy", "loglike", "converged", "iterations", "status")])
  cat(sprintf("default fit: %.1f s, chosen solution %d iterations on all loci\n", f$secs,
              fit$iterations))
  rows <- rbind(rows, data.frame(what = "default fit", n = n_loci, secs = f$secs,
                                 iterations = fit$iterations, converged = as.integer(fit$converged),
                                 loglike = fit$loglike))
  saveRDS(rows, file.path(out_dir, sprintf("plain-%d.rds", n_loci)))
}

# Rows of the accel mode: "plain", "accel", "tight" (plain EM to a
# tolerance 100 times tighter: the fixed point itself), "accel_tight",
# "thin" (EM on every 10th locus, then the plain EM on all loci from there).
if (mode == "accel") {
  parts <- if (length(args) > 3) strsplit(args[4], ",")[[1]] else
    c("plain", "accel", "tight", "accel_tight", "thin")
  obs <- make_sample(n_loci)
  inp <- em_inputs(obs)
  nl <- length(inp$logR)
  tight <- replace(inp$dparm, 13:14, inp$dparm[13:14] / 100)
  accel <- function(dparm) Tavrin:::em_accelerated(
    inp$logR, inp$logOR, inp$cn, inp$nclonal, inp$nsub, dparm, inp$trans$clonal_trans,
    inp$trans$blockProb, inp$trans$sub_weight, inp$trans$init_prob, maxiter = 300L,
    trace = TRUE)
  tag <- paste(parts, collapse = "-")
  file <- file.path(out_dir, sprintf("accel-%d-%s.rds", n_loci, tag))
  p <- timed(plain_em(inp))
  cp <- calls_of(p$value)
  per_k <- function(r) 1000 * (r$loglike - p$value$loglike) / nl
  one <- function(what, r, iters, calls = 1, passes = 0, refused = NA)
    row_of(what, n_loci, r$value, r$secs, iters,
           list(calls = calls, forward_passes = calls + passes,
                loglike_per_1000 = per_k(r$value), same_calls = mean(calls_of(r$value) == cp),
                refused = refused))
  rows <- one("plain EM", p, p$value$conv_iter)
  save_rows <- function(rows) { print(rows, digits = 6); saveRDS(rows, file); rows }
  rows <- save_rows(rows)
  for (what in setdiff(parts, "plain")) {
    if (what %in% c("accel", "accel_tight")) {
      a <- timed(accel(if (what == "accel") inp$dparm else tight))
      rows <- rbind(rows, one(if (what == "accel") "accelerated" else
                                "accelerated, tolerance / 100",
                              a, a$value$iterations, a$value$calls, a$value$passes,
                              a$value$refused))
      cat(what, "steps:", sprintf("%.1f", a$value$steps), "\n")
      saveRDS(a$value[c("path", "path_maps", "steps")],
              sub("\\.rds$", sprintf("-%s-path.rds", what), file))
    }
    if (what == "tight") {
      t <- timed(plain_em(inp, dparm = tight, path = TRUE))
      rows <- rbind(rows, one("plain EM, tolerance / 100", t, t$value$conv_iter))
      saveRDS(t$value$path, sub("\\.rds$", "-tight-path.rds", file))
    }
    if (what == "thin") {
      # tolerance per locus the same on the thinned loci
      idx <- unique(round(seq(1, nl, length.out = ceiling(nl / 10))))
      thin_d <- replace(inp$dparm, 13, inp$dparm[13] * length(idx) / nl)
      th <- timed(plain_em(inp, dparm = thin_d, logR = inp$logR[idx], logOR = inp$logOR[idx]))
      from <- inp$dparm
      from[c(5L, 2L, 8L, 4L, 7L, 12L)] <- th$value$parm
      thr <- th$value[c("clonal_trans", "blockProb", "sub_weight", "init_prob")]
      tf <- timed(plain_em(inp, dparm = from, trans = thr))
      rows <- rbind(rows, data.frame(what = "thinned 10x stage", n = n_loci, secs = th$secs,
                                     iterations = th$value$conv_iter,
                                     converged = th$value$converged,
                                     loglike = NA, calls = 1, forward_passes = 1,
                                     loglike_per_1000 = NA, same_calls = NA, refused = NA),
                    one("plain EM after the thinned stage", tf, tf$value$conv_iter))
    }
    rows <- save_rows(rows)
  }
}

# The accelerated EM in rounds of k maps, as the search runs its
# candidates: each round continues from the last one's parameters,
# transitions and largest step.
if (mode == "rounds") {
  obs <- make_sample(n_loci)
  inp <- em_inputs(obs)
  rows <- NULL
  for (k in c(5L, 10L)) {
    t0 <- proc.time()[["elapsed"]]
    d <- inp$dparm; tr <- inp$trans; step <- 1; maps <- 0L; rounds <- 0L
    repeat {
      r <- Tavrin:::em_accelerated(inp$logR, inp$logOR, inp$cn, inp$nclonal, inp$nsub, d,
                                   tr$clonal_trans, tr$blockProb, tr$sub_weight,
                                   tr$init_prob, maxiter = k, step_max0 = step)
      maps <- maps + r$iterations; rounds <- rounds + 1L
      d[c(5L, 2L, 8L, 4L, 7L, 12L)] <- r$parm
      tr <- r[c("clonal_trans", "blockProb", "sub_weight", "init_prob")]
      step <- r$step_max
      if (r$converged == 1L || maps >= 300L) break
    }
    rows <- rbind(rows, data.frame(round_maps = k, rounds = rounds, maps = maps,
                                   converged = r$converged, loglike = r$loglike,
                                   secs = proc.time()[["elapsed"]] - t0))
    print(rows, digits = 8)
  }
  saveRDS(rows, file.path(out_dir, sprintf("rounds-%d.rds", n_loci)))
}

# The stage on all loci as tavrin_fit(control = list(accelerate = TRUE))
# runs it (accel_round, rounds of 6 maps, tolerances / 100), from the start
# near the truth, against the plain EM to the same tolerances (its fixed
# point) and at the default ones.
if (mode == "stage") {
  obs <- make_sample(n_loci)
  inp <- em_inputs(obs)
  nl <- length(inp$logR)
  ctl <- tavrin_control(accelerate = TRUE)
  ctx <- list(logR = inp$logR, logOR_lib = inp$logOR, cn = inp$cn, nclonal = inp$nclonal,
              nsub = inp$nsub, control = ctl, verbose = 0L, tol_loglike = inp$dparm[13])
  cand <- list(parm = Tavrin:::dparm_working(inp$dparm), clonal_trans = inp$trans$clonal_trans,
               blockProb = inp$trans$blockProb, sub_weight = inp$trans$sub_weight,
               init_prob = inp$trans$init_prob, done = 0L, loglike = NA_real_)
  t0 <- proc.time()[["elapsed"]]
  rounds <- 0L
  repeat {
    r <- Tavrin:::accel_round(cand, ctl$round_iter, ctx)
    stopifnot(is.null(r$failure))
    rounds <- rounds + 1L
    cand$done <- cand$done + r$ran; cand$loglike <- r$loglike; cand$accel <- r$accel
    cand$parm <- r$parm
    cand[c("clonal_trans", "blockProb", "sub_weight", "init_prob")] <-
      r[c("clonal_trans", "blockProb", "sub_weight", "init_prob")]
    cat(sprintf("round %d: %d maps, loglike %.4f\n", rounds, cand$done, r$loglike))
    if (r$converged == 1L || cand$done >= ctl$maxiter) break
  }
  secs <- proc.time()[["elapsed"]] - t0
  tight <- replace(inp$dparm, 13:14, inp$dparm[13:14] / 100)
  p <- timed(plain_em(inp, dparm = tight))
  d <- timed(plain_em(inp))
  rows <- rbind(
    row_of("accelerated stage (rounds)", n_loci, r, secs, cand$done,
           list(rounds = rounds, per_1000_vs_tight = 1000 * (r$loglike - p$value$loglike) / nl,
                same_calls = mean(calls_of(r) == calls_of(p$value)))),
    row_of("plain EM, tolerances / 100", n_loci, p$value, p$secs, p$value$conv_iter,
           list(rounds = 1L, per_1000_vs_tight = 0, same_calls = 1)),
    row_of("plain EM, default", n_loci, d$value, d$secs, d$value$conv_iter,
           list(rounds = 1L, per_1000_vs_tight = 1000 * (d$value$loglike - p$value$loglike) / nl,
                same_calls = mean(calls_of(d$value) == calls_of(p$value)))))
  print(rows, digits = 7)
  saveRDS(rows, file.path(out_dir, sprintf("stage-%d.rds", n_loci)))
}

if (mode == "table") {
  for (f in list.files(out_dir, "\\.rds$", full.names = TRUE)) {
    x <- readRDS(f)
    if (!is.data.frame(x)) next
    cat("\n", basename(f), "\n")
    print(x, digits = 6, row.names = FALSE)
  }
}
