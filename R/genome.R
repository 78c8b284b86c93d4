# Genome order as analysts hold it: chromosomes 1..22, X, Y, then the
# mitochondrial genome, then any other contig in order of first appearance,
# with or without a "chr" prefix, or named by a human chromosome's RefSeq or
# GenBank accession (NC_000001.11, CM000685.2: human_accessions below);
# positions ascending within a chromosome.
#
# One rule for names: a chromosome is named one way within one input. "chr1"
# and "1", "chrM" and "MT", "chrX" and "x", "chrX" and "NC_000023.11" (or
# "NC_000023.10") name the same chromosome (they
# have one rank), and an input that uses two such names is refused rather
# than guessed at: ordering and de-duplication go by the rank, segments and
# refinement by the name, and the two must agree. Names are never rewritten,
# so the outputs carry the names of the input.

# The chromosome name without a leading "chr" (any case).
chrom_core <- function(chrom) sub("^chr", "", as.character(chrom), ignore.case = TRUE)

# The human chromosomes of GRCh37 and GRCh38 by their accessions: RefSeq's
# NC_000001 .. NC_000024 (1..22, X, Y) and NC_012920 (the rCRS mitochondrion),
# GenBank's CM000663 .. CM000686 (1..22, X, Y) and J01415 (the rCRS).
human_accessions <- c(
  stats::setNames(c(as.character(1:22), "X", "Y"), sprintf("NC_%06d", 1:24)),
  stats::setNames(c(as.character(1:22), "X", "Y"), sprintf("CM%06d", 663:686)),
  NC_012920 = "M", J01415 = "M")

# The chromosome names as the kind and the rank read them: the name without
# "chr", in upper case, and a human accession above (with or without its
# version, ".11" of NC_000001.11) as the chromosome it stands for ("1", "X",
# "M"). Any other name, another genome's accession (the mouse's NC_000067)
# or a malformed one among them, is left as it is. Names in the outputs are
# the input's, never these.
chrom_key <- function(chrom) {
  chrom <- as.character(chrom)
  u <- unique(chrom)
  if (length(u) < length(chrom)) return(chrom_key(u)[match(chrom, u)])
  name <- toupper(chrom)
  key <- toupper(chrom_core(chrom))
  acc <- ifelse(grepl("^[A-Z]+_?[0-9]+(\\.[0-9]+)?$", name), sub("\\.[0-9]+$", "", name),
                NA_character_)
  human <- unname(human_accessions[acc])
  key[!is.na(human)] <- human[!is.na(human)]
  key
}

# Numbered chromosomes rank by their number below this; a contig named by a
# larger number is an other contig (it must not share a rank with X, Y, M).
chrom_number_limit <- 1000000L

# Rank of every chromosome name in natural order (1 for "1" or "chr1", then
# X, Y and M/MT after every numbered chromosome; other contigs follow in
# order of first appearance). NA names rank NA.
chrom_rank <- function(chrom) {
  core <- chrom_key(chrom)
  rank <- suppressWarnings(as.integer(core))
  rank[!grepl("^[0-9]+$", core) | is.na(core) |
         (!is.na(rank) & rank > chrom_number_limit)] <- NA_integer_
  rank[core %in% "X"] <- chrom_number_limit + 1L
  rank[core %in% "Y"] <- chrom_number_limit + 2L
  rank[core %in% c("M", "MT")] <- chrom_number_limit + 3L
  other <- is.na(rank) & !is.na(core)
  if (any(other)) {
    extra <- unique(core[other])
    rank[other] <- 2L * chrom_number_limit + match(core[other], extra)
  }
  rank
}

# The permutation that puts loci in genome order (stable for ties).
genome_order <- function(chrom, pos) {
  order(chrom_rank(chrom), pos, method = "radix")
}

# The check of the chromosome names of every input: a name at every locus,
# and each chromosome named one way. `where` names the input in the message
# ("'chrom'", or a column of `file`); with `line0`, the loci are data lines
# line0 + 1, line0 + 2, ... of `file`. Returns the names as character.
check_chrom_names <- function(chrom, where = "'chrom'", file = NULL, line0 = NULL) {
  fail <- function(what) {
    if (is.null(file)) stop(paste(where, what), call. = FALSE)
    read_error(file, NA, paste(where, what))
  }
  at <- function(i) if (is.null(line0)) format(i) else
    sprintf("line %s", format(line0 + i, scientific = FALSE))
  if (is.factor(chrom)) chrom <- as.character(chrom)
  if (!(is.character(chrom) || is.numeric(chrom) || is.logical(chrom) && all(is.na(chrom))) ||
      !is.null(dim(chrom)))
    fail("must be chromosome names (a character vector)")
  chrom <- as.character(chrom)
  names_used <- unique(chrom)   # the checks look at each name once
  blank <- is.na(names_used) | !nzchar(trimws(names_used))
  if (any(blank)) {
    bad <- which(chrom %in% names_used[blank])
    fail(sprintf("is missing or empty at %d loci (first at %s)", length(bad), at(bad[1L])))
  }
  if (length(names_used) > 1L) {
    rank <- chrom_rank(names_used)
    twice <- which(duplicated(rank))
    if (length(twice)) {
      second <- names_used[twice[1L]]
      first <- names_used[match(rank[twice[1L]], rank)]
      fail(sprintf(paste0("names one chromosome two ways: %s (first at %s) and %s ",
                          "(first at %s); use one naming for every locus"),
                   dquote(first), at(match(first, chrom)), dquote(second),
                   at(match(second, chrom))))
    }
  }
  chrom
}

# Two files of one sample must name the chromosomes they share the same
# way: "1" in one and "chr1" in the other would match no locus. `a` (from
# `file_a`) and `b` (from `file_b`) are each named one way already.
check_chrom_match <- function(a, b, file_a, file_b) {
  ua <- unique(a)
  ub <- unique(b)
  rank <- chrom_rank(c(ua, ub))
  j <- match(rank[seq_along(ua)], rank[length(ua) + seq_along(ub)])
  clash <- which(!is.na(j) & ua != ub[j])
  if (length(clash)) {
    i <- clash[1L]
    more <- if (length(clash) > 1L) sprintf(" (and %d more)", length(clash) - 1L) else ""
    read_error(file_b, NA, sprintf(paste0(
      "names chromosome %s, which %s names %s%s; the two files must name the ",
      "chromosomes the same way"), dquote(ub[j[i]]), file_a, dquote(ua[i]), more))
  }
  invisible(TRUE)
}

# What each chromosome is to the model, which assumes two copies in the
# normal: "autosome" (a numbered chromosome), "X", "Y", "M" (the
# mitochondrial genome), each also by its human accession (chrom_key),
# "contig" (an unplaced, unlocalised, alternative or
# decoy sequence of the reference, hg19's alternative haplotypes such as
# chr6_apd_hap1 and Ensembl's patches such as CHR_HSCHR1_1_CTG3 or
# HSCHR6_MHC_COX among them,
# or a viral one such as EBV) and "other"
# (any other named sequence, fitted as an autosome: some genomes name their
# chromosomes, "2L" or "IV").
chrom_kind <- function(chrom) {
  chrom <- as.character(chrom)
  u <- unique(chrom)
  if (length(u) < length(chrom)) return(chrom_kind(u)[match(chrom, u)])
  core <- chrom_key(chrom)
  kind <- rep("other", length(chrom))
  numbered <- grepl("^[0-9]+$", core)
  kind[numbered] <- "autosome"
  kind[core == "X"] <- "X"
  kind[core == "Y"] <- "Y"
  kind[core %in% c("M", "MT")] <- "M"
  contig <- grepl(paste0("^UN($|_)|_RANDOM$|_ALT$|_DECOY$|_FIX$|^HS37D5$|^HS38D1$|^EBV$|",
                         "^[0-9XY]+_[A-Z]+[0-9]*_HAP[0-9]+$|",
                         # Ensembl's patches and haplotypes of GRCh38 (CHR_HSCHR1_1_CTG3,
                         # CHR_HG2266_PATCH, "chr" taken off) and of GRCh37
                         # (HSCHR6_MHC_COX, HG75_PATCH)
                         "^_?(HSCHR[0-9XY]+_.+|HG[0-9]+_.*PATCH)$|",
                         "^HLA-|^(GL|KI|JH|KN|KQ|KV|KZ|ML|MU)[0-9]+(\\.[0-9]+)?$|^NC_007605"),
                  core)
  kind[contig & !numbered] <- "contig"
  kind
}
