# Genome order as analysts hold it: chromosomes 1..22, X, Y, then the
# mitochondrial genome, then any other contig in order of first appearance,
# with or without a "chr" prefix; positions ascending within a chromosome.

# The chromosome name without a leading "chr" (any case).
chrom_core <- function(chrom) sub("^chr", "", as.character(chrom), ignore.case = TRUE)

# Rank of every chromosome name in natural order (1 for "1" or "chr1", 23
# for X, 24 for Y, 25 for M/MT; other contigs follow in order of first
# appearance). NA names rank NA.
chrom_rank <- function(chrom) {
  core <- toupper(chrom_core(chrom))
  rank <- suppressWarnings(as.integer(core))
  rank[!grepl("^[0-9]+$", core) | is.na(core)] <- NA_integer_
  rank[core %in% "X"] <- 1000001L
  rank[core %in% "Y"] <- 1000002L
  rank[core %in% c("M", "MT")] <- 1000003L
  other <- is.na(rank) & !is.na(core)
  if (any(other)) {
    extra <- unique(core[other])
    rank[other] <- 2000000L + match(core[other], extra)
  }
  rank
}

# The permutation that puts loci in genome order (stable for ties).
genome_order <- function(chrom, pos) {
  order(chrom_rank(chrom), pos, method = "radix")
}
