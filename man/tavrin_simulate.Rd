% Generated from the roxygen comments: do not edit by hand
% Please edit documentation in R/simulate.R
\name{tavrin_simulate}
\alias{tavrin_simulate}
\title{Simulate loci from the copy-number model}
\usage{
tavrin_simulate(n, states = tavrin_states(), purity = 0.7, avg_copy_number
  = NULL, clonal_prop = 0.5, logR_var = 0.01, logOR_var = 0.02, df = 10,
  path = NULL, clonal_trans = NULL, blockProb = c(0.995, 0.005, 0.02,
  0.98), sub_weight = NULL, init_prob = NULL, missing = 0.5, nchrom = 4,
  seed = NULL, reads = FALSE, depth = 20, normal_depth = depth, depth_size
  = 4, error_rate = 0.005, wave_amplitude = 0, wave_length = 2e+07,
  spacing = 1e+05)
}
\arguments{
\item{n}{number of loci (at least 2).}

\item{states}{state table from \code{\link{tavrin_states}}.}

\item{purity, clonal_prop}{tumour purity and subclonal proportion, in (0, 1).}

\item{avg_copy_number}{the total signal that a logR of 0 stands for (the
  model's ploidy parameter, the average copy number of all cells of the
  sample). \code{NULL} takes the mean over the simulated path, as in real
  data. Not used with reads (the depth ratio fixes it).}

\item{logR_var, logOR_var, df}{noise parameters (without reads).}

\item{path}{optional state path (state numbers, length \code{n}); by
  default drawn from the Markov chain.}

\item{clonal_trans, blockProb, sub_weight, init_prob}{the chain's transition
  quantities, as in \code{\link{tavrin_fit}}; the defaults give long runs
  (0.995 to stay in a clonal state, \code{blockProb = c(0.995, 0.005,
  0.02, 0.98)}) and start in a clonal state.}

\item{missing}{probability that a locus has no logOR (\code{NA}); with
  reads, the share of homozygous SNPs.}

\item{nchrom}{number of chromosomes the loci are spread over, in equal
  parts, at positions \code{spacing} apart.}

\item{seed}{if not \code{NULL}, the random seed; the caller's random
  number stream is restored afterwards.}

\item{reads}{if \code{TRUE}, simulate read counts (see Details).}

\item{depth, normal_depth}{median depths of the tumour (at a locus of the
  sample's average copy number) and of the normal.}

\item{depth_size}{shape of the capture efficiency, the size of the negative
  binomial depths; smaller values give a longer tail.}

\item{error_rate}{share of reads of the other allele at homozygous SNPs.}

\item{wave_amplitude, wave_length}{amplitude (log2) and longest period (bases)
  of the logR wave; 0 for none.}

\item{spacing}{distance between neighbouring loci (bases).}

}
\value{
A data frame of class \code{c("tavrin_loci", "data.frame")} with
  columns \code{chrom}, \code{pos}, \code{logR}, \code{logOR} and
  \code{state} (the true state); with reads also \code{ref_count},
  \code{alt_count}, \code{depth}, \code{het} (the heterozygous call from
  the normal), \code{normal_ref}, \code{normal_alt}, \code{normal_depth}
  and \code{germline_het} (the true genotype). The attribute \code{truth}
  is a list: \code{purity}; \code{ploidy}, the tumour ploidy (the mean
  copy number of the tumour cells along the path); \code{avg_copy_number},
  what logR 0 stands for (\code{2 * (1 - purity) + purity * ploidy} when
  taken from the path); \code{clonal_prop}, \code{logR_var},
  \code{logOR_var}, \code{df}, and with reads \code{depth},
  \code{normal_depth}, \code{depth_size}; \code{wave_amplitude}.
}
\description{
Draws a state path from the model's block-structured Markov chain and the
observations of every locus given its state, with known parameters: data
for examples and tests. The bundled example
(\code{system.file("extdata", "example.tsv", package = "Tavrin")}) was
made with it by \code{inst/scripts/make-example.R}.
}
\details{
With \code{reads = FALSE} the observations come from the model itself:
logR is the state's expected logR plus \code{sqrt(logR_var)} times a
Student-t variate with \code{df} degrees of freedom; logOR, the squared
allelic log odds ratio, is \code{logOR_var} times a non-central chi-square
variate with one degree of freedom and non-centrality
\code{logOR_mean^2 / logOR_var}.

With \code{reads = TRUE} every locus is a SNP sequenced in the tumour and
in a matched normal, and the observations are computed from the read
counts by \code{\link{tavrin_observations}} (its defaults), as from real
data; \code{logR_var}, \code{logOR_var} and \code{df} are not used. Each
locus has a capture efficiency, a gamma variate of shape
\code{depth_size} scaled to median 1 and shared by both samples. The
normal's depth is Poisson with mean \code{normal_depth} times the
efficiency; the tumour's is Poisson with mean \code{depth} times the
efficiency times the locus's total copy number relative to the sample's
average (and times \code{2^wave}). Marginally both depths are negative
binomial with size \code{depth_size}: median close to \code{depth} and a
long upper tail. A share \code{1 - missing} of the SNPs is heterozygous:
the tumour's alternative allele count is binomial with the state's allele
fraction (either allele may be the reference), the normal's with
probability 0.5. The other SNPs are homozygous (reference or alternative
alike), with \code{error_rate} of their reads showing the other allele.
At depth 20 several percent of the heterozygous SNPs have equal allele
counts (logOR exactly 0).

A long-range logR wave, as coverage shows along real genomes, is added
when \code{wave_amplitude > 0}: the sum of three sines of genomic position
with periods \code{wave_length}, \code{wave_length / sqrt(2)} and
\code{wave_length / sqrt(5)}, random phases per chromosome, scaled to the
mean square of one sine of amplitude \code{wave_amplitude} (log2 units). It
is added to logR, or with reads it multiplies the tumour's expected depth by
\code{2^wave}.
}
\examples{

sim <- tavrin_simulate(500, tavrin_states(3), seed = 42)
head(sim)
attr(sim, "truth")$ploidy
reads <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
mean(reads$logOR == 0, na.rm = TRUE)  # share of equal allele counts
}
