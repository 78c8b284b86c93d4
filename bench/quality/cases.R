# The samples of the quality benchmark: one row each, seeded.
#
# dense: genome-wide SNP sites (tavrin_write_pileup), depth NB (median
#   `depth` at the sample's average copy number), logR waves;
# exome: capture targets of 1 kb with a copy ratio each, 2.5 % of them
#   with a SNP site, 60 % of those heterozygous (1.5 % of the targets).
bench_cases <- function() {
  row <- function(sample, kind, layout, genome, purity, prevalence = 0, n_amp = 0, n_del = 0,
                  n = if (layout == "dense") 36000 else 20000, depth = if (layout == "dense") 30 else 80,
                  wave = 0.08, logR_sd = 0.3, seed) {
    data.frame(sample = sample, kind = kind, layout = layout, genome = genome,
               purity = purity, prevalence = prevalence, sub_share = 0.2,
               n_amp = n_amp, n_del = n_del, n = n, depth = depth, normal_depth = depth,
               depth_size = if (layout == "dense") 6 else 8,
               het_share = if (layout == "dense") 0.4 else 0.6, wave = wave, logR_sd = logR_sd,
               target_width = 1000, target_depth = 2000, snp_site = 0.025,
               seg_rate = 3, min_len = 30,
               amp_len_lo = if (layout == "dense") 15 else 10,
               amp_len_hi = if (layout == "dense") 150 else 60,
               del_len_lo = 10, del_len_hi = 50, seed = seed, stringsAsFactors = FALSE)
  }
  rbind(
    row("dense-clonal-1", "dense clonal", "dense", "diploid", 0.75, seed = 101, depth = 30),
    row("dense-clonal-2", "dense clonal", "dense", "triploid", 0.6, seed = 102, depth = 25, n = 40000),
    row("dense-clonal-3", "dense clonal", "dense", "diploid", 0.9, seed = 103, depth = 40, wave = 0.12),
    row("dense-clonal-4", "dense clonal", "dense", "triploid", 0.5, seed = 104, depth = 20, n = 30000),
    row("dense-sub-1", "dense subclonal", "dense", "diploid", 0.8, 0.3, seed = 105, depth = 35),
    row("dense-sub-2", "dense subclonal", "dense", "diploid", 0.7, 0.5, seed = 106, depth = 30),
    row("dense-sub-3", "dense subclonal", "dense", "triploid", 0.6, 0.7, seed = 107, depth = 30, n = 40000),
    row("dense-sub-4", "dense subclonal", "dense", "diploid", 0.55, 0.4, seed = 108, depth = 25, wave = 0.05),
    row("dense-lowpurity-1", "dense low purity", "dense", "diploid", 0.2, seed = 109, depth = 35),
    row("dense-lowpurity-2", "dense low purity", "dense", "triploid", 0.25, seed = 110, depth = 30),
    row("dense-lowpurity-3", "dense low purity", "dense", "diploid", 0.35, 0.5, seed = 111, depth = 40),
    row("dense-doubled-1", "dense doubled", "dense", "doubled", 0.7, seed = 112, depth = 30),
    row("dense-doubled-2", "dense doubled", "dense", "doubled", 0.5, seed = 113, depth = 30),
    row("dense-doubled-3", "dense doubled", "dense", "doubled", 0.8, 0.5, seed = 114, depth = 35),
    row("dense-focal-1", "dense focal", "dense", "diploid", 0.7, n_amp = 3, n_del = 2, seed = 115),
    row("dense-focal-2", "dense focal", "dense", "triploid", 0.55, n_amp = 2, n_del = 3, seed = 116,
        depth = 25),
    row("dense-focal-3", "dense focal", "dense", "doubled", 0.8, n_amp = 4, n_del = 1, seed = 117,
        depth = 35),
    row("exome-clonal-1", "exome clonal", "exome", "diploid", 0.7, seed = 201, logR_sd = 0.25),
    row("exome-clonal-2", "exome clonal", "exome", "triploid", 0.6, seed = 202, logR_sd = 0.3, n = 10000),
    row("exome-sub-1", "exome subclonal", "exome", "diploid", 0.8, 0.5, seed = 203, logR_sd = 0.25),
    row("exome-sub-2", "exome subclonal", "exome", "triploid", 0.7, 0.35, seed = 204, logR_sd = 0.3),
    row("exome-lowpurity-1", "exome low purity", "exome", "diploid", 0.3, seed = 205, logR_sd = 0.25),
    row("exome-lowpurity-2", "exome low purity", "exome", "triploid", 0.35, seed = 206, logR_sd = 0.35),
    row("exome-doubled-1", "exome doubled", "exome", "doubled", 0.65, seed = 207, logR_sd = 0.3),
    row("exome-focal-1", "exome focal", "exome", "diploid", 0.6, n_amp = 3, n_del = 2, seed = 208,
        logR_sd = 0.3),
    row("exome-focal-2", "exome focal", "exome", "doubled", 0.75, n_amp = 2, n_del = 2, seed = 209,
        logR_sd = 0.35))
}
