# One fragmentation experiment: simulate read-level data, fit it with
# tavrin_fit from a start at the truth, refine the calls, print one line per
# model and save the fits in build/fragment/ (not committed).
#
#   Rscript bench/fragment/run.R SCENARIO [SEED] [NLOCI] [THREADS] [MODELS]
#
# SCENARIO: waves (per-SNP logR with long-range waves), binned (waves, SNPs
# of one 50 kb interval share their logR, beta-binomial allele counts),
# sub50 / sub30 (binned plus a true subclone at prevalence 0.5 / 0.3 on two
# segments). MODELS: comma-separated, of full (default sub_changes), null
# (subclonal states that repeat their parents, c(0, 0)), sticky (full from
# sticky_transitions()). Run from the repository root after `make install`.
args <- commandArgs(TRUE)
scenario <- if (length(args) >= 1L) args[1] else "waves"
seed <- if (length(args) >= 2L) as.integer(args[2]) else 1L
nloci <- if (length(args) >= 3L) as.integer(args[3]) else 12000L
threads <- if (length(args) >= 4L) as.integer(args[4]) else 3L
models <- if (length(args) >= 5L) strsplit(args[5], ",")[[1]] else "full"

suppressMessages(library(Tavrin, lib.loc = "build/lib"))
source("bench/fragment/simulate_reads.R")

sub <- list(segment = c(1L, 6L), change = list(c(1, 0), c(-1, 0)))
d <- switch(scenario,
  waves = sim_reads(nloci, seed = seed),
  binned = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01),
  sub50 = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01,
                    subclone = sub, prevalence = 0.5),
  sub30 = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01,
                    subclone = sub, prevalence = 0.3),
  stop("unknown scenario ", scenario))
truth_label <- ifelse(d$sub, "sub", paste0(d$cnA, "+", d$cnB))

dir.create("build/fragment", showWarnings = FALSE, recursive = TRUE)
start <- data.frame(purity = attr(d, "purity"), ploidy = attr(d, "avg_copy_number"))
line <- function(model, stage, fit, secs) {
  st <- fit$states
  called <- ifelse(st$clonal[fit$state], st$label[fit$state], "sub")
  p <- fit$parameters
  cat(sprintf(paste0("%-7s %-5s %-6s %-7s true_segs %3d segs %4d subclonal %.3f ",
                     "wrong_sub %.3f wrong_call %.3f purity %.3f avg_cn %.3f q %.3f ",
                     "(true %s) logOR_var %.3f loglike %.1f secs %.0f\n"),
              scenario, seed, model, stage, attr(d, "nsegments"),
              count_runs(fit$state, fit$data$chrom), mean(!st$clonal[fit$state]),
              mean(!st$clonal[fit$state] & !d$sub), mean(called != truth_label),
              p[["purity"]], if (is.null(p[["avg_copy_number"]])) p[["ploidy"]]
              else p[["avg_copy_number"]], p[["clonal_prop"]],
              format(attr(d, "prevalence")), p[["logOR_var"]], fit$loglike, secs))
}
for (model in models) {
  states <- if (model == "null") tavrin_states(4, list(c(0, 0))) else tavrin_states(4)
  tr <- if (model == "sticky") sticky_transitions(attr(states, "nclonal"), attr(states, "nsub"))
        else list()
  t0 <- Sys.time()
  fit <- tavrin_fit(d$logR, d$logOR, states, chrom = d$chrom, pos = d$pos, starts = start,
                    clonal_trans = tr$clonal_trans, blockProb = tr$blockProb,
                    threads = threads)
  secs <- as.numeric(Sys.time() - t0, units = "secs")
  line(model, "raw", fit, secs)
  t0 <- Sys.time()
  ref <- refine_fit(fit)
  line(model, "refined", ref, as.numeric(Sys.time() - t0, units = "secs"))
  saveRDS(list(data = d, fit = fit),
          sprintf("build/fragment/%s_%d_%d_%s.rds", scenario, seed, nloci, model))
}
