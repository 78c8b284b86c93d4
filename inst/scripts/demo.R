# What `make demo` runs: the command line on the bundled example sample, a
# tumour and its matched normal as snp-pileup read counts, with every
# setting at its default.  The outputs go to build/demo/ when run from the
# source tree (as make does), otherwise to a temporary directory; never
# into the installed package.
script <- system.file("scripts", "tavrin-fit.R", package = "Tavrin")
pileup <- system.file("extdata", "example-pileup.csv.gz", package = "Tavrin")
if (!nzchar(script) || !nzchar(pileup))
  stop("the Tavrin package is not installed (run make install)")
out_dir <- if (file.exists("DESCRIPTION") && dir.exists("build"))
  file.path(getwd(), "build", "demo") else tempfile("tavrin-demo-")

cli <- new.env()
sys.source(script, envir = cli)
fit <- cli$main(c("--pileup", pileup, "--sample", "example", "--out-dir", out_dir,
                  "--progress"))
# One chromosome up close, as analysts look at a region of interest.
chrom_png <- file.path(out_dir, "example.chr2.png")
grDevices::png(gsub("%", "%%", chrom_png, fixed = TRUE), width = 1400, height = 900, res = 110)
plot(fit, chrom = "2", main = "example")
invisible(grDevices::dev.off())
cat("  chromosome 2    ", chrom_png, "\n", sep = "")
truth <- utils::read.delim(system.file("extdata", "example-truth.tsv", package = "Tavrin"))
value <- function(name) truth$value[truth$parameter == name]
cat(sprintf("\nThe example was simulated with purity %g, tumour ploidy %.3f (average copy number %.3f), subclonal proportion %g.\n",
            value("purity"), value("ploidy"), value("avg_copy_number"), value("subclonal_prop")))
