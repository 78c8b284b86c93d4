# A small real fit, completed with the fields of the fit object that the
# outputs and methods read (tumour ploidy, average copy number, solutions,
# the search landscape, subclonal_distinct, sample) where the fit lacks them.
contract_fit <- function(n = 600, nchrom = 3, logOR = TRUE, seed = 7) {
  states <- tavrin_states(3, list(c(1, 0)))
  sim <- tavrin_simulate(n, states, purity = 0.7, nchrom = nchrom, seed = seed)
  fit <- tavrin_fit(sim$logR, if (logOR) sim$logOR else NULL, states,
                    chrom = paste0("chr", sim$chrom), pos = sim$pos,
                    starts = data.frame(purity = 0.65, ploidy = 2.5),
                    control = tavrin_control(maxiter = 8))
  complete_fit(fit)
}

complete_fit <- function(fit) {
  p <- fit$parameters
  if (!"avg_copy_number" %in% names(p)) {
    avg <- p[["ploidy"]]
    tumour <- (avg - 2 * (1 - p[["purity"]])) / p[["purity"]]
    fit$parameters <- c(purity = p[["purity"]], ploidy = tumour, avg_copy_number = avg,
                        clonal_prop = p[["clonal_prop"]], logR_var = p[["logR_var"]],
                        logOR_var = p[["logOR_var"]], df = p[["df"]])
  }
  p <- fit$parameters
  if (is.null(fit$solutions))
    fit$solutions <- data.frame(
      purity = c(p[["purity"]], 0.35), ploidy = c(p[["ploidy"]], 4.1),
      avg_copy_number = c(p[["avg_copy_number"]], 2 * 0.65 + 0.35 * 4.1),
      clonal_prop = c(p[["clonal_prop"]], 0.5), loglike = fit$loglike - c(0, 35.5),
      converged = c(fit$converged, TRUE), iterations = c(fit$iterations, 12L),
      degenerate = c(FALSE, TRUE), reason = c("", "subclonal proportion near 1"),
      stringsAsFactors = FALSE)
  if (is.null(fit$search) || !NROW(fit$search)) {
    grid <- expand.grid(purity = seq(0.1, 1, by = 0.05), ploidy = seq(1.5, 5.5, by = 0.1))
    bump <- function(pu, pl, w) w * exp(-((grid$purity - pu)^2 / 0.02 + (grid$ploidy - pl)^2 / 0.5))
    grid$score <- fit$loglike - 400 + 400 * bump(p[["purity"]], p[["ploidy"]], 1) +
      300 * bump(0.35, 4.1, 1)
    fit$search <- grid
  }
  if (is.null(fit$subclonal_distinct)) fit$subclonal_distinct <- TRUE
  if (is.null(fit$maxiter)) fit$maxiter <- fit$control$maxiter
  if (is.null(fit$sample)) fit$sample <- "S1"
  fit$segments <- Tavrin:::make_segments(fit)
  fit
}
