# Squared extrapolation of the library's EM between calls of C_EM_alg.
#
# One EM map F is one call of EM_alg with maxiter = 1: it takes the six
# working parameters and the transition quantities and gives them back
# after one iteration. A cycle runs F twice from the current point x0
# (x1 = F(x0), x2 = F(x1)), takes r = x1 - x0 and v = x2 - 2 x1 + x0, and
# jumps to x0 - 2 a r + a^2 v with the step a = -|r| / |v|, at most -1
# (a = -1 is x2 itself) and at least -step_max; the jump is followed by
# one more map F, which brings it back to where an EM step leads. The new
# point is kept only when its log-likelihood is not below that of the last
# kept point; otherwise the cycle ends at x2, the plain EM's point.
# step_max grows fourfold each time the step reaches it and shrinks
# fourfold (not below 1) when such a step is refused.
#
# The extrapolation works in coordinates without bounds: the six working
# parameters as they are (the logOR variance and the degrees of freedom
# are kept inside the library's bounds afterwards) and every probability
# vector (each row of the clonal matrix, each half of blockProb, the
# subclonal weights of each clonal state, the initial distribution) as
# centred logs, normalised back to sum 1.
#
# The loop ends when a map reports the library's convergence at a kept
# point: that call is exactly the plain EM from that point, so its result
# (converged flag, iteration 1, posteriors) is the library's own. A point
# left by the budget of maps runs the plain EM to the end of maxiter.
#
# Where the EM creeps (a plateau), one step gains little and moves the
# parameters little although the fixed point is still far: the library's
# test then stops the plain EM short of it, and so it stops a map of this
# loop. A map from an extrapolated point gains less than the plain EM's
# step at the same log-likelihood would, and its parameters can stand
# still while the transition quantities move: at the fit's own tolerances
# the library's test ends this loop below where the plain EM ends. With
# tol_scale < 1 every call is given tolerances that much tighter, and with
# tol_cycle the loop itself ends, converged, once a whole cycle (its kept
# point against the one before) gains less than tol_cycle. The search's
# stage on all loci (accel_round) asks the library for 1/100 of the fit's
# tolerances and ends a cycle short of the fit's log-likelihood tolerance:
# the test the plain EM applies to one step, applied to three.

# The probability vectors of the transition quantities, as index groups
# into the packed vector clonal_trans (by rows), blockProb, sub_weight,
# init_prob.
accel_groups <- function(nclonal, nsub) {
  nstates <- nclonal * (1 + nsub)
  off <- 0
  g <- list()
  for (i in seq_len(nclonal)) g[[length(g) + 1L]] <- off + (i - 1L) * nclonal + seq_len(nclonal)
  off <- off + nclonal * nclonal
  g[[length(g) + 1L]] <- off + 1:2
  g[[length(g) + 1L]] <- off + 3:4
  off <- off + 4
  if (nsub > 0L)
    for (i in seq_len(nclonal)) g[[length(g) + 1L]] <- off + (i - 1L) * nsub + seq_len(nsub)
  off <- off + nclonal * nsub
  g[[length(g) + 1L]] <- off + seq_len(nstates)
  g
}

# A point of the map: the six working parameters and the transitions.
accel_point <- function(parm, clonal_trans, blockProb, sub_weight, init_prob)
  list(parm = as.double(parm), clonal_trans = clonal_trans, blockProb = as.double(blockProb),
       sub_weight = as.double(sub_weight), init_prob = as.double(init_prob))

# The point as one vector of free coordinates: the parameters, then the
# centred logs of every probability vector (-Inf where a probability is 0).
accel_pack <- function(pt, groups) {
  q <- c(as.vector(t(pt$clonal_trans)), pt$blockProb, pt$sub_weight, pt$init_prob)
  lq <- suppressWarnings(log(q))
  for (g in groups) {
    fin <- is.finite(lq[g])
    if (any(fin)) lq[g] <- lq[g] - mean(lq[g][fin])
  }
  c(pt$parm, lq)
}

# Back from the free coordinates: every probability vector normalised.
accel_unpack <- function(theta, nclonal, nsub, groups) {
  lq <- theta[-(1:6)]
  q <- numeric(length(lq))
  for (g in groups) {
    e <- exp(lq[g] - max(lq[g]))
    q[g] <- e / sum(e)
  }
  nct <- nclonal * nclonal
  accel_point(theta[1:6], matrix(q[seq_len(nct)], nclonal, nclonal, byrow = TRUE),
              q[nct + 1:4], q[nct + 4 + seq_len(nclonal * nsub)],
              q[(nct + 4 + nclonal * nsub + 1):length(q)])
}

# An extrapolated point kept inside the library's bounds: a parameter past
# a bound goes halfway from the plain EM's point to it (not onto it, where
# the minimiser's coordinates stop moving or do not exist).
accel_bounds <- function(parm, plain, dparm) {
  s <- dparm_settings(dparm)
  lo <- match(c("log_logOR_var", "df"), working_names)
  lower <- c(s[["log_logOR_var_min"]], s[["df_min"]]); upper <- c(Inf, s[["df_max"]])
  for (k in 1:2) {
    j <- lo[k]
    if (!is.finite(parm[j])) parm[j] <- plain[j]
    if (parm[j] < lower[k]) parm[j] <- lower[k] + 0.5 * (plain[j] - lower[k])
    if (parm[j] >= upper[k]) parm[j] <- upper[k] - 0.5 * (upper[k] - plain[j])
  }
  parm
}

#' EM with squared extrapolation between library calls (internal)
#'
#' Runs the library's EM from the given start with squared extrapolation
#' (SQUAREM, the step length of its third scheme) over the six working
#' parameters and the transition quantities, then lets the library's own
#' EM finish, so that the converged flag is the library's.
#'
#' @inheritParams EM_alg
#' @param maxiter largest number of EM maps plus final iterations.
#' @param step_max0 the starting largest step (at least 1).
#' @param loglike0 the log-likelihood at the start when known (a fit in
#'   rounds has it from the round before); \code{NA} runs one plain EM step
#'   first.
#' @param tol_scale factor of the library's two tolerances in every call.
#' @param tol_cycle a cycle whose kept point gains less log-likelihood than
#'   this over the point before ends the loop there, with the converged
#'   flag set (\code{NA}: only the library's own test ends it).
#' @param trace if \code{TRUE}, one message per cycle.
#' @return What \code{\link{EM_alg}} returns for the last call, plus
#'   \code{loglike} (of the final parameters, all loci), \code{maps} (EM
#'   maps before the final run), \code{iterations} (maps plus the final
#'   run's iterations), \code{calls} (EM_alg calls), \code{passes} (forward
#'   passes of log-likelihood evaluations), \code{path} (log-likelihood of
#'   every kept point), \code{path_maps} (the maps run to reach each),
#'   \code{steps} (every cycle's step), \code{refused} (cycles that fell
#'   back to the plain EM), \code{step_max} (to continue with: a fit in
#'   rounds passes it back as \code{step_max0}) and \code{inputs} (6 x
#'   calls: the working parameters given to every EM_alg call).
#' @keywords internal
#' @noRd
em_accelerated <- function(logR, logOR, cn, nclonal, nsub, dparm, clonal_trans, blockProb,
                           sub_weight, init_prob, maxiter = 200L, step_max0 = 1,
                           loglike0 = NA_real_, tol_scale = 1, tol_cycle = NA_real_,
                           print_level = 0L, trace = FALSE) {
  nclonal <- as.integer(nclonal); nsub <- as.integer(nsub)
  if (nsub < 1L) stop("'nsub' must be at least 1", call. = FALSE)
  maxiter <- as.integer(maxiter)
  present <- as.integer(logOR >= -999999998)
  groups <- accel_groups(nclonal, nsub)
  settings <- dparm_settings(dparm)
  settings[c("tol_loglike", "tol_parm")] <- tol_scale * settings[c("tol_loglike", "tol_parm")]
  calls <- 0L; passes <- 0L; maps <- 0L; inputs <- list()

  em <- function(pt, iters) {
    d <- library_dparm(pt$parm, settings)
    calls <<- calls + 1L
    inputs[[calls]] <<- pt$parm
    EM_alg(logR, logOR, cn, nclonal, nsub, d, pt$clonal_trans, pt$blockProb,
           pt$sub_weight, pt$init_prob, maxiter = iters, print_level = print_level)
  }
  out_point <- function(r) accel_point(r$parm, r$clonal_trans, r$blockProb, r$sub_weight,
                                       r$init_prob)
  loglike <- function(r) {
    passes <<- passes + 1L
    hes_logL1(logR, logOR, present, r$logR_mean, r$logOR_mean, r$init_prob, r$trans,
              loglik_parm(r$parm))$loglike
  }
  # a map at an extrapolated point may fail where the plain EM would not;
  # only the library's fitting failures count as such, any other error stops
  try_map <- function(pt)
    tryCatch(em(pt, 1L), error = function(e) if (is_fit_failure(e)) NULL else stop(e))

  x0 <- accel_point(dparm_working(dparm), clonal_trans, blockProb, sub_weight,
                    init_prob)
  ll0 <- if (is.finite(loglike0)) loglike0 else NA_real_
  path <- if (is.na(ll0)) numeric() else ll0
  path_maps <- if (is.na(ll0)) integer() else 0L
  steps <- numeric(); refused <- 0L
  step_max <- max(1, step_max0)
  final <- NULL
  while (maxiter - maps >= 3L) {
    r1 <- em(x0, 1L); maps <- maps + 1L
    if (r1$converged == 1L) { final <- r1; break }
    x1 <- out_point(r1)
    # the first kept point is the first EM step (the start's own
    # log-likelihood is not needed)
    if (is.na(ll0)) { ll0 <- loglike(r1); path <- ll0; path_maps <- maps; x0 <- x1; next }
    r2 <- em(x1, 1L); maps <- maps + 1L
    if (r2$converged == 1L) { final <- r2; break }
    x2 <- out_point(r2)
    t0 <- accel_pack(x0, groups); t1 <- accel_pack(x1, groups); t2 <- accel_pack(x2, groups)
    rr <- t1 - t0; vv <- t2 - 2 * t1 + t0
    ok <- is.finite(rr) & is.finite(vv)
    # the step from the norms in which a log-probability counts by its
    # probability: probabilities on their way to 0 fall in log at an even
    # pace and would set the step while hardly moving the likelihood
    w <- c(rep(1, 6), unlist(lapply(groups, function(g) {
      e <- exp(t2[6L + g] - max(t2[6L + g]))
      e / sum(e)
    })))
    nv <- sqrt(sum(w[ok] * vv[ok]^2))
    a <- if (nv > 0) -sqrt(sum(w[ok] * rr[ok]^2)) / nv else -1
    a <- max(-step_max, min(-1, a))
    r_new <- NULL
    if (a < -1) {
      te <- t2
      te[ok] <- t0[ok] - 2 * a * rr[ok] + a^2 * vv[ok]
      # a log-probability falls by at most 25 below the plain EM's per cycle
      # and never to 0, from where the EM could not bring it back
      pr <- ok & seq_along(te) > 6L
      te[pr] <- pmax(te[pr], t2[pr] - 25)
      xe <- accel_unpack(te, nclonal, nsub, groups)
      xe$parm <- accel_bounds(xe$parm, x2$parm, dparm)
      # (an extrapolated point may start the minimiser where its objective
      # is not finite: the library says so and goes on, and the safeguard
      # below judges the point; the plain EM's text stays as it is)
      r3 <- if (print_level > 0L) try_map(xe) else quiet(try_map(xe))
      maps <- maps + 1L
      if (!is.null(r3)) {
        ll3 <- loglike(r3)
        if (is.finite(ll3) && ll3 >= ll0) r_new <- r3
      }
      if (is.null(r_new)) {
        refused <- refused + 1L
        if (a == -step_max) step_max <- max(1, step_max / 4)
        a <- -1
      } else {
        if (a == -step_max) step_max <- 4 * step_max
        ll0 <- ll3
      }
    } else if (a == -step_max) step_max <- 4 * step_max
    steps <- c(steps, a)
    ll_before <- path[length(path)]
    if (is.null(r_new)) {
      ll0 <- loglike(r2)
      x0 <- x2
      kept <- r2
    } else {
      if (r_new$converged == 1L) {
        path <- c(path, ll0); path_maps <- c(path_maps, maps); final <- r_new
        break
      }
      x0 <- out_point(r_new)
      kept <- r_new
    }
    path <- c(path, ll0); path_maps <- c(path_maps, maps)
    if (!is.na(tol_cycle) && ll0 - ll_before < tol_cycle) {
      # the kept call is the plain EM from the point before it; its result
      # is the fit's, converged by this loop's test
      final <- kept
      final$converged <- 1L
      final$conv_iter <- 1L
      break
    }
    if (trace)
      message(sprintf("maps %d, step %.2f, loglike %.4f, refused %d", maps, a, ll0, refused))
  }
  ran <- 1L
  if (is.null(final)) {
    final <- em(x0, max(0L, maxiter - maps))
    ran <- if (final$converged == 1L) as.integer(final$conv_iter) else max(0L, maxiter - maps)
  } else {
    maps <- maps - 1L
  }
  final$loglike <- loglike(final)
  final$maps <- maps
  final$iterations <- maps + ran
  final$calls <- calls
  final$passes <- passes
  final$path <- path
  final$path_maps <- path_maps
  final$steps <- steps
  final$refused <- refused
  final$step_max <- step_max
  final$inputs <- do.call(cbind, inputs)
  final
}

# The value of expr without the console text of the library.
quiet <- function(expr) {
  utils::capture.output(v <- expr)
  v
}

# One round of the accelerated EM for a candidate of the search, in the
# shape of em_round: whole cycles of three maps (iters rounded up to them,
# within maxiter), from the candidate's point, its log-likelihood
# there and its largest step, which comes back in r$accel for the next
# round. The library's tolerances are accel_tol_scale times the fit's, and
# a cycle that gains less than the fit's log-likelihood tolerance ends the
# fit, so that it ends where the plain EM would and not on a plateau. The
# library's fitting failures come back as a value; any other error stops.
accel_tol_scale <- 0.01
accel_round <- function(cand, iters, ctx) {
  ctl <- ctx$control
  iters <- min(3L * ceiling(iters / 3), ctl$maxiter - cand$done)
  dparm <- library_dparm(cand$parm, library_settings(ctl, ctx$tol_loglike))
  carry <- if (is.null(cand$accel)) list(step_max = 1) else cand$accel
  r <- tryCatch(
    em_accelerated(ctx$logR, ctx$logOR_lib, ctx$cn, ctx$nclonal, ctx$nsub, dparm,
                   cand$clonal_trans, cand$blockProb, cand$sub_weight, cand$init_prob,
                   maxiter = iters, step_max0 = carry$step_max, loglike0 = cand$loglike,
                   tol_scale = accel_tol_scale, tol_cycle = ctx$tol_loglike,
                   print_level = ctx$verbose),
    error = function(e) if (is_fit_failure(e)) e else stop(e))
  if (inherits(r, "error")) return(list(failure = conditionMessage(r)))
  if (!is.finite(r$loglike)) return(list(failure = "Non-finite log-likelihood"))
  r$ran <- as.integer(r$iterations)
  r$accel <- list(step_max = r$step_max)
  r[c("maps", "iterations", "calls", "passes", "path", "path_maps", "steps", "refused",
      "step_max", "inputs")] <- NULL
  r
}
