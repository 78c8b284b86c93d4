# Shared helpers of the R tests.

# Bitwise equality (tells +0 from -0 and compares NaN payload classes).
expect_bitwise <- function(object, expected, ...) {
  expect_true(identical(object, expected, num.eq = FALSE), ...)
}

# Raw .C calls go through the package's own argument builders (one per
# export, named arguments, the layout written once) and call_export().
for (fn in c("call_export", "args_EM_alg", "args_hes_logL1", "args_akh_ca",
             "args_bkh_cb", "args_locFunc_hatp0", "args_myoptimC"))
  assign(fn, get(fn, envir = asNamespace("Tavrin")))
rm(fn)
