# Read-level samples with a known copy-number profile, written in the
# formats of upstream tools by the package's writers.
#
# A profile is drawn per chromosome: segments of clonal allele copy numbers
# (cnA >= cnB) around one of three genome types, optionally subclonal
# segments (the parent with one copy of one allele gained or the major
# allele's copy lost, in a share `prevalence` of the tumour cells),
# focal amplifications (6 to 10 copies) and homozygous deletions. The reads
# follow the package's own read model (tavrin_simulate(reads = TRUE)): a
# capture efficiency per locus, gamma with shape `depth_size` scaled to
# median 1 and shared by tumour and normal, Poisson depths, a logR wave that
# multiplies the tumour's expected depth by 2^wave, binomial allele counts
# at the sample's allele fraction, either allele the reference. The profile
# holds states outside every fixed state table (0 and 6 to 10 copies, losses
# of either allele), which is why the reads are drawn here and not by
# tavrin_simulate(), whose path is a path through one state table.
#
# Two layouts:
#   dense  every locus is a SNP site of a genome-wide pileup (a share
#          `het_share` heterozygous), written by tavrin_write_pileup();
#   exome  capture targets of `target_width` bases with a copy-ratio value
#          each (logR noise of SD `logR_sd` beside the reads), a share
#          `snp_site` of them holding a SNP site (a share `het_share` of
#          those heterozygous), written by tavrin_write_allelic() as an
#          allelic counts table, the normal's and a copy-ratio table.

# Chromosome lengths of the human autosomes (GRCh37, bases).
chrom_lengths <- c(249250621, 243199373, 198022430, 191154276, 180915260, 171115067,
                   159138663, 146364022, 141213431, 135534747, 135006516, 133851895,
                   115169878, 107349540, 102531392, 90354753, 81195210, 78077248,
                   59128983, 63025520, 48129895, 51304566)

# Clonal states of each genome type (cnA, cnB, weight).
genome_states <- list(
  diploid = data.frame(cnA = c(1, 1, 2, 2, 2, 3, 3),
                       cnB = c(1, 0, 0, 1, 2, 1, 0),
                       w = c(0.45, 0.17, 0.08, 0.16, 0.06, 0.05, 0.03)),
  triploid = data.frame(cnA = c(2, 1, 1, 2, 2, 3, 3),
                        cnB = c(1, 1, 0, 0, 2, 1, 0),
                        w = c(0.35, 0.15, 0.08, 0.07, 0.2, 0.1, 0.05)),
  # a doubled genome: the diploid states doubled, and single copies lost
  # since
  doubled = data.frame(cnA = c(2, 2, 2, 4, 3, 3, 1),
                       cnB = c(2, 0, 1, 0, 1, 0, 1),
                       w = c(0.45, 0.12, 0.15, 0.06, 0.12, 0.05, 0.05)))

# Allele changes of a subclone from its parent.
sub_changes <- list(c(1, 0), c(0, 1), c(-1, 0))

# Loci per chromosome in proportion to its length, at least 2 * min_len.
loci_per_chrom <- function(n, min_len) {
  k <- pmax(2 * min_len, round(n * chrom_lengths / sum(chrom_lengths)))
  k
}

# Cuts a chromosome of n loci into segments of at least min_len loci.
draw_cuts <- function(n, nseg, min_len) {
  nseg <- min(nseg, n %/% min_len)
  if (nseg <= 1L) return(n)
  # the spare loci beyond the minimum, spread at random
  spare <- n - nseg * min_len
  extra <- diff(c(0, sort(sample.int(spare + 1L, nseg - 1L, replace = TRUE) - 1L), spare))
  min_len + extra
}

# The profile: per locus the clone's (or for a subclonal locus the
# parent's) cnA and cnB, and the subclone's sub_cnA and sub_cnB (NA where
# the locus is clonal).
draw_profile <- function(nper, case) {
  st <- genome_states[[case$genome]]
  cnA <- cnB <- numeric()
  sub_cnA <- sub_cnB <- numeric()
  seg_id <- integer()
  nseg_total <- 0L
  for (ch in seq_along(nper)) {
    lens <- draw_cuts(nper[ch], 1L + stats::rpois(1L, case$seg_rate), case$min_len)
    prev <- 0L
    for (len in lens) {
      repeat {
        k <- sample.int(nrow(st), 1L, prob = st$w)
        if (k != prev) break
      }
      prev <- k
      a <- st$cnA[k]; b <- st$cnB[k]
      sa <- sb <- NA_real_
      if (case$prevalence > 0 && len >= 3L * case$min_len / 2 &&
          stats::runif(1L) < case$sub_share) {
        ok <- Filter(function(d) a + d[1] >= 0 && b + d[2] >= 0 && a + b + sum(d) >= 1,
                     sub_changes)
        d <- ok[[sample.int(length(ok), 1L)]]
        sa <- a + d[1]; sb <- b + d[2]
      }
      nseg_total <- nseg_total + 1L
      cnA <- c(cnA, rep(a, len)); cnB <- c(cnB, rep(b, len))
      sub_cnA <- c(sub_cnA, rep(sa, len)); sub_cnB <- c(sub_cnB, rep(sb, len))
      seg_id <- c(seg_id, rep(nseg_total, len))
    }
  }
  prof <- data.frame(cnA = cnA, cnB = cnB, sub_cnA = sub_cnA, sub_cnB = sub_cnB)
  chrom <- rep(seq_along(nper), nper)
  # focal events on clonal loci, apart from each other and from chromosome
  # ends: amplifications of one allele, homozygous deletions
  taken <- !is.na(prof$sub_cnA)
  place <- function(len) {
    for (try in 1:200) {
      first <- sample.int(length(chrom) - len, 1L)
      span <- first:(first + len - 1L)
      pad <- max(1L, first - 20L):min(length(chrom), first + len + 19L)
      if (!any(taken[pad]) && length(unique(chrom[pad])) == 1L) {
        taken[pad] <<- TRUE
        return(span)
      }
    }
    stop("no room for a focal event")
  }
  for (i in seq_len(case$n_amp)) {
    span <- place(sample(case$amp_len_lo:case$amp_len_hi, 1L))
    tcn <- sample(6:10, 1L)
    minor <- sample(0:1, 1L)
    prof$cnA[span] <- tcn - minor; prof$cnB[span] <- minor
  }
  for (i in seq_len(case$n_del)) {
    span <- place(sample(case$del_len_lo:case$del_len_hi, 1L))
    prof$cnA[span] <- 0; prof$cnB[span] <- 0
  }
  prof
}

# Per locus: the sample's A and B allele signals (normal cells count one of
# each), from the profile at purity p and subclonal prevalence q.
allele_signals <- function(prof, p, q) {
  sub <- !is.na(prof$sub_cnA)
  A <- prof$cnA; B <- prof$cnB
  A[sub] <- (1 - q) * prof$cnA[sub] + q * prof$sub_cnA[sub]
  B[sub] <- (1 - q) * prof$cnB[sub] + q * prof$sub_cnB[sub]
  list(a = p * A + 1 - p, b = p * B + 1 - p, tumour_cn = A + B)
}

# A smooth wave along each chromosome (log2): three sines of incommensurate
# periods with random phases, with the mean square of one sine of the
# given amplitude.
logR_wave <- function(pos, chrom, amplitude, wave_length = 2e7) {
  if (amplitude <= 0) return(numeric(length(pos)))
  periods <- wave_length / c(1, sqrt(2), sqrt(5))
  phase <- matrix(stats::runif(3L * max(chrom), 0, 2 * pi), max(chrom), 3L)
  wave <- numeric(length(pos))
  for (i in 1:3) wave <- wave + sin(2 * pi * pos / periods[i] + phase[chrom, i])
  amplitude * wave / sqrt(3)
}

efficiency <- function(n, size) {
  stats::rgamma(n, shape = size, rate = size) / stats::qgamma(0.5, shape = size, rate = size)
}

# Allele counts of SNPs: tumour depth Poisson around mean_depth, the normal's
# around normal_depth; heterozygous SNPs at the sample's B allele fraction
# (either allele the reference), homozygous ones with a small error rate.
snp_counts <- function(mean_depth, normal_depth, baf, het, error_rate = 0.005) {
  n <- length(mean_depth)
  depth <- stats::rpois(n, mean_depth)
  ndepth <- stats::rpois(n, normal_depth)
  flip <- stats::runif(n) < 0.5
  frac <- ifelse(flip, 1 - baf, baf)
  hom <- ifelse(stats::runif(n) < 0.5, 1 - error_rate, error_rate)
  frac[!het] <- hom[!het]
  alt <- stats::rbinom(n, depth, frac)
  nalt <- stats::rbinom(n, ndepth, ifelse(het, 0.5, hom))
  data.frame(ref_count = depth - alt, alt_count = alt,
             normal_ref = ndepth - nalt, normal_alt = nalt)
}

# Positions of n loci spread at random over a chromosome, sorted, distinct.
random_positions <- function(n, len, grain = 1) {
  sort(sample.int(floor(len / grain) - 1L, n)) * grain
}

# Simulates one sample and writes its input files and its truth into dir.
# Returns the truth: a per-locus table keyed by chrom and the position of
# the locus the reader gives, and a one-row table of the sample.
simulate_sample <- function(case, dir) {
  set.seed(case$seed)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  p <- case$purity; q <- case$prevalence
  nper <- loci_per_chrom(case$n, case$min_len)
  prof <- draw_profile(nper, case)
  chrom <- rep(seq_along(nper), nper)
  sig <- allele_signals(prof, p, q)
  total <- sig$a + sig$b
  rel <- total / mean(total)
  baf <- sig$b / total

  if (case$layout == "dense") {
    pos <- unlist(lapply(seq_along(nper), function(ch) random_positions(nper[ch], chrom_lengths[ch])))
    wave <- logR_wave(pos, chrom, case$wave)
    eff <- efficiency(length(pos), case$depth_size)
    het <- stats::runif(length(pos)) < case$het_share
    counts <- snp_counts(case$depth * eff * rel * 2^wave, case$normal_depth * eff, baf, het)
    sim <- data.frame(chrom = as.character(chrom), pos = pos, counts, stringsAsFactors = FALSE)
    files <- c(pileup = file.path(dir, "pileup.csv.gz"))
    tavrin_write_pileup(sim, files[["pileup"]])
    locus_pos <- pos
    logR_sd <- NA_real_
  } else {
    W <- case$target_width
    bins <- unlist(lapply(seq_along(nper), function(ch) random_positions(nper[ch], chrom_lengths[ch], W) / W))
    start <- bins * W + 1
    wave <- logR_wave(start, chrom, case$wave)
    eff <- efficiency(length(bins), case$depth_size)
    noise <- stats::rnorm(length(bins), 0, case$logR_sd)
    # targets as loci with reads only: the copy-ratio table is made from
    # their summed depths, one interval per target
    tdepth <- stats::rpois(length(bins), case$target_depth * eff * rel * 2^(wave + noise))
    ndepth <- stats::rpois(length(bins), case$target_depth * eff)
    targets <- data.frame(chrom = as.character(chrom), pos = start + W / 2 - 1,
                          ref_count = tdepth, alt_count = 0L, normal_ref = ndepth,
                          normal_alt = 0L, stringsAsFactors = FALSE)
    site <- which(stats::runif(length(bins)) < case$snp_site)
    het <- stats::runif(length(site)) < case$het_share
    snp_pos <- start[site] + sample.int(W, length(site), replace = TRUE) - 1
    seff <- efficiency(length(site), case$depth_size)
    counts <- snp_counts(case$depth * seff * rel[site], case$normal_depth * seff, baf[site], het)
    snps <- data.frame(chrom = as.character(chrom[site]), pos = snp_pos, counts,
                       stringsAsFactors = FALSE)
    files <- c(allelic = file.path(dir, "allelic.tsv"),
               normal_allelic = file.path(dir, "normal-allelic.tsv"),
               copy_ratio = file.path(dir, "copy-ratio.tsv"))
    scratch <- tempfile("bench-quality-")
    on.exit(unlink(scratch), add = TRUE)
    tavrin_write_allelic(snps, files[["allelic"]], scratch, files[["normal_allelic"]],
                         interval_width = W, sample = case$sample)
    tavrin_write_allelic(targets, scratch, files[["copy_ratio"]], interval_width = W,
                         sample = case$sample)
    # the reader's loci: the SNP site of a target, else the target's midpoint
    locus_pos <- floor((2 * start + W - 1) / 2)
    locus_pos[site] <- snp_pos
    # the copy ratio's spread around the profile's own level
    cr <- log2((tdepth / sum(tdepth)) / (ndepth / sum(ndepth)))
    logR_sd <- stats::sd(cr - log2(rel), na.rm = TRUE)
  }
  loci <- data.frame(chrom = as.character(chrom), pos = locus_pos, prof,
                     stringsAsFactors = FALSE)
  sample_row <- data.frame(sample = case$sample, kind = case$kind, layout = case$layout,
                           nloci = nrow(loci), purity = p,
                           ploidy = mean(sig$tumour_cn), prevalence = q,
                           depth = case$depth, wave = case$wave, logR_sd = logR_sd,
                           seed = case$seed, files = paste(basename(files), collapse = ","),
                           stringsAsFactors = FALSE)
  utils::write.table(loci, gzfile(file.path(dir, "truth-loci.tsv.gz")), sep = "\t",
                     quote = FALSE, row.names = FALSE, na = "NA")
  utils::write.table(sample_row, file.path(dir, "truth-sample.tsv"), sep = "\t",
                     quote = FALSE, row.names = FALSE, na = "NA")
  invisible(list(loci = loci, sample = sample_row))
}

read_truth <- function(dir) {
  loci <- utils::read.delim(file.path(dir, "truth-loci.tsv.gz"), colClasses = c(chrom = "character"))
  sample <- utils::read.delim(file.path(dir, "truth-sample.tsv"), stringsAsFactors = FALSE)
  list(loci = loci, sample = sample)
}

# The analyst's path: the files through the package's reader.
read_sample <- function(dir, truth) {
  if (truth$sample$layout == "dense") {
    tavrin_read_pileup(file.path(dir, "pileup.csv.gz"))
  } else {
    tavrin_read_allelic(file.path(dir, "allelic.tsv"), file.path(dir, "copy-ratio.tsv"),
                        file.path(dir, "normal-allelic.tsv"))
  }
}
