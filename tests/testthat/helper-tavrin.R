# Shared helpers of the R tests.

# Bitwise equality (tells +0 from -0 and compares NaN payload classes).
expect_bitwise <- function(object, expected, ...) {
  expect_true(identical(object, expected, num.eq = FALSE), ...)
}

# A raw .C call into the library, with non-finite values allowed through.
raw_C <- function(name, ...) {
  .C(name, ..., NAOK = TRUE, PACKAGE = "Tavrin")
}
