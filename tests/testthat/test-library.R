test_that("the library exports exactly its fourteen symbols", {
  so <- system.file("libs", paste0("Tavrin", .Platform$dynlib.ext), package = "Tavrin")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm) || !nzchar(so), "nm not available")
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  syms <- sort(sub("^.* ", "", out))
  expect_identical(syms, sort(c(
    "C_EM_alg", "C_hes_logL1", "C_myoptimC", "akh_ca", "bkh_cb", "get_hatp0",
    "locFunc_hatp0", "print_dMat", "print_dVec", "print_sumAbsMat",
    "print_sumAbsVec", "setMatToVal", "setVecToVal", "writeVec")))
})
