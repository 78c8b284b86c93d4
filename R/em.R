#' Fit the copy-number hidden Markov model by EM (low-level)
#'
#' A thin wrapper of the library's \code{C_EM_alg}: it checks every length
#' against the sizes, lays the arguments out as the library takes them,
#' calls it through \code{.C} and returns every output by name. Most users
#' want \code{\link{tavrin_fit}}.
#'
#' @param logR numeric vector of logR observations, one per locus.
#' @param logOR numeric vector of logOR observations, one per locus; a value
#'   below -999999998 marks a missing observation (\code{NA} counts as
#'   present and makes the fit fail).
#' @param cn list with numeric elements \code{cnA}, \code{cnB}, \code{tcn}
#'   (one per state) and \code{cnA_parent}, \code{cnB_parent},
#'   \code{tcn_parent} (one per subclonal state: the clonal parent's values).
#' @param nclonal number of clonal states (at least 1).
#' @param nsub number of subclonal states per clonal state.
#' @param dparm numeric vector of the 15 settings: purity (unused),
#'   purity_par, logR_var (unused), log_logR_var, log2_ploidy, logOR_var
#'   (unused), log_logOR_var, clonal_par, log_logOR_var_min, df_min, df_max,
#'   df, tol_loglike, tol_parm, reltol. Here purity_par is
#'   \code{log((1 - purity) / purity)}, clonal_par the same of the subclonal
#'   proportion, and log2_ploidy the log2 of the average copy number of all
#'   cells.
#' @param clonal_trans nclonal x nclonal matrix, \code{[i, j]} the weight of a
#'   move from clonal state i to clonal state j.
#' @param blockProb numeric(4): clonal to clonal, clonal to subclonal,
#'   subclonal to clonal, subclonal to subclonal.
#' @param sub_weight numeric(nclonal * nsub) subclonal weights; entry
#'   \code{i*nsub + t + 1} belongs to the t-th subclonal state of clonal state
#'   i (both counted from 0).
#' @param init_prob numeric(nstates), the distribution of the first state.
#' @param maxiter largest number of EM iterations (0 runs none).
#' @param print_level 0 silent; otherwise the log-likelihood lines; above 1
#'   also the parameters.
#' @param debug non-zero prints the library's trace lines.
#' @return A list: \code{parm} (log2_ploidy, purity_par, clonal_par,
#'   log_logR_var, log_logOR_var, df), \code{parameters} (the same as
#'   named natural parameters: \code{purity}, \code{ploidy} (tumour
#'   ploidy), \code{avg_copy_number}, \code{subclonal_prop}, \code{logR_var},
#'   \code{logOR_var}, \code{df}), \code{converged} (0/1),
#'   \code{conv_iter}, \code{logR_mean}, \code{logOR_mean}, \code{post}
#'   (nstates x nloci posterior probabilities), \code{trans} (nstates x
#'   nstates, \code{[h, s]} the probability of s after h), \code{clonal_trans},
#'   \code{blockProb}, \code{sub_weight}, \code{init_prob}.
#' @export
EM_alg <- function(logR, logOR, cn, nclonal, nsub, dparm, clonal_trans,
                   blockProb, sub_weight, init_prob, maxiter = 100L,
                   print_level = 0L, debug = 0L) {
  nclonal <- check_whole(nclonal, "nclonal", min = 1)
  nsub <- check_whole(nsub, "nsub", min = 0)
  maxiter <- check_whole(maxiter, "maxiter")
  print_level <- check_whole(print_level, "print_level")
  debug <- check_whole(debug, "debug")
  nstates <- as.double(nclonal) * (1 + nsub)
  if (nstates > .Machine$integer.max)
    stop("'nclonal * (1 + nsub)' is too large", call. = FALSE)
  logR <- check_numeric(logR, "logR", min_len = 1)
  nloci <- length(logR)
  if (maxiter >= 1L && nloci < 2L)
    stop("at least 2 loci are needed when 'maxiter' >= 1", call. = FALSE)
  logOR <- check_numeric(logOR, "logOR", nloci)
  if (!is.list(cn)) stop("'cn' must be a list of copy-number tables", call. = FALSE)
  need <- c("cnA", "cnB", "tcn", "cnA_parent", "cnB_parent", "tcn_parent")
  miss <- setdiff(need, names(cn))
  if (length(miss)) stop("'cn' lacks ", paste(miss, collapse = ", "), call. = FALSE)
  nparent <- nstates - nclonal
  tabs <- list()
  for (nm in need) {
    len <- if (grepl("_parent$", nm)) nparent else nstates
    tabs[[nm]] <- check_numeric(cn[[nm]], paste0("cn$", nm), len)
  }
  dparm <- check_numeric(dparm, "dparm", 15)
  clonal_trans <- check_matrix(clonal_trans, "clonal_trans", nclonal, nclonal)
  blockProb <- check_numeric(blockProb, "blockProb", 4)
  sub_weight <- check_numeric(sub_weight, "sub_weight", nclonal * nsub)
  init_prob <- check_numeric(init_prob, "init_prob", nstates)
  nstates <- as.integer(nstates)

  out <- call_export("C_EM_alg", args_EM_alg(
    iparm = c(nclonal, nsub, nstates, nloci, maxiter, print_level, debug),
    dparm = dparm, logR = logR, logOR = logOR,
    cnA = tabs$cnA, cnA_parent = tabs$cnA_parent,
    cnB = tabs$cnB, cnB_parent = tabs$cnB_parent,
    tcn = tabs$tcn, tcn_parent = tabs$tcn_parent,
    # from i to j at j + i*nclonal on entry: row-major
    clonal_trans = t(matrix(clonal_trans, nclonal, nclonal)),
    blockProb = blockProb, sub_weight = sub_weight, init_prob = init_prob))
  # The posterior takes its dimensions in place: taken out of the list
  # first, it is the only reference and is not copied (at a genome's size
  # one copy is hundreds of megabytes).
  post <- out$post
  out$post <- NULL
  dim(post) <- c(nstates, nloci)
  list(parm = out$parm,
       parameters = natural_parameters(out$parm),
       converged = out$converged,
       conv_iter = out$conv_iter,
       logR_mean = out$logR_mean,
       logOR_mean = out$logOR_mean,
       post = post,
       # from h to s at s + h*nstates: row-major
       trans = matrix(out$trans, nstates, nstates, byrow = TRUE),
       # column-major on return
       clonal_trans = matrix(out$clonal_trans, nclonal, nclonal),
       blockProb = out$blockProb,
       sub_weight = out$sub_weight,
       init_prob = out$init_prob)
}
