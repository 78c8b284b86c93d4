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
#' @param logOR_var_min lower bound of the logOR variance, a positive number.
#'   Its logarithm must stay well above -690, where the objective's bound
#'   check fails; the default is \code{1e-6}.
#' @param df_min,df_max bounds of the degrees of freedom of the logR t
#'   distribution, \code{df_min <= df < df_max}. \code{df_max} must be at
#'   most 177: the t density constant overflows near df = 177.8.
#' @param search_purity,search_ploidy the grid of the search: purities in
#'   (0, 1) and tumour ploidies (positive).
#' @param search_loci number of loci (evenly thinned) on which the grid is
#'   scored.
#' @param screen_loci,screen_maxiter number of loci (evenly thinned) on
#'   which the candidates' EM runs first, and its largest number of
#'   iterations there (its tolerance per locus is ten times
#'   \code{tol_gain}).
#' @param refine_loci on more than twice as many loci, the candidates taken
#'   on run first on this many (evenly thinned) loci, to at most
#'   \code{screen_maxiter} iterations.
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
#'   recent gains promise for the rest of its fit.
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
#' @return A list of the settings, checked.
#' @examples
#' tavrin_control(maxiter = 50)
#' @export
tavrin_control <- function(maxiter = 200, tol_gain = 1e-5, tol_parm = 1e-3,
                           tol_loglike = NULL, reltol = 1e-8, logOR_var_min = 1e-6,
                           df_min = 2, df_max = 100,
                           search_purity = c(seq(0.1, 0.95, by = 0.05), 0.99),
                           search_ploidy = seq(1.5, 5.5, by = 0.1),
                           search_loci = 1500, screen_loci = 800, screen_maxiter = 20,
                           refine_loci = 10000,
                           candidates = 6, round_iter = 5,
                           drop_gap = 0.002, drop_min = 10, subclone_sep = 0.5,
                           homdel_share = 0.2, full_candidates = 2,
                           fixed_starts = classic_starts(),
                           prefer_reduced = TRUE, reduce_share = 0.02,
                           reduce_odd_share = 0.2) {
  maxiter <- check_whole(maxiter, "maxiter", 0)
  for (nm in c("tol_gain", "tol_parm", "reltol", "logOR_var_min", "df_min", "df_max",
               "drop_gap", "drop_min", "subclone_sep", "homdel_share", "reduce_share", "reduce_odd_share"))
    check_number(get(nm), nm, finite = TRUE)
  if (!is.null(tol_loglike)) check_number(tol_loglike, "tol_loglike", finite = TRUE)
  if (reltol <= 0) stop("'reltol' must be positive", call. = FALSE)
  if (logOR_var_min <= 0 || log(logOR_var_min) < -600)
    stop("'logOR_var_min' must be positive and at least 1e-260", call. = FALSE)
  if (df_min <= 0) stop("'df_min' must be positive", call. = FALSE)
  if (df_max <= df_min) stop("'df_max' must exceed 'df_min'", call. = FALSE)
  check_true_false(prefer_reduced, "prefer_reduced")
  for (nm in c("reduce_share", "reduce_odd_share"))
    if (get(nm) < 0 || get(nm) >= 1) stop(sprintf("'%s' must be a share of loci in [0, 1)", nm),
                                           call. = FALSE)
  if (df_max > 177)
    stop("'df_max' must be at most 177: the t density constant overflows near df = 177.8",
         call. = FALSE)
  if (!is.numeric(search_purity) || !length(search_purity) || any(!is.finite(search_purity)) ||
      any(search_purity <= 0 | search_purity >= 1))
    stop("'search_purity' must hold purities in (0, 1)", call. = FALSE)
  if (!is.numeric(search_ploidy) || !length(search_ploidy) || any(!is.finite(search_ploidy)) ||
      any(search_ploidy <= 0))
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
  list(maxiter = maxiter, tol_gain = tol_gain, tol_parm = tol_parm,
       tol_loglike = tol_loglike, reltol = reltol, logOR_var_min = logOR_var_min,
       df_min = df_min, df_max = df_max,
       search_purity = sort(unique(as.double(search_purity))),
       search_ploidy = sort(unique(as.double(search_ploidy))),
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
       reduce_odd_share = reduce_odd_share)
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

#' Fit the copy-number model
#'
#' Finds the best purity, tumour ploidy and subclonal proportion of one
#' sample, and the copy-number state of every locus, by the library's exact
#' EM, and lists the other solutions found.
#'
#' The observations are first prepared by \code{\link{prepare_loci}}:
#' genome order, duplicated positions, loci without logR, outliers and tied
#' logOR values (equal allele counts), each with a message; the counts are
#' in \code{fit$observations}.
#'
#' Without \code{starts}, a grid of purities and tumour ploidies
#' (\code{control$search_purity} by \code{control$search_ploidy}) is scored
#' by the log-likelihood of one forward pass of the library on an evenly
#' thinned subset of the loci (\code{control$search_loci}). Its best
#' distinct local optima, filled up to \code{control$candidates} with the
#' best grid points far from them, and \code{control$fixed_starts} are the
#' candidates. Each runs the library's exact EM on an evenly thinned subset
#' (\code{control$screen_loci}, at most \code{control$screen_maxiter}
#' iterations) in rounds of \code{control$round_iter} iterations; after
#' each round, a candidate that is behind the best by more than its recent
#' gains promise is dropped. The best distinct ones (at most
#' \code{control$full_candidates}) then run the exact EM on all loci, in
#' the same rounds, to convergence; on more than twice
#' \code{control$refine_loci} loci, after a stage on that many thinned
#' loci. A fit split into rounds is identical to one uninterrupted EM. With
#' \code{starts}, every start runs on all loci to the end.
#'
#' Only the library's fitting failures ("Non-finite initial
#' log-likelihood", "Non-finite log-likelihood", "optimizer did not
#' converge") are recorded per candidate; the fit fails when every
#' candidate fails, naming the loci that no state explains. Any other error,
#' a time limit or an interrupt stops the call.
#'
#' The results do not depend on \code{cores} and \code{threads}.
#'
#' @param logR numeric vector, the logR (base 2: log2 of the tumour's depth
#'   ratio) of every locus; or a data frame with columns \code{chrom},
#'   \code{pos}, \code{logR}, \code{logOR} (a \code{tavrin_loci} table such
#'   as the readers return), in which case \code{logOR}, \code{chrom} and
#'   \code{pos} must not be given.
#' @param logOR numeric vector of the same length: the squared natural log
#'   odds ratio of the two allele counts of every locus (so non-negative);
#'   \code{NA} where the locus has none. \code{NULL} means none at all.
#' @param states state table from \code{\link{tavrin_states}}.
#' @param chrom,pos chromosome and position of every locus (optional).
#' @param starts data frame of starting points instead of the search, with
#'   columns \code{purity} (in (0, 1)) and \code{ploidy}, the TUMOUR ploidy
#'   (DNA per tumour cell, positive; the library starts from the average
#'   copy number \code{2 * (1 - purity) + purity * ploidy}), and optionally
#'   \code{clonal_prop} (default 0.5), \code{logR_var}, \code{logOR_var}
#'   (default: from the differences of neighbouring values) and \code{df}
#'   (default 10).
#' @param clonal_trans,blockProb,sub_weight,init_prob starting transition
#'   quantities: the clonal transition matrix (\code{[i, j]} from clonal
#'   state i to j; default 0.99 to stay, the rest shared evenly), the four
#'   block probabilities (default \code{c(0.99, 0.01, 0.01, 0.99)}), the
#'   subclonal weights (default uniform) and the distribution of the first
#'   state (default uniform).
#' @param control settings from \code{\link{tavrin_control}}, or a list of
#'   some of them (the others take their defaults).
#' @param threads library threads per process; \code{NULL} chooses from the
#'   CPUs and the number of loci.
#' @param cores number of processes that fit candidates in parallel
#'   (forked; not on Windows); \code{NULL} chooses from the CPUs.
#' @param verbose print level of the library: 0 silent, 1 the log-likelihood
#'   of every iteration, 2 also the parameters.
#' @param progress show progress: in an interactive session a display
#'   (phase, candidate, iteration, elapsed and remaining time) through
#'   \pkg{progressr}, with the handlers the user chose
#'   (\code{progressr::handlers()}); otherwise one message per candidate
#'   and round. On by default in interactive sessions only.
#' @param refine if \code{TRUE} (the default), the per-locus calls and the
#'   segments come from \code{\link{refine_fit}}: subclonal states only
#'   where the data need them and no flips of state within the noise. The
#'   EM's parameters, levels and posteriors are kept as fitted.
#' @return An object of class \code{tavrin_fit}, a list with
#'   \describe{
#'     \item{parameters}{named: \code{purity}, \code{ploidy} (tumour
#'       ploidy), \code{avg_copy_number} (the average copy number of all
#'       cells of the sample, the library's ploidy: \code{2 * (1 - purity) +
#'       purity * ploidy}), \code{clonal_prop} (subclonal proportion),
#'       \code{logR_var}, \code{logOR_var}, \code{df}.}
#'     \item{loglike, converged, iterations, maxiter}{of the chosen
#'       solution; \code{converged} is \code{FALSE} when it stopped at
#'       \code{maxiter}.}
#'     \item{solutions}{one row per distinct solution, the chosen one
#'       first (the best, or its reduction: \code{prefer_reduced} in
#'       \code{\link{tavrin_control}}), then by log-likelihood:
#'       \code{purity}, \code{ploidy}, \code{avg_copy_number},
#'       \code{clonal_prop}, \code{loglike}, \code{converged},
#'       \code{iterations}, \code{degenerate}, \code{reason}, \code{status}
#'       ("converged", "maxiter", "dropped", "failed"), the start
#'       (\code{start_purity}, \code{start_ploidy}) and \code{error}.}
#'     \item{search}{the scored grid: \code{purity}, \code{ploidy},
#'       \code{score} (no rows when \code{starts} were given).}
#'     \item{subclonal_distinct}{\code{FALSE} when the fitted subclonal
#'       proportion leaves every subclonal state indistinguishable from its
#'       parent; loci are then (and for every such state) called at the
#'       parent's state.}
#'     \item{posterior}{nloci x nstates posterior state probabilities.}
#'     \item{state}{the most probable state of every locus, counting the
#'       posterior of an indistinguishable subclonal state to its parent.}
#'     \item{levels}{the fitted expected logR and logOR of every state, and
#'       \code{distinct}.}
#'     \item{transitions, states, data, observations, segments, control,
#'       call, sample}{the fitted transition quantities, the state table,
#'       the loci as fitted, the report of \code{\link{prepare_loci}}, the
#'       segments, the settings, the call and the sample's name.}
#'     \item{starts, best}{the candidates with their results, and the row of
#'       the chosen one.}
#'     \item{reduced}{\code{NULL}, or the solutions that a reduction
#'       replaced: \code{purity}, \code{ploidy}, \code{loglike}, \code{how}
#'       and \code{share} (of loci in states the reduction cannot map).}
#'   }
#' @seealso \code{\link{tavrin_states}}, \code{\link{tavrin_fit_many}},
#'   \code{\link{prepare_loci}}, \code{\link{plot.tavrin_fit}}
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' sim <- tavrin_simulate(400, states, seed = 1)
#' fit <- tavrin_fit(sim$logR, sim$logOR, states,
#'                   control = list(maxiter = 20, search_loci = 400), cores = 1)
#' fit
#' fit$solutions
#' @export
tavrin_fit <- function(logR, logOR = NULL, states = tavrin_states(), chrom = NULL, pos = NULL,
                       starts = NULL, clonal_trans = NULL, blockProb = NULL,
                       sub_weight = NULL, init_prob = NULL,
                       control = tavrin_control(), threads = NULL, cores = NULL,
                       verbose = 0, progress = interactive(), refine = TRUE) {
  call <- match.call()
  t0 <- proc.time()[["elapsed"]]
  sample <- NULL
  if (is.data.frame(logR)) {
    if (!is.null(logOR) || !is.null(chrom) || !is.null(pos))
      stop("'logOR', 'chrom' and 'pos' come from the data frame given as 'logR'; do not give them too",
           call. = FALSE)
    sample <- attr(logR, "sample")
    miss <- setdiff("logR", names(logR))
    if (length(miss)) stop("the data frame given as 'logR' has no logR column", call. = FALSE)
  }
  # Every argument is checked before any fitting.
  states <- check_states(states)
  nclonal <- attr(states, "nclonal"); nsub <- attr(states, "nsub")
  control <- check_control(control)
  verbose <- check_whole(verbose, "verbose", 0)
  check_true_false(progress, "progress")
  check_true_false(refine, "refine")
  if (!is.null(threads)) threads <- check_whole(threads, "threads", 1)
  if (!is.null(cores)) cores <- check_whole(cores, "cores", 1)
  ncpu <- available_cpus()
  if (!is.null(threads)) threads <- min(threads, ncpu)
  if (!is.null(cores)) cores <- min(cores, ncpu)
  if (!is.null(starts)) starts_check_shape(starts)
  trans0 <- start_transitions(nclonal, nsub, clonal_trans, blockProb, sub_weight, init_prob)

  prep <- if (is.data.frame(logR)) prepare_loci(logR) else prepare_loci(logR, logOR, chrom, pos)
  data <- prep$data
  nloci <- nrow(data)
  present <- as.integer(!is.na(data$logOR))
  var0 <- start_variances(data$logR, data$logOR, control)
  starts <- if (is.null(starts)) NULL else check_starts(starts, var0, control)

  ctx <- list(logR = data$logR, logOR_lib = ifelse(is.na(data$logOR), missing_logOR, data$logOR),
              present = present, nloci = nloci, states = states, nclonal = nclonal,
              nsub = nsub, cn = states_cn(states), control = control, verbose = verbose,
              cores = cores, threads = threads, trans_start = trans0,
              init_prob = trans0$init_prob,
              tol_loglike = if (is.null(control$tol_loglike)) control$tol_gain * nloci
                            else control$tol_loglike,
              logR_var = var0[["logR_var"]], logOR_var = var0[["logOR_var"]])
  ctx$trans0 <- library_trans(ctx$cn, nclonal, nsub, trans0, nrow(states))

  no_grid <- data.frame(purity = numeric(), ploidy = numeric(), score = numeric())
  body <- function(tick) {
    if (is.null(starts) && control$maxiter > 0L) return(search_and_fit(ctx, tick))
    st <- if (is.null(starts)) {
      s <- search_starts(thin_context(ctx, control$search_loci), tick)
      data.frame(purity = s$starts$purity, ploidy = s$starts$ploidy, clonal_prop = 0.5,
                 logR_var = ctx$logR_var, logOR_var = ctx$logOR_var, df = 10)
    } else starts
    runs <- if (control$maxiter == 0L) start_only(st, ctx) else
      run_candidates(st, ctx, drop = FALSE, tick)
    list(search = if (is.null(starts)) s$search else no_grid, starts = st, runs = runs,
         screened = NULL)
  }
  out <- if (progress && !interactive()) {
    body(progress_lines(t0, starts))
  } else if (progress) {
    progressr::with_progress({
      # one step per candidate's EM round; the grid counts as one step
      ncand <- control$candidates + NROW(control$fixed_starts)
      nstep <- 1L + 2L * ncand * ceiling(control$maxiter / control$round_iter)
      p <- progressr::progressor(steps = nstep)
      body(progress_ticker(p, t0, control))
    }, enable = TRUE)
  } else body(function(...) invisible())

  fit <- build_fit(out, ctx, data, prep$report, call, sample)
  # The calls: subclonal states only where the data need them, and no
  # flips of state within the noise (refine_fit); the EM's parameters,
  # levels and posteriors stay as fitted.
  if (refine && control$maxiter > 0L) fit <- refine_fit(fit)
  fit
}

# Progress in a log (not interactive): one message per candidate and round.
progress_lines <- function(t0, starts) {
  function(k, c, phase = "EM on all loci") {
    el <- proc.time()[["elapsed"]] - t0
    if (is.na(k)) return(message(sprintf("grid scored (%.0f s)", el)))
    if (!is.null(starts)) {
      if (c$status == "running") return(invisible())
      head <- sprintf("start %d/%d (purity %g, ploidy %g): ", k, nrow(starts),
                      starts$purity[k], starts$ploidy[k])
      return(message(paste0(head, switch(c$status,
        failed = paste("failed:", c$error),
        converged = sprintf("loglike %.6g, converged at iteration %d", c$loglike, c$done),
        sprintf("loglike %.6g, not converged in %d iterations", c$loglike, c$done)))))
    }
    message(sprintf("%s: candidate %d, %s, iteration %d, loglike %.1f (%.0f s)", phase, k,
                    c$status, c$done, c$loglike, el))
  }
}

# The progress display: the phase, the candidate, its iteration and
# log-likelihood, and the time elapsed; a candidate that ends gives its
# remaining rounds at once, so that the estimate of the time left follows.
progress_ticker <- function(p, t0, control) {
  per <- ceiling(control$maxiter / control$round_iter)
  given <- new.env()
  function(k, c, phase = "EM on all loci") {
    el <- proc.time()[["elapsed"]] - t0
    if (is.na(k)) return(p(sprintf("grid scored (%.0f s)", el)))
    key <- paste(phase, k)
    done <- if (is.null(given[[key]])) 0 else given[[key]]
    step <- if (c$status == "running") 1 else max(0, per - done)
    given[[key]] <- done + step
    p(sprintf("%s: candidate %d, %s, iteration %d, loglike %.1f (%.0f s)", phase, k,
              c$status, c$done, c$loglike, el), amount = step)
  }
}

# maxiter = 0: every start evaluated at its starting parameters, with the
# posterior probabilities of those parameters (the library's forward and
# backward recursions), never an empty posterior.
start_only <- function(st, ctx) {
  cands <- lapply(seq_len(nrow(st)), function(k) {
    c <- candidate_record(st[k, ], ctx)
    r <- tryCatch(em_round(c, 0L, ctx), error = function(e) stop(e))
    if (!is.null(r$failure)) { c$status <- "failed"; c$error <- r$failure; return(c) }
    c$status <- "maxiter"; c$loglike <- r$loglike; c$result <- r
    c
  })
  ll <- vapply(cands, function(c) if (c$status == "failed") NA_real_ else c$loglike, 0)
  if (all(is.na(ll))) return(list(cands = cands, best = NA_integer_, post = NULL))
  best <- which.max(ll)
  r <- cands[[best]]$result
  list(cands = cands, best = best, post = posterior_at(ctx, r))
}

# Posterior state probabilities (nstates x nloci) under fixed levels,
# variances and transitions, from the library's scaled forward and backward
# recursions.
posterior_at <- function(ctx, r) {
  v <- exp(r$parm[4]); w <- exp(r$parm[5]); df <- r$parm[6]
  dfh <- df * 0.5; df1h <- (df + 1) * 0.5
  gdf <- gamma(dfh)
  tconst <- dfh^dfh * gamma(df1h) * (1 / sqrt(6.283185307179586 * v))
  ncp <- r$logOR_mean^2 / w
  e0 <- tconst / ((((ctx$logR[1] - r$logR_mean)^2) / (2 * v) + dfh)^df1h * gdf)
  if (ctx$present[1] == 1L) e0 <- e0 * stats::dchisq(ctx$logOR_lib[1] / w, 1, ncp) / w
  row <- r$init_prob * e0
  ca0 <- 1 / sum(row)
  f <- akh_ca(ctx$logR, ctx$logOR_lib, ctx$present, r$logR_mean, ncp, row * ca0, r$trans,
              ca0, dfh, df1h, gdf, tconst, 2 * v, 1 / w)
  b <- bkh_cb(ctx$logR, ctx$logOR_lib, ctx$present, r$logR_mean, ncp, r$trans, dfh, df1h,
              gdf, tconst, 2 * v, 1 / w)
  post <- f$akh * b$bkh
  sweep(post, 2L, colSums(post), "/")
}

# Natural-scale parameters from the library's working ones.
natural_parameters <- function(p) {
  purity <- 1 / (exp(p[2]) + 1)
  avg <- 2^p[1]
  c(purity = purity, ploidy = (avg - 2 * (1 - purity)) / purity, avg_copy_number = avg,
    clonal_prop = 1 / (exp(p[3]) + 1), logR_var = exp(p[4]), logOR_var = exp(p[5]),
    df = p[6])
}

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

# The library's marker of a missing logOR: anything below -999999998.
missing_logOR <- -1e9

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
  n <- nrow(starts)
  fill <- function(col, value) if (is.null(starts[[col]])) rep(value, n) else starts[[col]]
  out <- data.frame(purity = starts$purity, ploidy = starts$ploidy,
                    clonal_prop = fill("clonal_prop", 0.5),
                    logR_var = fill("logR_var", var0[["logR_var"]]),
                    logOR_var = fill("logOR_var", var0[["logOR_var"]]),
                    df = fill("df", 10))
  ok <- function(x) is.numeric(x) && all(is.finite(x))
  within <- list(
    purity = function(x) x > 0 & x < 1, ploidy = function(x) x > 0,
    clonal_prop = function(x) x > 0 & x < 1, logR_var = function(x) x > 0,
    logOR_var = function(x) x > control$logOR_var_min,
    df = function(x) x >= control$df_min & x < control$df_max)
  rule <- c(purity = "in (0, 1)", ploidy = "positive (the tumour ploidy)",
            clonal_prop = "in (0, 1)",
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
