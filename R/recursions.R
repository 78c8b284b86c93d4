# Placeholder until the wrapper lands.
akh_ca <- function(...) stop("not implemented")
bkh_cb <- function(...) stop("not implemented")
