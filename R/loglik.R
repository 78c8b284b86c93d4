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
#' @param init_prob numeric, the distribution of the state at the first locus (S).
#' @param trans S x S matrix, \code{trans[i, j]} the probability of moving
#'   from state i to state j.
#' @param p numeric of length at least 5: \code{p[3]} is log(logR_var),
#'   \code{p[4]} log(logOR_var) and \code{p[5]} the degrees of freedom; the
#'   other entries are not used.
#' @param pi the value of pi used in the logR density constant.
#' @return A list: \code{loglike} (the log-likelihood) and \code{status} (0
#'   after a complete run).
#' @export
hes_logL1 <- function(logR, logOR, flag, logR_mean, logOR_mean, init_prob, trans,
                      p, pi = 3.141592653589793) {
  logR <- check_numeric(logR, "logR", min_len = 1)
  logR_mean <- check_numeric(logR_mean, "logR_mean", min_len = 1)
  N <- length(logR); S <- length(logR_mean)
  p <- check_numeric(p, "p", min_len = 5)
  r <- call_export("C_hes_logL1", args_hes_logL1(
    N = N, S = S, p = p, logR_mean = logR_mean,
    logOR_mean = check_numeric(logOR_mean, "logOR_mean", S),
    pi = check_number(pi, "pi"), logOR = check_numeric(logOR, "logOR", N),
    logR = logR, flag = check_flags(flag, "flag", N),
    init_prob = check_numeric(init_prob, "init_prob", S),
    trans = check_trans(trans, S)))
  list(loglike = r$loglike, status = r$status)
}
