# Real fits for the tests of the fit object's consumers (print, summary,
# plot), each made once per session by tavrin_fit itself.
fit_cache <- new.env()
cached_fit <- function(key, make) {
  if (is.null(fit_cache[[key]])) fit_cache[[key]] <- make()
  fit_cache[[key]]
}

# A searched fit of 600 simulated loci on chromosomes chr1 to chr3 with a
# subclone: the search landscape, the solutions and the candidates screened
# out on the thinned loci. Without logOR, on 300 loci.
small_fit <- function(logOR = TRUE) cached_fit(paste("small", logOR), function() {
  states <- tavrin_states(3, list(c(1, 0)))
  n <- if (logOR) 600 else 300
  sim <- tavrin_simulate(n, states, purity = 0.7, subclonal_prop = 0.4, nchrom = 3, seed = 7)
  sim$chrom <- paste0("chr", sim$chrom)
  if (!logOR) sim$logOR <- NA_real_
  attr(sim, "sample") <- "S1"
  tavrin_fit(sim, states = states, cores = 1, threads = 1, progress = FALSE,
             control = list(search_purity = c(0.3, 0.5, 0.7, 0.9),
                            search_ploidy = c(1.5, 2, 2.5, 3, 4), search_loci = 300,
                            screen_loci = 300, candidates = 3, fixed_starts = NULL,
                            maxiter = 40))
})
