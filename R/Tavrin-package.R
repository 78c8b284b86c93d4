#' Tavrin: a hidden Markov model of tumour copy number fitted by EM
#'
#' The native library fits the model; the functions of this package prepare
#' its arguments, call it through \code{.C} and return the results by name.
#'
#' @keywords internal
"_PACKAGE"
