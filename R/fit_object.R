# The fit object: the solutions of a search made into a tavrin_fit.
#
# new_tavrin_fit() is the one constructor: it makes the segments and checks
# the object, so that print, summary, plot and the writers read every field
# without asking whether it is there. solution_row() is the one builder of
# a row of the solutions table.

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

# Why a fitted solution is degenerate ("" when it is not): the model's
# own degeneracies, then the answers no sample can give.
solution_flags <- function(states, r, parameters, control, occupancy) {
  why <- character()
  ind <- indistinct_states(states, r$logR_mean, r$logOR_mean, parameters, control$subclone_sep)
  if (all(ind[!states$clonal])) why <- c(why, "subclonal states indistinguishable from their parents")
  if (!is.null(occupancy)) {
    hd <- sum(occupancy[states$tcn == 0]) / sum(occupancy)
    if (hd > control$homdel_share)
      why <- c(why, sprintf("%.0f%% of loci in homozygous deletion", 100 * hd))
  }
  paste(c(why, implausible_flags(states, parameters, occupancy)), collapse = "; ")
}

# Answers that no sample gives, which an offset of the logR (an uncentred
# input) or too few loci produce: a purity at a bound of (0, 1); a tumour
# ploidy outside the copy numbers of the states, or far from the mean copy
# number of the solution's calls (the share of loci in each state, when
# known), since the tumour ploidy is that mean.
implausible_flags <- function(states, parameters, occupancy) {
  why <- character()
  p <- parameters[["purity"]]; q <- parameters[["ploidy"]]
  if (p <= purity_bound || p >= 1 - purity_bound)
    why <- c(why, sprintf("purity within %.2g of its bound %d", min(p, 1 - p),
                          if (p < 0.5) 0L else 1L))
  lo <- min(states$tcn); hi <- max(states$tcn)
  if (!is.finite(q) || q <= 0)
    why <- c(why, sprintf("tumour ploidy %.4g not positive", q))
  else if (q < lo - ploidy_range_margin || q > hi + ploidy_range_margin)
    why <- c(why, sprintf("tumour ploidy %.4g outside the states' copy numbers (%g to %g)",
                          q, lo, hi))
  else if (!is.null(occupancy) && sum(occupancy) > 0) {
    s <- parameters[["subclonal_prop"]]
    tumour_cn <- ifelse(states$clonal, states$tcn, s * states$tcn + (1 - s) * states$tcn_parent)
    m <- sum(occupancy * tumour_cn) / sum(occupancy)
    if (q > ploidy_call_ratio * m || q * ploidy_call_ratio < m)
      why <- c(why, sprintf("tumour ploidy %.4g far from the mean copy number of its calls (%.3g)",
                            q, m))
  }
  why
}

# The loci's logR sits far from 0 when it was not centred (a log2 ratio to
# the sample's own mean depth has its median near 0): the advice to give
# with an implausible answer.
offset_advice <- function(logR) {
  m <- stats::median(logR)
  if (abs(m) > logR_offset)
    sprintf("the logR's median is %.3g, far from 0: centre the logR (subtract its median) and fit again", m)
  else character(0)
}

# The columns of the solutions table, in order.
solution_columns <- c("purity", "ploidy", "avg_copy_number", "subclonal_prop", "loglike",
                      "converged", "iterations", "degenerate", "reason", "status",
                      "start_purity", "start_ploidy", "error", "note", "loglike_all",
                      "fitted_on", "edge", "related")

# One row of the solutions table. `parameters` are the natural parameters
# of the solution, NULL when it has none; `reason` says why it is
# degenerate ("" when it is not); `error` is the error of a failed fit and
# `note` what else there is to say of the row (NA when nothing);
# `loglike_all` the log-likelihood on all loci: the EM's (`loglike`) for a
# solution fitted on all loci, else one forward pass at its parameters (NA
# when not known); `fitted_on` the loci its parameters were fitted on ("all
# loci" or "thinned loci"; NA without parameters).
# solutions_table() fills in the end of the grid a solution lies at
# (`edge`) and the rows it is related to (`related`).
solution_row <- function(parameters, loglike, converged, iterations, reason, status,
                         start_purity, start_ploidy, error, note = NA_character_,
                         loglike_all = loglike, fitted_on = "all loci") {
  p <- if (is.null(parameters)) rep(NA_real_, 4L) else
    parameters[c("purity", "ploidy", "avg_copy_number", "subclonal_prop")]
  data.frame(purity = p[[1L]], ploidy = p[[2L]], avg_copy_number = p[[3L]],
             subclonal_prop = p[[4L]], loglike = loglike, converged = converged,
             iterations = iterations, degenerate = nzchar(reason), reason = reason,
             status = status, start_purity = start_purity, start_ploidy = start_ploidy,
             error = error, note = note, loglike_all = loglike_all,
             fitted_on = if (is.null(parameters)) NA_character_ else fitted_on, edge = "",
             related = "", stringsAsFactors = FALSE)
}

# A candidate's error text is an error only when it failed; a dropped
# candidate's text says why it was left behind.
error_and_note <- function(status, text) {
  if (status == "failed") list(error = text, note = NA_character_)
  else list(error = NA_character_, note = text)
}

# The row of one candidate fitted on all loci (or failed there).
candidate_row <- function(c, start_purity, start_ploidy, states, control) {
  r <- c$result
  why <- error_and_note(c$status, c$error)
  if (is.null(r))
    return(solution_row(NULL, NA_real_, FALSE, c$done, "", c$status, start_purity,
                        start_ploidy, why$error, why$note))
  pr <- natural_parameters(r$parm)
  solution_row(pr, c$loglike, c$status == "converged", c$done,
               solution_flags(states, r, pr, control, r$occupancy), c$status,
               start_purity, start_ploidy, why$error, why$note)
}

# The candidates of the search that were fitted on the thinned loci only:
# their fitted purity and ploidy there, no log-likelihood on all loci.
screened_rows <- function(screen, states, control) {
  rows <- setdiff(seq_along(screen$cands), screen$taken)
  if (!length(rows)) return(NULL)
  do.call(rbind, lapply(rows, function(k) {
    c <- screen$cands[[k]]
    r <- c$result
    pr <- if (is.null(r)) NULL else natural_parameters(r$parm)
    why <- if (is.null(r)) "" else solution_flags(states, r, pr, control, r$occupancy)
    status <- if (c$status %in% c("failed", "dropped")) c$status else "screened out"
    where <- if (is.null(c$stage)) "thinned loci" else c$stage
    text <- if (is.na(c$error)) sprintf("fitted on the %s only; behind the chosen ones", where)
            else sprintf("on the %s: %s", where, c$error)
    said <- error_and_note(status, text)
    solution_row(pr, NA_real_, FALSE, 0L, why, status,
                 screen$starts$purity[k], screen$starts$ploidy[k], said$error, said$note,
                 if (is.null(screen$full_score)) NA_real_ else screen$full_score[k],
                 "thinned loci")
  }))
}

# The distinct solutions: the fit's first (the best, or its reduction),
# then by log-likelihood on all loci; finished candidates that reached the
# same optimum are one. Then the unfinished and failed ones, and the thinned
# fits that did not end at an optimum already listed. A thinned fit keeps
# its one-pass log-likelihood on all loci (a lower bound of what its EM on
# all loci would reach, so a thinned fit ranked above one fitted on all
# loci is the better) when it is one of the best alternatives
# (alternatives_min of them, and all within alternative_gap of the best
# solution); the others, far behind, are listed after them. `grid`
# is the scored grid (purity, ploidy), for the ends of the search. `twins`
# are candidates dropped at the optimum of a better one: that one's row
# stands for them.
solutions_table <- function(sol, best, screened, states, control, grid = NULL,
                            twins = integer()) {
  fin <- which(sol$status %in% c("converged", "maxiter"))
  fin <- fin[order(fin != best, -sol$loglike[fin])]
  keep <- integer()
  for (k in fin) {
    same <- any(at_same_optimum(sol$purity[keep], sol$ploidy[keep], sol$purity[k], sol$ploidy[k]))
    if (!same) keep <- c(keep, k)
  }
  rest <- setdiff(seq_len(nrow(sol)), c(fin, twins))
  rest <- rest[order(sol$status[rest] == "failed", -sol$loglike[rest], na.last = TRUE)]
  solutions <- sol[c(keep, rest), , drop = FALSE]
  if (!is.null(screened)) {
    extra <- screened_rows(screened, states, control)
    for (k in seq_len(NROW(extra))) {
      if (is.na(extra$purity[k]) ||
          !near_start(solutions$purity, solutions$ploidy, extra$purity[k], extra$ploidy[k],
                      thinned_optimum$purity, thinned_optimum$ploidy))
        solutions <- rbind(solutions, extra[k, , drop = FALSE])
    }
  }
  solutions <- rank_alternatives(solutions)
  if (NROW(grid)) {
    pu <- sort(unique(grid$purity)); pl <- sort(unique(grid$ploidy))
    solutions$edge <- vapply(seq_len(nrow(solutions)), function(k)
      edge_text(pu, pl, solutions$purity[k], solutions$ploidy[k], states), "")
  }
  solutions$related <- related_rows(solutions$purity, solutions$ploidy)
  rownames(solutions) <- NULL
  solutions
}

# The first row (the chosen solution) stays first; the others with a
# log-likelihood on all loci follow by it, best first, then the rest as
# they were. A one-pass log-likelihood beyond the best alternatives is left
# out (NA): far behind, at parameters the EM did not finish on all loci.
rank_alternatives <- function(solutions) {
  n <- nrow(solutions)
  if (n < 2L) return(solutions)
  others <- 2:n
  ll <- solutions$loglike_all
  if (all(is.na(ll))) return(solutions)
  top <- max(ll, na.rm = TRUE)
  pass <- others[!is.na(ll[others]) & solutions$fitted_on[others] %in% "thinned loci"]
  ahead <- others[!is.na(ll[others])]
  ahead <- ahead[order(-ll[ahead])]
  near <- ahead[seq_len(min(length(ahead), alternatives_min))]
  far <- setdiff(pass, near)
  far <- far[ll[far] < top - alternative_gap]
  solutions$loglike_all[far] <- NA_real_
  ll <- solutions$loglike_all
  with_ll <- others[!is.na(ll[others])]
  with_ll <- with_ll[order(-ll[with_ll])]
  solutions[c(1L, with_ll, setdiff(others, with_ll)), , drop = FALSE]
}

# Rows related by a whole-genome doubling, (p, q) and (p / (2 - p), 2 q),
# or by one more copy of each allele, (p, q) and (p / (1 - p), q + 2): the
# two explain the data with the same levels. Each row's relations by row
# number ("" when none), within related_optimum.
related_rows <- function(purity, ploidy) {
  n <- length(purity)
  out <- character(n)
  near <- function(i, p, q) !is.na(purity[i]) && !is.na(p) &&
    abs(purity[i] - p) < related_optimum$purity && abs(ploidy[i] / q - 1) < related_optimum$ploidy
  say <- function(i, text) out[i] <<- if (nzchar(out[i])) paste0(out[i], "; ", text) else text
  for (j in seq_len(n)) {
    p <- purity[j]; q <- ploidy[j]
    if (is.na(p) || is.na(q) || !(q > 0)) next
    for (i in setdiff(seq_len(n), j)) {
      if (near(i, p / (2 - p), 2 * q)) {
        say(i, sprintf("whole-genome doubling of row %d", j))
        say(j, sprintf("doubled in row %d", i))
      }
      if (p < 0.5 && near(i, p / (1 - p), q + 2)) {
        say(i, sprintf("row %d with one more copy of each allele", j))
        say(j, sprintf("one more copy of each allele in row %d", i))
      }
    }
  }
  out
}

# The per-locus calls of a solution: its posterior (loci x states), the
# most probable state of every locus with the posterior of a subclonal
# state that is indistinguishable from its parent counted to the parent,
# and the fitted levels of the states.
state_calls <- function(states, r, post, parameters, control) {
  posterior <- t(post)
  dimnames(posterior) <- list(NULL, states$label)
  ind <- indistinct_states(states, r$logR_mean, r$logOR_mean, parameters, control$subclone_sep)
  # in blocks of loci, so that no second copy of the whole posterior is made
  n <- nrow(posterior)
  state <- integer(n)
  for (b in seq_len(ceiling(n / 65536))) {
    idx <- ((b - 1L) * 65536L + 1L):min(n, b * 65536L)
    call_post <- posterior[idx, , drop = FALSE]
    for (s in which(ind)) {
      pa <- states$parent[s]
      call_post[, pa] <- call_post[, pa] + call_post[, s]
      call_post[, s] <- 0
    }
    state[idx] <- max.col(call_post, ties.method = "first")
  }
  list(posterior = posterior,
       state = state,
       levels = data.frame(state = seq_len(nrow(states)), label = states$label,
                           logR = r$logR_mean, logOR = r$logOR_mean, distinct = !ind,
                           stringsAsFactors = FALSE),
       subclonal_distinct = !all(ind[!states$clonal]))
}

# The error of a fit in which every candidate failed: each failure, and the
# loci that no state explains at the first start's parameters.
stop_all_failed <- function(cands, ctx, data, st) {
  msgs <- vapply(cands, `[[`, "", "error")
  bad <- unexplained_loci(ctx, st[1, ])
  first <- utils::head(bad, 5)
  where <- if (length(bad))
    sprintf("; at the first start's parameters no state explains %d loci: %s", length(bad),
            paste(sprintf("%s:%.0f (logR %g, logOR %g)", data$chrom[first], data$pos[first],
                          data$logR[first], data$logOR[first]), collapse = ", ")) else ""
  stop("every start failed: ",
       paste(sprintf("start %d: %s", seq_along(msgs), msgs), collapse = "; "), where,
       if (!length(bad) && all(grepl("Non-finite", msgs))) flat_logR_hint(data$logR, data$chrom),
       call. = FALSE)
}

# Where every EM lost its log-likelihood though each start explained the
# loci: the reason when the logR of neighbouring loci hardly differ (as
# smoothed logR or segment means do), since the fitted noise then shrinks
# until loci far from every state's level have no density left; "" where
# the logR's noise is that of real data.
flat_logR_hint <- function(logR, chrom) {
  same <- chrom[-1L] == chrom[-length(chrom)]
  d <- diff(logR)[same]
  if (length(d) < 2L) return("")
  s <- stats::mad(d) / sqrt(2)
  if (!is.finite(s) || s >= flat_logR_sd) return("")
  sprintf(paste0("; the logR of neighbouring loci differ by a standard deviation of only %.2g, ",
                 "far less than the copy-number states' levels lie apart: the fitted noise ",
                 "shrinks until some loci fit no state. Is the logR smoothed, or segment means? ",
                 "Fit the logR of single loci or bins"), s)
}

# The fit object of a search's outcome `out` (search, starts, runs,
# screened) on the loci `data` of the context `ctx`.
build_fit <- function(out, ctx, data, report, call, sample) {
  runs <- out$runs; st <- out$starts; control <- ctx$control; states <- ctx$states
  control$search_ploidy <- grid_ploidy(control, states)
  cands <- runs$cands
  if (all(vapply(cands, `[[`, "", "status") == "failed")) stop_all_failed(cands, ctx, data, st)
  sol <- do.call(rbind, lapply(seq_along(cands), function(k)
    candidate_row(cands[[k]], st$purity[k], st$ploidy[k], states, control)))
  best <- runs$best
  if (is.na(best))
    stop("no candidate finished its fit: ",
         paste(sprintf("candidate %d: %s", seq_along(cands), vapply(cands, `[[`, "", "error")),
               collapse = "; "), call. = FALSE)
  r <- cands[[best]]$result
  parameters <- natural_parameters(r$parm)
  calls <- state_calls(states, r, runs$post, parameters, control)
  odd <- implausible_flags(states, parameters, r$occupancy)
  if (length(odd))
    warning("the chosen solution is implausible: ",
            paste(c(odd, offset_advice(data$logR)), collapse = "; "), call. = FALSE)
  new_tavrin_fit(
    parameters = parameters, loglike = r$loglike,
    converged = cands[[best]]$status == "converged", iterations = cands[[best]]$done,
    maxiter = control$maxiter,
    solutions = solutions_table(sol, best, out$screened, states, control, out$search,
                                twins = which(vapply(cands, function(c) isTRUE(c$twin), TRUE))),
    search = out$search, subclonal_distinct = calls$subclonal_distinct, best = best,
    reduced = runs$reduced,
    starts = cbind(st, loglike = sol$loglike, converged = sol$converged,
                   iterations = sol$iterations, fitted_purity = sol$purity,
                   fitted_ploidy = sol$ploidy,
                   error = vapply(cands, `[[`, "", "error")),
    posterior = calls$posterior, state = calls$state, levels = calls$levels,
    transitions = list(clonal_trans = r$clonal_trans, blockProb = r$blockProb,
                       sub_weight = r$sub_weight, init_prob = r$init_prob, trans = r$trans),
    states = states, data = data, observations = report, control = control, call = call,
    sample = sample)
}

# The one constructor of a tavrin_fit: the fields in their order, the
# segments made from the calls, and the whole checked.
new_tavrin_fit <- function(parameters, loglike, converged, iterations, maxiter, solutions,
                           search, subclonal_distinct, best, reduced, starts, posterior,
                           state, levels, transitions, states, data, observations,
                           control, call, sample) {
  fit <- structure(list(
    parameters = parameters, loglike = loglike, converged = converged,
    iterations = iterations, maxiter = maxiter, solutions = solutions, search = search,
    subclonal_distinct = subclonal_distinct, best = best, reduced = reduced,
    starts = starts, posterior = posterior, state = state, levels = levels,
    transitions = transitions, states = states, data = data, observations = observations,
    control = control, call = call, sample = sample), class = "tavrin_fit")
  fit$segments <- make_segments(fit)
  validate_tavrin_fit(fit)
}

# What every consumer of a fit relies on. A failure here is a fault of the
# package, never of the user's data.
validate_tavrin_fit <- function(fit) {
  fail <- function(what) stop("INTERNAL: the fit object ", what, call. = FALSE)
  n <- nrow(fit$data); ns <- nrow(fit$states)
  p <- fit$parameters
  if (!is.numeric(p) || !identical(names(p), c("purity", "ploidy", "avg_copy_number",
                                               "subclonal_prop", "logR_var", "logOR_var", "df")))
    fail("has not the seven named parameters")
  flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)
  if (!is.numeric(fit$loglike) || length(fit$loglike) != 1L) fail("has no log-likelihood")
  if (!flag(fit$converged) || !flag(fit$subclonal_distinct))
    fail("has no converged or subclonal_distinct flag")
  if (!is.data.frame(fit$data) || !all(c("chrom", "pos", "logR", "logOR") %in% names(fit$data)))
    fail("has no table of loci")
  if (!is.data.frame(fit$solutions) || !identical(names(fit$solutions), solution_columns) ||
      nrow(fit$solutions) < 1L)
    fail("has no table of solutions")
  if (!is.data.frame(fit$search) || !identical(names(fit$search), c("purity", "ploidy", "score")))
    fail("has no search table")
  if (!is.matrix(fit$posterior) || !identical(dim(fit$posterior), c(n, ns)))
    fail(sprintf("posterior is not %d loci x %d states", n, ns))
  if (!is.integer(fit$state) || length(fit$state) != n || anyNA(fit$state) ||
      any(fit$state < 1L | fit$state > ns))
    fail("calls are not one state of its table per locus")
  if (!is.data.frame(fit$levels) || nrow(fit$levels) != ns ||
      !all(c("logR", "logOR", "distinct") %in% names(fit$levels)))
    fail("has no levels of its states")
  if (!is.null(fit$sample) && !(is.character(fit$sample) && length(fit$sample) == 1L))
    fail("sample is not one name")
  if (sum(fit$segments$nloci) != n) fail("segments do not cover its loci")
  fit
}
