# Regenerates the bundled example sample from a fixed seed:
#   inst/extdata/example-pileup.csv.gz  read counts of a tumour and its matched
#                                       normal in the snp-pileup CSV layout
#   inst/extdata/example.tsv            the same sample as the package's loci
#                                       table (chrom, pos, logR, logOR)
#   inst/extdata/example.allelicCounts.tsv.gz, example.normal.allelicCounts.tsv.gz,
#   inst/extdata/example.denoisedCR.tsv.gz  the same sample as tumour and normal
#                                       allelic counts with a copy-ratio table
#                                       of 250 kb intervals (one SNP each)
#   inst/extdata/example-truth.tsv      the parameters it was simulated with
# Run from the package's source directory with the package installed:
#   R_LIBS=build/lib Rscript inst/scripts/make-example.R
library(Tavrin)
if (!dir.exists(file.path("inst", "extdata")))
  stop("run this from the package's source directory")
# 12,000 SNPs over 22 chromosomes at a median depth of 40, a tumour of
# purity 0.65 with a few subclonal regions whose subclone carries 45 % of
# the tumour cells.
sim <- tavrin_simulate(12000, tavrin_states(4), purity = 0.65, subclonal_prop = 0.45,
                       blockProb = c(0.999, 0.001, 0.01, 0.99),
                       reads = TRUE, depth = 40, nchrom = 22, spacing = 2.5e5,
                       seed = 20261223)
tavrin_write_pileup(sim, file.path("inst", "extdata", "example-pileup.csv.gz"))
# (every SNP with its logR, whatever its normal depth)
loci <- tavrin_read_pileup(file.path("inst", "extdata", "example-pileup.csv.gz"),
                           min_normal_depth_logR = 0)
loci <- data.frame(chrom = loci$chrom, pos = loci$pos, logR = signif(loci$logR, 6),
                   logOR = signif(loci$logOR, 6))
# positions as whole numbers, never 5e+05
loci$pos <- as.integer(loci$pos)
utils::write.table(loci, file.path("inst", "extdata", "example.tsv"),
                   sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
tavrin_write_allelic(sim, file.path("inst", "extdata", "example.allelicCounts.tsv.gz"),
                     file.path("inst", "extdata", "example.denoisedCR.tsv.gz"),
                     normal_allelic_file = file.path("inst", "extdata",
                                                     "example.normal.allelicCounts.tsv.gz"),
                     interval_width = 2.5e5, sample = "example",
                     normal_sample = "example-normal")
truth <- attr(sim, "truth")
keep <- c("purity", "ploidy", "avg_copy_number", "subclonal_prop", "depth")
utils::write.table(data.frame(parameter = keep, value = unlist(truth[keep])),
                   file.path("inst", "extdata", "example-truth.tsv"),
                   sep = "\t", quote = FALSE, row.names = FALSE)
cat(sprintf(paste0("wrote %d loci (%d heterozygous SNPs, %d with equal allele counts); ",
                   "purity %g, tumour ploidy %.4f, subclonal proportion %g\n"),
            nrow(loci), sum(!is.na(loci$logOR)), sum(loci$logOR == 0, na.rm = TRUE),
            truth$purity, truth$ploidy, truth$subclonal_prop))
