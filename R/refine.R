#' Refine a fit against fragmentation
#'
#' Real samples carry noise that the model treats as independent between
#' loci although it is not: long-range logR waves, logR values shared by the
#' SNPs of one interval, allele counts whose spread varies with depth. The EM
#' can then spend subclonal states, whose levels sit close to their parents'
#' when the subclonal proportion is small, on this noise, and the most
#' probable state flips along the genome. \code{refine_fit} turns such a fit
#' into calls an analyst can use. It changes the calls and adds the
#' parameters of the calls beside the fitted ones: the fitted levels,
#' transitions and posteriors stay as the EM left them, and so do the fitted
#' parameters but the tumour ploidy, which becomes the mean copy number of
#' the calls, and the purity when the EM's was bought with subclonal states
#' (item 6 below).
#'
#' \enumerate{
#'   \item The noise the calls are judged against: the fitted logOR
#'     variance, and for logR the larger of the fitted variance and the
#'     squared median absolute deviation of the logR around the levels of
#'     the EM's clonal calls (a fit that follows the noise with its states
#'     shrinks its fitted variance; this spread keeps the waves in). logR
#'     noise that neighbouring loci share (waves, one value for the SNPs of
#'     an interval) makes a run of loci worth fewer independent ones: with
#'     \eqn{\rho} the lag-1 correlation of the logR residuals around coarse
#'     clonal calls, the logR term of every locus's log density counts
#'     \eqn{(1 - \rho) / (1 + \rho)}, the share of independent loci that
#'     the mean of an AR(1) series is worth (\code{refine$noise_correlation},
#'     \code{refine$logR_weight}). The coarse calls (a change costs ten
#'     times \code{penalty}) merge short segments, whose steps then count as
#'     correlated noise; so \eqn{\rho} is measured again around the clonal
#'     calls at \code{penalty} made with the weight just found, up to three
#'     times and for as long as it falls by more than 0.005
#'     (\code{refine$noise_correlations}: the coarse measure and each one
#'     after it; not with \code{penalty = 0}, whose calls follow the
#'     noise).
#'   \item Clonal calls: the most probable path over the clonal states under
#'     the model's emission densities with that noise, every change of state
#'     within a chromosome costing \code{penalty} log-likelihood units (a
#'     penalised Viterbi path; each chromosome starts afresh). The default
#'     penalty is the Bayesian information criterion's for the two
#'     parameters a change adds (its place and the state after it),
#'     \eqn{\log n}. Each change between two clonal states is then placed
#'     again between the changes beside it: over the loci of its two runs,
#'     the log density with the change after each locus is the likelihood
#'     profile of its place, and the place taken is the one closest to the
#'     change in expectation under that profile (closeness
#'     \eqn{1 - d / 11} for a distance of \eqn{d \le 10} loci). A sharp
#'     profile keeps its maximum; a flat one, a one-copy step small against
#'     the noise, no longer puts the change where the noise peaks. The number
#'     of changes stays, and the ends of subclonal runs stay.
#'     Where a run's loci carry no allelic data (no heterozygous SNP), the
#'     states of one total copy number fit them equally: the run takes the
#'     most balanced of them (2+1 rather than 3+0, 1+1 rather than 2+0),
#'     as the normal genome is, not the first in the state table.
#'   \item Subclonal calls: the same path over the clonal and subclonal
#'     states, at each subclonal proportion of \code{prevalence} and the
#'     fitted one (then at the proportion that best explains the best of
#'     them). A run of loci called in one subclonal state stays subclonal
#'     only when its loci together favour that state over the best single
#'     clonal state by more than \code{penalty}; otherwise it takes that
#'     clonal state (and the changes between clonal states are then placed
#'     again as above). So a subclonal state that repeats a clonal one (at a
#'     subclonal proportion near 1 it is its child, near 0 its parent) is
#'     never called. The subclonal calls replace the clonal ones only when
#'     their penalised log-likelihood is larger by more than \code{penalty}
#'     for the one parameter they add, the subclonal proportion, and half of
#'     \code{penalty} for each subclonal segment, whose state is one more
#'     choice between two (\code{refine$scores}). Waves of the logR along
#'     the genome are what the subclonal states at a small subclonal
#'     proportion follow best; this charge keeps their segments out. The
#'     clonal calls are also made again at the purity and average copy
#'     number that best explain them, for as long as that raises their
#'     penalised log-likelihood, and the subclonal calls at those
#'     parameters too, at every proportion; the better of the subclonal
#'     sets is compared with these clonal calls. A fit can buy purity with
#'     subclonal states (a small regain of the lost allele over every loss
#'     of heterozygosity mimics a higher purity), so the clonal model is
#'     judged at its own best parameters; and where the EM's subclonal
#'     states pulled its purity or average copy number off, its levels miss
#'     the clonal segments, which then pass for subclonal ones, or miss the
#'     subclone, whose calls then lose. Where no subclonal calls win either
#'     way, the clonal calls at the EM's levels are kept. With
#'     \code{min_sd > 0}, a subclonal state is also left out whose
#'     expected logR lies within \code{min_sd} logR noise standard
#'     deviations, and its expected absolute log odds ratio within
#'     \code{min_sd} logOR standard deviations, of a clonal state's.
#'   \item A homozygous deletion spans a few megabases at most: a run of
#'     calls with no copy, in the clone or in a subclone, that spans more
#'     than 10 Mb takes the best single clonal state with a copy over its
#'     loci (a subclonal loss or a lower purity explains such a run). A
#'     locus at the end of a run of clonal calls with no copy keeps that
#'     call only where its data favour it over the state beside the run by
#'     more than 2 log-likelihood units (a likelihood ratio of about 7), and
#'     a run left with a single locus takes the neighbouring state its data
#'     favour: one locus whose tumour reads dropped out, or an edge locus
#'     that fits either state, is no homozygous deletion (not with
#'     \code{penalty = 0}).
#'   \item Which genotype is the clone: a mixture of A in \eqn{1 - q} of
#'     the tumour cells and B in \eqn{q} is also B in \eqn{1 - q} and A in
#'     \eqn{q}. The calls report it as the state table writes it, the parent
#'     (A, the genotype of the clone) with one allele change to the child
#'     (B), at the fitted subclonal proportion, so the same sample may come
#'     out with the child in the majority of tumour cells (\eqn{q > 0.5}).
#'     The segments give both genotypes (\code{cnA_parent}, \code{cnB_parent}
#'     and \code{cnA}, \code{cnB}) and the cancer cell fraction of the
#'     child.
#'   \item Parameters of the calls: purity, average copy number and (when
#'     some loci are called subclonal) the subclonal proportion that best
#'     explain the data under the calls, in \code{refine$parameters}. When
#'     the calls made at the clonal calls' own purity are taken (the clonal
#'     ones, or the subclonal ones made there), the fit's
#'     \code{parameters} report the calls' purity, average copy
#'     number and tumour ploidy (\code{refine$parameters_from_calls}; the
#'     EM's are kept in \code{refine$em_parameters}). When some loci are
#'     called subclonal, the fit's \code{subclonal_prop} is the calls',
#'     which the segments' cancer cell fractions carry. The fit's tumour
#'     \code{ploidy} is the mean copy number of the tumour cells under the
#'     calls (a subclonal locus counts its parent's and its child's copy
#'     numbers in their shares of the cells at the calls' subclonal
#'     proportion): the EM's logR level 0 stands for the average copy number
#'     as the data are centred, and a tumour ploidy derived from it drifts
#'     with the centring. Parameters taken from the calls are judged as
#'     the EM's solution was: a purity within 0.001 of 0 or 1 flags the
#'     chosen solution degenerate (\code{solutions$degenerate} and
#'     \code{reason}, as "the calls' ...").
#' }
#'
#' @param fit a \code{tavrin_fit}.
#' @param min_sd how far, in noise standard deviations, a subclonal state's
#'   levels must lie from every clonal state's to be called (default 0: the
#'   pooled evidence of its loci decides).
#' @param penalty cost of one change of state, in log-likelihood units;
#'   \code{NULL} takes \code{log(nloci)}. \code{0} keeps the per-locus
#'   best state (no smoothing).
#' @param prevalence the subclonal proportions tried, in (0, 1).
#' @param cores number of processes that make the calls of the subclonal
#'   proportions tried side by side (by default the CPUs this process may
#'   use, fewer where their densities would take more than 2 GB in all; 1
#'   on Windows). Each process holds the densities of one chromosome at a
#'   time (small neighbouring ones together, up to 100,000 loci) under
#'   every state. The calls do not depend on it.
#' @return The fit with \code{state} (the refined calls), \code{segments}
#'   (rebuilt from them) and \code{subclonal_distinct} (\code{FALSE} when no
#'   locus is called subclonal) replaced, and a list \code{refine}:
#'   \code{distinct} (logical, per state: the states the calls could use),
#'   \code{penalty}, \code{min_sd}, \code{logR_var} (the logR noise variance
#'   used), \code{noise_correlation} (the one used),
#'   \code{noise_correlations} (every one measured), \code{logR_weight},
#'   \code{scores}
#'   (the penalised log-likelihoods of the clonal and the best subclonal
#'   calls, and the number of subclonal segments of the latter),
#'   \code{em_parameters}, \code{parameters_from_calls},
#'   \code{subclonal_prop} (the subclonal proportion of the calls,
#'   \code{NA} when no locus is called subclonal), \code{parameters}
#'   (\code{purity}, \code{avg_copy_number} and \code{subclonal_prop} of the
#'   calls), \code{levels} (the expected levels of the states the calls were
#'   made with), \code{nsegments_before} and \code{nsegments} (segments
#'   before and after), \code{subclonal_before} and \code{subclonal} (the
#'   share of loci called subclonal before and after), \code{changed}
#'   (number of loci whose call changed), \code{em_state} (the EM's calls,
#'   from which a refined fit is refined again), \code{em_flags} (the EM
#'   solution's \code{degenerate} and \code{reason}) and \code{posterior} (the EM's
#'   posterior probability of each locus's call: of the called state, plus
#'   that of its subclonal states that are not called when the call is
#'   clonal).
#' @seealso \code{\link{sticky_transitions}}
#' @export
refine_fit <- function(fit, min_sd = 0, penalty = NULL,
                       prevalence = seq(0.1, 0.9, by = 0.1), cores = NULL) {
  if (!inherits(fit, "tavrin_fit")) stop("'fit' must be a tavrin_fit", call. = FALSE)
  check_in(min_sd, "min_sd", 0)
  if (!is.null(cores)) cores <- check_whole(cores, "cores", 1)
  n <- nrow(fit$data)
  if (is.null(penalty)) penalty <- change_penalty(n)
  check_in(penalty, "penalty", 0)
  if (!is.numeric(prevalence) || !length(prevalence) || anyNA(prevalence) ||
      any(prevalence <= 0 | prevalence >= 1))
    stop("'prevalence' must hold numbers in (0, 1)", call. = FALSE)
  # A fit refined already is refined again from the EM's own calls and
  # parameters, so that other settings give what they give on the EM's fit.
  if (!is.null(fit$refine$em_state)) {
    fit$state <- fit$refine$em_state
    fit$parameters <- fit$refine$em_parameters
    if (!is.null(fit$refine$em_flags)) {
      fit$solutions$degenerate[1L] <- fit$refine$em_flags$degenerate
      fit$solutions$reason[1L] <- fit$refine$em_flags$reason
    }
  }
  states <- fit$states
  data <- fit$data
  before <- fit$state
  noise <- fit$parameters
  noise[["logR_var"]] <- logR_noise_var(fit)
  clonal <- which(states$clonal)
  # How much the logR of neighbouring loci share: the evidence of a run of
  # loci counts for fewer independent ones. Measured around coarse clonal
  # calls (ten times the penalty), which follow the long segments and not
  # the noise: calls that may follow the noise (subclonal states, a smaller
  # penalty) would hide the correlation they follow.
  e_clonal <- emission_log(data, fit$levels, noise, clonal)
  coarse <- clonal[penalised_path(e_clonal, data$chrom, 10 * log(n))]
  rho <- noise_correlation(data$logR - fit$levels$logR[coarse], data$chrom)
  weight <- logR_weight(rho)
  if (weight != 1) e_clonal <- emission_log(data, fit$levels, noise, clonal, weight)
  # The coarse calls leave the short segments they merge in the residuals,
  # where they pass for correlated noise and understate the evidence of
  # every run of loci. So the correlation is measured again around the
  # clonal calls at the penalty under the weight just found, for as long as
  # it falls. A round's calls are made at the weight of the correlation the
  # round before measured, so noise of that correlation does not draw them
  # (waves keep their measure, and their weight).
  rho_path <- rho
  for (k in seq_len(noise_rounds)) {
    if (weight == 1 || penalty == 0) break
    fine <- clonal[penalised_path(e_clonal, data$chrom, penalty)]
    rho_k <- noise_correlation(data$logR - fit$levels$logR[fine], data$chrom)
    rho_path <- c(rho_path, rho_k)
    if (rho_k >= rho - noise_step) break
    rho <- rho_k
    weight <- logR_weight(rho)
    e_clonal <- NULL   # free before the next is made
    e_clonal <- emission_log(data, fit$levels, noise, clonal, weight)
  }
  # The best calls among the clonal states and the subclonal states usable
  # at subclonal proportion q (NA: clonal states only), the levels at
  # purity and average copy number `at` (the fitted ones by default).
  decode <- function(q, at = NULL) {
    levels <- if (is.na(q) && is.null(at)) fit$levels else
      prevalence_levels(fit, if (is.na(q)) 0.5 else q, at)
    distinct <- if (is.na(q)) states$clonal else
      subclonal_distinct_states(states, levels, noise, min_sd)
    keep <- which(distinct)
    sub <- keep[!states$clonal[keep]]
    if (!is.na(q) && !length(sub)) return(NULL)
    cols <- c(clonal, sub)
    zero <- which(states$tcn[cols] == 0)
    key <- minor_key(states[cols, ])
    # The calls of one chromosome never depend on another's, so each block
    # of chromosomes is called from a table of its own loci: the largest
    # block's table, not the genome's, is what a proportion's calls hold.
    col <- integer(n)
    got <- numeric(n)
    for (b in seq_along(blocks$first)) {
      i <- blocks$first[b]:blocks$last[b]
      d <- list(logR = data$logR[i], logOR = data$logOR[i])
      ch <- data$chrom[i]
      # at levels of their own the clonal columns are made with the rest, in
      # one table (each column is the same to the bit either way)
      loge <- if (is.null(at))
        emission_log(d, levels, noise, sub, weight,
                     before = if (length(i) == n) e_clonal else e_clonal[i, , drop = FALSE]) else
        emission_log(d, levels, noise, cols, weight)
      cb <- penalised_path(loge, ch, penalty)
      cb <- clonal_unless_earned(cb, loge, length(clonal), ch, penalty)
      cb <- relocate_changes(cb, loge, length(clonal), ch)
      cb <- no_long_homdel(cb, loge, zero, length(clonal), ch, data$pos[i])
      if (penalty > 0)
        cb <- homdel_where_shown(cb, loge, zero[zero <= length(clonal)], length(clonal), ch)
      cb <- balanced_when_unseen(cb, loge, key, ch)
      col[i] <- cb
      got[i] <- loge[cbind(seq_along(i), cb)]
      loge <- NULL
    }
    path <- cols[col]
    list(q = q, path = path, levels = levels, distinct = distinct, at = at,
         nsub = count_segments(ifelse(states$clonal[path], 0L, path), data$chrom) -
           count_segments(integer(n), data$chrom),
         score = sum(got) -
           penalty * (count_segments(col, data$chrom) - count_segments(integer(n), data$chrom)))
  }
  blocks <- chromosome_blocks(data$chrom)
  best <- decode(NA)
  # Profile the subclonal proportion over a grid. The subclonal model has to
  # gain more than subclonal_cost over the clonal calls.
  sub_best <- NULL
  # Each proportion's calls in a process of their own where there are CPUs
  # and memory for them (the calls do not depend on how they are spread). A
  # proportion with no subclonal state to call gives NULL, boxed, since an
  # empty result is the sign of a process lost; a lost process (killed, out
  # of memory) costs the time, not the fit: the proportions are then tried
  # one after another here.
  qs <- sort(unique(c(prevalence, fit$parameters[["subclonal_prop"]])))
  procs <- refine_processes(length(qs), max(blocks$last - blocks$first + 1L), nrow(states), cores)
  # the best calls over the proportions at purity and average copy number
  # `at` (NULL: the fitted ones); NULL where no proportion has a subclonal
  # state to call
  best_over_props <- function(at = NULL) {
    # the processes start from this one's memory: the garbage of the calls
    # so far would be every process's
    if (procs > 1L) invisible(gc())
    tried <- if (procs > 1L) tryCatch(
      run_jobs(as.list(qs), function(q) list(decode(q, at)), procs, NULL),
      error = function(e) {
        message("the calls' processes failed (", conditionMessage(e),
                "); the subclonal proportions are tried one after another")
        NULL
      }) else NULL
    if (is.null(tried)) tried <- lapply(qs, function(q) list(decode(q, at)))
    out <- NULL
    for (cand in tried) {
      cand <- cand[[1L]]
      if (!is.null(cand) && (is.null(out) || cand$score > out$score)) out <- cand
    }
    out
  }
  sub_best <- best_over_props()
  if (!is.null(sub_best) && any(!states$clonal[sub_best$path])) {
    q_hat <- called_clonal_prop(fit, sub_best$path, noise)
    cand <- decode(q_hat)
    if (!is.null(cand) && cand$score > sub_best$score) sub_best <- cand
  }
  # every call from here on is made at levels of its own
  e_clonal <- NULL
  # calls_parameters of calls already refitted from the same start are not
  # refitted again: the refit that ends the loop below is often the fit of
  # the calls reported
  fitted_parameters <- list()
  parameters_of <- function(path, q, at) {
    for (e in fitted_parameters)
      if (identical(e$q, q) && identical(e$at, at) && identical(e$path, path)) return(e$value)
    value <- calls_parameters(fit, path, noise, q, weight, at)
    fitted_parameters[[length(fitted_parameters) + 1L]] <<- list(path = path, q = q, at = at,
                                                                 value = value)
    value
  }
  wins <- function(clonal_calls) !is.null(sub_best) && sub_best$nsub > 0L &&
    sub_best$score > clonal_calls$score + subclonal_cost(penalty, sub_best$nsub)
  clonal_best <- best
  if (!is.null(sub_best)) {
    # The clonal calls at the purity and average copy number that best
    # explain them: a fit can buy purity with subclonal states (a small
    # regain of the lost allele over every loss of heterozygosity mimics a
    # higher purity), and the clonal model has to be judged at its own
    # best.
    first_wins <- wins(best)
    refit <- best
    for (k in 1:3) {
      at <- parameters_of(refit$path, NA_real_, refit$at)
      cand <- decode(NA, at)
      if (cand$score <= refit$score) break
      refit <- cand
    }
    # And the subclonal calls at those parameters too: where the EM's
    # subclonal states pulled its purity or average copy number off, its
    # levels miss the clonal segments, which then pass for subclonal ones
    # (a 1+1 segment called 1+1>0+1), or they miss the subclone, whose
    # calls then lose to the clonal ones; the clonal segments' own levels
    # say where the tumour's lie.
    if (!is.null(refit$at)) {
      cand <- best_over_props(refit$at)
      if (!is.null(cand) && cand$nsub > 0L && cand$score > sub_best$score) sub_best <- cand
    }
    if (wins(refit)) {
      best <- sub_best
      clonal_best <- refit
    } else if (first_wins) {
      # the subclonal states bought what the clonal calls at their own
      # parameters explain as well
      best <- refit
      clonal_best <- refit
    }
  }
  path <- best$path
  distinct <- best$distinct
  if (!any(!states$clonal[path])) best$q <- NA_real_
  called <- parameters_of(path, best$q, best$at)
  trial <- c(clonal = clonal_best$score, subclonal = if (is.null(sub_best)) NA else sub_best$score,
             subclonal_segments = if (is.null(sub_best)) 0 else sub_best$nsub)
  nseg_before <- count_segments(before, data$chrom)
  em_parameters <- fit$parameters
  if (!is.null(best$at)) {
    # calls made at the clonal calls' own purity were taken: the EM's
    # purity was bought with its subclonal states, and the calls' is
    # reported
    fit$parameters[["purity"]] <- called[["purity"]]
    fit$parameters[["avg_copy_number"]] <- called[["avg_copy_number"]]
  }
  # The tumour ploidy is the mean copy number of the tumour cells under the
  # calls (a subclonal locus counts its parent's and its child's copies in
  # their shares of the cells). The EM's logR level 0 stands for the
  # average copy number of the sample as the data are centred, which need
  # not be the mean of the copy numbers (a median-centred copy ratio, an
  # uneven spread of the loci), and a tumour ploidy derived from it drifts.
  q_calls <- called[["subclonal_prop"]]
  # the subclonal calls' proportion is the one their cancer cell fractions
  # carry (the EM's compromise between the orientations its subclonal
  # states took can lie far from it)
  if (!is.na(q_calls)) fit$parameters[["subclonal_prop"]] <- q_calls
  sub_call <- !states$clonal[path]
  tumour_cn <- states$tcn[path]
  if (any(sub_call))
    tumour_cn[sub_call] <- (1 - q_calls) * states$tcn_parent[path[sub_call]] +
      q_calls * states$tcn[path[sub_call]]
  fit$parameters[["ploidy"]] <- mean(tumour_cn)
  # The chosen solution's flags are the EM's; purity and average copy
  # number taken from the calls are judged as the EM's were (a purity that
  # the calls' own fit drives to a bound is no answer either).
  em_flags <- list(degenerate = fit$solutions$degenerate[1L], reason = fit$solutions$reason[1L])
  if (!is.null(best$at)) {
    why <- implausible_flags(states, fit$parameters, NULL)
    if (length(why)) {
      fit$solutions$degenerate[1L] <- TRUE
      fit$solutions$reason[1L] <- paste(c(if (nzchar(em_flags$reason)) em_flags$reason,
                                          paste("the calls'", why)), collapse = "; ")
    }
  }
  fit$state <- path
  fit$subclonal_distinct <- any(!states$clonal[path])
  fit$segments <- make_segments(fit)
  fit$refine <- list(distinct = distinct, penalty = penalty, min_sd = min_sd,
                     logR_var = noise[["logR_var"]], noise_correlation = rho,
                     noise_correlations = rho_path,
                     logR_weight = weight, scores = trial, em_parameters = em_parameters,
                     parameters_from_calls = !is.null(best$at), subclonal_prop = called[["subclonal_prop"]],
                     parameters = called, levels = best$levels,
                     nsegments_before = nseg_before,
                     nsegments = count_segments(path, data$chrom),
                     subclonal_before = mean(!states$clonal[before]),
                     subclonal = mean(!states$clonal[path]),
                     changed = sum(path != before), em_state = before, em_flags = em_flags,
                     posterior = call_posterior(fit$posterior, states, path, distinct))
  fit
}

# Processes for the calls of `njobs` subclonal proportions on blocks of at
# most n loci (chromosome_blocks) and nstates states: the user's `cores` or
# the CPUs, at most one per proportion, and no more than 2 GB of densities
# (a block's loci x states table and its working copies, about three) in
# all.
refine_processes <- function(njobs, n, nstates, cores = NULL, budget = em_budget) {
  if (.Platform$OS.type == "windows") return(1L)
  if (is.null(cores)) cores <- available_cpus()
  per <- 3 * 8 * as.double(n) * nstates
  as.integer(max(1L, min(cores, njobs, floor(budget / per))))
}

# The cost of one change of state: the Bayesian information criterion's
# log(n) / 2 for each of the two parameters a change adds (where it is and
# the state after it), in log-likelihood units.
change_penalty <- function(n) log(n)

# A homozygous deletion (no copy in the clone, or in a subclone) spans a
# few megabases at most: a run of calls in such states (columns zero of
# loge) that spans more than max_span bases takes the best single clonal
# state with a copy over its loci instead.
no_long_homdel <- function(col, loge, zero, nclonal, chrom, pos, max_span = homdel_max_span) {
  if (!length(zero) || !any(col %in% zero)) return(col)
  some <- setdiff(seq_len(nclonal), zero)
  r <- true_runs(col %in% zero, chrom)
  for (k in seq_along(r$start)) {
    a <- r$start[k]; b <- r$end[k]
    if (pos[b] - pos[a] <= max_span) next
    pooled <- colSums(loge[a:b, some, drop = FALSE])
    col[a:b] <- some[which.max(pooled)]
  }
  col
}

# The runs of TRUE in z within chromosomes: their first and last indices.
true_runs <- function(z, chrom) {
  n <- length(z)
  brk <- c(TRUE, z[-1L] != z[-n] | chrom[-1L] != chrom[-n])
  start <- which(brk)
  end <- c(start[-1L] - 1L, n)
  keep <- z[start]
  list(start = start[keep], end = end[keep])
}

# A run of clonal calls with no copy (columns zero of loge) keeps a locus at its
# ends only where that locus favours its call over the state beside the run
# by more than `margin`: the edge loci that fit either state take the
# neighbour's. A run left with fewer than min_loci loci takes whichever
# neighbouring state its loci favour together (the best single clonal state
# with a copy where the run has no neighbour in its chromosome).
homdel_where_shown <- function(col, loge, zero, nclonal, chrom, margin = homdel_edge_margin,
                               min_loci = homdel_min_loci) {
  n <- length(col)
  if (!length(zero) || !any(col %in% zero)) return(col)
  some <- setdiff(seq_len(nclonal), zero)
  r <- true_runs(col %in% zero, chrom)
  for (k in seq_along(r$start)) {
    a <- r$start[k]; b <- r$end[k]
    left <- if (a > 1L && chrom[a - 1L] == chrom[a]) col[a - 1L] else NA_integer_
    right <- if (b < n && chrom[b + 1L] == chrom[b]) col[b + 1L] else NA_integer_
    if (!is.na(left))
      while (a <= b && loge[a, col[a]] - loge[a, left] <= margin) {
        col[a] <- left; a <- a + 1L
      }
    if (!is.na(right))
      while (b >= a && loge[b, col[b]] - loge[b, right] <= margin) {
        col[b] <- right; b <- b - 1L
      }
    if (b < a || b - a + 1L >= min_loci) next
    left_over <- a:b
    nb <- c(left, right)
    nb <- if (all(is.na(nb))) some else unique(nb[!is.na(nb)])
    pooled <- colSums(loge[left_over, nb, drop = FALSE])
    col[left_over] <- nb[which.max(pooled)]
  }
  col
}

# How balanced each state's alleles are, to choose among states the data
# cannot tell apart: the minor copy number, for a subclonal state that of
# the parent first, then the child's; subclonal states rank apart from
# clonal ones (a larger key is more balanced).
minor_key <- function(st) {
  minor <- pmin(st$cnA, st$cnB)
  ifelse(st$clonal, minor, 1e6 + 1e3 * pmin(st$cnA_parent, st$cnB_parent) + minor)
}

# A run of calls whose loci carry no allelic data fits every state of the
# same expected logR equally (the columns of loge are equal to the bit
# over the run): the run takes the most balanced of those states (key, a
# larger value more balanced) instead of the first in the table, the
# least balanced.
balanced_when_unseen <- function(col, loge, key, chrom) {
  n <- length(col)
  if (!n) return(col)
  brk <- c(TRUE, col[-1L] != col[-n] | chrom[-1L] != chrom[-n])
  ends <- c(which(brk)[-1L] - 1L, n)
  a <- 1L
  for (b in ends) {
    c0 <- col[a]
    kind <- key[c0] >= 1e6
    same <- which((key >= 1e6) == kind & key > key[c0])
    if (length(same)) {
      pooled <- colSums(loge[a:b, c(c0, same), drop = FALSE])
      tied <- same[pooled[-1L] == pooled[1L]]
      if (length(tied)) col[a:b] <- tied[which.max(key[tied])]
    }
    a <- b + 1L
  }
  col
}

# What the subclonal calls must gain over the clonal ones: a change's
# penalty for the subclonal proportion, the one parameter they add, and
# half of one for every subclonal segment (its changes pay as every change
# does; whether it is subclonal is one more choice between two).
subclonal_cost <- function(penalty, nsub) penalty * (1 + nsub / 2)

# Rounds of the noise correlation measured around the clonal calls, and the
# fall of the correlation below which a round ends them.
noise_rounds <- 3L
noise_step <- 0.005

# Lag-1 correlation of the logR residuals within chromosomes (0 when it
# cannot be measured or is negative).
noise_correlation <- function(res, chrom) {
  n <- length(res)
  if (n < 3L) return(0)
  same <- chrom[-1L] == chrom[-n]
  a <- res[-n][same]; b <- res[-1L][same]
  ok <- is.finite(a) & is.finite(b)
  if (sum(ok) < 3L) return(0)
  r <- suppressWarnings(stats::cor(a[ok], b[ok]))
  if (!is.finite(r) || r < 0) 0 else min(r, 0.9)
}

# The share of independent loci that a run of correlated logR values is
# worth: the variance of the mean of an AR(1) series of correlation rho is
# (1 + rho) / (1 - rho) times that of independent values.
logR_weight <- function(rho) (1 - rho) / (1 + rho)

# A run of subclonal calls (columns beyond nclonal of loge) stays
# subclonal only when its loci together favour its state over the best
# single clonal state by more than the penalty of a change; otherwise the
# run takes that clonal state.
clonal_unless_earned <- function(col, loge, nclonal, chrom, penalty) {
  n <- length(col)
  sub <- col > nclonal
  if (!any(sub)) return(col)
  brk <- c(TRUE, col[-1L] != col[-n] | chrom[-1L] != chrom[-n])
  run <- cumsum(brk)
  # run r spans first[r] .. last[r]
  first <- which(brk)
  last <- c(first[-1L] - 1L, n)
  for (r in unique(run[sub])) {
    idx <- first[r]:last[r]
    pooled <- colSums(loge[idx, seq_len(nclonal), drop = FALSE])
    gain <- sum(loge[cbind(idx, col[idx])]) - max(pooled)
    if (gain <= penalty) col[idx] <- which.max(pooled)
  }
  col
}

# Purity, average copy number and the subclonal proportion that best
# explain the data under the calls of path, the noise as given (the
# subclonal proportion stays NA when nothing is called subclonal). The EM's
# estimates are pulled towards the noise its states followed; with the
# calls fixed they are not.
calls_parameters <- function(fit, path, noise, q, weight = 1, at = NULL) {
  par <- if (is.null(at)) fit$parameters else at
  logit <- function(p) log(p / (1 - p))
  expit <- function(x) 1 / (1 + exp(-x))
  sub <- !is.na(q)
  cls <- path_classes(fit$data, path)
  loglike <- function(th) {
    lev <- state_levels(fit$states, expit(th[1]), exp(th[2]), if (sub) expit(th[3]) else 0.5)
    sum(emission_log_classes(cls, lev, noise, weight))
  }
  start <- c(logit(par[["purity"]]), log(par[["avg_copy_number"]]), if (sub) logit(q))
  o <- stats::optim(start, loglike, control = list(fnscale = -1, reltol = 1e-8))
  c(purity = expit(o$par[1]), avg_copy_number = exp(o$par[2]),
    subclonal_prop = if (sub) expit(o$par[3]) else NA_real_)
}

# Expected levels of every state at subclonal proportion q, the purity and
# average copy number of `at` (the fitted ones by default).
prevalence_levels <- function(fit, q, at = NULL) {
  par <- if (is.null(at)) fit$parameters else at
  lev <- state_levels(fit$states, par[["purity"]], par[["avg_copy_number"]], q)
  data.frame(state = fit$states$state, label = fit$states$label,
             logR = lev$logR, logOR = lev$logOR, stringsAsFactors = FALSE)
}

# The EM's posterior probability of each locus's call: of the called state,
# together with its subclonal states that are not called (their loci go to
# the parent) when the call is clonal. The states of a call's group are
# added in the order of the table, from 0, as the product of the posterior
# with the groups' 0/1 matrix adds them, one call at a time: no loci x
# states table beside the posterior.
call_posterior <- function(posterior, states, path, distinct) {
  group <- ifelse(states$clonal | distinct, states$state, states$parent)
  out <- numeric(length(path))
  for (g in unique(path)) {
    at <- which(path == g)
    sum_g <- numeric(length(at))
    for (s in which(group == g)) sum_g <- sum_g + posterior[at, s]
    out[at] <- sum_g
  }
  out
}

# The logR noise variance the calls are judged against: the fitted one, or
# the spread of the data around the levels of the called clonal states
# (squared median absolute deviation) where that is larger. A fit that
# follows the noise with its states shrinks its fitted variance; the spread
# around the clonal levels keeps the waves and the shared values in.
logR_noise_var <- function(fit) {
  parent <- fit$states$parent[fit$state]
  res <- fit$data$logR - fit$levels$logR[parent]
  spread <- stats::mad(res)
  max(fit$parameters[["logR_var"]], spread * spread)
}

# Each change between two clonal states (columns up to nclonal of loge)
# placed again between the changes beside it: with the change after locus
# k of the stretch, the loci up to k take the left state and the rest the
# right one, and the stretch's log density ll(k) is a likelihood profile of
# the change's place. Where a one-copy step is small against the noise the
# profile is flat over tens of loci and its maximum wanders with the noise;
# the place taken is the one closest to the change in expectation under
# the profile (weights exp(ll)), closeness counted as 1 - d / (h + 1) for a
# distance of d <= h loci. A sharp profile keeps its maximum. No run
# disappears (each keeps a locus), so the number of changes stays; the ends
# of subclonal runs stay where the path put them, the loci their evidence
# was judged on. Passes go on until nothing moves (at most `passes`).
relocate_changes <- function(col, loge, nclonal, chrom, h = 10L, passes = 5L) {
  n <- length(col)
  if (n < 3L) return(col)
  kernel <- 1 - abs(-h:h) / (h + 1)
  for (pass in seq_len(passes)) {
    brk <- c(TRUE, col[-1L] != col[-n] | chrom[-1L] != chrom[-n])
    first <- which(brk)
    last <- c(first[-1L] - 1L, n)
    moved <- FALSE
    for (r in seq_along(first)[-1L]) {
      a <- first[r - 1L]
      b <- last[r]
      left <- col[a]
      right <- col[b]
      if (chrom[a] != chrom[b] || left > nclonal || right > nclonal) next
      len <- b - a + 1L
      cl <- cumsum(loge[a:b, left])
      cr <- cumsum(loge[a:b, right])
      k <- seq_len(len - 1L)
      ll <- cl[k] + (cr[len] - cr[k])
      top <- max(ll)
      if (!is.finite(top)) next
      w <- exp(ll - top)
      close <- stats::filter(c(rep(0, h), w, rep(0, h)), kernel)[h + k]
      if (anyNA(close)) next
      cut <- a - 1L + which.max(close)
      if (cut != first[r] - 1L) {
        col[a:cut] <- left
        col[(cut + 1L):b] <- right
        last[r - 1L] <- cut
        first[r] <- cut + 1L
        moved <- TRUE
      }
    }
    if (!moved) break
  }
  col
}

# The subclonal proportion that best explains the loci that path calls
# subclonal, the other parameters as fitted.
called_clonal_prop <- function(fit, path, noise) {
  states <- fit$states
  sub <- which(!states$clonal[path])
  data <- fit$data[sub, , drop = FALSE]
  called <- path[sub]
  cls <- path_classes(data, called)
  loglike <- function(q) sum(emission_log_classes(cls, prevalence_levels(fit, q), noise))
  stats::optimize(loglike, c(0.001, 0.999), maximum = TRUE, tol = 1e-4)$maximum
}

# TRUE for the clonal states and for the subclonal states whose levels lie
# at least min_sd noise standard deviations, in logR or in absolute log odds
# ratio, from those of every clonal state (their parent among them): a
# subclonal state that repeats a clonal state's levels cannot be told from
# it.
subclonal_distinct_states <- function(states, levels, par, min_sd) {
  clonal <- which(states$clonal)
  # a change that leaves the levels equal (up to rounding) is never distinct
  far_logR <- max(min_sd * sqrt(par[["logR_var"]]), 1e-8)
  far_logOR <- max(min_sd * sqrt(par[["logOR_var"]]), 1e-8)
  d_logR <- abs(outer(levels$logR, levels$logR[clonal], "-"))
  d_logOR <- abs(outer(abs(levels$logOR), abs(levels$logOR[clonal]), "-"))
  apart <- d_logR >= far_logR | d_logOR >= far_logOR
  states$clonal | apply(apart, 1L, all)
}

# Log emission density (emission_density) of every locus (rows) under the
# given states (columns), as emission_log_at gives it, after the columns of
# `before` (a matrix of as many rows, or NULL), as cbind(before, ...) would
# have them. States of one expected logR share their logR term and states
# of one non-centrality their logOR term (a subclonal gain of either allele
# keeps the total, and the allele ratio's sign does not count): each term
# is computed once, and the two are added as emission_density adds them, to
# the bit. The table is filled in place, one logOR term at a time, so that
# it is the one large object here: the logR terms are few (one per level),
# the logOR terms many.
emission_log <- function(data, levels, par, which, logR_weight = 1, before = NULL) {
  n <- length(data$logR)
  k0 <- if (is.null(before)) 0L else ncol(before)
  # nothing to add: `before` itself, not a copy of it
  if (!length(which)) return(if (k0) before else matrix(0, n, 0L))
  out <- matrix(0, n, k0 + length(which))
  if (k0) out[, seq_len(k0)] <- before
  w <- par[["logOR_var"]]
  has <- !is.na(data$logOR)
  # each term once per distinct value (read counts give few), then indexed
  # back to the loci
  r_cls <- value_classes(data$logR)
  o_cls <- value_classes(data$logOR[has])
  mu <- levels$logR[which]
  l <- levels$logOR[which]
  ncp <- l * l / w
  mu_id <- match(mu, unique(mu))
  ncp_u <- unique(ncp)
  ncp_id <- match(ncp, ncp_u)
  logR_term <- lapply(unique(mu), function(m)
    logR_log_term(r_cls$value, m, par, logR_weight)[r_cls$of])
  log_w <- log(w)
  for (u in seq_along(ncp_u)) {
    logOR_term <- logOR_log_term(o_cls$value, ncp_u[u], par)[o_cls$of]
    for (j in which(ncp_id == u)) {
      e <- logR_term[[mu_id[j]]]
      e[has] <- e[has] + logOR_term - log_w
      out[, k0 + j] <- floor_log(e)
    }
  }
  out
}

# Log densities with no finite value (NA, -Inf) at the floor -1e300, where
# a path can still pass.
floor_log <- function(e) {
  e[is.na(e) | e == -Inf] <- -1e300
  e
}

# The same density of every locus under one state each (state[i] for
# locus i); a state whose level the data cannot reach (a total copy number
# of 0) gets -1e300, so that a path can still be chosen.
emission_log_at <- function(data, levels, par, state, logR_weight = 1) {
  floor_log(emission_density(data$logR, data$logOR, levels$logR[state], levels$logOR[state],
                             par, logR_weight = logR_weight))
}

# The distinct values of x and each element's: a density of an element's
# value alone, computed once per value and indexed back with `of`, is the
# one computed at every element (values equal under == give equal
# densities, 0 and -0 included).
value_classes <- function(x) {
  u <- unique(x)
  list(value = u, of = match(x, u))
}

# The loci of a fixed path grouped for emission_log_classes: by the pair
# of a locus's logR (logOR) and its state, each pair once.
path_classes <- function(data, state) {
  pairs <- function(x, st) {
    v <- value_classes(x)
    key <- v$of + length(v$value) * (as.double(st) - 1)
    u <- unique(key)
    first <- match(u, key)
    list(value = x[first], state = st[first], of = match(key, u))
  }
  has <- !is.na(data$logOR)
  list(has = has, logR = pairs(data$logR, state), logOR = pairs(data$logOR[has], state[has]))
}

# emission_log_at(data, levels, par, state, logR_weight) on the classes of
# path_classes(data, state): each term once per pair, added as
# emission_density adds them, to the bit. For the searches that move the
# levels along one path.
emission_log_classes <- function(k, levels, par, logR_weight = 1) {
  w <- par[["logOR_var"]]
  r <- k$logR
  out <- logR_log_term(r$value, levels$logR[r$state], par, logR_weight)[r$of]
  o <- k$logOR
  l <- levels$logOR[o$state]
  out[k$has] <- out[k$has] + logOR_log_term(o$value, l * l / w, par)[o$of] - log(w)
  floor_log(out)
}

# The path of columns of loge that maximises the summed log density less
# `penalty` per change of column; each chromosome starts afresh.
penalised_path <- function(loge, chrom, penalty) {
  n <- nrow(loge)
  m <- ncol(loge)
  path <- integer(n)
  if (m == 1L) return(rep(1L, n))
  brk <- c(TRUE, chrom[-1L] != chrom[-n])
  starts <- which(brk)
  ends <- c(starts[-1L] - 1L, n)
  for (r in seq_along(starts)) {
    a <- starts[r]
    b <- ends[r]
    len <- b - a + 1L
    # from[s, k]: the column before s at locus k on the best path (0: stay)
    # (by columns: from[, k] and the densities of locus k are contiguous)
    from <- matrix(0L, m, len)
    # the chromosome's densities by locus, filled a column at a time: no
    # copy of its rows beside the transpose
    e <- matrix(0, m, len)
    for (j in seq_len(m)) e[j, ] <- loge[a:b, j]
    score <- e[, 1L]
    for (k in seq_len(len)[-1L]) {
      best <- which.max(score)
      moved <- score[best] - penalty
      switch_here <- moved > score
      from[switch_here, k] <- best
      score[switch_here] <- moved
      score <- score + e[, k]
    }
    s <- which.max(score)
    for (k in len:1L) {
      path[a + k - 1L] <- s
      if (k > 1L && from[s, k] > 0L) s <- from[s, k]
    }
  }
  path
}

# Blocks of loci for the calls: whole chromosomes (the calls start afresh
# at every change of chrom), neighbours joined while a block holds no more
# than the largest chromosome or `size` loci, so that many small ones
# (contigs) do not cost a table each. Their first and last indices.
chromosome_blocks <- function(chrom, size = 100000L) {
  n <- length(chrom)
  if (!n) return(list(first = integer(), last = integer()))
  first <- which(c(TRUE, chrom[-1L] != chrom[-n]))
  last <- c(first[-1L] - 1L, n)
  cap <- max(size, last - first + 1L)
  keep <- logical(length(first))
  start <- 1L
  for (k in seq_along(first)) {
    if (last[k] - first[start] + 1L > cap) {
      keep[start] <- TRUE
      start <- k
    }
  }
  keep[start] <- TRUE
  b <- which(keep)
  list(first = first[b], last = c(first[b[-1L]] - 1L, n))
}

count_segments <- function(state, chrom) {
  n <- length(state)
  if (n == 0L) return(0L)
  sum(c(TRUE, state[-1L] != state[-n] | chrom[-1L] != chrom[-n]))
}
