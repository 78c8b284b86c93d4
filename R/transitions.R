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
#' @param mu Expected logR of each state (nstates entries).
#' @param c5 Divisor of the squared logR residual (2 * logR variance).
#' @param c6 Factor of the logOR observation and of its density (1 / logOR
#'   variance).
#' @param c9 Constant added to the scaled squared residual (df / 2).
#' @param c10 Numerator of the logR density.
#' @param c11 Factor of the denominator of the logR density (Gamma(df / 2)).
#' @param c12 Exponent of the logR density ((df + 1) / 2).
#' @return A list with \code{init} (new initial distribution, nstates),
#'   \code{trans} (rebuilt nstates x nstates matrix, \code{[h, s]} =
#'   P(h -> s)), \code{clonal_trans} (nclonal x nclonal, \code{[i, j]}),
#'   \code{blockProb} (4 block probabilities), \code{sub_weight} (nclonal *
#'   nsub weights, those of clonal state i together) and \code{status}
#'   (0 after a complete run).
#' @export
locFunc_hatp0 <- function(nclonal, nsub, logR, logOR, flag, A, B, post, f,
                          v, trans, ncp, mu, c5, c6, c9, c10, c11, c12) {
  count_arg <- function(x, name, min) {
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) ||
        x < min || x > .Machine$integer.max)
      stop(sprintf("'%s' must be a single whole number >= %d", name, min),
           call. = FALSE)
    as.integer(x)
  }
  nclonal <- count_arg(nclonal, "nclonal", 1L)
  nsub <- count_arg(nsub, "nsub", 0L)
  nstates <- nclonal * (1 + nsub)
  if (!is.finite(nstates) || nstates > .Machine$integer.max)
    stop("'nclonal * (1 + nsub)' is too large", call. = FALSE)
  nstates <- as.integer(nstates)
  N <- length(logR)
  if (N < 2L) stop("'logR' must hold at least 2 loci", call. = FALSE)

  check_len <- function(x, name, n) {
    if (length(x) != n)
      stop(sprintf("'%s' must have length %.0f, not %.0f", name, n, length(x)),
           call. = FALSE)
  }
  check_mat <- function(x, name, nr, nc) {
    d <- dim(x)
    if (!is.null(d) && !identical(as.integer(d), c(as.integer(nr), as.integer(nc))))
      stop(sprintf("'%s' must be a %d x %d matrix", name, nr, nc), call. = FALSE)
    check_len(x, name, as.double(nr) * nc)
  }
  check_len(logOR, "logOR", N)
  check_len(flag, "flag", N)
  if (anyNA(flag)) stop("'flag' must not contain NA", call. = FALSE)
  check_mat(A, "A", N, nstates)
  check_mat(B, "B", N, nstates)
  check_mat(post, "post", N, nstates)
  if (length(f) < N - 2L)
    stop(sprintf("'f' must have at least %d entries", N - 2L), call. = FALSE)
  check_len(v, "v", nstates)
  check_mat(trans, "trans", nstates, nstates)
  check_len(ncp, "ncp", nstates)
  check_len(mu, "mu", nstates)
  consts <- list(c5 = c5, c6 = c6, c9 = c9, c10 = c10, c11 = c11, c12 = c12)
  for (nm in names(consts)) check_len(consts[[nm]], nm, 1L)

  # .C hands a zero-length vector over as a pointer that must not be read;
  # f is not read at all when N = 2, so any one value does.
  f <- as.double(f)
  if (length(f) == 0L) f <- 0

  res <- .C("locFunc_hatp0",
            N = N, nstates = nstates, nclonal = nclonal, nsub = nsub,
            c5 = as.double(c5), c6 = as.double(c6), f = f,
            ncp = as.double(ncp), c9 = as.double(c9), c10 = as.double(c10),
            c11 = as.double(c11), c12 = as.double(c12),
            logOR = as.double(logOR), logR = as.double(logR),
            flag = as.integer(flag != 0), A = as.double(A), B = as.double(B),
            mu = as.double(mu), v = as.double(v), post = as.double(post),
            status = -1L, init = double(nstates), trans = as.double(trans),
            clonal = double(nclonal * nclonal), blockProb = double(4),
            sub_weight = double(nclonal * nsub),
            NAOK = TRUE, PACKAGE = "Tavrin")
  list(init = res$init,
       trans = matrix(res$trans, nstates, nstates),
       clonal_trans = matrix(res$clonal, nclonal, nclonal),
       blockProb = res$blockProb,
       sub_weight = res$sub_weight,
       status = res$status)
}
