# Wrappers of the scaled forward and backward recursions, and the argument
# checks that the recursion and log-likelihood wrappers share.

# Stops unless x has exactly n elements.
rec_need_length <- function(x, n, name) {
  if (length(x) != n)
    stop(sprintf("'%s' must have length %d, not %d", name, n, length(x)),
         call. = FALSE)
  invisible(x)
}

# A single number, coerced to double.
rec_scalar <- function(x, name) {
  if (length(x) != 1L || !is.numeric(x))
    stop(sprintf("'%s' must be a single number", name), call. = FALSE)
  as.double(x)
}

# The number of loci or states: at least 1.
rec_count <- function(n, name) {
  if (n < 1L)
    stop(sprintf("'%s' must have at least one element", name), call. = FALSE)
  as.integer(n)
}

# logOR-present flags as ints: TRUE / non-zero means present.  NA is refused
# (the native code would read it as a set flag).
rec_flags <- function(flag, n, name = "flag") {
  rec_need_length(flag, n, name)
  if (!(is.logical(flag) || is.numeric(flag)))
    stop(sprintf("'%s' must be logical or numeric", name), call. = FALSE)
  if (anyNA(flag))
    stop(sprintf("'%s' must not contain NA", name), call. = FALSE)
  as.integer(flag != 0)
}

# An S x S transition matrix with trans[i, j] = P(i -> j), flattened in
# column-major order (element (i, j) at i + j*S, 0-based).
rec_trans <- function(trans, S, name = "trans") {
  if (!is.numeric(trans))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  d <- dim(trans)
  if (is.null(d)) {
    if (length(trans) != as.double(S) * S)
      stop(sprintf("'%s' must be a %d x %d matrix", name, S, S), call. = FALSE)
  } else if (length(d) != 2L || d[1L] != S || d[2L] != S) {
    stop(sprintf("'%s' must be a %d x %d matrix", name, S, S), call. = FALSE)
  }
  as.double(trans)
}

rec_numeric <- function(x, n, name) {
  if (!is.numeric(x) && !(is.logical(x) && all(is.na(x))))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  rec_need_length(x, n, name)
  as.double(x)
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
  N <- rec_count(length(logR), "logR")
  S <- rec_count(length(logR_mean), "logR_mean")
  logR <- rec_numeric(logR, N, "logR")
  logOR <- rec_numeric(logOR, N, "logOR")
  flag <- rec_flags(flag, N)
  logR_mean <- rec_numeric(logR_mean, S, "logR_mean")
  ncp <- rec_numeric(ncp, S, "ncp")
  first_row <- rec_numeric(first_row, S, "first_row")
  trans <- rec_trans(trans, S)
  r <- .C("akh_ca",
          N, S, 0.0, 0.0,
          rec_scalar(df_half, "df_half"), 0.0,
          rec_scalar(df1_half, "df1_half"),
          rec_scalar(gamma_df_half, "gamma_df_half"),
          rec_scalar(t_const, "t_const"),
          rec_scalar(logR_div, "logR_div"),
          rec_scalar(inv_logOR_var, "inv_logOR_var"),
          ncp, logOR, logR, flag, logR_mean, first_row, trans,
          rec_scalar(ca0, "ca0"),
          status = -1L,
          akh = double(as.double(S) * N),
          ca = double(N),
          NAOK = TRUE, PACKAGE = "Tavrin")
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
  N <- rec_count(length(logR), "logR")
  S <- rec_count(length(logR_mean), "logR_mean")
  logR <- rec_numeric(logR, N, "logR")
  logOR <- rec_numeric(logOR, N, "logOR")
  flag <- rec_flags(flag, N)
  logR_mean <- rec_numeric(logR_mean, S, "logR_mean")
  ncp <- rec_numeric(ncp, S, "ncp")
  trans <- rec_trans(trans, S)
  r <- .C("bkh_cb",
          N, S,
          rec_scalar(df_half, "df_half"),
          rec_scalar(t_const, "t_const"),
          rec_scalar(gamma_df_half, "gamma_df_half"),
          rec_scalar(logR_div, "logR_div"),
          rec_scalar(df1_half, "df1_half"),
          rec_scalar(inv_logOR_var, "inv_logOR_var"),
          ncp, logOR, logR, flag, logR_mean, trans,
          status = -1L,
          bkh = double(as.double(S) * N),
          cb = double(N),
          NAOK = TRUE, PACKAGE = "Tavrin")
  list(bkh = matrix(r$bkh, nrow = S, ncol = N), cb = r$cb, status = r$status)
}
