#' Re-estimate the transition parameters from forward and backward quantities
#'
#' Runs the library's stand-alone transition re-estimation
#' (\code{locFunc_hatp0}): it accumulates the expected transition counts
#' from the forward quantities \code{A}, the backward quantities \code{B},
#' the per-pair factors \code{f}, the last-pair vector \code{v} and the
#' emission weights of the loci 1 .. N-2, and re-estimates from them the
#' block probabilities, the clonal transition matrix, the subclonal weights
#' and the initial distribution, and rebuilds the full transition matrix.
#'
#' States are laid out as the \code{nclonal} clonal states first, then
#' \code{nsub} subclonal states per clonal state (the t-th subclonal state of
#' clonal state i, both counted from 1, is state
#' \code{nclonal + (i - 1) * nsub + t}); \code{nstates = nclonal * (1 + nsub)}.
#'
#' @param nclonal Number of clonal states (at least 1).
#' @param nsub Number of subclonal states per clonal state (0 or more).
#' @param logR logR observation of each locus; its length is the number of
#'   loci N (at least 2).
#' @param logOR logOR observation of each locus (length N), used where
#'   \code{flag} is set.
#' @param flag logOR presence flag of each locus (length N, no NA); non-zero
#'   or TRUE means present.
#' @param A,B,post N x nstates matrices (locus by state): forward quantities,
#'   backward quantities and posterior state probabilities (only the first
#'   locus of \code{post} is used).
#' @param f Per-pair factor: \code{f[j]} belongs to the pair of loci
#'   (j, j+1); at least N - 2 entries, of which the first N - 2 are used.
#' @param v Vector for the last pair of loci, nstates entries.
#' @param trans Current nstates x nstates transition matrix,
#'   \code{trans[h, s]} = P(h -> s).
#' @param ncp Non-centrality of each state (nstates entries).
#' @param logR_mean Expected logR of each state (nstates entries).
#' @param logR_div Divisor of the squared logR residual (2 * logR variance).
#' @param inv_logOR_var Factor of the logOR observation and of its density
#'   (1 / logOR variance).
#' @param df_half Constant added to the scaled squared residual (df / 2).
#' @param t_const Numerator of the logR density ((df/2)^(df/2) *
#'   Gamma((df+1)/2) / sqrt(2 pi logR_var)).
#' @param gamma_df_half Factor of the denominator of the logR density
#'   (Gamma(df / 2)).
#' @param df1_half Exponent of the logR density ((df + 1) / 2).
#' @return A list with \code{init_prob} (new initial distribution, nstates),
#'   \code{trans} (rebuilt nstates x nstates matrix, \code{[h, s]} =
#'   P(h -> s)), \code{clonal_trans} (nclonal x nclonal, \code{[i, j]}),
#'   \code{blockProb} (4 block probabilities), \code{sub_weight} (nclonal *
#'   nsub weights, those of clonal state i together) and \code{status}
#'   (0 after a complete run).
#' @export
locFunc_hatp0 <- function(nclonal, nsub, logR, logOR, flag, A, B, post, f,
                          v, trans, ncp, logR_mean, logR_div, inv_logOR_var,
                          df_half, t_const, gamma_df_half, df1_half) {
  nclonal <- check_whole(nclonal, "nclonal", min = 1)
  nsub <- check_whole(nsub, "nsub", min = 0)
  nstates <- as.double(nclonal) * (1 + nsub)
  if (nstates > .Machine$integer.max)
    stop("'nclonal * (1 + nsub)' is too large", call. = FALSE)
  nstates <- as.integer(nstates)
  logR <- check_numeric(logR, "logR", min_len = 2)
  N <- length(logR)
  f <- check_numeric(f, "f", min_len = N - 2)
  # .C hands a zero-length vector over as a pointer that must not be read;
  # f is not read at all when N = 2, so any one value does.
  if (length(f) == 0L) f <- 0
  em <- emission_inputs(N, nstates, logR, logOR, flag, logR_mean, ncp, df_half, df1_half,
                        gamma_df_half, t_const, logR_div, inv_logOR_var)
  res <- call_export("locFunc_hatp0", do.call(args_locFunc_hatp0, c(
    list(N = N, nstates = nstates, nclonal = nclonal, nsub = nsub, f = f), em, list(
      A = check_matrix(A, "A", N, nstates, flat = TRUE),
      B = check_matrix(B, "B", N, nstates, flat = TRUE),
      v = check_numeric(v, "v", nstates),
      post = check_matrix(post, "post", N, nstates, flat = TRUE),
      trans = check_trans(trans, nstates)))))
  list(init_prob = res$init_prob,
       trans = matrix(res$trans, nstates, nstates),
       clonal_trans = matrix(res$clonal_trans, nclonal, nclonal),
       blockProb = res$blockProb,
       sub_weight = res$sub_weight,
       status = res$status)
}
