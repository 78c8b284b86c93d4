# Placeholder until the wrapper lands.
EM_alg <- function(...) stop("not implemented")
