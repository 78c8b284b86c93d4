# The fit object: the solutions of a search made into a tavrin_fit.

# Subclonal states whose levels lie within control$subclone_sep noise
# standard deviations of their parent's (logR and |logOR| combined).
indistinct_states <- function(states, logR_mean, logOR_mean, parameters, sep) {
  sub <- which(!states$clonal)
  par <- states$parent[sub]
  dR <- (logR_mean[sub] - logR_mean[par]) / sqrt(parameters[["logR_var"]])
  dO <- (abs(logOR_mean[sub]) - abs(logOR_mean[par])) / sqrt(parameters[["logOR_var"]])
  d <- sqrt(dR * dR + dO * dO)
  out <- rep(FALSE, nrow(states))
  out[sub] <- !is.finite(d) | d < sep
  out
}

solution_flags <- function(states, r, parameters, control, occupancy) {
  why <- character()
  ind <- indistinct_states(states, r$logR_mean, r$logOR_mean, parameters, control$subclone_sep)
  if (all(ind[!states$clonal])) why <- c(why, "subclonal states indistinguishable from their parents")
  if (!is.null(occupancy)) {
    hd <- sum(occupancy[states$tcn == 0]) / sum(occupancy)
    if (hd > control$homdel_share)
      why <- c(why, sprintf("%.0f%% of loci in homozygous deletion", 100 * hd))
  }
  if (parameters[["ploidy"]] <= 0) why <- c(why, "tumour ploidy not positive")
  paste(why, collapse = "; ")
}

build_fit <- function(out, ctx, data, report, call, sample) {
  runs <- out$runs; st <- out$starts; control <- ctx$control; states <- ctx$states
  cands <- runs$cands
  status <- vapply(cands, `[[`, "", "status")
  if (all(status == "failed")) {
    msgs <- vapply(cands, `[[`, "", "error")
    bad <- unexplained_loci(ctx, st[1, ])
    where <- if (length(bad))
      sprintf("; at the first start's parameters no state explains %d loci: %s", length(bad),
              paste(sprintf("%s:%.0f (logR %g, logOR %g)", data$chrom[utils::head(bad, 5)],
                            data$pos[utils::head(bad, 5)], data$logR[utils::head(bad, 5)],
                            data$logOR[utils::head(bad, 5)]), collapse = ", ")) else ""
    stop("every start failed: ",
         paste(sprintf("start %d: %s", seq_along(msgs), msgs), collapse = "; "), where,
         call. = FALSE)
  }
  sol <- do.call(rbind, lapply(seq_along(cands), function(k) {
    c <- cands[[k]]; r <- c$result
    if (is.null(r)) {
      return(data.frame(purity = NA_real_, ploidy = NA_real_, avg_copy_number = NA_real_,
                        clonal_prop = NA_real_, loglike = NA_real_, converged = FALSE,
                        iterations = c$done, degenerate = FALSE, reason = "",
                        status = c$status, start_purity = st$purity[k],
                        start_ploidy = st$ploidy[k], error = c$error,
                        stringsAsFactors = FALSE))
    }
    pr <- natural_parameters(r$parm)
    why <- solution_flags(states, r, pr, control, r$occupancy)
    data.frame(purity = pr[["purity"]], ploidy = pr[["ploidy"]],
               avg_copy_number = pr[["avg_copy_number"]], clonal_prop = pr[["clonal_prop"]],
               loglike = c$loglike, converged = c$status == "converged", iterations = c$done,
               degenerate = nzchar(why), reason = why, status = c$status,
               start_purity = st$purity[k], start_ploidy = st$ploidy[k], error = c$error,
               stringsAsFactors = FALSE)
  }))
  starts_tab <- cbind(st, loglike = sol$loglike, converged = sol$converged,
                      iterations = sol$iterations, fitted_purity = sol$purity,
                      fitted_ploidy = sol$ploidy, error = sol$error)
  best <- runs$best
  if (is.na(best))
    stop("no candidate finished its fit: ",
         paste(sprintf("candidate %d: %s", seq_along(cands), vapply(cands, `[[`, "", "error")),
               collapse = "; "), call. = FALSE)
  r <- cands[[best]]$result
  parameters <- natural_parameters(r$parm)

  # Distinct solutions, the fit's first (the best, or its reduction), then
  # by log-likelihood: finished candidates that reached the same optimum
  # (purity within 0.005, tumour ploidy within 0.01) are one.
  fin <- which(sol$status %in% c("converged", "maxiter"))
  fin <- fin[order(fin != best, -sol$loglike[fin])]
  keep <- integer()
  for (k in fin) {
    same <- any(abs(sol$purity[keep] - sol$purity[k]) < 0.005 &
                  abs(sol$ploidy[keep] - sol$ploidy[k]) < 0.01)
    if (!same) keep <- c(keep, k)
  }
  rest <- setdiff(seq_len(nrow(sol)), fin)
  rest <- rest[order(sol$status[rest] == "failed", -sol$loglike[rest], na.last = TRUE)]
  solutions <- sol[c(keep, rest), , drop = FALSE]
  if (!is.null(out$screened)) {
    # thinned fits that ended at an optimum already listed (purity within
    # 0.02, tumour ploidy within 3 %) are not listed again
    extra <- screened_rows(out$screened)
    for (k in seq_len(NROW(extra))) {
      if (is.na(extra$purity[k]) ||
          !near_start(solutions$purity, solutions$ploidy, extra$purity[k], extra$ploidy[k],
                      0.02, 0.03))
        solutions <- rbind(solutions, extra[k, , drop = FALSE])
    }
  }
  rownames(solutions) <- NULL

  nstates <- nrow(states)
  posterior <- t(runs$post)
  dimnames(posterior) <- list(NULL, states$label)
  ind <- indistinct_states(states, r$logR_mean, r$logOR_mean, parameters, control$subclone_sep)
  subclonal_distinct <- !all(ind[!states$clonal])
  call_post <- posterior
  if (any(ind)) {
    for (s in which(ind)) {
      pa <- states$parent[s]
      call_post[, pa] <- call_post[, pa] + call_post[, s]
      call_post[, s] <- 0
    }
  }
  state <- max.col(call_post, ties.method = "first")
  levels <- data.frame(state = seq_len(nstates), label = states$label,
                       logR = r$logR_mean, logOR = r$logOR_mean, distinct = !ind,
                       stringsAsFactors = FALSE)
  fit <- structure(list(
    parameters = parameters,
    loglike = r$loglike,
    converged = cands[[best]]$status == "converged",
    iterations = cands[[best]]$done,
    maxiter = control$maxiter,
    solutions = solutions,
    search = out$search,
    subclonal_distinct = subclonal_distinct,
    best = best,
    reduced = runs$reduced,
    starts = starts_tab,
    posterior = posterior,
    state = state,
    levels = levels,
    transitions = list(clonal_trans = r$clonal_trans, blockProb = r$blockProb,
                       sub_weight = r$sub_weight, init_prob = r$init_prob,
                       trans = r$trans),
    states = states,
    data = data,
    observations = report,
    control = control,
    call = call,
    sample = sample), class = "tavrin_fit")
  fit$segments <- make_segments(fit)
  fit
}

# The candidates of the search that were fitted on the thinned loci only:
# their fitted purity and ploidy there, no log-likelihood on all loci.
screened_rows <- function(screen) {
  rows <- setdiff(seq_along(screen$cands), screen$taken)
  if (!length(rows)) return(NULL)
  do.call(rbind, lapply(rows, function(k) {
    c <- screen$cands[[k]]
    pr <- if (is.null(c$result)) rep(NA_real_, 4) else
      natural_parameters(c$result$parm)[c("purity", "ploidy", "avg_copy_number", "clonal_prop")]
    data.frame(purity = pr[[1]], ploidy = pr[[2]], avg_copy_number = pr[[3]],
               clonal_prop = pr[[4]], loglike = NA_real_, converged = FALSE,
               iterations = 0L, degenerate = FALSE, reason = "",
               status = if (c$status %in% c("failed", "dropped")) c$status else "screened out",
               start_purity = screen$starts$purity[k], start_ploidy = screen$starts$ploidy[k],
               error = if (is.na(c$error)) "fitted on the thinned loci only; behind the chosen ones"
                       else paste("on the thinned loci:", c$error),
               stringsAsFactors = FALSE)
  }))
}
