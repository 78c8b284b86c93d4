#' Copy-number state tables
#'
#' Builds the table of hidden states in the order the library takes them:
#' the clonal states first, then, for every clonal state in turn, the same
#' number of subclonal states, one for each allele change in
#' \code{sub_changes}.
#'
#' The clonal states are all allele pairs \code{(cnA, cnB)} with
#' \code{cnA >= cnB >= 0} and \code{min_tcn <= cnA + cnB <= max_tcn}, ordered
#' by total copy number and then by \code{cnB} (so \code{2+0} comes before
#' \code{1+1}). The model sees the two alleles only through the square of the
#' log odds ratio, so \code{(2, 1)} and \code{(1, 2)} are the same state and
#' only one of each pair is kept.
#'
#' A subclonal state is its clonal parent with an allele change
#' \code{c(dA, dB)} applied to it: \code{cnA + dA, cnB + dB}. The tumour cells
#' carrying it make up the subclonal proportion, the other tumour cells keep
#' the parent's copy numbers.
#'
#' The table is refused when the library could not fit it: no subclonal
#' state (an empty \code{sub_changes}), a change that gives a negative copy
#' number for some parent, or no clonal state at all.
#'
#' @param max_tcn largest total copy number of a clonal state.
#' @param sub_changes list of allele changes \code{c(dA, dB)} (whole
#'   numbers), one subclonal state per change and clonal state. The default
#'   gains one copy of either allele or loses one copy of the major allele,
#'   which no clonal state of total copy number 1 or more forbids.
#' @param min_tcn smallest total copy number of a clonal state (0 adds the
#'   homozygous deletion \code{0+0}).
#' @param focal if \code{TRUE}, clonal states for focal changes beyond the
#'   table, each with its subclonal states, are added after the table's
#'   clonal states (those the table already holds are not): the homozygous
#'   deletion \code{0+0} and two amplifications to 8 copies, \code{7+1}
#'   and \code{8+0}, so that focal amplifications of 6 copies and more are
#'   called at 8 (the copies between 5 and 7 and above 8 go to the nearest
#'   level) without the cost of every allele pair up to 8 copies. A change
#'   that would give \code{0+0} a negative copy number leaves its
#'   subclonal state at \code{0+0}. \code{tavrin_fit()} fits with
#'   \code{tavrin_states(focal = TRUE)} by default.
#' @return A data frame of class \code{tavrin_states} with one row per state
#'   in the library's order and the columns
#'   \describe{
#'     \item{state}{the state's number, 1 to nstates.}
#'     \item{label}{\code{"cnA+cnB"} for a clonal state,
#'       \code{"parent>cnA+cnB"} for a subclonal one.}
#'     \item{clonal}{\code{TRUE} for the clonal states.}
#'     \item{parent}{the number of the clonal state of the state's group:
#'       the state itself for a clonal state, its parent for a subclonal one.}
#'     \item{cnA, cnB, tcn}{the allele copy numbers and their sum.}
#'     \item{cnA_parent, cnB_parent, tcn_parent}{the parent's copy numbers
#'       (\code{NA} for clonal states).}
#'   }
#'   and the attributes \code{nclonal} and \code{nsub}.
#' @examples
#' tavrin_states(max_tcn = 2, sub_changes = list(c(1, 0)))
#' @export
tavrin_states <- function(max_tcn = 4, sub_changes = list(c(1, 0), c(0, 1), c(-1, 0)),
                          min_tcn = 1, focal = FALSE) {
  check_true_false(focal, "focal")
  max_tcn <- check_whole(max_tcn, "max_tcn", 0)
  min_tcn <- check_whole(min_tcn, "min_tcn", 0)
  if (min_tcn > max_tcn)
    stop("'min_tcn' must not exceed 'max_tcn'", call. = FALSE)
  if (is.numeric(sub_changes) && length(sub_changes) == 2L)
    sub_changes <- list(sub_changes)
  if (!is.list(sub_changes))
    stop("'sub_changes' must be a list of allele changes c(dA, dB)", call. = FALSE)
  if (length(sub_changes) == 0L)
    stop("'sub_changes' is empty: every clonal state needs at least one ",
         "subclonal state", call. = FALSE)
  for (ch in sub_changes) {
    if (!is.numeric(ch) || length(ch) != 2L || any(!is.finite(ch)) ||
        any(ch != round(ch)))
      stop("'sub_changes' must hold pairs of whole numbers c(dA, dB)", call. = FALSE)
  }

  # The library holds nstates x nloci posteriors and nstates^2 transitions,
  # and every pass costs nloci * nstates^2: beyond max_states it cannot fit
  # a genome in reasonable memory and time.
  # clonal states of total copy number 0..T: floor(T^2 / 4) + T + 1
  upto <- function(T) { T <- as.double(T); if (T < 0) 0 else floor(T * T / 4) + T + 1 }
  per <- 1 + length(sub_changes)
  nst <- (upto(max_tcn) - upto(min_tcn - 1)) * per
  if (nst > max_states) {
    fit_tcn <- min_tcn
    while ((upto(fit_tcn + 1) - upto(min_tcn - 1)) * per <= max_states) fit_tcn <- fit_tcn + 1
    stop(sprintf(paste0("'max_tcn' = %g gives %.4g states; the library fits at most %d ",
                        "(memory and time grow with the square of the number of states): ",
                        "choose max_tcn <= %d"), max_tcn, nst, max_states, fit_tcn),
         call. = FALSE)
  }
  tcn <- unlist(lapply(min_tcn:max_tcn, function(t) rep(t, t %/% 2 + 1)))
  cnB <- unlist(lapply(min_tcn:max_tcn, function(t) 0:(t %/% 2)))
  cnA <- tcn - cnB
  nregular <- length(tcn)
  if (focal) {
    extra <- rbind(if (min_tcn > 0) c(0, 0), if (max_tcn < 8) rbind(c(7, 1), c(8, 0)))
    if (length(extra)) {
      cnA <- c(cnA, extra[, 1L]); cnB <- c(cnB, extra[, 2L]); tcn <- cnA + cnB
    }
  }
  nclonal <- length(tcn)
  nsub <- length(sub_changes)
  dA <- vapply(sub_changes, `[`, 0, 1L)
  dB <- vapply(sub_changes, `[`, 0, 2L)

  parent <- rep(seq_len(nclonal), each = nsub)
  sub_cnA <- cnA[parent] + rep(dA, nclonal)
  sub_cnB <- cnB[parent] + rep(dB, nclonal)
  # an added focal state keeps its copies where a change cannot apply
  keep <- parent > nregular & (sub_cnA < 0 | sub_cnB < 0)
  sub_cnA[keep] <- cnA[parent[keep]]
  sub_cnB[keep] <- cnB[parent[keep]]
  bad <- which(sub_cnA < 0 | sub_cnB < 0)
  if (length(bad)) {
    k <- bad[1L]
    stop(sprintf(paste0("'sub_changes': the change c(%g, %g) gives a negative ",
                        "copy number for the clonal state %g+%g"),
                 dA[(k - 1L) %% nsub + 1L], dB[(k - 1L) %% nsub + 1L],
                 cnA[parent[k]], cnB[parent[k]]), call. = FALSE)
  }
  labels <- paste0(cnA, "+", cnB)
  states <- data.frame(
    state = seq_len(nclonal * (1L + nsub)),
    label = c(labels, paste0(labels[parent], ">", sub_cnA, "+", sub_cnB)),
    clonal = rep(c(TRUE, FALSE), c(nclonal, nclonal * nsub)),
    parent = c(seq_len(nclonal), parent),
    cnA = c(cnA, sub_cnA), cnB = c(cnB, sub_cnB),
    tcn = c(tcn, sub_cnA + sub_cnB),
    cnA_parent = c(rep(NA, nclonal), cnA[parent]),
    cnB_parent = c(rep(NA, nclonal), cnB[parent]),
    tcn_parent = c(rep(NA, nclonal), tcn[parent]),
    stringsAsFactors = FALSE)
  states[c("cnA", "cnB", "tcn", "cnA_parent", "cnB_parent", "tcn_parent")] <-
    lapply(states[c("cnA", "cnB", "tcn", "cnA_parent", "cnB_parent", "tcn_parent")],
           as.double)
  structure(states, class = c("tavrin_states", "data.frame"),
            nclonal = nclonal, nsub = nsub, nfocal = nclonal - nregular)
}

# Largest state table the library can fit a genome with in reasonable
# memory (nstates x nloci posteriors) and time (nloci * nstates^2 per pass).
max_states <- 1000L

# Checks a state table (built by tavrin_states() or edited by hand) against
# the layout the library assumes, and returns it with the sizes as attributes.
# The library checks none of this: a table out of order would be fitted as a
# different model without complaint.
check_states <- function(states) {
  need <- c("state", "label", "clonal", "parent", "cnA", "cnB", "tcn",
            "cnA_parent", "cnB_parent", "tcn_parent")
  if (!is.data.frame(states))
    stop("'states' must be a data frame such as tavrin_states() returns", call. = FALSE)
  miss <- setdiff(need, names(states))
  if (length(miss))
    stop("'states' lacks the columns ", paste(miss, collapse = ", "), call. = FALSE)
  n <- nrow(states)
  clonal <- states$clonal
  if (!is.logical(clonal) || anyNA(clonal))
    stop("'states$clonal' must be TRUE or FALSE for every state", call. = FALSE)
  nclonal <- sum(clonal)
  if (nclonal == 0L) stop("'states' has no clonal state", call. = FALSE)
  if (any(!clonal[seq_len(nclonal)]))
    stop("'states' must list all clonal states before the subclonal ones", call. = FALSE)
  if (nclonal == n)
    stop("'states' has no subclonal state: every clonal state needs at least one",
         call. = FALSE)
  for (col in c("parent", "cnA", "cnB", "tcn")) {
    x <- states[[col]]
    if (!is.numeric(x) || any(!is.finite(x)) || any(x != round(x)))
      stop(sprintf("'states$%s' must hold whole numbers", col), call. = FALSE)
  }
  if (any(states$cnA < 0 | states$cnB < 0))
    stop(sprintf("'states' has negative copy numbers (state %d)",
                 which(states$cnA < 0 | states$cnB < 0)[1L]), call. = FALSE)
  if (any(states$tcn != states$cnA + states$cnB))
    stop(sprintf("'states$tcn' must equal cnA + cnB (state %d)",
                 which(states$tcn != states$cnA + states$cnB)[1L]), call. = FALSE)
  sub <- (nclonal + 1L):n
  parent <- states$parent[sub]
  if (any(parent < 1 | parent > nclonal))
    stop("'states$parent' of a subclonal state must be a clonal state's number",
         call. = FALSE)
  counts <- tabulate(parent, nclonal)
  if (any(counts != counts[1L]))
    stop(sprintf(paste0("'states': every clonal state needs the same number of ",
                        "subclonal states (state 1 has %d, state %d has %d)"),
                 counts[1L], which(counts != counts[1L])[1L],
                 counts[counts != counts[1L]][1L]), call. = FALSE)
  nsub <- counts[1L]
  if (is.unsorted(parent))
    stop("'states' must list the subclonal states grouped by parent, ",
         "in the order of the clonal states", call. = FALSE)
  for (col in c("cnA", "cnB", "tcn")) {
    pc <- paste0(col, "_parent")
    if (!isTRUE(all(states[[pc]][sub] == states[[col]][parent])))
      stop(sprintf("'states$%s' must hold the parent's %s for every subclonal state",
                   pc, col), call. = FALSE)
  }
  if (!identical(as.double(states$state), as.double(seq_len(n))))
    stop("'states$state' must number the states 1, 2, ... in order", call. = FALSE)
  if (!is.character(states$label) || anyNA(states$label) || anyDuplicated(states$label))
    stop("'states$label' must hold a distinct name for every state", call. = FALSE)
  attr(states, "nclonal") <- nclonal
  attr(states, "nsub") <- nsub
  states
}
