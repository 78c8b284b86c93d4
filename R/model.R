# The copy-number model in R: the expected levels and signals of the states,
# the block-structured transitions and the emission density. The library
# has the same model in its own arithmetic; where a result of the front end
# depends on the bits, the comments say which arithmetic a function keeps.

# The average copy number of all cells of a sample (normal cells count 2)
# at a purity and a tumour ploidy, and the tumour ploidy back from it.
average_copy_number <- function(purity, ploidy) 2 * (1 - purity) + purity * ploidy
tumour_ploidy <- function(purity, avg_copy_number) (avg_copy_number - 2 * (1 - purity)) / purity

# Expected logR and logOR of every state at a purity, an AVERAGE COPY NUMBER
# (what a logR of 0 stands for; not the tumour ploidy) and a subclonal
# proportion, in the order of arithmetic of the library's levels (the
# allele signals as a parent's plus a subclonal change); the logOR has the
# library's floor at log(1e-300) for a vanishing allele signal.
state_levels <- function(states, purity, avg_copy_number, subclonal_prop) {
  p <- purity; q <- subclonal_prop
  sub <- !states$clonal
  total <- (states$tcn - 2) * p + 2
  a <- states$cnA * p + 1 - p
  b <- states$cnB * p + 1 - p
  total[sub] <- (states$tcn[sub] - states$tcn_parent[sub]) * q * p +
    (states$tcn_parent[sub] - 2) * p + 2
  a[sub] <- (states$cnA[sub] - states$cnA_parent[sub]) * q * p + 1 +
    (states$cnA_parent[sub] - 1) * p
  b[sub] <- (states$cnB[sub] - states$cnB_parent[sub]) * q * p + 1 +
    (states$cnB_parent[sub] - 1) * p
  floor_log <- function(v) ifelse(v < 1e-300, log(1e-300), log(v))
  list(logR = log2(total) - log2(avg_copy_number),
       logOR = floor_log(a) - floor_log(b))
}

# Per state: the total signal of the sample (normal cells count 2), the
# signals of the two alleles, and the copy number of the tumour cells (for a
# subclonal state, its share of cells at the state's copy number, the rest at
# the parent's). The same mixture as state_levels, formed as a mixture of
# cells (the simulator's reads and its truth are drawn from these).
locus_signals <- function(states, purity, subclonal_prop) {
  p <- purity; q <- subclonal_prop
  sub <- !states$clonal
  tumour_cn <- as.double(states$tcn)
  a <- states$cnA * p + 1 - p
  b <- states$cnB * p + 1 - p
  tumour_cn[sub] <- (1 - q) * states$tcn_parent[sub] + q * states$tcn[sub]
  a[sub] <- ((1 - q) * states$cnA_parent[sub] + q * states$cnA[sub]) * p + 1 - p
  b[sub] <- ((1 - q) * states$cnB_parent[sub] + q * states$cnB[sub]) * p + 1 - p
  list(total = average_copy_number(p, tumour_cn), a = a, b = b, tumour_cn = tumour_cn)
}

# Emission density of every locus i under the levels mu[i] (logR) and l[i]
# (logOR) and the noise parameters par (logR_var, logOR_var, df; mu and l
# may also be single values): a Student-t logR with df degrees of freedom
# and scale sqrt(logR_var), and logOR / logOR_var a non-central chi-square
# with 1 df and non-centrality l^2 / logOR_var, the density divided by
# logOR_var. A locus whose logOR is NA has its logR density only. logOR 0
# (equal allele counts) makes the density infinite in every state: the
# loci come with prepare_loci's floor for those. log = FALSE gives the
# density as the product of its two factors, which underflows where the
# library's weights do. logR_weight (log = TRUE only) scales the logR term:
# the evidence of logR values whose noise is correlated along the genome
# counts for fewer independent loci.
emission_density <- function(logR, logOR, mu, l, par, log = TRUE, logR_weight = 1) {
  v <- par[["logR_var"]]
  w <- par[["logOR_var"]]
  has <- !is.na(logOR)
  l <- rep_len(l, length(logR))[has]
  if (log) {
    out <- logR_log_term(logR, mu, par, logR_weight)
    out[has] <- out[has] + logOR_log_term(logOR[has], l * l / w, par) - log(w)
  } else {
    y <- logOR[has] / w
    sd <- sqrt(v)
    out <- stats::dt((logR - mu) / sd, par[["df"]]) / sd
    out[has] <- out[has] * (stats::dchisq(y, 1, ncp = l * l / w) / w)
  }
  out
}

# The two terms of the log density: the logR term at expected logR mu (one
# value, or one per locus), weighted, and the logOR term of present logORs
# at non-centrality ncp, before the log of the logOR variance is taken off.
logR_log_term <- function(logR, mu, par, logR_weight = 1) {
  v <- par[["logR_var"]]
  out <- stats::dt((logR - mu) / sqrt(v), par[["df"]], log = TRUE) - 0.5 * log(v)
  if (logR_weight != 1) out <- logR_weight * out
  out
}

logOR_log_term <- function(logOR, ncp, par)
  stats::dchisq(logOR / par[["logOR_var"]], 1, ncp = ncp, log = TRUE)

# Observations drawn from the same model, one locus per level mu[i], l[i]:
# logR the level plus sqrt(logR_var) times a Student-t variate, logOR
# logOR_var times a non-central chi-square variate (1 df, non-centrality
# l^2 / logOR_var); the logR variates are drawn first.
emission_draw <- function(mu, l, par) {
  n <- length(mu)
  w <- par[["logOR_var"]]
  logR <- mu + sqrt(par[["logR_var"]]) * stats::rt(n, par[["df"]])
  list(logR = logR, logOR = w * stats::rchisq(n, 1, ncp = l^2 / w))
}

# An n x n clonal transition matrix: `stay` on the diagonal, `leave` shared
# evenly by the rest of each row (1 for a single state).
stay_matrix <- function(n, stay, leave) {
  if (n == 1L) return(matrix(1, 1, 1))
  K <- matrix(leave / (n - 1), n, n)
  diag(K) <- stay
  K
}

# The full transition matrix ([h, s] from state h to state s) built from the
# clonal matrix, the block probabilities and the subclonal weights, in the
# library's arithmetic (the matrix its EM builds from them, to the bit):
#
#   clonal i   -> clonal j       K[i, j] * b[1]
#   clonal i   -> sub(j, u)      K[i, j] * b[2] * w[(j - 1) * nsub + u]
#   sub(i, t)  -> clonal j       K[i, j] * b[3]
#   sub(i, t)  -> sub(i, t)      K[i, i] * b[4]
#   sub(i, t)  -> sub(i, u != t) 0
#   sub(i, t)  -> sub(j != i, u) K[i, j] * b[4] * w[(j - 1) * nsub + u]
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

# The full transition matrix of a set of transition quantities (a list
# with clonal_trans, blockProb and sub_weight, such as start_transitions
# and sticky_transitions return).
transition_matrix <- function(tr, nclonal, nsub) {
  block_trans(tr$clonal_trans, tr$blockProb, tr$sub_weight, nclonal, nsub)
}

#' Sticky starting transitions
#'
#' Starting transition quantities for \code{\link{tavrin_fit}} under which
#' a locus keeps the state of the locus before with high probability: the
#' clonal transition matrix has \code{stay} on its diagonal and the rest of
#' each row shared evenly; the block probabilities stay in the clonal block
#' with probability \code{block_stay[1]} and in the subclonal block with
#' \code{block_stay[2]}; subclonal weights and the first state's
#' distribution are uniform. The EM re-estimates all of them from the data:
#' these are where it starts.
#'
#' @param nclonal,nsub numbers of clonal states and of subclonal states per
#'   clonal state (the attributes of a \code{\link{tavrin_states}} table).
#' @param stay probability of staying in a clonal state's group, in (0, 1].
#' @param block_stay probabilities of staying in the clonal and in the
#'   subclonal block, each in (0, 1).
#' @return A list with \code{clonal_trans}, \code{blockProb},
#'   \code{sub_weight} and \code{init_prob}, the arguments of the same names
#'   of \code{\link{tavrin_fit}}.
#' @examples
#' s <- tavrin_states(3)
#' tr <- sticky_transitions(attr(s, "nclonal"), attr(s, "nsub"))
#' tr$blockProb
#' @export
sticky_transitions <- function(nclonal, nsub, stay = 0.999, block_stay = c(0.999, 0.99)) {
  nclonal <- check_whole(nclonal, "nclonal", 1)
  nsub <- check_whole(nsub, "nsub", 1)
  check_in(stay, "stay", 0, 1, lower_open = TRUE)
  if (!is.numeric(block_stay) || length(block_stay) != 2L || any(!is.finite(block_stay)) ||
      any(block_stay <= 0 | block_stay >= 1))
    stop("'block_stay' must be two numbers in (0, 1)", call. = FALSE)
  clonal_trans <- stay_matrix(nclonal, stay, 1 - stay)
  nstates <- nclonal * (1L + nsub)
  list(clonal_trans = clonal_trans,
       blockProb = c(block_stay[1], 1 - block_stay[1], 1 - block_stay[2], block_stay[2]),
       sub_weight = rep(1 / nsub, nclonal * nsub),
       init_prob = rep(1 / nstates, nstates))
}

#' State table whose subclonal states repeat their parents
#'
#' The clonal states of \code{states}, each with one subclonal state of the
#' same copy numbers (the change \code{c(0, 0)}). The library needs a
#' subclonal state for every clonal state; these cannot be told from their
#' parents, so a fit with this table is a fit of the clonal states alone,
#' and \code{\link{refine_fit}} calls none of them. Refitting with it gives
#' the parameters of a clonal model once \code{refine_fit} has found that
#' no subclonal state of the full table is distinct.
#'
#' @param states state table from \code{\link{tavrin_states}} (or one built
#'   by hand with the same columns).
#' @return A state table of class \code{tavrin_states} with \code{nsub = 1}.
#' @examples
#' clonal_only_states(tavrin_states(3))
#' @export
clonal_only_states <- function(states) {
  states <- check_states(states)
  cl <- states[states$clonal, , drop = FALSE]
  nclonal <- nrow(cl)
  labels <- paste0(cl$cnA, "+", cl$cnB)
  out <- data.frame(
    state = seq_len(2L * nclonal),
    label = c(labels, paste0(labels, ">", labels)),
    clonal = rep(c(TRUE, FALSE), each = nclonal),
    parent = rep(seq_len(nclonal), 2L),
    cnA = rep(as.double(cl$cnA), 2L), cnB = rep(as.double(cl$cnB), 2L),
    tcn = rep(as.double(cl$tcn), 2L),
    cnA_parent = c(rep(NA_real_, nclonal), cl$cnA),
    cnB_parent = c(rep(NA_real_, nclonal), cl$cnB),
    tcn_parent = c(rep(NA_real_, nclonal), cl$tcn),
    stringsAsFactors = FALSE)
  nfocal <- attr(states, "nfocal")
  structure(out, class = c("tavrin_states", "data.frame"), nclonal = nclonal, nsub = 1L,
            nfocal = if (is.null(nfocal)) 0L else nfocal)
}

# The most probable state of every locus from a posterior of states (rows)
# by loci (columns), the first of equal ones; in blocks of loci, so that no
# transposed copy of the whole posterior is made.
most_probable_state <- function(post, block = 65536L) {
  n <- ncol(post)
  out <- integer(n)
  for (b in seq_len(ceiling(n / block))) {
    idx <- ((b - 1L) * block + 1L):min(n, b * block)
    out[idx] <- max.col(t(post[, idx, drop = FALSE]), ties.method = "first")
  }
  out
}
