# What `make demo` runs: the command line fit on the bundled example data.
# The outputs go to build/demo/ when run from the source tree (as make does),
# otherwise to a temporary directory; never into the installed package.
script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
example <- system.file("extdata", "example.tsv", package = "Tavrin")
if (!nzchar(script) || !nzchar(example))
  stop("the Tavrin package is not installed (run make install)")
out_dir <- if (file.exists("DESCRIPTION") && dir.exists("build"))
  file.path(getwd(), "build", "demo") else tempfile("tavrin-demo-")

cli <- new.env()
sys.source(script, envir = cli)
fit <- cli$main(c(example, "--out-dir", out_dir))
cat("\nThe example was simulated with purity 0.7; see inst/scripts/make-example.R.\n")
