# Settings of the fit: tavrin_control(), its checks, and the checks of the
# starting points and transitions a user gives.

#' Settings of the fit
#'
#' Convergence, bounds and the search over solutions of
#' \code{\link{tavrin_fit}}. The defaults suit logR and logOR data of the
#' usual scale; the bounds keep the model's density constants finite.
#'
#' The EM of a candidate stops when the log-likelihood gains less than
#' \code{tol_gain} per locus in one iteration (\code{1e-5}: 0.1 over 10,000
#' loci, far below the differences between solutions, which are tens to
#' thousands), or when no working parameter moves by more than
#' \code{tol_parm} (\code{1e-3}: on log2 of the average copy number 0.07 percent,
#' on the logit of the purity at most 0.00025 in purity); either suffices. A fit that reaches \code{maxiter}
#' iterations first is reported as not converged.
#'
#' @param maxiter largest number of EM iterations of a candidate.
#' @param tol_gain stop when one iteration gains less log-likelihood than
#'   this per locus ...
#' @param tol_parm ... or when no working parameter changes by more than
#'   this (a negative value switches this criterion off).
#' @param tol_loglike if not \code{NULL}, an absolute log-likelihood
#'   tolerance that replaces \code{tol_gain} times the number of loci.
#' @param reltol relative tolerance of the minimiser in each M-step.
#' @param reltol_start if not \code{NULL}, a looser relative tolerance of
#'   the minimiser for the M-steps of each EM fit on all loci until the EM's
#'   convergence test first passes; the fit then goes on with
#'   \code{reltol} until the test passes again, so that it ends where the
#'   EM with \code{reltol} stops. An M-step's minimiser stops once a step
#'   gains less than about \code{reltol} times the objective, a sum over
#'   the loci; early in a fit a looser one costs a fraction of the
#'   evaluations and the EM's steps stay nearly as long.
#' @param logOR_var_min lower bound of the logOR variance, a positive number.
#'   Its logarithm must stay well above -690, where the objective's bound
#'   check fails; the default is \code{1e-6}.
#' @param df_min,df_max bounds of the degrees of freedom of the logR t
#'   distribution, \code{df_min <= df < df_max}. \code{df_max} must be at
#'   most 177: the t density constant overflows near df = 177.8.
#' @param search_purity,search_ploidy the grid of the search: purities in
#'   (0, 1) and tumour ploidies (positive). \code{search_ploidy = NULL} (the
#'   default) follows the states: tumour ploidies from 1.5 to the largest
#'   total copy number of the clonal states plus 1.5 (the states of focal
#'   changes left out), and at least to 5.5,
#'   by 0.1 (1.5 to 5.5 for \code{tavrin_states(4)} and fewer copies, 1.5
#'   to 9.5 for \code{tavrin_states(8)}).
#'   When the chosen solution lies within one grid step of an end of the
#'   grid, the search runs once more on the grid extended beyond that end,
#'   as far as the states go (tumour ploidies down to the smallest total
#'   copy number of the clonal states, at least 0.5, and up to the default
#'   grid's end; purities down to a third of the grid's first and up to
#'   0.99), and the better chosen solution of the two searches is the fit;
#'   \code{fit$search} then holds both grids, and its attribute
#'   \code{"widened"} says what was added. The upper end of the purity at
#'   0.99 is the bound of a purity, not an end of the search.
#' @param search_loci number of loci (evenly thinned) on which the grid is
#'   scored.
#' @param screen_loci,screen_maxiter number of loci (evenly thinned) on
#'   which the candidates' EM runs first, and its largest number of
#'   iterations there (its tolerance per locus is ten times
#'   \code{tol_gain}).
#' @param refine_loci on more than twice as many loci, the candidates taken
#'   on run first on this many (evenly thinned) loci, to at most
#'   \code{screen_maxiter} iterations, with as many further distinct
#'   thinned fits as one round of one candidate on all loci pays for; the
#'   best of these refined fits go on.
#' @param candidates number of grid points fitted by EM on the thinned
#'   loci: the best distinct local optima of the grid score, and where there
#'   are fewer, the best grid points far from them.
#' @param fixed_starts further starts of the EM on the thinned loci, a data
#'   frame of \code{purity} and (tumour) \code{ploidy}, each taken unless a
#'   grid candidate lies near it; \code{NULL} for none. The default is
#'   purity 0.3, 0.6, 0.9 by average copy number 2, 3, 4.
#' @param full_candidates largest number of distinct thinned fits taken on
#'   to the exact EM on all loci.
#' @param round_iter EM iterations per round; between rounds the candidates
#'   that fall behind are dropped.
#' @param drop_gap,drop_min a candidate is dropped when it is behind the best
#'   by more than \code{max(drop_min, drop_gap * nloci)} plus what its
#'   recent gains promise for the rest of its fit; on all loci by more than
#'   \code{drop_min} plus that, with the best, while it still runs, counted
#'   one round ahead (its last gain times the ratio of its last two; the
#'   wider gap there only after its first round, before its gains say
#'   anything). Thinned fits go on to all loci
#'   while their one-pass log-likelihood on all loci is within
#'   \code{max(drop_min, drop_gap * nloci)} of the best; where no refined
#'   stage follows, a thinned fit that falls behind on the thinned loci
#'   runs on while that log-likelihood is within the same gap of the best
#'   fit still in the race.
#' @param subclone_sep a subclonal state whose expected logR and |logOR|
#'   differ from its parent's by less than this many noise standard
#'   deviations (combined) is indistinguishable from the parent.
#' @param homdel_share a solution with more than this share of loci in a
#'   state of total copy number 0 is flagged degenerate.
#' @param prefer_reduced,reduce_share,reduce_odd_share the same data explained with fewer
#'   copies. When all but at most \code{reduce_share} of the loci of the best
#'   solution (purity p, tumour ploidy q) sit in states with a copy of each
#'   allele, the solution (p / (1 + p), q - 2) with one copy fewer of each
#'   allele gives every one of those states the same logR and allele
#'   fraction; when they sit in states of even copy numbers, so does
#'   (2p / (1 + p), q / 2) with half the copies (a subclonal state: an even
#'   parent; at a subclonal proportion of about 1, where subclonal states
#'   are copies of clonal ones, also a state with one odd copy number,
#'   which the halved solution explains as a subclonal state at proportion
#'   0.5, in at most \code{reduce_odd_share} of the loci). The solution with more
#'   copies is then better only at the few remaining loci, whose noise its
#'   extra states absorb. With \code{prefer_reduced} (the default) the
#'   reduced solution is fitted by the exact EM on all loci and, if it stays
#'   there, becomes the fit (at most twice); the other one stays in
#'   \code{fit$solutions} and \code{fit$reduced}.
#' @param accelerate if \code{TRUE}, the EM on all loci extrapolates
#'   between the library's EM steps (squared extrapolation with a monotone
#'   safeguard) and ends once a cycle of three EM steps gains less than the
#'   log-likelihood tolerance, rather than on a plateau where the plain EM's
#'   test of one step stops: it ends higher than the plain EM at the same
#'   tolerances, and its results differ from the plain EM's. Off by
#'   default: on the benchmarks it costs about as many EM steps as the plain
#'   EM at the default tolerances, each dearer (a library call of its own).
#' @param count_check,count_margin where the loci carry their allele
#'   counts (\code{ref_count} and \code{alt_count}, as
#'   \code{\link{tavrin_observations}} and the readers give them), the
#'   chosen solution is checked against the counts (\code{count_check},
#'   on by default): the model's logOR has one noise variance for every
#'   SNP, and at low depth its likelihood can prefer a too high purity
#'   whose subclonal states absorb the wider spread of the imbalanced SNPs.
#'   The solutions are then compared by the log-likelihood of the same
#'   hidden Markov chain with the counts' own noise (a beta-binomial around
#'   each state's allele fraction) in place of the logOR's; a thinned fit
#'   that scores higher there, at its thinned parameters, by more than
#'   \code{max(count_margin, drop_gap * nloci)} is fitted on all loci, and
#'   becomes the fit when it leads there by more than \code{count_margin}
#'   log-likelihood units.
#'   \code{fit$count_check} records the comparison.
#' @return A list of the settings, checked.
#' @examples
#' tavrin_control(maxiter = 50)
#' @export
tavrin_control <- function(maxiter = 200, tol_gain = 1e-5, tol_parm = 1e-3,
                           tol_loglike = NULL, reltol = 1e-8, reltol_start = NULL,
                           logOR_var_min = 1e-6,
                           df_min = 2, df_max = 100,
                           search_purity = c(seq(0.1, 0.95, by = 0.05), 0.99),
                           search_ploidy = NULL,
                           search_loci = 1500, screen_loci = 800, screen_maxiter = 20,
                           refine_loci = 10000,
                           candidates = 6, round_iter = 5,
                           drop_gap = 0.002, drop_min = 10, subclone_sep = 0.5,
                           homdel_share = 0.2, full_candidates = 2,
                           fixed_starts = classic_starts(),
                           prefer_reduced = TRUE, reduce_share = 0.02,
                           reduce_odd_share = 0.2, accelerate = FALSE,
                           count_check = TRUE, count_margin = 10) {
  maxiter <- check_whole(maxiter, "maxiter", 0)
  for (nm in c("tol_gain", "tol_parm", "reltol", "logOR_var_min", "df_min", "df_max",
               "drop_gap", "drop_min", "subclone_sep", "homdel_share", "reduce_share", "reduce_odd_share"))
    check_number(get(nm), nm, finite = TRUE)
  if (!is.null(tol_loglike)) check_number(tol_loglike, "tol_loglike", finite = TRUE)
  if (reltol <= 0) stop("'reltol' must be positive", call. = FALSE)
  if (!is.null(reltol_start)) {
    check_number(reltol_start, "reltol_start", finite = TRUE)
    if (reltol_start < reltol) stop("'reltol_start' must be at least 'reltol'", call. = FALSE)
  }
  if (logOR_var_min <= 0 || log(logOR_var_min) < -600)
    stop("'logOR_var_min' must be positive and at least 1e-260", call. = FALSE)
  if (df_min <= 0) stop("'df_min' must be positive", call. = FALSE)
  if (df_max <= df_min) stop("'df_max' must exceed 'df_min'", call. = FALSE)
  check_true_false(prefer_reduced, "prefer_reduced")
  check_true_false(accelerate, "accelerate")
  check_true_false(count_check, "count_check")
  check_number(count_margin, "count_margin", finite = TRUE)
  if (count_margin < 0) stop("'count_margin' must be at least 0", call. = FALSE)
  for (nm in c("reduce_share", "reduce_odd_share"))
    if (get(nm) < 0 || get(nm) >= 1) stop(sprintf("'%s' must be a share of loci in [0, 1)", nm),
                                           call. = FALSE)
  # a negative drop margin drops the best candidate too
  for (nm in c("drop_gap", "drop_min", "subclone_sep"))
    if (get(nm) < 0) stop(sprintf("'%s' must be at least 0", nm), call. = FALSE)
  if (homdel_share < 0 || homdel_share > 1)
    stop("'homdel_share' must be a share of loci in [0, 1]", call. = FALSE)
  if (df_max > 177)
    stop("'df_max' must be at most 177: the t density constant overflows near df = 177.8",
         call. = FALSE)
  if (!is.numeric(search_purity) || !length(search_purity) || any(!is.finite(search_purity)) ||
      any(search_purity <= 0 | search_purity >= 1))
    stop("'search_purity' must hold purities in (0, 1)", call. = FALSE)
  if (!is.null(search_ploidy) &&
      (!is.numeric(search_ploidy) || !length(search_ploidy) || any(!is.finite(search_ploidy)) ||
       any(search_ploidy <= 0)))
    stop("'search_ploidy' must hold positive tumour ploidies", call. = FALSE)
  if (!is.null(fixed_starts)) {
    if (!is.data.frame(fixed_starts) || !all(c("purity", "ploidy") %in% names(fixed_starts)) ||
        !is.numeric(fixed_starts$purity) || !is.numeric(fixed_starts$ploidy) ||
        any(!is.finite(fixed_starts$purity) | !is.finite(fixed_starts$ploidy)) ||
        any(fixed_starts$purity <= 0 | fixed_starts$purity >= 1 | fixed_starts$ploidy <= 0))
      stop("'fixed_starts' must be NULL or a data frame of purities in (0, 1) and positive tumour ploidies",
           call. = FALSE)
    fixed_starts <- data.frame(purity = as.double(fixed_starts$purity),
                               ploidy = as.double(fixed_starts$ploidy))
  }
  out <- list(maxiter = maxiter, tol_gain = tol_gain, tol_parm = tol_parm,
       tol_loglike = tol_loglike, reltol = reltol, logOR_var_min = logOR_var_min,
       df_min = df_min, df_max = df_max,
       search_purity = sort(unique(as.double(search_purity))),
       search_ploidy = if (!is.null(search_ploidy)) sort(unique(as.double(search_ploidy))),
       search_loci = check_whole(search_loci, "search_loci", 2),
       screen_loci = check_whole(screen_loci, "screen_loci", 2),
       screen_maxiter = check_whole(screen_maxiter, "screen_maxiter", 1),
       refine_loci = check_whole(refine_loci, "refine_loci", 2),
       candidates = check_whole(candidates, "candidates", 1),
       full_candidates = check_whole(full_candidates, "full_candidates", 1),
       round_iter = check_whole(round_iter, "round_iter", 1),
       drop_gap = drop_gap, drop_min = drop_min, subclone_sep = subclone_sep,
       homdel_share = homdel_share, fixed_starts = fixed_starts,
       prefer_reduced = prefer_reduced, reduce_share = reduce_share,
       reduce_odd_share = reduce_odd_share, count_check = count_check,
       count_margin = count_margin)
  # kept only when on, so that a fit without it records the settings it
  # always did
  if (accelerate) out$accelerate <- TRUE
  if (!is.null(reltol_start) && reltol_start > reltol) out$reltol_start <- reltol_start
  out
}

# When two fitted solutions are one optimum. Fits on the same loci that
# finished: within `purity` in purity and `ploidy` in tumour ploidy (both
# absolute). Fits on thinned loci, which end less exactly, against each
# other or against the solutions on all loci: within `purity` in purity
# and a relative `ploidy` in tumour ploidy.
same_optimum <- list(purity = 0.005, ploidy = 0.01)
at_same_optimum <- function(purity, ploidy, p, q)
  abs(purity - p) < same_optimum$purity & abs(ploidy - q) < same_optimum$ploidy
thinned_optimum <- list(purity = 0.02, ploidy = 0.03)

# The alternatives of the solutions table that get a log-likelihood on all
# loci when they were fitted on the thinned loci only (one forward pass at
# their fitted parameters): at least the best `alternatives_min` distinct
# ones, and every one within `alternative_gap` (log-likelihood units) of the
# best solution's.
alternatives_min <- 3L
alternative_gap <- 200

# Two solutions are related by a whole-genome doubling, (p, q) and
# (p / (2 - p), 2 q), or by one more copy of each allele, (p, q) and
# (p / (1 - p), q + 2), when the one matches the other's image within
# `purity` (absolute) and a relative `ploidy`: a step of the search grid.
related_optimum <- list(purity = 0.05, ploidy = 0.05)

# Bounds of a plausible answer: a purity within `purity_bound` of 0 or 1
# sits at the bound of its range; a tumour ploidy more than
# `ploidy_range_margin` copies beyond the states' copy numbers cannot be
# made by them (the fitted average copy number is free of the calls, so it
# can drift a little past them); a tumour ploidy more than
# `ploidy_call_ratio` times above or below the mean copy number of its
# calls is not the ploidy of those calls; a median logR beyond
# `logR_offset` (log2: twice or half the mean depth at the typical locus)
# is an offset, not copy number.
purity_bound <- 1e-3

# Below this robust standard deviation of the differences of neighbouring
# logR (per-locus or per-bin logR of sequencing data and arrays differ by
# 0.05 and more), a fit that fails says the logR looks smoothed.
flat_logR_sd <- 0.01
ploidy_range_margin <- 0.5
ploidy_call_ratio <- 2
logR_offset <- 1

# The longest homozygous deletion the calls make, in bases: no copy of a
# region over more than a few megabases leaves the cells viable, and a
# longer run of 0-copy calls is a solution's artefact (a loss in a subclone
# or a lower purity explains it).
homdel_max_span <- 1e7

# A locus is called with no copy only where its data favour that over the
# state beside the run by this many log-likelihood units (a likelihood
# ratio of e^2, about 7), and a run of such calls holds at least
# homdel_min_loci loci: one locus whose tumour reads dropped out, or an
# edge locus that fits either state, is no homozygous deletion.
homdel_edge_margin <- 2
homdel_min_loci <- 2L

# A thinned stage keeps at least this many loci with a logOR where the data
# have them (see thin_loci).
thin_min_logOR <- 100L

# The tumour ploidies of the search grid for the states: the user's, or
# 1.5 to grid_ploidy_max(states) by 0.1.
grid_ploidy <- function(control, states) {
  if (!is.null(control$search_ploidy)) return(control$search_ploidy)
  sort(unique(as.double(seq(1.5, grid_ploidy_max(states), by = 0.1))))
}

# The largest tumour ploidy the search looks at: the largest total copy
# number of the clonal states plus 1.5 (a tumour ploidy a little beyond what
# the states make is still fitted, and flagged), and at least 5.5, the grid
# of the states up to 4 copies. The clonal states of focal changes that a
# table may add after its own (attribute "nfocal") make no tumour ploidy.
grid_ploidy_max <- function(states) max(5.5, max(genome_clonal_tcn(states)) + 1.5)

# The total copy numbers of the clonal states of the table itself, without
# the focal ones added after them.
genome_clonal_tcn <- function(states) {
  tcn <- states$tcn[states$clonal]
  nfocal <- attr(states, "nfocal")
  if (is.numeric(nfocal) && length(nfocal) == 1L && nfocal > 0 && nfocal < length(tcn))
    tcn <- tcn[seq_len(length(tcn) - nfocal)]
  tcn
}

# A settings list: from tavrin_control(), or a partial list whose entries
# replace the defaults.
check_control <- function(control) {
  if (!is.list(control))
    stop("'control' must be a list of settings, as tavrin_control() returns", call. = FALSE)
  known <- names(formals(tavrin_control))
  nm <- names(control)
  if (length(control) && (is.null(nm) || any(!nzchar(nm))))
    stop("'control' must be a named list of settings (see ?tavrin_control)", call. = FALSE)
  bad <- setdiff(nm, known)
  if (length(bad))
    stop(sprintf("'control' has unknown settings: %s (see ?tavrin_control)",
                 paste(bad, collapse = ", ")), call. = FALSE)
  do.call(tavrin_control, control)
}

# Half the squared spread of the differences of neighbouring values
# estimates the noise variance (neighbouring loci mostly share their
# state), of the logR and of the absolute log odds ratio alike.
start_variances <- function(logR, logOR, control) {
  logR_var <- max((stats::mad(diff(logR)) / sqrt(2))^2, 1e-4)
  present <- logOR[!is.na(logOR)]
  logOR_var <- if (length(present) > 2L)
    (stats::mad(diff(sqrt(present))) / sqrt(2))^2 else 0.1
  logOR_var <- max(logOR_var, 100 * control$logOR_var_min)
  c(logR_var = logR_var, logOR_var = logOR_var)
}

starts_check_shape <- function(starts) {
  if (!is.data.frame(starts) || nrow(starts) < 1L ||
      !all(c("purity", "ploidy") %in% names(starts)))
    stop("'starts' must be a data frame with columns purity and ploidy and at least one row",
         call. = FALSE)
}

# Starting points: tumour ploidy, filled with the defaults and checked.
check_starts <- function(starts, var0, control) {
  starts_check_shape(starts)
  starts <- as.data.frame(starts)
  if ("clonal_prop" %in% names(starts)) {
    starts$subclonal_prop <- renamed_argument(starts$clonal_prop, starts$subclonal_prop,
                                              "starts$clonal_prop", "starts$subclonal_prop")
    starts$clonal_prop <- NULL
  }
  n <- nrow(starts)
  fill <- function(col, value) if (is.null(starts[[col]])) rep(value, n) else starts[[col]]
  out <- data.frame(purity = starts$purity, ploidy = starts$ploidy,
                    subclonal_prop = fill("subclonal_prop", 0.5),
                    logR_var = fill("logR_var", var0[["logR_var"]]),
                    logOR_var = fill("logOR_var", var0[["logOR_var"]]),
                    df = fill("df", 10))
  ok <- function(x) is.numeric(x) && all(is.finite(x))
  within <- list(
    purity = function(x) x > 0 & x < 1, ploidy = function(x) x > 0,
    subclonal_prop = function(x) x > 0 & x < 1, logR_var = function(x) x > 0,
    logOR_var = function(x) x > control$logOR_var_min,
    df = function(x) x >= control$df_min & x < control$df_max)
  rule <- c(purity = "in (0, 1)", ploidy = "positive (the tumour ploidy)",
            subclonal_prop = "in (0, 1)",
            logR_var = "positive", logOR_var = "above control$logOR_var_min",
            df = "in [control$df_min, control$df_max)")
  for (col in names(within)) {
    x <- out[[col]]
    if (!ok(x) || !all(within[[col]](x)))
      stop(sprintf("'starts$%s' must be %s", col, rule[[col]]), call. = FALSE)
  }
  avg <- 2 * (1 - out$purity) + out$purity * out$ploidy
  if (any(avg <= 0))
    stop("'starts': the average copy number 2 * (1 - purity) + purity * ploidy must be positive",
         call. = FALSE)
  out
}
start_transitions <- function(nclonal, nsub, clonal_trans, blockProb, sub_weight,
                              init_prob) {
  nstates <- nclonal * (1L + nsub)
  if (is.null(clonal_trans)) {
    clonal_trans <- if (nclonal == 1L) matrix(1, 1, 1) else
      matrix(0.01 / (nclonal - 1), nclonal, nclonal)
    diag(clonal_trans) <- if (nclonal == 1L) 1 else 0.99
  }
  if (is.null(blockProb)) blockProb <- c(0.99, 0.01, 0.01, 0.99)
  if (is.null(sub_weight)) sub_weight <- rep(1 / nsub, nclonal * nsub)
  if (is.null(init_prob)) init_prob <- rep(1 / nstates, nstates)
  probs <- function(x, name, len) {
    if (!is.numeric(x) || length(x) != len || any(!is.finite(x)) || any(x < 0))
      stop(sprintf("'%s' must hold %d finite non-negative numbers", name, len),
           call. = FALSE)
    as.double(x)
  }
  if (!is.matrix(clonal_trans) || any(dim(clonal_trans) != nclonal))
    stop(sprintf("'clonal_trans' must be a %d x %d matrix", nclonal, nclonal),
         call. = FALSE)
  probs(clonal_trans, "clonal_trans", nclonal * nclonal)
  list(clonal_trans = clonal_trans,
       blockProb = probs(blockProb, "blockProb", 4L),
       sub_weight = probs(sub_weight, "sub_weight", nclonal * nsub),
       init_prob = probs(init_prob, "init_prob", nstates))
}
