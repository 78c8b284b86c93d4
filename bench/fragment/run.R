# One fragmentation experiment: simulate read-level data, fit it with
# tavrin_fit from a start at the truth, save the fit in build/fragment/ (not
# committed), refine the calls and print the measures of both (report.R
# tabulates every saved fit).
#
#   Rscript bench/fragment/run.R SCENARIO [SEED] [NLOCI] [THREADS] [MODELS]
#
# SCENARIO: waves (per-SNP logR with long-range waves), od (waves and
# beta-binomial allele counts), odsub50 (od plus a true subclone at
# prevalence 0.5 on two segments), binned (waves, SNPs
# of one 50 kb interval share their logR, beta-binomial allele counts),
# sub50 / sub30 (binned plus a true subclone at prevalence 0.5 / 0.3 on two
# segments). MODELS: comma-separated, of full (default sub_changes), null
# (subclonal states that repeat their parents, c(0, 0)), sticky (full from
# sticky_transitions()). Run from the repository root after `make install`;
# TAVRIN_LIB names another library to load the package from (a copy of
# build/lib keeps long runs safe from a reinstall).
args <- commandArgs(TRUE)
scenario <- if (length(args) >= 1L) args[1] else "waves"
seed <- if (length(args) >= 2L) as.integer(args[2]) else 1L
nloci <- if (length(args) >= 3L) as.integer(args[3]) else 12000L
threads <- if (length(args) >= 4L) as.integer(args[4]) else 3L
models <- if (length(args) >= 5L) strsplit(args[5], ",")[[1]] else "full"

suppressMessages(library(Tavrin, lib.loc = Sys.getenv("TAVRIN_LIB", "build/lib")))
source("bench/fragment/simulate_reads.R")
source("bench/fragment/measure.R")

sub <- list(segment = c(1L, 6L), change = list(c(1, 0), c(-1, 0)))
d <- switch(scenario,
  waves = sim_reads(nloci, seed = seed),
  od = sim_reads(nloci, seed = seed, overdispersion = 0.01),
  odsub50 = sim_reads(nloci, seed = seed, overdispersion = 0.01, subclone = sub,
                      prevalence = 0.5),
  binned = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01),
  sub50 = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01,
                    subclone = sub, prevalence = 0.5),
  sub30 = sim_reads(nloci, seed = seed, logR_bin = 50000, overdispersion = 0.01,
                    subclone = sub, prevalence = 0.3),
  stop("unknown scenario ", scenario))

dir.create("build/fragment", showWarnings = FALSE, recursive = TRUE)
start <- data.frame(purity = attr(d, "purity"), ploidy = attr(d, "avg_copy_number"))
for (model in models) {
  states <- if (model == "null") tavrin_states(4, list(c(0, 0))) else tavrin_states(4)
  tr <- if (model == "sticky") sticky_transitions(attr(states, "nclonal"), attr(states, "nsub"))
        else list()
  t0 <- Sys.time()
  fit <- tavrin_fit(d$logR, d$logOR, states, chrom = d$chrom, pos = d$pos, starts = start,
                    clonal_trans = tr$clonal_trans, blockProb = tr$blockProb,
                    threads = threads)
  secs <- as.numeric(Sys.time() - t0, units = "secs")
  saveRDS(list(data = d, fit = fit),
          sprintf("build/fragment/%s_%d_%d_%s.rds", scenario, seed, nloci, model))
  t0 <- Sys.time()
  ref <- refine_fit(fit)
  print(cbind(scenario, seed, model, secs = c(round(secs), round(as.numeric(
    Sys.time() - t0, units = "secs"), 1)), rbind(measure(fit, d, "raw"),
    measure(ref, d, "refined"))), row.names = FALSE)
}
