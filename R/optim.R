# Placeholder until the wrapper lands.
myoptimC <- function(...) stop("not implemented")
