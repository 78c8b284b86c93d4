#' Simulate loci from the copy-number model
#'
#' Draws a state path from the model's block-structured Markov chain and the
#' observations of every locus given its state, with known parameters: data
#' for examples and tests. The bundled example
#' (\code{system.file("extdata", "example.tsv", package = "Tavrin")}) was
#' made with it by \code{inst/scripts/make-example.R}.
#'
#' With \code{reads = FALSE} the observations come from the model itself:
#' logR is the state's expected logR plus \code{sqrt(logR_var)} times a
#' Student-t variate with \code{df} degrees of freedom; logOR, the squared
#' allelic log odds ratio, is \code{logOR_var} times a non-central chi-square
#' variate with one degree of freedom and non-centrality
#' \code{logOR_mean^2 / logOR_var}.
#'
#' With \code{reads = TRUE} every locus is a SNP sequenced in the tumour and
#' in a matched normal, and the observations are computed from the read
#' counts by \code{\link{tavrin_observations}} (its defaults), as from real
#' data; \code{logR_var}, \code{logOR_var} and \code{df} are not used. Each
#' locus has a capture efficiency, a gamma variate of shape
#' \code{depth_size} scaled to median 1 and shared by both samples. The
#' normal's depth is Poisson with mean \code{normal_depth} times the
#' efficiency; the tumour's is Poisson with mean \code{depth} times the
#' efficiency times the locus's total copy number relative to the sample's
#' average (and times \code{2^wave}). Marginally both depths are negative
#' binomial with size \code{depth_size}: median close to \code{depth} and a
#' long upper tail. A share \code{1 - missing} of the SNPs is heterozygous:
#' the tumour's alternative allele count is binomial with the state's allele
#' fraction (either allele may be the reference), the normal's with
#' probability 0.5. The other SNPs are homozygous (reference or alternative
#' alike), with \code{error_rate} of their reads showing the other allele.
#' At depth 20 several percent of the heterozygous SNPs have equal allele
#' counts (logOR exactly 0).
#'
#' A long-range logR wave, as coverage shows along real genomes, is added
#' when \code{wave_amplitude > 0}: the sum of three sines of genomic position
#' with periods \code{wave_length}, \code{wave_length / sqrt(2)} and
#' \code{wave_length / sqrt(5)}, random phases per chromosome, scaled to the
#' mean square of one sine of amplitude \code{wave_amplitude} (log2 units). It
#' is added to logR, or with reads it multiplies the tumour's expected depth by
#' \code{2^wave}.
#'
#' @param n number of loci (at least 2).
#' @param states state table from \code{\link{tavrin_states}}.
#' @param purity,subclonal_prop tumour purity and subclonal proportion, in (0, 1).
#' @param clonal_prop the old name of \code{subclonal_prop}, accepted with a
#'   deprecation warning.
#' @param avg_copy_number the total signal that a logR of 0 stands for (the
#'   model's ploidy parameter, the average copy number of all cells of the
#'   sample). \code{NULL} takes the mean over the simulated path, as in real
#'   data. Not used with reads (the depth ratio fixes it).
#' @param logR_var,logOR_var,df noise parameters (without reads).
#' @param path optional state path (state numbers, length \code{n}); by
#'   default drawn from the Markov chain.
#' @param clonal_trans,blockProb,sub_weight,init_prob the chain's transition
#'   quantities, as in \code{\link{tavrin_fit}}; the defaults give long runs
#'   (0.995 to stay in a clonal state, \code{blockProb = c(0.995, 0.005,
#'   0.02, 0.98)}) and start in a clonal state.
#' @param missing probability that a locus has no logOR (\code{NA}); with
#'   reads, the share of homozygous SNPs.
#' @param nchrom number of chromosomes the loci are spread over, in equal
#'   parts, at positions \code{spacing} apart.
#' @param seed if not \code{NULL}, the random seed; the caller's random
#'   number stream is restored afterwards.
#' @param reads if \code{TRUE}, simulate read counts (see Details).
#' @param depth,normal_depth median depths of the tumour (at a locus of the
#'   sample's average copy number) and of the normal.
#' @param depth_size shape of the capture efficiency, the size of the negative
#'   binomial depths; smaller values give a longer tail.
#' @param error_rate share of reads of the other allele at homozygous SNPs.
#' @param wave_amplitude,wave_length amplitude (log2) and longest period (bases)
#'   of the logR wave; 0 for none.
#' @param spacing distance between neighbouring loci (bases).
#' @return A data frame of class \code{c("tavrin_loci", "data.frame")} with
#'   columns \code{chrom}, \code{pos}, \code{logR}, \code{logOR} and
#'   \code{state} (the true state); with reads also \code{ref_count},
#'   \code{alt_count}, \code{depth}, \code{het} (the heterozygous call from
#'   the normal), \code{normal_ref}, \code{normal_alt}, \code{normal_depth}
#'   and \code{germline_het} (the true genotype). The attribute \code{truth}
#'   is a list: \code{purity}; \code{ploidy}, the tumour ploidy (the mean
#'   copy number of the tumour cells along the path); \code{avg_copy_number},
#'   what logR 0 stands for (\code{2 * (1 - purity) + purity * ploidy} when
#'   taken from the path); \code{subclonal_prop}, \code{logR_var},
#'   \code{logOR_var}, \code{df}, and with reads \code{depth},
#'   \code{normal_depth}, \code{depth_size}; \code{wave_amplitude}.
#' @examples
#' sim <- tavrin_simulate(500, tavrin_states(3), seed = 42)
#' head(sim)
#' attr(sim, "truth")$ploidy
#' reads <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, seed = 1)
#' mean(reads$logOR == 0, na.rm = TRUE)  # share of equal allele counts
#' @export
tavrin_simulate <- function(n, states = tavrin_states(), purity = 0.7,
                            avg_copy_number = NULL, subclonal_prop = 0.5, logR_var = 0.01,
                            logOR_var = 0.02, df = 10, path = NULL, clonal_trans = NULL,
                            blockProb = c(0.995, 0.005, 0.02, 0.98), sub_weight = NULL,
                            init_prob = NULL, missing = 0.5, nchrom = 4, seed = NULL,
                            reads = FALSE, depth = 20, normal_depth = depth,
                            depth_size = 4, error_rate = 0.005, wave_amplitude = 0,
                            wave_length = 2e7, spacing = 1e5, clonal_prop = NULL) {
  subclonal_prop <- renamed_argument(clonal_prop, subclonal_prop, "clonal_prop", "subclonal_prop")
  n <- check_whole(n, "n", 2)
  states <- check_states(states)
  nclonal <- attr(states, "nclonal")
  nsub <- attr(states, "nsub")
  nstates <- nrow(states)
  positive <- function(x, name, max = Inf) check_in(x, name, 0, max, TRUE, TRUE)
  positive(purity, "purity", 1)
  positive(subclonal_prop, "subclonal_prop", 1)
  positive(logR_var, "logR_var")
  positive(logOR_var, "logOR_var")
  positive(df, "df")
  if (!is.numeric(missing) || length(missing) != 1L || !(missing >= 0 && missing <= 1))
    stop("'missing' must be a probability", call. = FALSE)
  nchrom <- check_whole(nchrom, "nchrom", 1)
  if (nchrom > n) stop("'nchrom' must not exceed 'n'", call. = FALSE)
  check_true_false(reads, "reads")
  if (reads) {
    positive(depth, "depth")
    positive(normal_depth, "normal_depth")
    positive(depth_size, "depth_size")
    check_in(error_rate, "error_rate", 0, 0.5, upper_open = TRUE)
  }
  check_in(wave_amplitude, "wave_amplitude", 0)
  positive(wave_length, "wave_length")
  # checked only: positions are formed in double arithmetic
  check_whole(spacing, "spacing", 1)

  if (!is.null(seed)) {
    old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
            else assign(".Random.seed", old_seed, envir = globalenv()), add = TRUE)
    set.seed(seed)
  }

  if (is.null(path)) {
    if (is.null(clonal_trans)) clonal_trans <- stay_matrix(nclonal, 0.995, 0.005)
    if (is.null(init_prob)) init_prob <- rep(c(1 / nclonal, 0), c(nclonal, nstates - nclonal))
    tr <- start_transitions(nclonal, nsub, clonal_trans, blockProb, sub_weight, init_prob)
    trans <- transition_matrix(tr, nclonal, nsub)
    path <- integer(n)
    path[1L] <- sample.int(nstates, 1L, prob = tr$init_prob)
    for (k in 2:n) path[k] <- sample.int(nstates, 1L, prob = trans[path[k - 1L], ])
  } else {
    if (!is.numeric(path) || length(path) != n || any(!path %in% seq_len(nstates)))
      stop(sprintf("'path' must hold %d state numbers between 1 and %d", n, nstates),
           call. = FALSE)
    path <- as.integer(path)
  }

  # positions as doubles: a chromosome may hold more loci than an integer
  # position at this spacing can count
  per <- rep(seq_len(nchrom), diff(round(seq(0, n, length.out = nchrom + 1L))))
  pos <- as.double(sequence(tabulate(per, nchrom))) * spacing
  chrom <- as.character(per)

  sig <- locus_signals(states, purity, subclonal_prop)
  path_avg <- mean(sig$total[path])
  truth <- list(purity = purity, ploidy = mean(sig$tumour_cn[path]),
                avg_copy_number = path_avg, subclonal_prop = subclonal_prop,
                logR_var = logR_var, logOR_var = logOR_var, df = df)

  if (!reads) {
    if (is.null(avg_copy_number)) avg_copy_number <- path_avg
    positive(avg_copy_number, "avg_copy_number")
    truth$avg_copy_number <- avg_copy_number
    lev <- state_levels(states, purity, avg_copy_number, subclonal_prop)
    obs <- emission_draw(lev$logR[path], lev$logOR[path],
                         list(logR_var = logR_var, logOR_var = logOR_var, df = df))
    logR <- obs$logR
    logOR <- obs$logOR
    logOR[stats::runif(n) < missing] <- NA
    if (wave_amplitude > 0) logR <- logR + logR_wave(pos, per, wave_amplitude, wave_length)
    out <- data.frame(chrom = chrom, pos = pos, logR = logR, logOR = logOR,
                      state = path, stringsAsFactors = FALSE)
  } else {
    out <- simulate_reads(path, chrom, pos, per, sig, path_avg, missing, depth,
                          normal_depth, depth_size, error_rate, wave_amplitude,
                          wave_length)
    truth$depth <- depth
    truth$normal_depth <- normal_depth
    truth$depth_size <- depth_size
  }
  truth$wave_amplitude <- wave_amplitude
  out <- loci_frame(out)
  attr(out, "truth") <- truth
  out
}

# Read counts of a tumour and its matched normal along a state path, and the
# observations computed from them.
simulate_reads <- function(path, chrom, pos, per, sig, path_avg, missing, depth,
                           normal_depth, depth_size, error_rate, wave_amplitude,
                           wave_length) {
  n <- length(path)
  efficiency <- stats::rgamma(n, shape = depth_size, rate = depth_size) /
    (stats::qgamma(0.5, shape = depth_size, rate = depth_size))
  tumour_mean <- depth * efficiency * sig$total[path] / path_avg
  if (wave_amplitude > 0)
    tumour_mean <- tumour_mean * 2^logR_wave(pos, per, wave_amplitude, wave_length)
  tumour_depth <- stats::rpois(n, tumour_mean)
  normal_d <- stats::rpois(n, normal_depth * efficiency)

  het <- stats::runif(n) >= missing
  # allele fraction of the B allele in the tumour sample; either allele of a
  # SNP may be the reference
  baf <- sig$b[path] / (sig$a[path] + sig$b[path])
  flip <- stats::runif(n) < 0.5
  tumour_frac <- ifelse(flip, 1 - baf, baf)
  hom_alt <- stats::runif(n) < 0.5
  hom_frac <- ifelse(hom_alt, 1 - error_rate, error_rate)
  tumour_frac[!het] <- hom_frac[!het]
  normal_frac <- ifelse(het, 0.5, hom_frac)
  alt <- stats::rbinom(n, tumour_depth, tumour_frac)
  normal_alt <- stats::rbinom(n, normal_d, normal_frac)

  obs <- tavrin_observations(chrom, pos, tumour_depth - alt, alt,
                             normal_ref = normal_d - normal_alt, normal_alt = normal_alt)
  data.frame(chrom = chrom, pos = pos, logR = obs$logR, logOR = obs$logOR, state = path,
             ref_count = obs$ref_count, alt_count = obs$alt_count, depth = obs$depth,
             het = obs$het, normal_ref = obs$normal_ref, normal_alt = obs$normal_alt,
             normal_depth = obs$normal_depth, germline_het = het,
             stringsAsFactors = FALSE)
}

# A smooth wave along each chromosome (log2 units): three sines of
# incommensurate periods with random phases, with the mean square of one sine
# of the given amplitude.
logR_wave <- function(pos, per, amplitude, wave_length) {
  nchrom <- max(per)
  periods <- wave_length / c(1, sqrt(2), sqrt(5))
  phase <- matrix(stats::runif(3L * nchrom, 0, 2 * pi), nchrom, 3L)
  wave <- numeric(length(pos))
  for (i in 1:3) wave <- wave + sin(2 * pi * pos / periods[i] + phase[per, i])
  amplitude * wave / sqrt(3)
}
