# A genome-scale fit through the default tavrin_fit(): read-level data of
# NLOCI loci (default 1,000,000) on 22 chromosomes, the 44 states of
# tavrin_states(max_tcn = 5), every setting at its default.
#   Rscript bench/genome.R [NLOCI] [THREADS]
# Prints the wall time, the solution against the truth, and the peak
# resident memory of the process against the design's bound: the fit's own
# arrays (the caller's copies that .C makes) plus a few nloci x nstates
# doubles.
args <- commandArgs(trailingOnly = TRUE)
nloci <- if (length(args) >= 1L) as.numeric(args[1]) else 1e6
threads <- if (length(args) >= 2L) as.integer(args[2]) else NULL
suppressPackageStartupMessages(library(Tavrin))

status_mb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE))) / 1024
}

states <- tavrin_states(max_tcn = 5)
t_sim <- system.time(
  sim <- tavrin_simulate(nloci, states, purity = 0.65, subclonal_prop = 0.5, reads = TRUE,
                         nchrom = 22, spacing = 3e9 / nloci, seed = 2026))[["elapsed"]]
truth <- attr(sim, "truth")
loci <- sim[c("chrom", "pos", "logR", "logOR")]
rm(sim)
invisible(gc())
cat("5", file = "/proc/self/clear_refs")   # resets the high-water mark
rss0 <- status_mb("VmRSS")
t_fit <- system.time(fit <- tavrin_fit(loci, states = states, threads = threads))[["elapsed"]]
peak <- status_mb("VmHWM") - rss0

cells_mb <- 8 * as.numeric(nrow(fit$data)) * nrow(states) / 2^20
p <- fit$parameters
cat(sprintf("loci %d (%d fitted), states %d, threads %s, cores %d\n", as.integer(nloci),
            nrow(fit$data), nrow(states), if (is.null(threads)) "auto" else threads,
            length(parallel::mcaffinity())))
cat(sprintf("simulation %.1f s; fit %.1f s (%.1f min)\n", t_sim, t_fit, t_fit / 60))
cat(sprintf("purity %.4f (truth %.4f), ploidy %.4f (truth %.4f), subclonal proportion %.4f (truth %.2f)\n",
            p[["purity"]], truth$purity, p[["ploidy"]], truth$ploidy, p[["subclonal_prop"]],
            truth$subclonal_prop))
cat(sprintf("log-likelihood %.2f, %s after %d iterations; %d solutions, %d segments\n",
            fit$loglike, if (isTRUE(fit$converged)) "converged" else "not converged",
            fit$iterations, nrow(fit$solutions), nrow(fit$segments)))
cat(sprintf("peak memory above the data: %.0f MB = %.2f x (nloci x nstates doubles = %.0f MB)\n",
            peak, peak / cells_mb, cells_mb))
