# Runs tests/testthat against the installed package and writes the counts
# of test blocks (passed / failed) to standard output; progress goes to
# standard error.
suppressPackageStartupMessages(library(testthat))
library(Tavrin)
sink(stderr())
# TAVRIN_TEST_FILTER: a regular expression on the file names (test-NAME.R)
# to run only those files.
filter <- Sys.getenv("TAVRIN_TEST_FILTER", "")
res <- testthat::test_dir("tests/testthat", package = "Tavrin",
                          filter = if (nzchar(filter)) filter else NULL,
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
sink()
cat(sprintf("passed=%d\nfailed=%d\n", sum(!bad), sum(bad)))
