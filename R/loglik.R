#' Log-likelihood of one model setting
#'
#' Evaluates the log-likelihood of the observations under given expected
#' levels, variances, degrees of freedom, initial distribution and
#' transition matrix, by a scaled forward pass in the native library.
#'
#' @param logR numeric, the logR observation of each of the N loci.
#' @param logOR numeric, the logOR observation of each locus (N).
#' @param flag logical or numeric (N): non-zero where the logOR is present.
#' @param logR_mean numeric, the expected logR of each of the S states.
#' @param logOR_mean numeric, the expected logOR of each state (S).
#' @param init numeric, the distribution of the state at the first locus (S).
#' @param trans S x S matrix, \code{trans[i, j]} the probability of moving
#'   from state i to state j.
#' @param p numeric of length at least 5: \code{p[3]} is log(logR_var),
#'   \code{p[4]} log(logOR_var) and \code{p[5]} the degrees of freedom; the
#'   other entries are not used.
#' @param pi the value of pi used in the logR density constant.
#' @return A list: \code{loglike} (the log-likelihood) and \code{status} (0
#'   after a complete run).
#' @export
hes_logL1 <- function(logR, logOR, flag, logR_mean, logOR_mean, init, trans,
                      p, pi = 3.141592653589793) {
  N <- rec_count(length(logR), "logR")
  S <- rec_count(length(logR_mean), "logR_mean")
  logR <- rec_numeric(logR, N, "logR")
  logOR <- rec_numeric(logOR, N, "logOR")
  flag <- rec_flags(flag, N)
  logR_mean <- rec_numeric(logR_mean, S, "logR_mean")
  logOR_mean <- rec_numeric(logOR_mean, S, "logOR_mean")
  init <- rec_numeric(init, S, "init")
  trans <- rec_trans(trans, S)
  if (!is.numeric(p) || length(p) < 5L)
    stop("'p' must be numeric of length at least 5", call. = FALSE)
  r <- .C("C_hes_logL1",
          N, S, as.double(p), logR_mean, logOR_mean, rec_scalar(pi, "pi"),
          logOR, logR, flag, init, trans,
          status = -1L, loglike = 0.0,
          NAOK = TRUE, PACKAGE = "Tavrin")
  list(loglike = r$loglike, status = r$status)
}
