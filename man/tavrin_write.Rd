% Generated from the roxygen comments: do not edit by hand
% Please edit documentation in R/writers.R
\name{tavrin_write}
\alias{tavrin_write}
\alias{tavrin_write_pileup}
\alias{tavrin_write_allelic}
\title{Write a simulated sample in the formats of upstream tools}
\usage{
tavrin_write_pileup(sim, file)
tavrin_write_allelic(sim, allelic_file, copy_ratio_file,
  normal_allelic_file = NULL, interval_width = 1e+06, sample = "tumour",
  normal_sample = "normal")
}
\arguments{
\item{sim}{a data frame with columns \code{chrom}, \code{pos},
  \code{ref_count}, \code{alt_count}, \code{normal_ref} and
  \code{normal_alt}.}

\item{file, allelic_file, copy_ratio_file, normal_allelic_file}{file names.}

\item{interval_width}{width of the copy-ratio intervals (bases).}

\item{sample, normal_sample}{sample names for the \code{@RG} header lines.}

}
\value{
The file names, invisibly.
}
\description{
Writes read-level data from \code{\link{tavrin_simulate}(reads = TRUE)}
(or any data frame with the same count columns) in the layouts that
\code{\link{tavrin_read_pileup}} and \code{\link{tavrin_read_allelic}}
read, so that tests and benchmarks go through the readers. A file name
ending in \code{.gz} is written gzip-compressed.
}
\details{
\code{tavrin_write_pileup} writes every locus with its normal (File1) and
tumour (File2) allele counts; errors and deletions are written as 0. The
reference and alternative bases are made up from the position.

\code{tavrin_write_allelic} writes the tumour's allelic counts table (and
the normal's, if \code{normal_allelic_file} is given) with a SAM-style
header that names the sample, and a copy-ratio table of intervals of
\code{interval_width} bases (aligned to multiples of it, 1-based closed).
The log2 copy ratio of an interval is that of its summed depths,
library-size normalised as \code{\link{tavrin_observations}} does:
\code{log2((sum(depth) / D) / (sum(normal_depth) / N))} with \code{D} and
\code{N} the totals over all loci. Intervals without reads in either
sample are left out.
}
\examples{

sim <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
a <- tempfile(fileext = ".tsv"); cr <- tempfile(fileext = ".tsv")
tavrin_write_allelic(sim, a, cr)
loci <- tavrin_read_allelic(a, cr)
attr(loci, "sample")
}
