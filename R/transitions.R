# Placeholder until the wrapper lands.
locFunc_hatp0 <- function(...) stop("not implemented")
