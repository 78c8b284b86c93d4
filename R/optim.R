#' One M-step minimisation
#'
#' Minimises the negated expected emission log-likelihood over the first
#' \code{n} entries of the parameter vector \code{p} with the library's
#' variable-metric minimiser, the other entries held at their given values.
#' \code{p} is in optimiser coordinates: \code{p[5]} maps to the log logOR
#' variance \code{p[5]^2 + log_logOR_var_min} and \code{p[6]} to the degrees
#' of freedom \code{(df_max - df_min) * p[6]^2 / (p[6]^2 + 1) + df_min}.
#'
#' @param p numeric vector of 6: log2 ploidy, purity parameter, clonal
#'   parameter, log logR variance, and the two bounded entries in optimiser
#'   coordinates; the starting point.
#' @param n number of leading entries of \code{p} to optimise, 0 to 6.
#' @param logR numeric vector of the logR observations, one per locus.
#' @param logOR numeric vector of the logOR observations, one per locus.
#' @param flag logical or integer vector, one per locus: non-zero where the
#'   locus has a logOR observation.
#' @param weights numeric matrix with one row per locus and one column per
#'   state: the posterior weight of every state at every locus.
#' @param tcn,cnA,cnB numeric vectors of length nstates: total and allele copy
#'   numbers of every state.
#' @param tcn_parent,cnA_parent,cnB_parent numeric vectors of length
#'   nstates - nclonal: the copy numbers of each subclonal state's parent.
#' @param log_logOR_var_min lower bound of the log logOR variance.
#' @param df_min,df_max bounds of the degrees of freedom.
#' @param reltol relative tolerance of the minimiser.
#' @param nclonal number of clonal states, 0 to nstates.
#' @return A list with \code{p}, the final point (6 doubles, optimiser
#'   coordinates), and \code{fail}, 1 when the minimiser stopped at its
#'   iteration limit, else 0.
#' @export
myoptimC <- function(p, n, logR, logOR, flag, weights, tcn, tcn_parent,
                     cnA, cnB, cnA_parent, cnB_parent, log_logOR_var_min,
                     df_min, df_max, reltol, nclonal) {
  p <- check_numeric(p, "p", 6)
  n <- check_whole(n, "n", min = 0, max = 6)
  logR <- check_numeric(logR, "logR", min_len = 1)
  tcn <- check_numeric(tcn, "tcn", min_len = 1)
  nloci <- length(logR); nstates <- length(tcn)
  nclonal <- check_whole(nclonal, "nclonal", min = 0, max = nstates)
  nsub <- nstates - nclonal
  res <- call_export("C_myoptimC", args_myoptimC(
    p = p, n = n,
    log_logOR_var_min = check_number(log_logOR_var_min, "log_logOR_var_min", na = FALSE),
    df_min = check_number(df_min, "df_min", na = FALSE),
    df_max = check_number(df_max, "df_max", na = FALSE),
    nloci = nloci, nstates = nstates, nclonal = nclonal, logR = logR,
    logOR = check_numeric(logOR, "logOR", nloci),
    flag = check_flags(flag, "flag", nloci),
    weights = check_matrix(weights, "weights", nloci, nstates),
    tcn = tcn, tcn_parent = check_numeric(tcn_parent, "tcn_parent", nsub),
    cnA = check_numeric(cnA, "cnA", nstates), cnB = check_numeric(cnB, "cnB", nstates),
    cnA_parent = check_numeric(cnA_parent, "cnA_parent", nsub),
    cnB_parent = check_numeric(cnB_parent, "cnB_parent", nsub),
    reltol = check_number(reltol, "reltol", na = FALSE)))
  list(p = res$p, fail = res$fail)
}
