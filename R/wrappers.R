# Placeholders, replaced by the wrappers of each export.
hes_logL1 <- function(...) stop("not implemented")
akh_ca <- function(...) stop("not implemented")
bkh_cb <- function(...) stop("not implemented")
locFunc_hatp0 <- function(...) stop("not implemented")
myoptimC <- function(...) stop("not implemented")
EM_alg <- function(...) stop("not implemented")
