# Runs tests/testthat against the installed package and writes the counts
# of test blocks (passed / failed) to standard output; progress goes to
# standard error.
suppressPackageStartupMessages(library(testthat))
library(Tavrin)
sink(stderr())
res <- testthat::test_dir("tests/testthat", package = "Tavrin",
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
sink()
cat(sprintf("passed=%d\nfailed=%d\n", sum(!bad), sum(bad)))
