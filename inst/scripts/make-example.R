# Regenerates the bundled example data set, inst/extdata/example.tsv, and
# the parameters it was simulated with, inst/extdata/example-truth.tsv.
# Run from the package's source directory with the package installed:
#   R_LIBS=build/lib Rscript inst/scripts/make-example.R
library(Tavrin)
if (!dir.exists(file.path("inst", "extdata")))
  stop("run this from the package's source directory")
sim <- tavrin_simulate(3000, tavrin_states(3, list(c(1, 0))), purity = 0.7, clonal_prop = 0.4,
                       logR_var = 0.01, logOR_var = 0.02, df = 10, missing = 0.5,
                       nchrom = 6, seed = 20240601)
loci <- sim[c("chrom", "pos", "logR", "logOR")]
loci$logR <- signif(loci$logR, 6)
loci$logOR <- signif(loci$logOR, 6)
utils::write.table(loci,
                   file.path("inst", "extdata", "example.tsv"),
                   sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
truth <- attr(sim, "truth")
utils::write.table(data.frame(parameter = names(truth), value = unlist(truth)),
                   file.path("inst", "extdata", "example-truth.tsv"),
                   sep = "\t", quote = FALSE, row.names = FALSE)
cat(sprintf("wrote %d loci; purity %g, ploidy %.4f, subclonal proportion %g\n",
            nrow(sim), truth$purity, truth$ploidy, truth$clonal_prop))
