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
#' @param flags logical or integer vector, one per locus: non-zero where the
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
myoptimC <- function(p, n, logR, logOR, flags, weights, tcn, tcn_parent,
                     cnA, cnB, cnA_parent, cnB_parent, log_logOR_var_min,
                     df_min, df_max, reltol, nclonal) {
  scalar <- function(x, name) {
    if (length(x) != 1L || is.na(suppressWarnings(as.numeric(x))))
      stop(sprintf("'%s' must be a single number", name), call. = FALSE)
  }
  for (nm in c("n", "log_logOR_var_min", "df_min", "df_max", "reltol",
               "nclonal"))
    scalar(get(nm), nm)
  n <- as.integer(n)
  nclonal <- as.integer(nclonal)
  nloci <- length(logR)
  nstates <- length(tcn)
  if (length(p) != 6L) stop("'p' must have 6 entries", call. = FALSE)
  if (is.na(n) || n < 0L || n > 6L)
    stop("'n' must lie between 0 and 6", call. = FALSE)
  if (nloci < 1L) stop("'logR' must have at least one locus", call. = FALSE)
  if (nstates < 1L) stop("'tcn' must have at least one state", call. = FALSE)
  if (is.na(nclonal) || nclonal < 0L || nclonal > nstates)
    stop("'nclonal' must lie between 0 and length(tcn)", call. = FALSE)
  if (length(logOR) != nloci)
    stop("'logOR' must have one entry per locus (length(logR))", call. = FALSE)
  if (length(flags) != nloci)
    stop("'flags' must have one entry per locus (length(logR))", call. = FALSE)
  if (!is.matrix(weights) || nrow(weights) != nloci || ncol(weights) != nstates)
    stop("'weights' must be a matrix of length(logR) rows and length(tcn) columns",
         call. = FALSE)
  for (nm in c("cnA", "cnB"))
    if (length(get(nm)) != nstates)
      stop(sprintf("'%s' must have length(tcn) entries", nm), call. = FALSE)
  nsub <- nstates - nclonal
  for (nm in c("tcn_parent", "cnA_parent", "cnB_parent"))
    if (length(get(nm)) != nsub)
      stop(sprintf("'%s' must have length(tcn) - nclonal entries", nm),
           call. = FALSE)
  flags <- as.integer(flags)
  if (anyNA(flags)) stop("'flags' must not be NA", call. = FALSE)

  res <- .C("C_myoptimC",
            p = as.double(p), n = n,
            log_logOR_var_min = as.double(log_logOR_var_min),
            df_min = as.double(df_min), df_max = as.double(df_max),
            nloci = as.integer(nloci), nstates = as.integer(nstates),
            nclonal = nclonal,
            logR = as.double(logR), logOR = as.double(logOR), flags = flags,
            weights = as.double(weights),
            tcn = as.double(tcn), tcn_parent = as.double(tcn_parent),
            cnA = as.double(cnA), cnB = as.double(cnB),
            cnA_parent = as.double(cnA_parent),
            cnB_parent = as.double(cnB_parent),
            reltol = as.double(reltol), fail = -1L,
            NAOK = TRUE, PACKAGE = "Tavrin")
  list(p = res$p, fail = res$fail)
}
