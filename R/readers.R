# Readers of the files that upstream tools write, and writers of the same
# formats for simulated samples.
#
# Every reader checks the file before it trusts a value: the header line
# against the columns it needs, the first data line against the header, and
# every line that data.table::fread reports as malformed; then each column
# against its type. A bad file is an error of class "tavrin_read_error" that
# names the file, the line (counted from 1, header lines included) or the
# column, and what was expected. gzip-compressed files (recognised by their
# first bytes, whatever their name) are decompressed into a temporary file
# first, member by member with every member's trailer checked, and the
# copy is removed afterwards.

#' Read the loci of a sample from upstream files
#'
#' Readers for the files that allele-count and copy-ratio tools write. Each
#' returns a \code{tavrin_loci} data frame (see \code{\link{tavrin_observations}},
#' which computes its logR and logOR and whose arguments, such as the
#' heterozygous SNP rule, can be passed through \code{...}). The loci keep
#' the order of the file: nothing is sorted, dropped or floored here
#' (\code{\link{tavrin_fit}} does that, with messages).
#'
#' \code{tavrin_read_pileup} reads the comma-separated snp-pileup layout
#' \code{Chromosome,Position,Ref,Alt,File1R,File1A,File1E,File1D,File2R,...}:
#' per file, R and A are the reference and alternative allele counts, E the
#' errors and D the deletions. By default File1 is the matched normal and
#' File2 the tumour; a file with more samples can name others. Depth is
#' R + A; logR is the tumour/normal depth ratio, logOR is computed at the SNPs
#' that the normal calls heterozygous. Only the columns used are read.
#'
#' \code{tavrin_read_allelic} reads a tab-separated allelic counts table with
#' a SAM-style header (lines starting with \code{@}; column header
#' \code{CONTIG POSITION REF_COUNT ALT_COUNT REF_NUCLEOTIDE ALT_NUCLEOTIDE})
#' together with a denoised copy-ratio table (\code{@} header, columns
#' \code{CONTIG START END LOG2_COPY_RATIO}, 1-based closed intervals that
#' do not overlap), or a CNVkit bin or segment table (\code{.cnr},
#' \code{.cns}: columns \code{chromosome start end log2}, with BED's
#' 0-based starts, taken as \code{START = start + 1}, \code{END = end}).
#' In a CNVkit table a \code{log2} of -20 or less, the value CNVkit writes for
#' a bin without coverage (no reads), is a missing copy ratio (\code{NA}):
#' such bins are left out like any missing logR, and a message counts them.
#' Each SNP takes the log2 copy ratio of the interval it
#' falls in, as the table states it (no further normalisation); a SNP outside
#' every interval gets \code{NA} logR, and a table none of whose intervals
#' holds a SNP is an error. An interval that holds no SNP becomes
#' a locus of its own with logR only, at the interval's midpoint
#' \code{floor((START + END) / 2)}. If the SNPs of each contig are in
#' position order, such loci are placed among them in position order;
#' otherwise they follow the SNPs. The matched normal's allelic counts, when
#' given, decide which SNPs are heterozygous (matched by contig and
#' position; a SNP the normal lacks is not heterozygous, and a message counts
#' them; a normal that has none of the tumour's SNPs, or has the tumour's own
#' counts at every SNP, is an error); otherwise the
#' tumour-only rule applies (with a message). The
#' sample's name is taken from the \code{SM:} field of an \code{@RG} header
#' line. Where an interval holds several SNPs, its one log2 copy ratio is
#' one measurement: with \code{interval_logR = "once"} (default) it is given
#' to one of its SNPs (a heterozygous one where there is one, the one nearest
#' the interval's middle) and the others get \code{NA} logR, with a message.
#' The fit then leaves those out, their logOR with them, so the fitted logR
#' variance is that of the intervals rather than shrunk by their repetition.
#' \code{"every"} gives every SNP its interval's value as it is.
#'
#' \code{tavrin_read_vcf} reads the allele depths of a VCF (plain or
#' bgzip/gzip-compressed) from a germline or somatic caller: per sample the
#' FORMAT fields \code{AD} (reference and alternative counts) and \code{DP}.
#' The tumour and normal are the samples named by \code{tumour} and
#' \code{normal}; by default those of the caller's \code{##tumor_sample=}
#' and \code{##normal_sample=} header lines, else, of two samples called
#' \code{TUMOR} (or \code{TUMOUR}) and \code{NORMAL} in that order, as some
#' callers write them, those, else, of two samples, the first is the normal
#' and the last the tumour (of two, naming one names the other too). A
#' column of the header without a name (after a trailing tab) is no sample.
#' Only biallelic SNPs are read (one reference and one
#' alternative base); multi-allelic records, indels, symbolic alleles and
#' records without an alternative allele are left out, and a message counts
#' them. The symbolic allele for any unobserved allele (\code{<*>} of
#' bcftools mpileup, \code{<NON_REF>} of a gVCF, \code{<X>}) is not counted
#' as an allele: \code{C,<*>} is the SNP of \code{C}, its AD's third count
#' left aside. The heterozygous SNP rule is that of the pileup (the normal's AD).
#' Depth for logR is DP where both samples give it at every SNP, otherwise
#' the sum of the AD counts; a missing value (\code{.}) is \code{NA}. The
#' sample's name is the tumour's. With \code{copy_ratio_file} (a copy-ratio
#' table as \code{tavrin_read_allelic} reads it, a CNVkit file among them)
#' logR is that of its intervals, as there (\code{interval_logR} too), not a
#' depth ratio, and the VCF needs no normal (without one the tumour-only
#' rule finds the heterozygous SNPs); a copy-ratio table whose \code{@RG}
#' sample is not the VCF's tumour is refused unless \code{sample} is given.
#'
#' \code{tavrin_read_loci} reads the package's own tab-separated table with a
#' header: columns \code{chrom}, \code{pos}, \code{logR} and either
#' \code{logOR} (the squared log odds ratio, \code{NA} or empty where
#' missing) or the tumour's \code{ref_count} and \code{alt_count}, from which
#' logOR is computed at every row that has both (the rows are taken to be
#' heterozygous SNPs already; rows without counts have no allelic data).
#' logR may be \code{NA} or empty; logOR must be \code{NA}, empty or a
#' number >= 0. Other columns are ignored. Such a table has no normal to
#' tell the sample's sex from: \code{sex = "female"} fits its chromosome X,
#' otherwise X is left out by the fit (see \code{\link{prepare_loci}}).
#'
#' Each chromosome must be named one way: a file that names chromosome 1
#' both \code{1} and \code{chr1} (or the mitochondrial genome both
#' \code{chrM} and \code{MT}, or X both \code{chrX} and \code{NC_000023.11})
#' is refused, and so are two files of one
#' sample that name the chromosomes they share differently. Names are kept
#' as the files give them; column and chromosome names in double quotes
#' are read without the quotes. A gzip-compressed file is read only if it is whole:
#' every member's trailer (CRC32 and length) must match its data, and a BGZF
#' file must end with its end-of-file block; otherwise the error says that
#' the file is truncated or corrupt. Files compressed otherwise (bzip2, xz,
#' zstd, zip) are refused: their whole-file checks are not available here,
#' and a cut bzip2 file, for one, would read as its first part. Text is
#' ASCII or UTF-8 (a UTF-8 byte-order mark is dropped); UTF-16 text, as Excel
#' saves "Unicode Text", is refused.
#'
#' @param file,allelic_file,copy_ratio_file,normal_allelic_file file names,
#'   plain or gzip-compressed (\code{copy_ratio_file} optional for a VCF).
#' @param normal,tumour which of the pileup's files is the normal and which
#'   the tumour (the \code{n} of \code{FilenR}); for a VCF, the names of
#'   the normal's and the tumour's samples, or \code{NULL} for the defaults
#'   above.
#' @param sample the sample's name; by default the name the file gives, if any.
#' @param sex for \code{tavrin_read_loci}, \code{"female"}, \code{"male"} or
#'   \code{NULL} (unknown); the other readers take \code{sex} through
#'   \code{...} (see \code{\link{tavrin_observations}}).
#' @param interval_logR \code{"once"} or \code{"every"}: see
#'   \code{tavrin_read_allelic} above.
#' @param ... passed to \code{\link{tavrin_observations}}.
#' @return A \code{tavrin_loci} data frame with attribute \code{"sample"}.
#' @name tavrin_read
#' @examples
#' sim <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
#' f <- tempfile(fileext = ".csv.gz")
#' tavrin_write_pileup(sim, f)
#' loci <- tavrin_read_pileup(f)
#' head(loci)
NULL

#' @rdname tavrin_read
#' @export
tavrin_read_pileup <- function(file, normal = 1L, tumour = 2L, sample = NULL, ...) {
  normal <- check_whole(normal, "normal", 1)
  tumour <- check_whole(tumour, "tumour", 1)
  if (normal == tumour) stop("'normal' and 'tumour' must be different files", call. = FALSE)
  nR <- sprintf("File%dR", normal); nA <- sprintf("File%dA", normal)
  tR <- sprintf("File%dR", tumour); tA <- sprintf("File%dA", tumour)
  tab <- read_table_checked(file, sep = ",",
                            columns = c("Chromosome", "Position", nR, nA, tR, tA),
                            kinds = c("chrom", "pos", "count", "count", "count", "count"),
                            what = "snp-pileup CSV")
  d <- tab$data
  tavrin_observations(d$Chromosome, d$Position, d[[tR]], d[[tA]],
                      normal_ref = d[[nR]], normal_alt = d[[nA]],
                      sample = sample, ...)
}

# A copy-ratio table: the denoised copy ratios of a read-depth caller
# (CONTIG START END LOG2_COPY_RATIO, 1-based closed intervals, after an @
# header), or a CNVkit bin or segment table (.cnr, .cns: chromosome start
# end log2, BED's 0-based starts), given the first layout's names, its
# starts made 1-based. CNVkit writes a log2 of -20 for a bin without
# coverage (no reads): such a value is no copy ratio but a missing one, NA
# (with a message), and the fit leaves it out as it does any missing logR.
# The -20 would pass the fit's outlier rule (|logR| > 20).
cnvkit_no_coverage_log2 <- -20

read_copy_ratios <- function(file) {
  gatk <- c("CONTIG", "START", "END", "LOG2_COPY_RATIO")
  bed <- c("chromosome", "start", "end", "log2")
  layout <- function(fields) {
    if (!all(gatk %in% fields) && all(bed %in% fields))
      list(columns = bed, kinds = c("chrom", "count", "pos", "number"))
    else list(columns = gatk, kinds = c("chrom", "pos", "pos", "number"))
  }
  cr <- read_table_checked(file, sep = "\t", columns = layout, meta = "@",
                           what = "copy-ratio table")
  if (identical(names(cr$data), bed)) {
    names(cr$data) <- gatk
    cr$data$START <- cr$data$START + 1
    empty <- which(cr$data$LOG2_COPY_RATIO <= cnvkit_no_coverage_log2)
    if (length(empty)) {
      cr$data$LOG2_COPY_RATIO[empty] <- NA_real_
      message(sprintf(paste0(
        "%s: %d of the %d bins have a log2 of %g or less, CNVkit's value for a bin ",
        "without coverage (no reads): their copy ratio is missing (NA) and they are ",
        "left out (first at line %s)"),
        file, length(empty), nrow(cr$data), cnvkit_no_coverage_log2,
        format(cr$line0 + empty[1L], scientific = FALSE)))
    }
  }
  cr
}

#' @rdname tavrin_read
#' @export
tavrin_read_allelic <- function(allelic_file, copy_ratio_file, normal_allelic_file = NULL,
                                sample = NULL, interval_logR = c("once", "every"), ...) {
  interval_logR <- match.arg(interval_logR)
  counts_cols <- c("CONTIG", "POSITION", "REF_COUNT", "ALT_COUNT")
  counts_kinds <- c("chrom", "pos", "count", "count")
  snp <- read_table_checked(allelic_file, sep = "\t", columns = counts_cols,
                            kinds = counts_kinds, meta = "@", what = "allelic counts table")
  cr <- read_copy_ratios(copy_ratio_file)
  if (is.null(sample)) {
    names_given <- c(header_sample(snp$meta), header_sample(cr$meta))
    if (length(unique(names_given)) > 1L)
      read_error(copy_ratio_file, NA, sprintf(
        "its sample %s is not the allelic counts' sample %s (give 'sample' if they are the same)",
        dquote(names_given[2]), dquote(names_given[1])))
    sample <- if (length(names_given)) names_given[[1]]
  }
  s <- snp$data

  normal_ref <- normal_alt <- NULL
  if (!is.null(normal_allelic_file)) {
    nt <- read_table_checked(normal_allelic_file, sep = "\t", columns = counts_cols,
                             kinds = counts_kinds, meta = "@",
                             what = "allelic counts table")$data
    check_chrom_match(s$CONTIG, nt$CONTIG, allelic_file, normal_allelic_file)
    # the tumour's own counts given as the normal's would call its SNPs
    # heterozygous by the tumour's allele fractions
    if (nrow(nt) == nrow(s) &&
        all(vapply(counts_cols, function(k) identical(nt[[k]], s[[k]]), TRUE)))
      read_error(normal_allelic_file, NA, sprintf(paste0(
        "holds the same allelic counts as %s at every SNP: give the matched normal's ",
        "counts as the normal's (or none)"), allelic_file))
    m <- match(paste(s$CONTIG, s$POSITION, sep = "\r"),
               paste(nt$CONTIG, nt$POSITION, sep = "\r"))
    # the normal calls the heterozygous SNPs: one counted elsewhere calls none
    absent <- sum(is.na(m))
    if (absent == nrow(s))
      read_error(normal_allelic_file, NA, sprintf(paste0(
        "has none of the SNPs (contig and position) of %s: the normal's allelic counts ",
        "must be taken at the tumour's SNPs (first tumour SNP %s:%s)"), allelic_file,
        s$CONTIG[1L], format(s$POSITION[1L], scientific = FALSE)))
    if (absent)
      message(sprintf(paste0("%s: %d of the %d SNPs of %s are not in the normal's allelic ",
                             "counts and are not taken as heterozygous"),
                      normal_allelic_file, absent, nrow(s), allelic_file))
    normal_ref <- nt$REF_COUNT[m]
    normal_alt <- nt$ALT_COUNT[m]
  }

  interval_loci(s$CONTIG, s$POSITION, s$REF_COUNT, s$ALT_COUNT, normal_ref, normal_alt, cr,
                allelic_file, copy_ratio_file, sample, interval_logR, ...)
}

# The loci of SNPs (contig, position, the tumour's and the normal's allele
# counts; the normal's NULL when there is none) with their logR from a
# copy-ratio table (read_copy_ratios): each SNP takes the log2 copy ratio of
# the interval it falls in, an interval without SNPs becomes a logR-only
# locus at its midpoint, and with interval_logR "once" each interval's
# value is counted at one SNP (logR_once).
interval_loci <- function(chrom, pos, ref, alt, normal_ref, normal_alt, cr, snp_file,
                          copy_ratio_file, sample, interval_logR, ...) {
  s <- data.frame(CONTIG = chrom, POSITION = pos, stringsAsFactors = FALSE)
  iv <- cr$data
  check_chrom_match(s$CONTIG, iv$CONTIG, snp_file, copy_ratio_file)
  bad <- which(iv$END < iv$START)
  if (length(bad))
    read_error(copy_ratio_file, cr$line0 + bad[1], "END is before START")

  # the interval of every SNP, contig by contig
  interval <- rep(NA_integer_, nrow(s))
  used <- logical(nrow(iv))
  for (contig in unique(iv$CONTIG)) {
    rows <- which(iv$CONTIG == contig)
    rows <- rows[order(iv$START[rows], method = "radix")]
    if (length(rows) > 1L) {
      clash <- which(iv$START[rows[-1L]] <= iv$END[rows[-length(rows)]])
      if (length(clash))
        read_error(copy_ratio_file, cr$line0 + rows[clash[1] + 1L],
                   "the interval overlaps another one of the same contig")
    }
    at <- which(s$CONTIG == contig)
    j <- findInterval(s$POSITION[at], iv$START[rows])
    inside <- j > 0L
    inside[inside] <- s$POSITION[at][inside] <= iv$END[rows[j[inside]]]
    interval[at[inside]] <- rows[j[inside]]
  }
  # a table of other intervals (another sample's, build's or capture's)
  # would leave every SNP without logR, and its allelic data with it
  if (all(is.na(interval)))
    read_error(copy_ratio_file, NA, sprintf(paste0(
      "none of the %d SNPs of %s lies in one of its intervals: the copy ratios must be ",
      "of the same sample and genome build as the allelic counts (first SNP %s:%s)"),
      nrow(s), snp_file, s$CONTIG[1L], format(s$POSITION[1L], scientific = FALSE)))
  used[interval[!is.na(interval)]] <- TRUE
  snp_logR <- iv$LOG2_COPY_RATIO[interval]

  # intervals without SNPs: logR-only loci at their midpoints
  empty <- which(!used)
  chrom <- c(s$CONTIG, iv$CONTIG[empty])
  pos <- c(s$POSITION, floor((iv$START[empty] + iv$END[empty]) / 2))
  na_empty <- rep(NA_integer_, length(empty))
  ord <- seq_along(chrom)
  if (length(empty) && snps_in_order(s$CONTIG, s$POSITION)) {
    contigs <- unique(chrom)
    ord <- order(match(chrom, contigs), pos, method = "radix")
  }
  pick <- function(x) if (is.null(x)) NULL else c(x, na_empty)[ord]
  loci <- tavrin_observations(chrom[ord], pos[ord], pick(ref), pick(alt),
                              normal_ref = pick(normal_ref), normal_alt = pick(normal_alt),
                              logR = c(snp_logR, iv$LOG2_COPY_RATIO[empty])[ord],
                              sample = sample, ...)
  if (interval_logR == "once")
    loci$logR <- logR_once(loci$logR, loci$pos, loci$het, c(interval, empty)[ord],
                           (iv$START + iv$END) / 2, copy_ratio_file)
  loci
}

# One logR per copy-ratio interval. The SNPs of an interval all take its one
# log2 copy ratio; counted at each of them, one measurement would weigh as
# many and the fitted logR variance would shrink to nothing. The interval's
# logR stays at one SNP, a heterozygous one where there is one (it keeps its
# logOR), the one nearest the interval's middle; the others get NA.
logR_once <- function(logR, pos, het, interval, middle, file) {
  snps <- which(!is.na(interval) & !is.na(logR))
  if (!anyDuplicated(interval[snps])) return(logR)
  iv <- interval[snps]
  ord <- order(iv, !het[snps], abs(pos[snps] - middle[iv]), method = "radix")
  carried <- snps[ord][!duplicated(iv[ord])]
  others <- setdiff(snps, carried)
  logR[others] <- NA_real_
  message(sprintf(paste0(
    "%s: %d intervals hold more than one SNP; each interval's log2 copy ratio is counted ",
    "once, at one of its SNPs, and the other %d SNPs have logR NA (%d of them ",
    "heterozygous, whose logOR the fit cannot use without a logR; interval_logR = ",
    "\"every\" gives every SNP its interval's value)"),
    file, sum(tabulate(iv) > 1L), length(others), sum(het[others])))
  logR
}

#' @rdname tavrin_read
#' @export
tavrin_read_loci <- function(file, sample = NULL, sex = NULL, ...) {
  if (!is.null(sex) && !(is.character(sex) && length(sex) == 1L &&
                         sex %in% c("female", "male")))
    stop("'sex' must be \"female\", \"male\" or NULL (unknown)", call. = FALSE)
  counts_form <- FALSE
  layout <- function(fields) {
    counts_form <<- !"logOR" %in% fields && all(c("ref_count", "alt_count") %in% fields)
    if (counts_form)
      list(columns = c("chrom", "pos", "logR", "ref_count", "alt_count"),
           kinds = c("chrom", "pos", "number", "count_na", "count_na"))
    else list(columns = c("chrom", "pos", "logR", "logOR"),
              kinds = c("chrom", "pos", "number", "logOR"))
  }
  tab <- read_table_checked(file, sep = "\t", columns = layout, what = "loci table")
  d <- tab$data
  if (!counts_form && ...length())
    stop("the arguments of tavrin_observations() apply only to a table with allele counts; ",
         file, " has logOR", call. = FALSE)
  if (!counts_form) {
    loci <- loci_frame(data.frame(chrom = d$chrom, pos = as.double(d$pos), logR = d$logR,
                                  logOR = d$logOR, stringsAsFactors = FALSE), sample)
    if (!is.null(sex)) attr(loci, "sex") <- sex
    return(loci)
  }
  het <- !is.na(d$ref_count) & !is.na(d$alt_count)
  tavrin_observations(d$chrom, d$pos, d$ref_count, d$alt_count, logR = d$logR,
                      het = het, sample = sample,
                      sex = if (is.null(sex)) "auto" else sex, ...)
}

#' @rdname tavrin_read
#' @export
tavrin_read_vcf <- function(file, tumour = NULL, normal = NULL, sample = NULL,
                            copy_ratio_file = NULL, interval_logR = c("once", "every"), ...) {
  interval_logR <- match.arg(interval_logR)
  if (!is.null(copy_ratio_file) && (!is.character(copy_ratio_file) ||
                                    length(copy_ratio_file) != 1L || is.na(copy_ratio_file)))
    stop("'copy_ratio_file' must be one file name, or NULL", call. = FALSE)
  for (nm in c("tumour", "normal")) {
    v <- get(nm)
    if (!is.null(v) && (!is.character(v) || length(v) != 1L || is.na(v) || !nzchar(v)))
      stop(sprintf("'%s' must be the name of a sample of the VCF, or NULL", nm), call. = FALSE)
  }
  input <- open_input(file)
  on.exit(input$cleanup())
  header <- read_header(file, "\t", "##", input)
  if (!length(header$meta) || !startsWith(header$meta[1L], "##fileformat=VCF"))
    read_error(file, 1, "is not a VCF: the first line must be ##fileformat=VCF...")
  fixed <- c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT")
  fields <- header$fields
  if (length(fields) < 10L || !identical(fields[1:9], fixed))
    read_error(file, header$line, sprintf(paste0(
      "the column header must be %s and then one column per sample (found: %s)"),
      paste(fixed, collapse = " "), paste(utils::head(fields, 12L), collapse = " ")))
  chosen <- vcf_samples(file, header$meta, fields[-(1:9)], tumour, normal)
  if (is.null(chosen$normal) && is.null(copy_ratio_file) && !"logR" %in% ...names())
    read_error(file, NA, sprintf(paste0(
      "has no matched normal for the tumour %s: logR is the tumour/normal depth ratio ",
      "(name the normal with 'normal', or give the copy ratios with 'copy_ratio_file')"),
      dquote(chosen$tumour)))
  columns <- c("#CHROM", "POS", "REF", "ALT", "FORMAT", chosen$tumour, chosen$normal)
  tab <- read_table_checked(file, sep = "\t", columns = columns,
                            kinds = c("chrom", "pos", rep("text", length(columns) - 2L)),
                            what = "VCF", meta = "##", input = input, header = header)
  d <- tab$data

  # biallelic SNPs only; the others are counted. The symbolic allele that
  # stands for any unobserved allele (<*> of bcftools mpileup, <NON_REF> of
  # a gVCF, <X> of older samtools) is no allele of the SNP: "C,<*>" is the
  # biallelic SNP ref/C, and its AD's third count (reads of other bases) is
  # left aside; a record whose only ALT is that allele has no alternative.
  unobserved <- ",?<(\\*|NON_REF|X)>$"
  extra_ad <- grepl(unobserved, d$ALT) & grepl(",", d$ALT, fixed = TRUE)
  alt_allele <- sub(unobserved, "", d$ALT)
  base <- c("A", "C", "G", "T", "a", "c", "g", "t")
  ref <- match(d$REF, base) %% 4L
  alt <- match(alt_allele, base) %% 4L
  multi <- grepl(",", alt_allele, fixed = TRUE)
  snp <- !is.na(ref) & !is.na(alt) & ref != alt
  n_records <- nrow(d)
  if (!any(snp))
    read_error(file, NA, sprintf("has no biallelic SNP among its %d records", n_records))
  if (!all(snp))
    message(sprintf(paste0("%s: %d of %d records are biallelic SNPs and are read; %d ",
                           "multi-allelic and %d other records (indels, symbolic or ",
                           "no alternative allele) are left out"),
                    file, sum(snp), n_records, sum(multi), sum(!snp & !multi)))
  rows <- which(snp)
  fmt <- d$FORMAT[rows]
  extra_ad <- extra_ad[rows]
  t <- vcf_counts(d[[chosen$tumour]][rows], fmt, rows, chosen$tumour, file, tab$line0, extra_ad)
  nl <- if (!is.null(chosen$normal))
    vcf_counts(d[[chosen$normal]][rows], fmt, rows, chosen$normal, file, tab$line0, extra_ad)
  for (who in list(list(t, chosen$tumour), list(nl, chosen$normal)))
    if (!is.null(who[[1L]]) && all(is.na(who[[1L]]$ref)))
      read_error(file, NA, sprintf("gives no allele depths (FORMAT AD) for the sample %s",
                                   dquote(who[[2L]])))
  # depth: DP where both samples give it at every SNP, else the allele counts
  depth <- normal_depth <- NULL
  if (!is.null(nl) && !anyNA(t$dp) && !anyNA(nl$dp)) {
    depth <- t$dp
    normal_depth <- nl$dp
  }
  if (!is.null(copy_ratio_file)) {
    cr <- read_copy_ratios(copy_ratio_file)
    said <- header_sample(cr$meta)
    if (is.null(sample) && !is.null(said) && !identical(said, chosen$tumour))
      read_error(copy_ratio_file, NA, sprintf(
        "its sample %s is not the VCF's tumour %s (give 'sample' if they are the same)",
        dquote(said), dquote(chosen$tumour)))
    if (is.null(sample)) sample <- chosen$tumour
    return(interval_loci(d[["#CHROM"]][rows], d$POS[rows], t$ref, t$alt, nl$ref, nl$alt, cr,
                         file, copy_ratio_file, sample, interval_logR, ...))
  }
  if (is.null(sample)) sample <- chosen$tumour
  tavrin_observations(d[["#CHROM"]][rows], d$POS[rows], t$ref, t$alt,
                      normal_ref = nl$ref, normal_alt = nl$alt,
                      depth = depth, normal_depth = normal_depth, sample = sample, ...)
}

# The tumour and normal columns of a VCF: as given, else as the caller's
# ##tumor_sample= and ##normal_sample= header lines name them, else of two
# samples named TUMOR (or TUMOUR) and NORMAL those, else of two samples the
# first is the normal and the last the tumour. A column without a name (the
# empty field after a trailing tab) is no sample.
vcf_samples <- function(file, meta, samples, tumour, normal) {
  said <- function(key) {
    line <- meta[startsWith(meta, paste0("##", key, "="))]
    if (length(line)) sub("\r$", "", substring(line[1L], nchar(key) + 4L))
  }
  samples <- samples[nzchar(samples)]
  if (!length(samples))
    read_error(file, NA, "has no sample: the sample columns of its column header have no names")
  if (anyDuplicated(samples))
    read_error(file, NA, sprintf("the sample %s has two columns",
                                 dquote(samples[duplicated(samples)][1L])))
  # where each name came from, for the error if the VCF has no such sample
  source <- c(tumour = "'tumour'", normal = "'normal'")
  if (is.null(tumour)) {
    tumour <- said("tumor_sample")
    source[["tumour"]] <- "its ##tumor_sample= line"
  }
  if (is.null(normal)) {
    normal <- said("normal_sample")
    source[["normal"]] <- "its ##normal_sample= line"
  }
  if (length(samples) == 2L) {
    # of two samples, one named: the other is the other one
    role <- toupper(samples)
    if (is.null(tumour) && is.null(normal) && role[1L] %in% c("TUMOR", "TUMOUR") &&
        role[2L] == "NORMAL") {
      # callers that write the tumour first call the columns so
      tumour <- samples[1L]
      normal <- samples[2L]
    } else if (is.null(tumour) && is.null(normal)) {
      normal <- samples[1L]
      tumour <- samples[2L]
    } else if (is.null(normal) && tumour %in% samples) {
      normal <- setdiff(samples, tumour)
    } else if (is.null(tumour) && normal %in% samples) {
      tumour <- setdiff(samples, normal)
    }
  }
  if (is.null(tumour) && length(samples) == 1L) tumour <- samples[1L]
  if (is.null(tumour))
    read_error(file, NA, sprintf(paste0("has the samples %s; say which is the tumour ",
                                        "(and which the normal) with 'tumour' and 'normal'"),
                                 paste(dquote(samples), collapse = ", ")))
  for (who in c("tumour", "normal")) {
    v <- get(who)
    if (!is.null(v) && !v %in% samples)
      read_error(file, NA, sprintf("has no sample %s (its samples: %s)%s", dquote(v),
                                   paste(dquote(samples), collapse = ", "),
                                   if (startsWith(source[[who]], "its"))
                                     sprintf("; the name is that of %s: give '%s'",
                                             source[[who]], who) else ""))
  }
  if (identical(tumour, normal))
    stop("'tumour' and 'normal' must be different samples", call. = FALSE)
  list(tumour = tumour, normal = normal)
}

# The AD (reference and alternative counts) and DP of one sample's column at
# biallelic SNPs, by the FORMAT of each record. A missing value (".") is NA;
# anything else that is not a read count is refused with its line. Where
# `extra_ad`, the record's ALT also lists the unobserved allele, whose count
# may follow the two.
vcf_counts <- function(x, fmt, rows, name, file, line0, extra_ad = logical(length(x))) {
  n <- length(x)
  ad <- dp <- rep(NA_character_, n)
  for (f in unique(fmt)) {
    keys <- strsplit(f, ":", fixed = TRUE)[[1L]]
    k <- match(c("AD", "DP"), keys)
    if (all(is.na(k))) next
    at <- if (length(fmt) && all(fmt == f)) seq_len(n) else which(fmt == f)
    v <- subfields(x[at], ":", k[!is.na(k)])
    if (!is.na(k[1L])) ad[at] <- v[[1L]]
    if (!is.na(k[2L])) dp[at] <- v[[length(v)]]
  }
  count <- function(v, what) {
    v[v %in% c(".", "")] <- NA   # "" where a sample's trailing fields are dropped
    num <- suppressWarnings(as.double(v))
    num[grepl("^\\s*[+-]?0[xX]", v)] <- NA_real_   # as.double() reads hexadecimal
    bad <- which(!is.na(v) & (is.na(num) | num < 0 | num != round(num)))
    if (length(bad))
      read_error(file, line0 + rows[bad[1L]], sprintf(
        "sample %s: %s must be a read count (a whole number >= 0), found %s", name, what,
        dquote(v[bad[1L]])))
    if (all(num <= .Machine$integer.max, na.rm = TRUE)) as.integer(num) else num
  }
  # AD of a biallelic record: two counts, "ref,alt" (or "." where missing)
  ad[ad %in% c(".", "")] <- NA
  parts <- subfields(ad, ",", 1:4)
  given <- function(v) !is.na(v) & nzchar(v)
  odd <- which(!is.na(ad) & (!given(parts[[2L]]) | given(parts[[4L]]) |
                               (given(parts[[3L]]) & !extra_ad)))
  other <- ifelse(extra_ad & given(parts[[3L]]), parts[[3L]], NA_character_)
  count(other, "the AD count of the unobserved allele")
  if (length(odd))
    read_error(file, line0 + rows[odd[1L]], sprintf(
      "sample %s: AD of a biallelic SNP must be two counts (ref,alt)%s, found %s", name,
      if (extra_ad[odd[1L]]) ", and one of the unobserved allele" else "",
      dquote(ad[odd[1L]])))
  list(ref = count(parts[[1L]], "the AD reference count"),
       alt = count(parts[[2L]], "the AD alternative count"),
       dp = count(dp, "DP"))
}

# Subfields `k` of every string split at `sep` (NA where a string has fewer;
# an NA string has none). data.table::fread splits them (from a temporary
# file: fread's text argument goes through cat(), far slower); where it cannot
# (fields beyond those it sampled), a regular expression does.
subfields <- function(x, sep, k) {
  out <- lapply(k, function(i) rep(NA_character_, length(x)))
  have <- which(!is.na(x))
  if (!length(have)) return(out)
  tmp <- tempfile("tavrin-read-fields-")
  on.exit(unlink(tmp))
  data.table::fwrite(list(x[have]), tmp, quote = FALSE, col.names = FALSE, showProgress = FALSE)
  d <- tryCatch(
    data.table::fread(tmp, sep = sep, header = FALSE, fill = TRUE, quote = "",
                      colClasses = "character", na.strings = NULL, strip.white = FALSE,
                      blank.lines.skip = FALSE, data.table = FALSE, showProgress = FALSE),
    warning = function(w) NULL, error = function(e) NULL)
  if (!is.null(d) && nrow(d) == length(have)) {
    for (j in seq_along(k)) if (k[j] <= ncol(d)) out[[j]][have] <- d[[k[j]]]
    return(out)
  }
  for (j in seq_along(k)) {
    i <- k[j]
    hit <- if (i == 1L) rep(TRUE, length(have)) else
      grepl(sprintf("^(?:[^%s]*%s){%d}", sep, sep, i - 1L), x[have], perl = TRUE)
    out[[j]][have[hit]] <- sub(sprintf("^(?:[^%s]*%s){%d}([^%s]*).*$", sep, sep, i - 1L, sep),
                               "\\1", x[have][hit], perl = TRUE)
  }
  out
}

# ---- the checked table reader -------------------------------------------

# The condition every reader raises for a bad file: it names the file and,
# where there is one, the line.
read_error <- function(file, line, what) {
  where <- if (is.na(line)) file else sprintf("%s, line %s", file, format(line, scientific = FALSE))
  msg <- sprintf("%s: %s", where, what)
  stop(structure(class = c("tavrin_read_error", "error", "condition"),
                 list(message = msg, call = NULL, file = file, line = line)))
}

dquote <- function(x) paste0("\"", x, "\"")

sep_name <- function(sep) {
  switch(sep, "\t" = "tab", "," = "comma", " " = "space", ";" = "semicolon",
         dquote(sep))
}

# The file to read: the name itself, or for a gzip file a decompressed
# temporary copy (with a function that removes it).
open_input <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop("the file name must be a single non-empty string", call. = FALSE)
  if (dir.exists(file)) read_error(file, NA, "is a directory, not a file")
  if (!file.exists(file)) read_error(file, NA, "file not found")
  if (file.access(file, 4L) != 0L) read_error(file, NA, "file cannot be read")
  if (file.size(file) == 0) read_error(file, NA, "the file is empty")
  magic <- readBin(file, "raw", 10L)
  other <- other_compression(magic)
  if (!is.null(other))
    read_error(file, NA, sprintf(paste0(
      "is %s-compressed; the readers take plain or gzip-compressed files ",
      "(decompress it, or compress it with gzip or bgzip)"), other))
  if (length(magic) >= 2L && magic[1] == as.raw(0x1f) && magic[2] == as.raw(0x8b)) {
    plain <- tempfile("tavrin-read-")
    ok <- FALSE
    on.exit(if (!ok) unlink(plain))
    gunzip_checked(file, plain)
    check_text_encoding(file, plain)
    ok <- TRUE
    return(list(path = plain, cleanup = function() unlink(plain)))
  }
  check_text_encoding(file, file)
  list(path = file, cleanup = function() invisible(NULL))
}

# Text in UTF-16 (as Excel saves "Unicode Text"), recognised by its
# byte-order mark, is refused: every other byte of it is a NUL, and its
# header would match no column.
check_text_encoding <- function(file, path) {
  b <- readBin(path, "raw", 2L)
  if (length(b) == 2L && (identical(b, as.raw(c(0xff, 0xfe))) ||
                          identical(b, as.raw(c(0xfe, 0xff)))))
    read_error(file, NA, paste0("is UTF-16 text; the readers take ASCII or UTF-8 text ",
                                "(save it as UTF-8, or as plain text)"))
}

# The compression other than gzip that a file's first bytes show, or NULL.
# (A file cut inside a later bzip2 stream decompresses silently to the
# streams before it, so such files are not read at all.)
other_compression <- function(magic) {
  starts <- function(bytes) length(magic) >= length(bytes) &&
    identical(magic[seq_along(bytes)], as.raw(bytes))
  bz_block <- length(magic) == 10L && magic[4] >= as.raw(0x31) && magic[4] <= as.raw(0x39) &&
    (identical(magic[5:10], as.raw(c(0x31, 0x41, 0x59, 0x26, 0x53, 0x59))) ||
       identical(magic[5:10], as.raw(c(0x17, 0x72, 0x45, 0x38, 0x50, 0x90))))
  if (starts(c(0x42, 0x5a, 0x68)) && bz_block) return("bzip2")
  if (starts(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))) return("xz")
  if (starts(c(0x28, 0xb5, 0x2f, 0xfd))) return("zstd")
  if (starts(c(0x50, 0x4b, 0x03, 0x04))) return("zip")
  NULL
}

# ---- gzip input, every member verified ------------------------------------
#
# A gzip file is one or more members, each a header, deflate data and a
# trailer with the CRC32 and the length (mod 2^32) of its decompressed data.
# R's gzfile() checks the CRC of a member whose end it reaches, but a file
# cut short inside a member reads without a word, and the length is never
# compared. So each member is decompressed on its own: its CRC is checked on
# the way and its length against the trailer, and the last member must end
# exactly at the end of the file. A BGZF file (bgzip) must also end with its
# empty end-of-file block, so that one cut at a block boundary is caught.

gz_corrupt <- function(file, what) {
  read_error(file, NA, paste("is truncated or corrupt:", what))
}

# Offsets (from 0) where a gzip member can start: the magic bytes, deflate,
# no reserved flag, an extra-flags byte that gzip writers use (0, 2 or 4)
# and an operating-system byte of the format (0 to 19, or 255). Within
# deflate data such a run of bytes occurs about once in 10^11 bytes; a false
# one is passed over below.
gz_magic <- as.raw(c(0x1f, 0x8b, 0x08))

gz_member_starts <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  starts <- 0
  offset <- 0
  carry <- raw(0)
  repeat {
    x <- readBin(con, "raw", 2^24)
    if (!length(x)) break
    b <- c(carry, x)
    n <- length(b)
    base <- offset - length(carry)
    i <- grepRaw(gz_magic, b, fixed = TRUE, all = TRUE)
    i <- i[i <= n - 9L]
    if (length(i)) {
      i <- i[as.integer(b[i + 3L]) < 32L]
      xfl <- as.integer(b[i + 8L])
      os <- as.integer(b[i + 9L])
      i <- i[(xfl == 0L | xfl == 2L | xfl == 4L) & (os <= 19L | os == 255L)]
      starts <- c(starts, base + i - 1)
    }
    carry <- b[max(1L, n - 8L):n]   # the bytes not yet looked at as a start
    offset <- offset + length(x)
  }
  sort(unique(starts))
}

# The header at the start of the file: a deflate gzip header, and whether it
# is BGZF (an extra field with the subfield "BC").
gz_first_header <- function(file, path) {
  h <- readBin(path, "raw", 4096L)
  if (length(h) < 18L || h[3] != as.raw(8L) || as.integer(h[4]) >= 32L)
    read_error(file, NA, "cannot be decompressed as gzip: the header is not that of a deflate-compressed gzip file")
  bgzf <- FALSE
  if (bitwAnd(as.integer(h[4]), 4L) && length(h) >= 12L) {
    xlen <- as.integer(h[11]) + 256L * as.integer(h[12])
    extra <- h[seq.int(13L, length.out = min(xlen, length(h) - 12L))]
    at <- 1L
    while (at + 3L <= length(extra)) {
      len <- as.integer(extra[at + 2L]) + 256L * as.integer(extra[at + 3L])
      if (extra[at] == as.raw(66L) && extra[at + 1L] == as.raw(67L)) bgzf <- TRUE
      at <- at + 4L + len
    }
  }
  bgzf
}

# Copies bytes [from, to) of an open file connection into a new file.
copy_bytes <- function(inp, from, to, dest) {
  out <- file(dest, "wb")
  on.exit(close(out))
  seek(inp, from)
  left <- to - from
  while (left > 0) {
    x <- readBin(inp, "raw", min(left, 2^24))
    if (!length(x)) break
    writeBin(x, out)
    left <- left - length(x)
  }
}

# Decompresses one stretch of a gzip file with gzfile(), appending to `out`.
# Returns the number of bytes written, or the problem that gzfile reported.
gz_inflate <- function(path, out) {
  problem <- NULL
  n <- 0
  con <- gzfile(path, "rb")
  on.exit(close(con))
  tryCatch(withCallingHandlers(repeat {
    x <- readBin(con, "raw", 2^22)
    if (!length(x)) break
    writeBin(x, out)
    n <- n + length(x)
  }, warning = function(w) {
    if (is.null(problem)) problem <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  }), error = function(e) if (is.null(problem)) problem <<- conditionMessage(e))
  list(n = n, problem = problem)
}

# The 4-byte little-endian unsigned integer at `at` (from 0).
read_uint32 <- function(inp, at) {
  seek(inp, at)
  v <- readBin(inp, "integer", 1L, size = 4L, endian = "little")
  if (v < 0L) v + 2^32 else as.double(v)
}

gunzip_checked <- function(file, plain) {
  size <- file.size(file)
  bgzf <- gz_first_header(file, file)
  ends <- c(gz_member_starts(file)[-1L], size)
  inp <- file(file, "rb")
  out <- file(plain, "wb")
  piece <- tempfile("tavrin-read-gz-")
  on.exit({ close(inp); close(out); unlink(piece) })
  start <- 0        # where the member being read starts
  written <- 0      # bytes decompressed before it
  j <- 1L
  while (start < size) {
    end <- ends[j]
    if (start == 0 && end == size) {
      got <- gz_inflate(file, out)
    } else {
      copy_bytes(inp, start, end, piece)
      got <- gz_inflate(piece, out)
    }
    if (!is.null(got$problem))
      gz_corrupt(file, sprintf("the gzip member at byte %s does not decompress (%s)",
                               format(start, scientific = FALSE), got$problem))
    if (end - start >= 18 && read_uint32(inp, end - 4) == got$n %% 2^32) {
      written <- written + got$n
      start <- end
      j <- j + 1L
      next
    }
    if (end < size) {
      # what looked like the next member's header lies inside this one:
      # read on to the next possible start
      seek(out, written, rw = "write")
      j <- j + 1L
      next
    }
    gz_corrupt(file, sprintf(paste0(
      "the gzip member at byte %s ends without its trailer, or its length does ",
      "not match the trailer's (was the file cut short?)"), format(start, scientific = FALSE)))
  }
  if (bgzf && !gz_bgzf_eof(inp, size))
    gz_corrupt(file, "the BGZF end-of-file block is missing (was the file cut short?)")
  invisible(written)
}

# TRUE when a BGZF file ends with its 28-byte empty end-of-file block.
gz_bgzf_eof <- function(inp, size) {
  if (size < 28) return(FALSE)
  seek(inp, size - 28)
  tail <- readBin(inp, "raw", 28L)
  identical(tail, as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42,
                           0x43, 0x02, 0, 0x1b, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0)))
}

split_fields <- function(line, sep) {
  line <- sub("\r$", "", line)
  fields <- strsplit(line, sep, fixed = TRUE)[[1L]]
  if (endsWith(line, sep)) fields <- c(fields, "")
  if (!nzchar(line)) fields <- ""
  fields
}

count_fields <- function(lines, sep) {
  lines <- sub("\r$", "", lines, useBytes = TRUE)
  nchar(lines, type = "bytes") -
    nchar(gsub(sep, "", lines, fixed = TRUE, useBytes = TRUE), type = "bytes") + 1L
}

# A line without the UTF-8 byte-order mark it starts with (compared as
# bytes: as a string the mark would be translated between locales).
drop_bom <- function(line) {
  b <- charToRaw(line)
  if (length(b) >= 3L && identical(b[1:3], as.raw(c(0xef, 0xbb, 0xbf))))
    line <- rawToChar(b[-(1:3)])
  line
}

# The header of a table: the metadata lines (those starting with `meta`)
# and the column header line after them, with its fields and line number.
read_header <- function(file, sep, meta = NULL, input = NULL) {
  own <- is.null(input)
  if (own) {
    input <- open_input(file)
    on.exit(input$cleanup())
  }
  con <- file(input$path, "r")
  on.exit(close(con), add = TRUE)
  meta_lines <- character(0)
  first_chunk <- TRUE
  repeat {
    chunk <- readLines(con, n = 1000L, warn = FALSE)
    if (!length(chunk)) break
    # a UTF-8 byte-order mark, as some editors write, is no part of the
    # first line (readLines drops it in a UTF-8 locale only)
    if (first_chunk) chunk[1L] <- drop_bom(chunk[1L])
    first_chunk <- FALSE
    is_meta <- if (is.null(meta)) rep(FALSE, length(chunk)) else startsWith(chunk, meta)
    first <- match(FALSE, is_meta)
    if (is.na(first)) { meta_lines <- c(meta_lines, chunk); next }
    meta_lines <- c(meta_lines, chunk[seq_len(first - 1L)])
    rest <- chunk[-seq_len(first)]
    header_line <- chunk[first]
    data_line <- if (length(rest)) rest[1L] else readLines(con, n = 1L, warn = FALSE)
    # blank lines after the last data line are harmless; a header with only
    # blank lines after it has no data
    while (length(data_line) && !nzchar(sub("\r$", "", data_line))) {
      rest <- rest[-1L]
      data_line <- if (length(rest)) rest[1L] else readLines(con, n = 1L, warn = FALSE)
    }
    fields <- split_fields(header_line, sep)
    return(list(meta = meta_lines, line = length(meta_lines) + 1L,
                fields = unquote_fields(fields), quoted = fields,
                raw = sub("\r$", "", header_line),
                first_data = if (length(data_line)) data_line else NULL))
  }
  if (length(meta_lines))
    read_error(file, NA, sprintf("has only %s header lines, no column header and no data",
                                 meta))
  read_error(file, NA, "the file is empty")
}

# Column names in double quotes, as R's write.csv() and write.table() write
# them, are the names inside the quotes.
unquote_fields <- function(fields) {
  quoted <- grepl('^"[^"]+"$', fields)
  fields[quoted] <- substring(fields[quoted], 2L, nchar(fields[quoted]) - 1L)
  fields
}

# Reads the named columns of a delimited table after checking its layout.
# `columns` may be a function of the header's fields that returns
# list(columns, kinds). kinds: "chrom" (non-empty text), "text" (any text,
# read as it is), "pos" (whole number >= 1), "count"
# (whole number >= 0), "count_na" (the same or missing), "number" (a number
# or missing). Returns the data (one column per name, in that order), the
# metadata lines, and line0: the line number of the header, so that data
# row i is on line line0 + i.
read_table_checked <- function(file, sep, columns, kinds = NULL, what, meta = NULL,
                               input = NULL, header = NULL) {
  if (is.null(input)) {
    input <- open_input(file)
    on.exit(input$cleanup())
  }
  if (is.null(header)) header <- read_header(file, sep, meta, input)
  fields <- header$fields
  if (is.function(columns)) {
    # the layout depends on the header
    layout <- columns(fields)
    columns <- layout$columns
    kinds <- layout$kinds
  }
  missing_cols <- setdiff(columns, fields)
  if (length(missing_cols)) {
    for (other in setdiff(c("\t", ",", ";", " "), sep)) {
      if (all(columns %in% split_fields(header$raw, other)))
        read_error(file, header$line, sprintf(
          "the header is %s-separated; a %s must be %s-separated (columns %s)",
          sep_name(other), what, sep_name(sep), paste(columns, collapse = ", ")))
    }
    read_error(file, header$line, sprintf(
      "the header lacks the column%s %s; a %s needs %s (found: %s)",
      if (length(missing_cols) > 1L) "s" else "", paste(missing_cols, collapse = ", "),
      what, paste(columns, collapse = ", "),
      paste(utils::head(fields, 20L), collapse = ", ")))
  }
  twice <- intersect(columns, fields[duplicated(fields)])
  if (length(twice))
    read_error(file, header$line, sprintf("the column %s appears more than once",
                                          twice[1]))
  if (is.null(header$first_data))
    read_error(file, NA, sprintf("has a header but no data lines (a %s needs at least one)",
                                 what))
  check_field_count(file, header$line + 1L, header$first_data, length(fields), sep)

  # the columns as the file names them (in quotes, if it quotes them)
  as_named <- if (is.null(header$quoted)) columns else header$quoted[match(columns, fields)]
  data <- NULL
  problem <- NULL
  data <- tryCatch(withCallingHandlers(
    data.table::fread(file = input$path, sep = sep, header = TRUE, skip = length(header$meta),
                      select = as_named,
                      colClasses = list(character = as_named[kinds %in% c("chrom", "text")]),
                      quote = "", fill = FALSE, blank.lines.skip = FALSE,
                      na.strings = c("NA", ""), integer64 = "double",
                      data.table = FALSE, showProgress = FALSE),
    warning = function(w) {
      problem <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }), error = function(e) {
      problem <<- conditionMessage(e)
      NULL
    })
  if (!is.null(problem) || is.null(data)) {
    bad <- fread_bad_line(problem, length(fields))
    if (is.null(bad)) bad <- find_bad_line(input$path, header$line + 1L, length(fields), sep)
    if (!is.null(bad))
      report_bad_line(file, bad$line, bad$text, bad$count, length(fields), sep)
    read_error(file, NA, paste("cannot be read:", problem))
  }
  if (nrow(data) == 0L)
    read_error(file, NA, sprintf("has a header but no data lines (a %s needs at least one)",
                                 what))
  data <- data[as_named]
  names(data) <- columns
  line0 <- header$line
  for (i in seq_along(columns))
    data[[columns[i]]] <- check_column(data[[columns[i]]], kinds[i], columns[i], file, line0)
  list(data = data, meta = header$meta, line0 = line0)
}

check_field_count <- function(file, line, text, expected, sep) {
  count <- count_fields(text, sep)
  if (count != expected) report_bad_line(file, line, text, count, expected, sep)
}

report_bad_line <- function(file, line, text, count, expected, sep) {
  text <- sub("\r$", "", text)
  if (!nzchar(text)) read_error(file, line, "the line is empty")
  why <- if (count == expected + 1L && endsWith(text, sep))
    sprintf(" (the last one empty: a trailing %s?)", sep_name(sep)) else ""
  read_error(file, line, sprintf("expected %d %s-separated fields as in the header, found %d%s",
                                 expected, sep_name(sep), count, why))
}

# The malformed line that fread names when it stops early ("Stopped early
# on line N. Expected K fields but found M. ... <<text>>"), or NULL when its
# message does not say; then the file is scanned instead.
fread_bad_line <- function(message, expected) {
  if (is.null(message)) return(NULL)
  m <- regmatches(message, regexec(
    "on line ([0-9]+)\\. Expected ([0-9]+) fields but found ([0-9]+)", message))[[1L]]
  if (length(m) != 4L || as.integer(m[3]) != expected) return(NULL)
  text <- regmatches(message, regexec("<<(.*)>>", message))[[1L]]
  list(line = as.double(m[2]), count = as.integer(m[4]),
       text = if (length(text) == 2L) text[2] else "?")
}

# The first malformed line from line `from` on, or NULL: a line whose
# number of fields differs from the header's, or a blank line with data
# after it. Read in chunks; it only runs when fread has failed.
find_bad_line <- function(path, from, expected, sep) {
  con <- file(path, "r")
  on.exit(close(con))
  skip <- from - 1L
  while (skip > 0L) {
    got <- length(readLines(con, n = min(skip, 100000L), warn = FALSE))
    if (!got) return(NULL)
    skip <- skip - got
  }
  blank_line <- function(at) list(line = at, text = "", count = 1L)
  line <- from - 1L   # lines read so far
  pending <- NA       # first line of a run of blank lines not yet followed by data
  repeat {
    chunk <- readLines(con, n = 200000L, warn = FALSE)
    if (!length(chunk)) return(NULL)
    blank <- !nzchar(sub("\r$", "", chunk, useBytes = TRUE))
    data_at <- which(!blank)
    if (!is.na(pending) && length(data_at)) return(blank_line(pending))
    count <- count_fields(chunk, sep)
    wrong <- data_at[count[data_at] != expected][1L]
    # a blank line inside the chunk with data after it
    inner <- which(blank)
    inner <- inner[inner < max(c(data_at, 0L))][1L]
    if (!is.na(inner) && (is.na(wrong) || inner < wrong))
      return(blank_line(line + inner))
    if (!is.na(wrong))
      return(list(line = line + wrong, text = chunk[wrong], count = count[wrong]))
    if (is.na(pending) && blank[length(chunk)]) {
      last_data <- max(c(data_at, 0L))
      pending <- line + last_data + 1L
    }
    line <- line + length(chunk)
  }
}

check_column <- function(x, kind, name, file, line0) {
  fail <- function(i, expected) {
    read_error(file, line0 + i, sprintf("column %s must be %s, found %s", name, expected,
                                        dquote(as.character(x[i]))))
  }
  if (kind == "text") return(if (is.character(x)) x else as.character(x))
  if (kind == "chrom") {
    bad <- which(is.na(x) | !nzchar(x))
    if (length(bad))
      read_error(file, line0 + bad[1], sprintf("column %s is empty", name))
    x <- unquote_names(x, name, file, line0)
    return(check_chrom_names(x, sprintf("column %s", name), file, line0))
  }
  # TRUE and FALSE are not numbers (fread reads a column of them as logical)
  if (is.logical(x) && !all(is.na(x))) fail(which(!is.na(x))[1L], "a number")
  if (is.logical(x)) x <- as.double(x)
  if (is.character(x)) {
    # a number in double quotes is the number; as.double() would also read
    # hexadecimal ("0x10" as 16), which no table of counts or positions holds
    text <- sub('^"(.*)"$', "\\1", x)
    num <- suppressWarnings(as.double(text))
    num[grepl("^\\s*[+-]?0[xX]", text)] <- NA_real_
    bad <- which(is.na(num) & !is.na(x))
    if (length(bad)) fail(bad[1], "a number")
    x <- num
  }
  if (!is.integer(x)) x <- as.double(x)
  allow_na <- kind %in% c("number", "count_na", "logOR")
  if (!allow_na && anyNA(x))
    read_error(file, line0 + which(is.na(x))[1],
               sprintf("column %s is missing a value", name))
  if (kind == "pos") {
    bad <- if (is.integer(x)) { if (any(x < 1L)) which(x < 1L) }
           else which(!is.finite(x) | x < 1 | x != round(x))
    if (length(bad)) fail(bad[1], "a whole position >= 1")
  } else if (kind %in% c("count", "count_na")) {
    bad <- if (is.integer(x)) { if (any(x < 0L, na.rm = TRUE)) which(x < 0L) }
           else which(!is.na(x) & (!is.finite(x) | x < 0 | x != round(x)))
    if (length(bad)) fail(bad[1], "a read count (a whole number >= 0)")
  } else if (kind == "logOR") {
    bad <- which(is.nan(x) | (!is.na(x) & x < 0))
    if (length(bad))
      fail(bad[1], "a squared log odds ratio (a number >= 0) or missing")
  }
  x
}

# Chromosome names in double quotes, as some writers quote text fields, are
# the names inside the quotes; any other double quote in a name is refused.
unquote_names <- function(x, name, file, line0) {
  u <- unique(x)
  quoted <- grepl("\"", u, fixed = TRUE)
  if (!any(quoted)) return(x)
  inner <- sub('^"([^"]*)"$', "\\1", u[quoted])
  wrong <- which(grepl("\"", inner, fixed = TRUE) | !nzchar(inner))
  if (length(wrong)) {
    i <- match(u[quoted][wrong[1L]], x)
    read_error(file, line0 + i, sprintf("column %s must be a chromosome name, found %s",
                                        name, x[i]))
  }
  at <- which(x %in% u[quoted])
  x[at] <- inner[match(x[at], u[quoted])]
  x
}

# The sample name of an @RG header line (SM: field), or NULL.
header_sample <- function(meta) {
  rg <- meta[startsWith(meta, "@RG")]
  for (line in rg) {
    f <- strsplit(sub("\r$", "", line), "\t", fixed = TRUE)[[1L]]
    sm <- f[startsWith(f, "SM:")]
    if (length(sm)) return(substring(sm[1L], 4L))
  }
  NULL
}

# TRUE when the loci of every contig are contiguous and in position order.
snps_in_order <- function(chrom, pos) {
  n <- length(chrom)
  if (n < 2L) return(TRUE)
  same <- chrom[-1L] == chrom[-n]
  if (anyDuplicated(chrom[c(TRUE, !same)])) return(FALSE)
  all(pos[-1L][same] >= pos[-n][same])
}
