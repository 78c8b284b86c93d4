library(testthat)
library(Tavrin)

test_check("Tavrin")
