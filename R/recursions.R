# Wrappers of the scaled forward and backward recursions.

# A transition matrix trans[i, j] = P(i -> j) of S states, as a matrix or
# flat in column-major order (element (i, j) at i + j*S, 0-based).
check_trans <- function(trans, S, name = "trans") {
  check_matrix(trans, name, S, S, flat = TRUE)
}

# The observations of N loci and the emission constants of S states, as the
# recursions and the transition re-estimation take them: checked, and named
# as the argument builders name them.
emission_inputs <- function(N, S, logR, logOR, flag, logR_mean, ncp, df_half, df1_half,
                            gamma_df_half, t_const, logR_div, inv_logOR_var) {
  list(df_half = check_number(df_half, "df_half"),
       df1_half = check_number(df1_half, "df1_half"),
       gamma_df_half = check_number(gamma_df_half, "gamma_df_half"),
       t_const = check_number(t_const, "t_const"),
       logR_div = check_number(logR_div, "logR_div"),
       inv_logOR_var = check_number(inv_logOR_var, "inv_logOR_var"),
       ncp = check_numeric(ncp, "ncp", S), logOR = check_numeric(logOR, "logOR", N),
       logR = check_numeric(logR, "logR", N), flag = check_flags(flag, "flag", N),
       logR_mean = check_numeric(logR_mean, "logR_mean", S))
}

# The number of loci and of states of a recursion's call.
recursion_sizes <- function(logR, logR_mean) {
  c(N = length(check_numeric(logR, "logR", min_len = 1)),
    S = length(check_numeric(logR_mean, "logR_mean", min_len = 1)))
}

#' Scaled forward recursion
#'
#' Runs the forward recursion of the hidden Markov model from a given first
#' row: for every later locus the predicted row (previous row times
#' \code{trans}) is weighted by the emission densities and rescaled to sum 1.
#' The log-likelihood follows as \code{log(sum(akh[, N])) - sum(log(ca))}.
#'
#' @param logR numeric, the logR observation of each of the N loci.
#' @param logOR numeric, the logOR observation of each locus (N).
#' @param flag logical or numeric (N): non-zero where the logOR is present.
#' @param logR_mean numeric, the expected logR of each of the S states.
#' @param ncp numeric, the logOR non-centrality of each state (S).
#' @param first_row numeric, the scaled forward row of locus 1 (S).
#' @param trans S x S matrix, \code{trans[i, j]} the probability of moving
#'   from state i to state j.
#' @param ca0 the scale factor of the first locus.
#' @param df_half,df1_half,gamma_df_half,t_const emission constants: df/2,
#'   (df+1)/2, Gamma(df/2) and (df/2)^(df/2) Gamma((df+1)/2) /
#'   sqrt(2 pi logR_var).
#' @param logR_div the divisor of the squared logR deviation, 2 logR_var.
#' @param inv_logOR_var 1/logOR_var.
#' @return A list: \code{akh} (S x N matrix of scaled forward rows, one
#'   column per locus), \code{ca} (the N scale factors) and \code{status}
#'   (0 after a complete run).
#' @export
akh_ca <- function(logR, logOR, flag, logR_mean, ncp, first_row, trans, ca0,
                   df_half, df1_half, gamma_df_half, t_const, logR_div,
                   inv_logOR_var) {
  n <- recursion_sizes(logR, logR_mean); N <- n[["N"]]; S <- n[["S"]]
  em <- emission_inputs(N, S, logR, logOR, flag, logR_mean, ncp, df_half, df1_half,
                        gamma_df_half, t_const, logR_div, inv_logOR_var)
  r <- call_export("akh_ca", do.call(args_akh_ca, c(list(N = N, S = S), em, list(
    first_row = check_numeric(first_row, "first_row", S),
    trans = check_trans(trans, S), ca0 = check_number(ca0, "ca0")))))
  list(akh = matrix(r$akh, nrow = S, ncol = N), ca = r$ca, status = r$status)
}

#' Scaled backward recursion
#'
#' Runs the backward recursion of the hidden Markov model: the last row is
#' 1/S in every state, and each earlier row is \code{trans} times the
#' emission-weighted later row, rescaled to sum 1.
#'
#' @inheritParams akh_ca
#' @return A list: \code{bkh} (S x N matrix of scaled backward rows, one
#'   column per locus), \code{cb} (the N scale factors, \code{cb[N] = 1/S})
#'   and \code{status} (0 after a complete run).
#' @export
bkh_cb <- function(logR, logOR, flag, logR_mean, ncp, trans, df_half,
                   df1_half, gamma_df_half, t_const, logR_div, inv_logOR_var) {
  n <- recursion_sizes(logR, logR_mean); N <- n[["N"]]; S <- n[["S"]]
  em <- emission_inputs(N, S, logR, logOR, flag, logR_mean, ncp, df_half, df1_half,
                        gamma_df_half, t_const, logR_div, inv_logOR_var)
  r <- call_export("bkh_cb", do.call(args_bkh_cb, c(list(N = N, S = S), em,
                                                    list(trans = check_trans(trans, S)))))
  list(bkh = matrix(r$bkh, nrow = S, ncol = N), cb = r$cb, status = r$status)
}
