# Argument checks of the wrappers and the user functions, one wording per
# rule.  The .C interface passes bare pointers, so every length and size is
# checked in R before native code runs.

# A single whole number, optionally within [min, max]; returned as integer.
check_whole <- function(x, name, min = NULL, max = NULL) {
  lo <- if (is.null(min)) -.Machine$integer.max else min
  hi <- if (is.null(max)) .Machine$integer.max else max
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= lo && x <= hi
  if (!ok) {
    num <- function(v) format(v, scientific = FALSE, trim = TRUE)
    range <- if (!is.null(min) && !is.null(max)) sprintf(" between %s and %s", num(min), num(max))
             else if (!is.null(min)) sprintf(" >= %s", num(min))
             else if (!is.null(max)) sprintf(" <= %s", num(max)) else ""
    # a whole number past R's integers, with no bound of the caller's
    if (is.null(max) && is.numeric(x) && length(x) == 1L && isTRUE(abs(x) > hi))
      range <- paste0(range, sprintf("%s at most %s", if (nzchar(range)) " and" else " of",
                                     num(hi)))
    stop(sprintf("'%s' must be a single whole number%s", name, range), call. = FALSE)
  }
  as.integer(x)
}

# A single number: NaN and infinities pass unless finite = TRUE; with
# na = FALSE, NA and NaN are refused but infinities pass.
check_number <- function(x, name, finite = FALSE, na = TRUE) {
  ok <- is.numeric(x) && length(x) == 1L && (!finite || is.finite(x)) &&
    (na || !is.na(x))
  if (!ok)
    stop(sprintf("'%s' must be a single %snumber", name, if (finite) "finite " else ""),
         call. = FALSE)
  as.double(x)
}

# A single finite number within bounds, each bound included or not
# (lower_open, upper_open).  The message names the interval, "in (0, 1)" or
# "in [0, 0.5)", or a lone included lower bound, ">= 0".
check_in <- function(x, name, lower = -Inf, upper = Inf, lower_open = FALSE,
                     upper_open = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && is.finite(x) &&
    (if (lower_open) x > lower else x >= lower) &&
    (if (upper_open) x < upper else x <= upper)
  if (!ok) {
    range <- if (!lower_open && is.finite(lower) && upper == Inf) sprintf(">= %g", lower)
             else sprintf("in %s%g, %g%s", if (lower_open) "(" else "[", lower, upper,
                          if (upper_open) ")" else "]")
    stop(sprintf("'%s' must be a single number %s", name, range), call. = FALSE)
  }
  as.double(x)
}

# A single TRUE or FALSE.
check_true_false <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  x
}

# A numeric vector (an all-NA logical counts as numeric) of length len, or
# of at least min_len elements; returned as double.
check_numeric <- function(x, name, len = NULL, min_len = NULL) {
  if (!is.numeric(x) && !(is.logical(x) && all(is.na(x))))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (!is.null(len) && length(x) != len)
    stop(sprintf("'%s' must have length %.0f, not %.0f", name, len, length(x)),
         call. = FALSE)
  if (!is.null(min_len) && length(x) < min_len)
    stop(sprintf("'%s' must have at least %.0f element%s", name, min_len,
                 if (min_len == 1) "" else "s"), call. = FALSE)
  as.double(x)
}

# An nrow x ncol numeric matrix (or, with flat = TRUE, a plain vector of
# nrow * ncol elements in column-major order); returned as a flat double.
check_matrix <- function(x, name, nrow, ncol, flat = FALSE) {
  d <- dim(x)
  ok <- is.numeric(x) &&
    if (is.null(d)) flat && length(x) == as.double(nrow) * ncol
    else length(d) == 2L && d[1L] == nrow && d[2L] == ncol
  if (!ok)
    stop(sprintf("'%s' must be a %.0f x %.0f matrix", name, nrow, ncol), call. = FALSE)
  as.double(x)
}

# Flags of n loci (logical or numeric, no NA): non-zero means set.
check_flags <- function(x, name, n) {
  if (!(is.logical(x) || is.numeric(x)))
    stop(sprintf("'%s' must be logical or numeric", name), call. = FALSE)
  if (length(x) != n)
    stop(sprintf("'%s' must have length %.0f, not %.0f", name, n, length(x)),
         call. = FALSE)
  if (anyNA(x)) stop(sprintf("'%s' must not contain NA", name), call. = FALSE)
  as.integer(x != 0)
}

# An argument under its old name: when given, it is taken (over the new
# name's value) with a deprecation warning.
renamed_argument <- function(old_value, new_value, old, new) {
  if (is.null(old_value)) return(new_value)
  warning(sprintf("'%s' is deprecated: use '%s'", old, new), call. = FALSE)
  old_value
}
