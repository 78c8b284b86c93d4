#' Simulate loci from the copy-number model
#'
#' Draws a state path from the model's block-structured Markov chain and
#' the logR and logOR of every locus given its state, with known parameters:
#' data for examples and tests. The bundled example
#' (\code{system.file("extdata", "example.tsv", package = "Tavrin")}) was
#' made with it by \code{inst/scripts/make-example.R}.
#'
#' logR is the state's expected logR plus \code{sqrt(logR_var)} times a
#' Student-t variate with \code{df} degrees of freedom; logOR, the squared
#' allelic log odds ratio, is \code{logOR_var} times a non-central chi-square
#' variate with one degree of freedom and non-centrality
#' \code{logOR_mean^2 / logOR_var}.
#'
#' @param n number of loci (at least 2).
#' @param states state table from \code{\link{tavrin_states}}.
#' @param purity,clonal_prop tumour purity and subclonal proportion, in (0, 1).
#' @param ploidy the model's ploidy (the total signal that a logR of 0 stands
#'   for). \code{NULL} takes the mean expected total signal of the simulated
#'   path, so that the logR values are centred as in real data.
#' @param logR_var,logOR_var,df noise parameters.
#' @param path optional state path (state numbers, length \code{n}); by
#'   default drawn from the Markov chain.
#' @param clonal_trans,blockProb,sub_weight,init_prob the chain's transition
#'   quantities, as in \code{\link{tavrin_fit}}; the defaults give long runs
#'   (0.995 to stay in a clonal state, \code{blockProb = c(0.995, 0.005,
#'   0.02, 0.98)}) and start in a clonal state.
#' @param missing probability that a locus has no logOR (\code{NA}).
#' @param nchrom number of chromosomes the loci are spread over, in equal
#'   parts, at positions 100000 apart.
#' @param seed if not \code{NULL}, the random seed; the caller's random
#'   number stream is restored afterwards.
#' @return A data frame with columns \code{chrom}, \code{pos}, \code{logR},
#'   \code{logOR} and \code{state} (the true state), and the attribute
#'   \code{truth}: a list of the parameters used (\code{purity},
#'   \code{ploidy}, \code{clonal_prop}, \code{logR_var}, \code{logOR_var},
#'   \code{df}).
#' @examples
#' sim <- tavrin_simulate(500, tavrin_states(3), seed = 42)
#' head(sim)
#' attr(sim, "truth")$ploidy
#' @export
tavrin_simulate <- function(n, states = tavrin_states(), purity = 0.7, ploidy = NULL,
                            clonal_prop = 0.5, logR_var = 0.01, logOR_var = 0.02,
                            df = 10, path = NULL, clonal_trans = NULL,
                            blockProb = c(0.995, 0.005, 0.02, 0.98), sub_weight = NULL,
                            init_prob = NULL, missing = 0.5, nchrom = 4, seed = NULL) {
  n <- whole_number(n, "n", 2)
  states <- check_states(states)
  nclonal <- attr(states, "nclonal")
  nsub <- attr(states, "nsub")
  nstates <- nrow(states)
  positive <- function(x, name, max = Inf) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0 || x >= max)
      stop(sprintf("'%s' must be a single number in (0, %g)", name, max), call. = FALSE)
  }
  positive(purity, "purity", 1)
  positive(clonal_prop, "clonal_prop", 1)
  positive(logR_var, "logR_var")
  positive(logOR_var, "logOR_var")
  positive(df, "df")
  if (!is.numeric(missing) || length(missing) != 1L || !(missing >= 0 && missing <= 1))
    stop("'missing' must be a probability", call. = FALSE)
  nchrom <- whole_number(nchrom, "nchrom", 1)
  if (nchrom > n) stop("'nchrom' must not exceed 'n'", call. = FALSE)

  if (!is.null(seed)) {
    old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
            else assign(".Random.seed", old_seed, envir = globalenv()), add = TRUE)
    set.seed(seed)
  }

  if (is.null(path)) {
    if (is.null(clonal_trans)) {
      clonal_trans <- matrix(if (nclonal > 1L) 0.005 / (nclonal - 1) else 0,
                             nclonal, nclonal)
      diag(clonal_trans) <- if (nclonal > 1L) 0.995 else 1
    }
    if (is.null(init_prob)) init_prob <- rep(c(1 / nclonal, 0), c(nclonal, nstates - nclonal))
    tr <- start_transitions(nclonal, nsub, clonal_trans, blockProb, sub_weight, init_prob)
    trans <- block_trans(tr$clonal_trans, tr$blockProb, tr$sub_weight, nclonal, nsub)
    path <- integer(n)
    path[1L] <- sample.int(nstates, 1L, prob = tr$init_prob)
    for (k in 2:n) path[k] <- sample.int(nstates, 1L, prob = trans[path[k - 1L], ])
  } else {
    if (!is.numeric(path) || length(path) != n || any(!path %in% seq_len(nstates)))
      stop(sprintf("'path' must hold %d state numbers between 1 and %d", n, nstates),
           call. = FALSE)
    path <- as.integer(path)
  }

  if (is.null(ploidy)) {
    signal <- 2^state_levels(states, purity, 1, clonal_prop)$logR
    ploidy <- mean(signal[path])
  }
  positive(ploidy, "ploidy")
  lev <- state_levels(states, purity, ploidy, clonal_prop)
  logR <- lev$logR[path] + sqrt(logR_var) * stats::rt(n, df)
  logOR <- logOR_var * stats::rchisq(n, 1, ncp = lev$logOR[path]^2 / logOR_var)
  logOR[stats::runif(n) < missing] <- NA

  per <- rep(seq_len(nchrom), diff(round(seq(0, n, length.out = nchrom + 1L))))
  pos <- stats::ave(seq_len(n), per, FUN = seq_along) * 100000L
  structure(data.frame(chrom = as.character(per), pos = pos, logR = logR,
                       logOR = logOR, state = path, stringsAsFactors = FALSE),
            truth = list(purity = purity, ploidy = ploidy, clonal_prop = clonal_prop,
                         logR_var = logR_var, logOR_var = logOR_var, df = df))
}

# The full transition matrix ([h, s] from state h to state s) built from the
# clonal matrix, the block probabilities and the subclonal weights, as the
# library builds it.
block_trans <- function(K, b, w, nclonal, nsub) {
  nstates <- nclonal * (1L + nsub)
  sub <- function(i, t) nclonal + (i - 1L) * nsub + t
  trans <- matrix(0, nstates, nstates)
  W <- matrix(w, nsub, nclonal)  # column j: the weights of clonal state j
  for (i in seq_len(nclonal)) {
    trans[i, seq_len(nclonal)] <- K[i, ] * b[1]
    trans[i, -seq_len(nclonal)] <- rep(K[i, ], each = nsub) * b[2] * as.vector(W)
    for (t in seq_len(nsub)) {
      r <- sub(i, t)
      trans[r, seq_len(nclonal)] <- K[i, ] * b[3]
      trans[r, -seq_len(nclonal)] <- rep(K[i, ], each = nsub) * b[4] * as.vector(W)
      trans[r, sub(i, seq_len(nsub))] <- 0
      trans[r, r] <- K[i, i] * b[4]
    }
  }
  trans
}
