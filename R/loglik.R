# Placeholder until the wrapper lands.
hes_logL1 <- function(...) stop("not implemented")
