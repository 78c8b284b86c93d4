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
# The example was simulated from this state table (see make-example.R).
fit <- cli$main(c(example, "--out-dir", out_dir, "--max-tcn", "3", "--sub-changes", "1:0",
                  "--purity", "0.4,0.8", "--ploidy", "2,3"))
# One chromosome up close, as analysts look at a region of interest.
chrom_png <- file.path(out_dir, "example.chr2.png")
grDevices::png(gsub("%", "%%", chrom_png, fixed = TRUE), width = 1400, height = 900, res = 110)
plot(fit, chrom = "2", main = "example")
invisible(grDevices::dev.off())
cat("  chromosome 2    ", chrom_png, "\n", sep = "")
truth <- utils::read.delim(system.file("extdata", "example-truth.tsv", package = "Tavrin"))
cat(sprintf("\nThe example was simulated with purity %g, average copy number %.4f, subclonal proportion %g.\n",
            truth$value[truth$parameter == "purity"], truth$value[truth$parameter == "ploidy"],
            truth$value[truth$parameter == "clonal_prop"]))
