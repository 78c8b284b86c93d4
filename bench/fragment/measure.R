# Measures of one fit against the simulated truth, as one table row.
measure <- function(fit, d, stage) {
  # the truth of the fit's own loci (a fit may leave a locus out)
  m <- match(paste(fit$data$chrom, fit$data$pos), paste(d$chrom, d$pos))
  if (anyNA(m)) stop("loci of the fit are not in the simulated data")
  keep <- attributes(d)[c("purity", "ploidy", "avg_copy_number", "prevalence", "nsegments")]
  d <- d[m, , drop = FALSE]
  attributes(d)[names(keep)] <- keep
  st <- fit$states
  p <- fit$parameters
  truth_label <- ifelse(d$sub, "sub", paste0(d$cnA, "+", d$cnB))
  called <- ifelse(st$clonal[fit$state], st$label[fit$state], "sub")
  avg_cn <- if ("avg_copy_number" %in% names(p)) p[["avg_copy_number"]] else p[["ploidy"]]
  data.frame(stage = stage, true_segs = attr(d, "nsegments"),
             segs = count_runs(fit$state, fit$data$chrom),
             subclonal = round(mean(!st$clonal[fit$state]), 3),
             wrong_sub = round(mean(!st$clonal[fit$state] & !d$sub), 3),
             wrong_call = round(mean(called != truth_label), 3),
             purity = round(p[["purity"]], 3), avg_cn = round(avg_cn, 3),
             true_avg_cn = round(attr(d, "avg_copy_number"), 3),
             q = round(p[["subclonal_prop"]], 3),
             q_calls = if (is.null(fit$refine)) NA else round(fit$refine$subclonal_prop, 3),
             purity_calls = if (is.null(fit$refine)) NA
                            else round(fit$refine$parameters[["purity"]], 3),
             true_q = attr(d, "prevalence"),
             logOR_var = round(p[["logOR_var"]], 3), loglike = round(fit$loglike, 1),
             iterations = fit$iterations)
}
