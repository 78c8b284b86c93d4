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
#' gains promise is dropped (on at most twice \code{control$refine_loci}
#' loci, unless its one-pass log-likelihood on all loci is within
#' \code{max(drop_min, drop_gap * nloci)} of the best candidate's). The
#' best distinct ones (at most
#' \code{control$full_candidates}) then run the exact EM on all loci, in
#' the same rounds, to convergence (one that comes within 0.005 in purity
#' and 0.01 in tumour ploidy of a better one stops there: the solutions
#' table lists the two as that one, \code{starts} gives why; one that falls
#' behind the best by more than \code{control$drop_min} plus what its
#' recent gains promise is dropped, its row giving its log-likelihood
#' there). The thinned
#' fits are ranked by the log-likelihood of one forward pass on all loci at
#' their parameters, and the best within \code{max(drop_min, drop_gap *
#' nloci)} go on. On more than twice \code{control$refine_loci} loci they
#' first run on that many thinned loci, and where one round of one
#' candidate on all loci pays for more (\code{round_iter * nloci /
#' (screen_maxiter * refine_loci)} of them) further distinct thinned fits
#' run there too, dropped as above; the refined fits are then ranked so
#' (on a large genome the thinned loci are too few to place every
#' candidate near its optimum).
#' A fit split into rounds is identical to one uninterrupted EM. With
#' \code{starts}, every start runs on all loci to the end.
#'
#' Only the library's fitting failures ("Non-finite initial
#' log-likelihood", "Non-finite log-likelihood", "optimizer did not
#' converge") are recorded per candidate; the fit fails when every
#' candidate fails, naming the loci that no state explains. Any other error,
#' a time limit or an interrupt stops the call. On fewer loci than the
#' model's free parameters (six of the levels and the noise, and one less
#' than the number of states) the fit stops with an error before fitting,
#' unless \code{control$maxiter} is 0.
#'
#' A solution is flagged degenerate (\code{degenerate} and \code{reason} in
#' \code{fit$solutions}, the candidates fitted on the thinned loci
#' included) when its subclonal states are indistinguishable from their
#' parents, when more than \code{control$homdel_share} of its loci sit in
#' homozygous deletion, and when its answer is one no sample gives: a
#' purity within 0.001 of 0 or 1, a tumour ploidy outside the copy numbers
#' of the states, or one more than twice above or below the mean copy
#' number of its calls. Such answers come from an offset of the logR (an
#' input that is not a log2 ratio to the sample's mean depth) or from too
#' few loci; when the chosen solution gives one, a warning says so, and
#' says to centre the logR when its median lies beyond 1 from 0.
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
#'   \code{subclonal_prop} (default 0.5), \code{logR_var}, \code{logOR_var}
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
#' @param threads library threads per process; \code{NULL} gives the
#'   processes every CPU between them.
#' @param cores number of processes that fit candidates in parallel
#'   (forked; not on Windows), and that make the calls (\code{\link{refine_fit}});
#'   \code{NULL} chooses from the CPUs. Either way no more run at once than
#'   2 GB of their tables hold (one EM on 1,000,000 loci x 44 states needs
#'   about 2 GB): the others wait, and the CPUs go to the ones running.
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
#'       cells of the sample that logR 0 stands for, the library's ploidy),
#'       \code{subclonal_prop} (subclonal proportion), \code{logR_var},
#'       \code{logOR_var}, \code{df}. The EM's tumour ploidy is
#'       \code{(avg_copy_number - 2 * (1 - purity)) / purity}; after
#'       \code{\link{refine_fit}} (the default) \code{ploidy} is the mean
#'       copy number of the tumour cells under the calls, which does not
#'       drift with how the logR is centred (the EM's is in
#'       \code{refine$em_parameters} and the solutions table).}
#'     \item{loglike, converged, iterations, maxiter}{of the chosen
#'       solution; \code{converged} is \code{FALSE} when it stopped at
#'       \code{maxiter}.}
#'     \item{solutions}{one row per distinct solution, the chosen one
#'       first (the best, or its reduction: \code{prefer_reduced} in
#'       \code{\link{tavrin_control}}), then by log-likelihood:
#'       \code{purity}, \code{ploidy}, \code{avg_copy_number},
#'       \code{subclonal_prop}, \code{loglike}, \code{converged},
#'       \code{iterations}, \code{degenerate}, \code{reason} (why it is
#'       degenerate, see Details; \code{""} when it is not), \code{status}
#'       ("converged" or "maxiter": fitted on all loci, converged or stopped
#'       at \code{maxiter}; "dropped": left behind the best ones before it
#'       finished; "failed": its fit failed; "screened out": fitted on the
#'       thinned loci only, behind the chosen candidates), the start
#'       (\code{start_purity}, \code{start_ploidy}), \code{error} (the
#'       error of a failed fit, else \code{NA}) and \code{note} (what else
#'       there is to say of the row, such as why it was dropped or that it
#'       was fitted on the thinned loci only; \code{NA} when nothing), then
#'       \code{loglike_all} (the log-likelihood on all loci: the EM's for a
#'       row fitted there, one forward pass at its parameters, a lower bound,
#'       for the best alternatives fitted on thinned loci; the rows after the
#'       chosen one are ranked by it), \code{fitted_on} ("all loci" or
#'       "thinned loci"), \code{edge} (the end of the search grid the
#'       solution lies at, \code{""} when none) and \code{related} (the rows
#'       it is a whole-genome doubling of, or one more copy of each allele
#'       of, and the reverse).}
#'     \item{search}{the scored grid: \code{purity}, \code{ploidy},
#'       \code{score} (no rows when \code{starts} were given); its
#'       attribute \code{"widened"} says what was added when the chosen
#'       solution lay at an end of the grid and the search looked beyond.}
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
#'     \item{count_check}{\code{NULL} without allele counts (or with
#'       \code{count_check = FALSE}, see \code{\link{tavrin_control}}), else
#'       the check against the counts: \code{dispersion} (the counts'
#'       overdispersion at the calls), \code{chosen} (the search's
#'       solution) and \code{chosen_start_score}, the best other thinned
#'       fit (\code{alternative}, \code{alternative_start_score}), the
#'       lead it needed to be fitted on all loci (\code{start_margin});
#'       where
#'       that one was fitted on all loci, \code{alternative_status},
#'       \code{alternative_fit}, \code{alternative_dispersion} and the
#'       counts' log-likelihoods \code{chosen_score} and
#'       \code{alternative_score}; \code{replaced}, \code{TRUE} when it
#'       became the fit.}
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
tavrin_fit <- function(logR, logOR = NULL, states = tavrin_states(focal = TRUE), chrom = NULL, pos = NULL,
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
    if (!is.null(sample) && !(is.character(sample) && length(sample) == 1L))
      stop("the attribute \"sample\" of the data frame given as 'logR' must be one name",
           call. = FALSE)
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
  check_enough_loci(nloci, states, control)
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
  ctx$trans0 <- transition_matrix(trans0, nclonal, nsub)
  ctx$counts <- if (is.data.frame(logR)) locus_counts(logR, prep$index, present)

  no_grid <- data.frame(purity = numeric(), ploidy = numeric(), score = numeric())
  body <- function(tick) {
    if (is.null(starts) && control$maxiter > 0L)
      return(count_check(search_and_fit(ctx, tick), ctx, tick))
    st <- if (is.null(starts)) {
      s <- search_starts(thin_context(ctx, control$search_loci), tick)
      data.frame(purity = s$starts$purity, ploidy = s$starts$ploidy, subclonal_prop = 0.5,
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
  fit$count_check <- out$count_check
  rm(out)   # the search's posterior (a copy of fit$posterior) goes before refinement
  # The calls: subclonal states only where the data need them, and no
  # flips of state within the noise (refine_fit); the EM's parameters,
  # levels and posteriors stay as fitted.
  if (refine && control$maxiter > 0L) fit <- refine_fit(fit, cores = cores)
  fit
}

# The EM estimates at least the six parameters of the levels and the noise
# and the shares of the states; on fewer loci than that its answer is
# whatever the start was.
check_enough_loci <- function(nloci, states, control) {
  need <- 6L + nrow(states) - 1L
  if (control$maxiter > 0L && nloci < need)
    stop(sprintf(paste("too few loci for the model: %d loci for at least %d free parameters",
                       "(purity, tumour ploidy, subclonal proportion, two noise variances,",
                       "df and the shares of the %d states); give more loci or fewer states"),
                 nloci, need, nrow(states)), call. = FALSE)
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
