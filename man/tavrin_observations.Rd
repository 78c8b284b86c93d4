% Generated from the roxygen comments: do not edit by hand
% Please edit documentation in R/observations.R
\name{tavrin_observations}
\alias{tavrin_observations}
\title{Observations of the model from read counts}
\usage{
tavrin_observations(
  chrom,
  pos,
  ref_count,
  alt_count,
  normal_ref = NULL,
  normal_alt = NULL,
  depth = NULL,
  normal_depth = NULL,
  logR = NULL,
  gc = NULL,
  het = NULL,
  het_band = c(0.25, 0.75),
  min_normal_depth = 10,
  tumour_band = c(0.1, 0.9),
  min_tumour_depth = 15,
  centre = c("mean", "median"),
  gc_span = 0.3,
  min_normal_depth_logR = 0,
  sex = c("auto", "female", "male"),
  sample = NULL,
  verbose = FALSE
)
}
\arguments{
\item{chrom}{chromosome names (character; no missing or empty names, and
each chromosome named one way: not both \code{"1"} and \code{"chr1"},
nor both \code{"chrM"} and \code{"MT"}).}

\item{pos}{positions (whole numbers >= 1).}

\item{ref_count, alt_count}{tumour reference and alternative allele counts
(whole numbers >= 0; \code{NA} where a locus has no allele counts).}

\item{normal_ref, normal_alt}{the matched normal's allele counts, or
\code{NULL}.}

\item{depth, normal_depth}{tumour and normal read depths; by default the sum
of the two allele counts.}

\item{logR}{logR values to use as they are instead of depth ratios.}

\item{gc}{GC content of every locus (fraction), or \code{NULL}.}

\item{het}{logical vector: the caller's heterozygous SNP call, or
\code{NULL} for the rules above.}

\item{het_band, min_normal_depth}{the rule with a normal.}

\item{tumour_band, min_tumour_depth}{the rule without one.}

\item{centre}{\code{"mean"} or \code{"median"}, see above.}

\item{gc_span}{span of the GC loess.}

\item{min_normal_depth_logR}{loci whose normal depth is below it get
\code{NA} logR (when logR is computed from depths).}

\item{sex}{\code{"auto"} (default), \code{"female"} or \code{"male"},
see above.}

\item{sample}{the sample's name (kept as attribute \code{"sample"}), or
\code{NULL}.}

\item{verbose}{if \code{TRUE}, a message counts the heterozygous SNPs and the
loci left without logR.}
}
\value{
A data frame of class \code{c("tavrin_loci", "data.frame")}, one row
  per input locus in input order, with columns \code{chrom}, \code{pos},
  \code{logR}, \code{logOR}, \code{ref_count}, \code{alt_count},
  \code{depth}, \code{het} and, with a normal, \code{normal_ref},
  \code{normal_alt} and \code{normal_depth}; attribute \code{"sex"} where
  the loci are on X or \code{sex} is stated.
}
\description{
Turns per-SNP allele counts and per-locus read depths into the model's two
observations, logR and logOR, as a \code{tavrin_loci} data frame.
}
\details{
\strong{logOR} is the squared natural log odds of the tumour's two allele
counts with a continuity correction of one half read:
\code{log((ref_count + 0.5) / (alt_count + 0.5))^2}. It is given only at
heterozygous SNPs with at least one tumour read; every other locus gets
\code{NA} (no allelic data) and keeps its logR. Equal counts give exactly 0,
which is kept here (\code{\link{tavrin_fit}} treats such values).

\strong{Heterozygous SNPs.} With a matched normal (\code{normal_ref},
\code{normal_alt}) a SNP is heterozygous when its normal depth is at least
\code{min_normal_depth} (default 10) and its normal allele fraction
\code{normal_alt / (normal_ref + normal_alt)} lies in \code{het_band}
(default 0.25 to 0.75, bounds included). At depth 10 a true heterozygous SNP
falls in the band with probability 0.89 and a homozygous one with a 1\%
error rate with probability about 1e-4; deeper normals separate the two
better. Without a normal the rule is on the tumour alone: tumour depth at
least \code{min_tumour_depth} (default 15) and tumour allele fraction in
\code{tumour_band} (default 0.1 to 0.9). That rule loses heterozygous SNPs
in regions of strong loss of heterozygosity in pure tumours (their tumour
allele fraction leaves the band) and keeps a few homozygous SNPs with many
sequencing errors; give a normal where there is one. \code{het} overrides
both rules with the caller's own call.

\strong{logR} is base 2. With a normal it is the log2 ratio of tumour to
normal depth after library-size normalisation (each depth divided by its
sample's total over the loci), optionally GC-corrected, then centred:
\describe{
  \item{\code{centre = "mean"} (default)}{the depth-weighted mean of the
    tumour/normal ratio is 1, so that logR 0 stands for the sample's
    average copy number, which is what the model's ploidy parameter reads
    it as. Without GC correction this is the library-size normalisation
    itself.}
  \item{\code{centre = "median"}}{the median logR is 0, as copy-ratio
    tools centre it; logR 0 then stands for the copy number of the median
    locus, and the model's average copy number follows that locus.}
}
GC correction (when \code{gc} is given, a fraction in [0, 1] per locus):
a loess curve of logR on GC content (span \code{gc_span}, fitted on at most
50,000 loci evenly spread over the genome) is divided out. Loci without a
GC value then get \code{NA} logR.

The ratio to a matched normal cancels what both samples share: capture and
mapping efficiency of each locus, and the normal's own germline copy
number. It does not correct GC or fragment-length effects that differ
between the two libraries (unless \code{gc} is given), long-range waves of
coverage that GC does not explain, reference-allele bias of the allele
counts, or purity and ploidy (the model fits those). Nothing is denoised
against a panel of normals. A locus with no tumour or no normal read gets
\code{NA} logR (never \code{-Inf}); \code{\link{tavrin_fit}} drops such
loci with a message. So does a locus whose normal depth is below
\code{min_normal_depth_logR} (a message counts them): with 10, the loci
whose ratio rests on a handful of normal reads, mostly noise and a biased
one (a ratio cannot fall below zero reads, so shallow loci sit high).
Their reads still count in the library sizes; the fit leaves them out
with their logOR. The default, 0, keeps every locus with a normal read:
the filter changes which loci the search sees, and on the bundled example
it moves the default fit to another optimum (purity 0.81 for 0.65).

\strong{Sex.} The model assumes two copies of every chromosome in the
normal. \code{\link{prepare_loci}} leaves out chromosome Y, the
mitochondrial genome and contigs outside the chromosomes, and fits X only
in a female sample. The sex is stored as attribute \code{"sex"}:
\code{"female"} or \code{"male"} as stated, or, with \code{sex = "auto"}
and loci on X, inferred from the matched normal: the share of X SNPs the
normal calls heterozygous (depth and band as above) against the share of
autosomal ones; at half of it or more the sample is female (a male normal
is heterozygous on X only at pseudo-autosomal SNPs and errors). Without a
normal, or with fewer than 50 such SNPs on X or on the autosomes, the sex
is \code{"unknown"} and X is left out. A message gives the shares.

Without a normal (and without \code{het}) a message says that the
tumour-only rule was used and how many SNPs it took.

Given \code{logR} directly (for example log2 copy ratios of a copy-ratio
tool), it is used as it is: no normalisation, correction or centring.
Without a normal and without \code{logR}, logR cannot be computed and the
call fails.
}
