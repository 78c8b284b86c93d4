# A VCF of a simulated sample (tavrin_simulate(reads = TRUE)) as a somatic
# caller writes one: a normal and a tumour sample with GT:AD:DP, DP the sum
# of the two allele counts. `names` are the normal's and the tumour's sample
# names, `tumour_first` puts the tumour's column first, `header_names` adds
# the caller's ##normal_sample/##tumor_sample lines, `extra` more records.
# A name ending in .gz is written as BGZF (helper-gzip.R).
write_test_vcf <- function(sim, file, names = c("NORMAL", "TUMOUR"), tumour_first = FALSE,
                           header_names = FALSE, extra = NULL) {
  bases <- c("A", "C", "G", "T")
  ref <- bases[(sim$pos / 1e3) %% 4 + 1]
  alt <- bases[(sim$pos / 1e3 + 1) %% 4 + 1]
  field <- function(r, a) sprintf("0/1:%d,%d:%d", as.integer(r), as.integer(a),
                                  as.integer(r + a))
  cols <- list(field(sim$normal_ref, sim$normal_alt), field(sim$ref_count, sim$alt_count))
  order <- if (tumour_first) 2:1 else 1:2
  body <- sprintf("%s\t%.0f\t.\t%s\t%s\t50\tPASS\tDP=%d\tGT:AD:DP\t%s\t%s", sim$chrom, sim$pos,
                  ref, alt, as.integer(sim$normal_ref + sim$normal_alt),
                  cols[[order[1]]], cols[[order[2]]])
  head <- c("##fileformat=VCFv4.2",
            "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">",
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">",
            if (header_names) c(sprintf("##normal_sample=%s", names[1]),
                                sprintf("##tumor_sample=%s", names[2])),
            paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                    names[order]), collapse = "\t"))
  lines <- c(head, body, extra)
  if (grepl("\\.gz$", file)) write_bgzf(lines, file, per = 500L) else writeLines(lines, file)
  file
}
