#' Settings of the EM fit
#'
#' Bounds and tolerances of \code{\link{tavrin_fit}}. The defaults suit logR
#' and logOR data of the usual scale; the bounds keep the model's density
#' constants finite.
#'
#' @param maxiter largest number of EM iterations from each start.
#' @param tol_loglike the EM stops when the log-likelihood changes by less
#'   than this between two iterations ...
#' @param tol_parm ... or when no working parameter changes by more than
#'   this (either criterion suffices; a negative value switches it off).
#' @param reltol relative tolerance of the minimiser in each M-step.
#' @param logOR_var_min lower bound of the logOR variance, a positive number.
#'   Its logarithm must stay well above -690, where the objective's bound
#'   check fails; the default is \code{1e-6}.
#' @param df_min,df_max bounds of the degrees of freedom of the logR t
#'   distribution, \code{df_min <= df < df_max}. \code{df_max} must be at
#'   most 177: the t density constant overflows near df = 177.8.
#' @return A list of the settings, checked.
#' @examples
#' tavrin_control(maxiter = 50)
#' @export
tavrin_control <- function(maxiter = 100, tol_loglike = 1e-4, tol_parm = 1e-5,
                           reltol = 1e-8, logOR_var_min = 1e-6,
                           df_min = 2, df_max = 100) {
  maxiter <- whole_number(maxiter, "maxiter", 0)
  for (nm in c("tol_loglike", "tol_parm", "reltol", "logOR_var_min", "df_min", "df_max")) {
    v <- get(nm)
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v))
      stop(sprintf("'%s' must be a single finite number", nm), call. = FALSE)
  }
  if (reltol <= 0) stop("'reltol' must be positive", call. = FALSE)
  if (logOR_var_min <= 0 || log(logOR_var_min) < -600)
    stop("'logOR_var_min' must be positive and at least 1e-260", call. = FALSE)
  if (df_min <= 0) stop("'df_min' must be positive", call. = FALSE)
  if (df_max <= df_min) stop("'df_max' must exceed 'df_min'", call. = FALSE)
  if (df_max > 177)
    stop("'df_max' must be at most 177: the t density constant overflows near df = 177.8",
         call. = FALSE)
  list(maxiter = maxiter, tol_loglike = tol_loglike, tol_parm = tol_parm,
       reltol = reltol, logOR_var_min = logOR_var_min,
       df_min = df_min, df_max = df_max)
}

#' Fit the copy-number model from several starting points
#'
#' Fits the hidden Markov model of tumour copy number by EM from each row of
#' \code{starts} and keeps the fit with the largest log-likelihood.
#'
#' Each start runs the library's EM to convergence or to
#' \code{control$maxiter} iterations. Its log-likelihood is then evaluated
#' at the fitted parameters and transition quantities. A start that fails
#' with an error (a non-finite log-likelihood, an M-step that did not
#' converge) is recorded with its message, and the others go on; the fit
#' fails only when every start fails.
#'
#' @param logR numeric vector, the logR of every locus in genome order. Every
#'   value must be finite.
#' @param logOR numeric vector of the same length: the allelic logOR
#'   observation of every locus, the squared log odds ratio of the two
#'   alleles (so non-negative); \code{NA} where the locus has none (for
#'   instance a homozygous locus). \code{NULL} means none at all.
#' @param states state table from \code{\link{tavrin_states}}.
#' @param chrom,pos optional chromosome and position of every locus, used for
#'   the segments and the plot only.
#' @param starts data frame of starting points with columns \code{purity}
#'   (in (0, 1)) and \code{ploidy} (positive) and optionally
#'   \code{clonal_prop}, \code{logR_var}, \code{logOR_var} and \code{df}.
#'   Missing columns take the defaults: \code{clonal_prop} 0.5, \code{df} 10,
#'   and the two variances estimated from the data (from the differences of
#'   neighbouring logR values and of neighbouring absolute log odds ratios). The default grid
#'   is purity 0.3, 0.6, 0.9 by ploidy 2, 3, 4.
#' @param clonal_trans,blockProb,sub_weight,init_prob starting transition
#'   quantities: the clonal transition matrix (\code{[i, j]} from clonal
#'   state i to j; default 0.99 to stay, the rest shared evenly), the four
#'   block probabilities (clonal to clonal, clonal to subclonal, subclonal to
#'   clonal, subclonal to subclonal; default \code{c(0.99, 0.01, 0.01,
#'   0.99)}), the subclonal weights (nclonal * nsub, those of one parent
#'   together; default uniform) and the distribution of the first state
#'   (default uniform).
#' @param control settings from \code{\link{tavrin_control}}.
#' @param threads number of library threads for this call (sets
#'   \code{TAVRIN_NUM_THREADS} for the call and restores it after); \code{NULL}
#'   leaves the library's own choice. Results do not depend on it.
#' @param cores number of processes that fit the starts in parallel
#'   (forked with \code{parallel::mclapply}; not on Windows). Each runs the
#'   library on \code{threads} threads, so keep \code{cores * threads} within
#'   the CPUs. The result does not depend on it.
#' @param verbose print level of the library: 0 silent, 1 the log-likelihood
#'   of every iteration, 2 also the parameters.
#' @param progress if \code{TRUE}, a message per start with its result.
#' @return An object of class \code{tavrin_fit}, a list with
#'   \describe{
#'     \item{parameters}{named natural-scale estimates: \code{ploidy},
#'       \code{purity}, \code{clonal_prop} (the subclonal proportion),
#'       \code{logR_var}, \code{logOR_var}, \code{df}.}
#'     \item{loglike, converged, iterations}{of the best start
#'       (\code{iterations} is the iteration of convergence, or
#'       \code{maxiter} when the EM did not converge).}
#'     \item{best}{the row of \code{starts} that gave the fit.}
#'     \item{starts}{the starting points with \code{loglike},
#'       \code{converged}, \code{iterations}, the fitted purity and ploidy
#'       (\code{fitted_purity}, \code{fitted_ploidy}) and the \code{error}
#'       message of each (\code{NA} for a start that did not fail).}
#'     \item{posterior}{nloci x nstates matrix of posterior state
#'       probabilities.}
#'     \item{state}{the most probable state (row of \code{states}) of every
#'       locus.}
#'     \item{segments}{runs of one most probable state within a chromosome:
#'       \code{chrom}, \code{start}, \code{end} (positions, or locus numbers
#'       when no positions were given), \code{first}, \code{last} (locus
#'       numbers), \code{nloci}, \code{state}, \code{label}, \code{clonal},
#'       the copy numbers of the state and its parent, and the mean logR of
#'       the run.}
#'     \item{levels}{data frame of the fitted expected logR and logOR of
#'       every state.}
#'     \item{transitions}{the fitted \code{clonal_trans}, \code{blockProb},
#'       \code{sub_weight}, \code{init_prob} and the full matrix
#'       \code{trans} (\code{[h, s]} from state h to state s).}
#'     \item{states, data, control, call}{the state table, the data (chrom,
#'       pos, logR, logOR), the settings and the call.}
#'   }
#' @seealso \code{\link{tavrin_states}}, \code{\link{tavrin_fit_many}},
#'   \code{\link{plot.tavrin_fit}}
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' sim <- tavrin_simulate(400, states, seed = 1)
#' fit <- tavrin_fit(sim$logR, sim$logOR, states,
#'                   starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                   control = tavrin_control(maxiter = 10))
#' fit
#' @export
tavrin_fit <- function(logR, logOR, states = tavrin_states(), chrom = NULL, pos = NULL,
                       starts = NULL, clonal_trans = NULL, blockProb = NULL,
                       sub_weight = NULL, init_prob = NULL,
                       control = tavrin_control(), threads = NULL, cores = 1,
                       verbose = 0, progress = FALSE) {
  call <- match.call()
  nloci <- check_logR(logR)
  logOR <- check_logOR(logOR, nloci)
  states <- check_states(states)
  nclonal <- attr(states, "nclonal")
  nsub <- attr(states, "nsub")
  nstates <- nrow(states)
  chrom <- check_locus_column(chrom, "chrom", nloci)
  pos <- check_locus_column(pos, "pos", nloci)
  if (!is.null(pos) && (!is.numeric(pos) || anyNA(pos)))
    stop("'pos' must be numeric with no missing value", call. = FALSE)
  if (!is.list(control) || is.null(control$maxiter))
    stop("'control' must come from tavrin_control()", call. = FALSE)
  verbose <- whole_number(verbose, "verbose", 0)
  starts <- check_starts(starts, logR, logOR, control)
  trans0 <- start_transitions(nclonal, nsub, clonal_trans, blockProb, sub_weight,
                              init_prob)

  logOR_lib <- ifelse(is.na(logOR), missing_logOR, logOR)
  present <- as.integer(!is.na(logOR))
  cn <- states_cn(states)

  restore <- set_threads(threads)
  on.exit(restore(), add = TRUE)

  run_start <- function(k) {
    st <- starts[k, ]
    dparm <- c(st$purity, log((1 - st$purity) / st$purity), st$logR_var,
               log(st$logR_var), log2(st$ploidy), st$logOR_var, log(st$logOR_var),
               log((1 - st$clonal_prop) / st$clonal_prop),
               log(control$logOR_var_min), control$df_min, control$df_max, st$df,
               control$tol_loglike, control$tol_parm, control$reltol)
    tryCatch({
      r <- EM_alg(logR, logOR_lib, cn, nclonal, nsub, dparm, trans0$clonal_trans,
                  trans0$blockProb, trans0$sub_weight, trans0$init_prob,
                  maxiter = control$maxiter, print_level = verbose)
      r$loglike <- hes_logL1(logR, logOR_lib, present, r$logR_mean, r$logOR_mean,
                             r$init_prob, r$trans,
                             c(0, 0, r$parm[4], r$parm[5], r$parm[6]))$loglike
      if (!is.finite(r$loglike)) stop("Non-finite log-likelihood of the fit")
      r
    }, error = function(e) structure(conditionMessage(e), class = "tavrin_error"))
  }
  cores <- min(whole_number(cores, "cores", 1), nrow(starts))
  if (cores > 1L && .Platform$OS.type != "windows") {
    # Forked processes report when they finish, in the order of the starts.
    runs <- parallel::mclapply(seq_len(nrow(starts)), run_start, mc.cores = cores,
                               mc.preschedule = FALSE)
    for (k in seq_along(runs)) {
      if (!inherits(runs[[k]], c("list", "tavrin_error")))
        runs[[k]] <- structure(paste("the process fitting this start failed:",
                                     fit_error_text(runs[[k]])), class = "tavrin_error")
      if (progress) message(progress_line(k, nrow(starts), starts[k, ], runs[[k]], control))
    }
  } else {
    runs <- vector("list", nrow(starts))
    for (k in seq_len(nrow(starts))) {
      runs[[k]] <- run_start(k)
      if (progress) message(progress_line(k, nrow(starts), starts[k, ], runs[[k]], control))
    }
  }

  failed <- vapply(runs, inherits, TRUE, "tavrin_error")
  starts$loglike <- vapply(runs, function(r) if (inherits(r, "tavrin_error")) NA_real_ else r$loglike, 0)
  starts$converged <- vapply(runs, function(r) if (inherits(r, "tavrin_error")) NA else r$converged == 1L, TRUE)
  starts$iterations <- vapply(runs, function(r) if (inherits(r, "tavrin_error")) NA_integer_ else run_iterations(r, control), 0L)
  fitted <- function(r, f) if (inherits(r, "tavrin_error")) NA_real_ else f(r$parm)
  starts$fitted_purity <- vapply(runs, fitted, 0, function(p) 1 / (exp(p[2]) + 1))
  starts$fitted_ploidy <- vapply(runs, fitted, 0, function(p) 2^p[1])
  starts$error <- vapply(runs, function(r) if (inherits(r, "tavrin_error")) unclass(r) else NA_character_, "")
  if (all(failed))
    stop("every start failed: ",
         paste(sprintf("start %d: %s", seq_along(runs), starts$error), collapse = "; "),
         call. = FALSE)
  best <- which.max(starts$loglike)
  r <- runs[[best]]

  p <- r$parm
  parameters <- c(ploidy = 2^p[1], purity = 1 / (exp(p[2]) + 1),
                  clonal_prop = 1 / (exp(p[3]) + 1), logR_var = exp(p[4]),
                  logOR_var = exp(p[5]), df = p[6])
  posterior <- t(r$post)
  dimnames(posterior) <- list(NULL, states$label)
  state <- max.col(posterior, ties.method = "first")
  data <- data.frame(chrom = if (is.null(chrom)) rep("1", nloci) else chrom,
                     pos = if (is.null(pos)) seq_len(nloci) else pos,
                     logR = as.double(logR), logOR = as.double(logOR),
                     stringsAsFactors = FALSE)
  levels <- data.frame(state = seq_len(nstates), label = states$label,
                       logR = r$logR_mean, logOR = r$logOR_mean,
                       stringsAsFactors = FALSE)
  structure(list(
    parameters = parameters,
    loglike = r$loglike,
    converged = r$converged == 1L,
    iterations = run_iterations(r, control),
    best = best,
    starts = starts,
    posterior = posterior,
    state = state,
    segments = make_segments(list(state = state, data = data, states = states,
                                  parameters = parameters)),
    levels = levels,
    transitions = list(clonal_trans = r$clonal_trans, blockProb = r$blockProb,
                       sub_weight = r$sub_weight, init_prob = r$init_prob,
                       trans = r$trans),
    states = states,
    data = data,
    control = control,
    call = call), class = "tavrin_fit")
}

# The library's marker of a missing logOR: anything below -999999998.
missing_logOR <- -1e9

run_iterations <- function(r, control) {
  if (r$converged == 1L) as.integer(r$conv_iter) else as.integer(control$maxiter)
}

progress_line <- function(k, n, st, r, control) {
  head <- sprintf("start %d/%d (purity %g, ploidy %g): ", k, n, st$purity, st$ploidy)
  if (inherits(r, "tavrin_error")) return(paste0(head, "failed: ", unclass(r)))
  paste0(head, sprintf("loglike %.6g, %s", r$loglike,
                       if (r$converged == 1L) sprintf("converged at iteration %d", r$conv_iter)
                       else sprintf("not converged in %d iterations", control$maxiter)))
}

check_logR <- function(logR) {
  if (!is.numeric(logR) || !is.null(dim(logR)))
    stop("'logR' must be a numeric vector", call. = FALSE)
  nloci <- length(logR)
  if (nloci < 2L) stop("'logR' must hold at least 2 loci", call. = FALSE)
  bad <- which(!is.finite(logR))
  if (length(bad) == nloci)
    stop(sprintf("'logR' has no finite value (all %d loci are missing or not finite)",
                 nloci), call. = FALSE)
  if (length(bad))
    stop(sprintf("'logR' must be finite: %d loci are missing or not finite (first at %s)",
                 length(bad), paste(utils::head(bad, 5L), collapse = ", ")),
         call. = FALSE)
  nloci
}

check_logOR <- function(logOR, nloci) {
  if (is.null(logOR)) return(rep(NA_real_, nloci))
  if (is.logical(logOR) && all(is.na(logOR))) logOR <- as.double(logOR)
  if (!is.numeric(logOR) || !is.null(dim(logOR)))
    stop("'logOR' must be a numeric vector (NA where missing)", call. = FALSE)
  if (length(logOR) != nloci)
    stop(sprintf("'logOR' must have one value per locus: %d, not %d",
                 nloci, length(logOR)), call. = FALSE)
  logOR <- as.double(logOR)
  bad <- which(!is.na(logOR) & (!is.finite(logOR) | logOR < 0))
  if (length(bad))
    stop(sprintf(paste0("'logOR' must be a finite non-negative value (the squared ",
                        "log odds ratio) or NA: %d loci are not (first at %s)"),
                 length(bad), paste(utils::head(bad, 5L), collapse = ", ")),
         call. = FALSE)
  logOR
}

check_locus_column <- function(x, name, nloci) {
  if (is.null(x)) return(NULL)
  if (is.factor(x)) x <- as.character(x)
  if (!is.atomic(x) || !is.null(dim(x)))
    stop(sprintf("'%s' must be a vector", name), call. = FALSE)
  if (length(x) != nloci)
    stop(sprintf("'%s' must have one value per locus: %d, not %d",
                 name, nloci, length(x)), call. = FALSE)
  x
}

# The default starting grid and the data-driven starting variances.
check_starts <- function(starts, logR, logOR, control) {
  if (is.null(starts))
    starts <- expand.grid(purity = c(0.3, 0.6, 0.9), ploidy = c(2, 3, 4))
  if (!is.data.frame(starts) || nrow(starts) < 1L ||
      !all(c("purity", "ploidy") %in% names(starts)))
    stop("'starts' must be a data frame with columns purity and ploidy and at least one row",
         call. = FALSE)
  starts <- as.data.frame(starts)
  n <- nrow(starts)
  fill <- function(col, value) if (is.null(starts[[col]])) rep(value, n) else starts[[col]]
  logR_var <- max((stats::mad(diff(logR)) / sqrt(2))^2, 1e-4)
  # Neighbouring loci mostly share their state: half the squared spread of
  # the differences of neighbouring values estimates the noise variance,
  # of the logR and of the absolute log odds ratio alike.
  present <- logOR[!is.na(logOR)]
  logOR_var <- if (length(present) > 2L)
    (stats::mad(diff(sqrt(present))) / sqrt(2))^2 else 0.1
  logOR_var <- max(logOR_var, 100 * control$logOR_var_min)
  out <- data.frame(purity = starts$purity, ploidy = starts$ploidy,
                    clonal_prop = fill("clonal_prop", 0.5),
                    logR_var = fill("logR_var", logR_var),
                    logOR_var = fill("logOR_var", logOR_var),
                    df = fill("df", 10))
  ok <- function(x) is.numeric(x) && all(is.finite(x))
  within <- list(
    purity = function(x) x > 0 & x < 1, ploidy = function(x) x > 0,
    clonal_prop = function(x) x > 0 & x < 1, logR_var = function(x) x > 0,
    logOR_var = function(x) x > control$logOR_var_min,
    df = function(x) x >= control$df_min & x < control$df_max)
  rule <- c(purity = "in (0, 1)", ploidy = "positive", clonal_prop = "in (0, 1)",
            logR_var = "positive", logOR_var = "above control$logOR_var_min",
            df = "in [control$df_min, control$df_max)")
  for (col in names(within)) {
    x <- out[[col]]
    if (!ok(x) || !all(within[[col]](x)))
      stop(sprintf("'starts$%s' must be %s", col, rule[[col]]), call. = FALSE)
  }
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

# Sets TAVRIN_NUM_THREADS for the duration of a call; returns the function
# that puts the previous value back.
set_threads <- function(threads) {
  if (is.null(threads)) return(function() invisible())
  threads <- whole_number(threads, "threads", 1)
  old <- Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)
  Sys.setenv(TAVRIN_NUM_THREADS = threads)
  function() {
    if (is.na(old)) Sys.unsetenv("TAVRIN_NUM_THREADS")
    else Sys.setenv(TAVRIN_NUM_THREADS = old)
  }
}
