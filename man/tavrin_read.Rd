% Generated from the roxygen comments: do not edit by hand
% Please edit documentation in R/readers.R
\name{tavrin_read}
\alias{tavrin_read}
\alias{tavrin_read_pileup}
\alias{tavrin_read_allelic}
\alias{tavrin_read_loci}
\alias{tavrin_read_vcf}
\title{Read the loci of a sample from upstream files}
\usage{
tavrin_read_pileup(file, normal = 1L, tumour = 2L, sample = NULL, ...)

tavrin_read_allelic(
  allelic_file,
  copy_ratio_file,
  normal_allelic_file = NULL,
  sample = NULL,
  interval_logR = c("once", "every"),
  ...
)

tavrin_read_loci(file, sample = NULL, sex = NULL, ...)

tavrin_read_vcf(file, tumour = NULL, normal = NULL, sample = NULL, ...)
}
\arguments{
\item{file, allelic_file, copy_ratio_file, normal_allelic_file}{file names,
plain or gzip-compressed.}

\item{normal, tumour}{which of the pileup's files is the normal and which
the tumour (the \code{n} of \code{FilenR}); for a VCF, the names of
the normal's and the tumour's samples, or \code{NULL} for the defaults
above.}

\item{sample}{the sample's name; by default the name the file gives, if any.}

\item{...}{passed to \code{\link{tavrin_observations}}.}

\item{interval_logR}{\code{"once"} or \code{"every"}: see
\code{tavrin_read_allelic} above.}

\item{sex}{for \code{tavrin_read_loci}, \code{"female"}, \code{"male"} or
\code{NULL} (unknown); the other readers take \code{sex} through
\code{...} (see \code{\link{tavrin_observations}}).}
}
\value{
A \code{tavrin_loci} data frame with attribute \code{"sample"}.
}
\description{
Readers for the files that allele-count and copy-ratio tools write. Each
returns a \code{tavrin_loci} data frame (see \code{\link{tavrin_observations}},
which computes its logR and logOR and whose arguments, such as the
heterozygous SNP rule, can be passed through \code{...}). The loci keep
the order of the file: nothing is sorted, dropped or floored here
(\code{\link{tavrin_fit}} does that, with messages).
}
\details{
\code{tavrin_read_pileup} reads the comma-separated snp-pileup layout
\code{Chromosome,Position,Ref,Alt,File1R,File1A,File1E,File1D,File2R,...}:
per file, R and A are the reference and alternative allele counts, E the
errors and D the deletions. By default File1 is the matched normal and
File2 the tumour; a file with more samples can name others. Depth is
R + A; logR is the tumour/normal depth ratio, logOR is computed at the SNPs
that the normal calls heterozygous. Only the columns used are read.

\code{tavrin_read_allelic} reads a tab-separated allelic counts table with
a SAM-style header (lines starting with \code{@}; column header
\code{CONTIG POSITION REF_COUNT ALT_COUNT REF_NUCLEOTIDE ALT_NUCLEOTIDE})
together with a denoised copy-ratio table (\code{@} header, columns
\code{CONTIG START END LOG2_COPY_RATIO}, 1-based closed intervals that
do not overlap). Each SNP takes the log2 copy ratio of the interval it
falls in, as the table states it (no further normalisation); a SNP outside
every interval gets \code{NA} logR. An interval that holds no SNP becomes
a locus of its own with logR only, at the interval's midpoint
\code{floor((START + END) / 2)}. If the SNPs of each contig are in
position order, such loci are placed among them in position order;
otherwise they follow the SNPs. The matched normal's allelic counts, when
given, decide which SNPs are heterozygous (matched by contig and
position); otherwise the tumour-only rule applies (with a message). The
sample's name is taken from the \code{SM:} field of an \code{@RG} header
line. Where an interval holds several SNPs, its one log2 copy ratio is
one measurement: with \code{interval_logR = "once"} (default) it is given
to one of its SNPs (a heterozygous one where there is one, the one nearest
the interval's middle) and the others get \code{NA} logR, with a message.
The fit then leaves those out, their logOR with them, so the fitted logR
variance is that of the intervals rather than shrunk by their repetition.
\code{"every"} gives every SNP its interval's value as it is.

\code{tavrin_read_vcf} reads the allele depths of a VCF (plain or
bgzip/gzip-compressed) from a germline or somatic caller: per sample the
FORMAT fields \code{AD} (reference and alternative counts) and \code{DP}.
The tumour and normal are the samples named by \code{tumour} and
\code{normal}; by default those of the caller's \code{##tumor_sample=}
and \code{##normal_sample=} header lines, else, of two samples, the
first is the normal and the last the tumour (of two, naming one names
the other too). Only biallelic SNPs are read (one reference and one
alternative base); multi-allelic records, indels, symbolic alleles and
records without an alternative allele are left out, and a message counts
them. The heterozygous SNP rule is that of the pileup (the normal's AD).
Depth for logR is DP where both samples give it at every SNP, otherwise
the sum of the AD counts; a missing value (\code{.}) is \code{NA}. The
sample's name is the tumour's.

\code{tavrin_read_loci} reads the package's own tab-separated table with a
header: columns \code{chrom}, \code{pos}, \code{logR} and either
\code{logOR} (the squared log odds ratio, \code{NA} or empty where
missing) or the tumour's \code{ref_count} and \code{alt_count}, from which
logOR is computed at every row that has both (the rows are taken to be
heterozygous SNPs already; rows without counts have no allelic data).
logR may be \code{NA} or empty; logOR must be \code{NA}, empty or a
number >= 0. Other columns are ignored. Such a table has no normal to
tell the sample's sex from: \code{sex = "female"} fits its chromosome X,
otherwise X is left out by the fit (see \code{\link{prepare_loci}}).

Each chromosome must be named one way: a file that names chromosome 1
both \code{1} and \code{chr1} (or the mitochondrial genome both
\code{chrM} and \code{MT}) is refused, and so are two files of one
sample that name the chromosomes they share differently. Names are kept
as the files give them; chromosome names in double quotes are read
without the quotes. A gzip-compressed file is read only if it is whole:
every member's trailer (CRC32 and length) must match its data, and a BGZF
file must end with its end-of-file block; otherwise the error says that
the file is truncated or corrupt.
}
\examples{
sim <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
f <- tempfile(fileext = ".csv.gz")
tavrin_write_pileup(sim, f)
loci <- tavrin_read_pileup(f)
head(loci)
}
