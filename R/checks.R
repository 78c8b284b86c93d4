# Argument checks shared by the wrappers: the .C interface passes bare
# pointers, so every length and size is checked here before native code runs.

check_int <- function(x, name) {
  if (length(x) != 1L || !is.numeric(x) || is.na(x) || x != round(x) ||
      abs(x) > .Machine$integer.max)
    stop(sprintf("'%s' must be a single whole number", name), call. = FALSE)
  as.integer(x)
}

check_count <- function(x, name, min = 0L) {
  x <- check_int(x, name)
  if (x < min) stop(sprintf("'%s' must be at least %d", name, min), call. = FALSE)
  x
}

check_double <- function(x, name, len) {
  if (!is.numeric(x) && !is.logical(x))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (length(x) != len)
    stop(sprintf("'%s' must have length %d, not %d", name, len, length(x)),
         call. = FALSE)
  as.double(x)
}

check_matrix <- function(x, name, nrow, ncol) {
  if (!is.numeric(x))
    stop(sprintf("'%s' must be a numeric matrix", name), call. = FALSE)
  if (is.null(dim(x)) || length(dim(x)) != 2L ||
      nrow(x) != nrow || ncol(x) != ncol)
    stop(sprintf("'%s' must be a %d x %d matrix", name, nrow, ncol), call. = FALSE)
  x
}
