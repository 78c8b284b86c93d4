states3 <- tavrin_states(2, list(c(1, 0)))
sim_loci <- tavrin_simulate(300, states3, purity = 0.7, subclonal_prop = 0.4,
                            logR_var = 0.01, logOR_var = 0.05, missing = 0.2, seed = 7)

test_that("prepare_loci orders, de-duplicates, drops, bounds and floors, and says so", {
  msgs <- character()
  p <- withCallingHandlers(
    prepare_loci(logR = c(0.1, NA, 0.2, -0.1, 0.3, 0.4, 1e308, 0.5),
                 logOR = c(0, 0.3, NA, 60, 0.2, 0.1, 0.1, Inf),
                 chrom = c("chr2", "chr1", "chr1", "chrX", "chr1", "chr1", "chr2", "chr10"),
                 pos = c(5, 9, 3, 7, 3, 1, 6, 2), sex = "female"),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  # rows 2 (NA logR) and 7 (1e308) left out; 1:3 twice, the first (row 3) kept
  expect_identical(p$index, c(6L, 3L, 1L, 8L, 4L))
  expect_identical(p$data$chrom, c("chr1", "chr1", "chr2", "chr10", "chrX"))
  expect_identical(p$data$pos, c(1, 3, 5, 2, 7))
  expect_identical(p$data$logOR, c(0.1, NA, 1e-12, NA, NA))
  r <- p$report
  expect_identical(r[c("n_input", "n_loci", "n_dropped_logR", "n_duplicates", "reordered",
                       "n_tied", "n_outliers_logR", "n_outliers_logOR", "n_outliers")],
                   list(n_input = 8L, n_loci = 5L, n_dropped_logR = 1L, n_duplicates = 1L,
                        reordered = TRUE, n_tied = 1L, n_outliers_logR = 1L,
                        n_outliers_logOR = 2L, n_outliers = 3L))
  expect_identical(length(msgs), 6L)
  expect_match(msgs, "1 loci have a logR beyond +-20 (or infinite)", all = FALSE, fixed = TRUE)
  expect_match(msgs, "1 of 8 loci have no logR", all = FALSE, fixed = TRUE)
  expect_match(msgs, "not in genome order", all = FALSE, fixed = TRUE)
  expect_match(msgs, "1 loci repeat the chromosome and position of an earlier locus (first: chr1:3)",
               all = FALSE, fixed = TRUE)
  expect_match(msgs, "2 loci have a logOR of 50 or more", all = FALSE, fixed = TRUE)
  expect_match(msgs, "1 loci have equal allele counts (logOR 0)", all = FALSE, fixed = TRUE)
  # no allelic data at all (a normal that calls no SNP heterozygous): said,
  # and the loci kept as they are
  msgs <- character()
  q0 <- withCallingHandlers(prepare_loci(sim_loci$logR, rep(NA_real_, nrow(sim_loci)),
                                         sim_loci$chrom, sim_loci$pos),
                            message = function(m) {
                              msgs <<- c(msgs, conditionMessage(m))
                              invokeRestart("muffleMessage")
                            })
  expect_match(msgs, "^no locus has a logOR \\(no heterozygous SNP\\): the fit rests on logR alone")
  expect_identical(q0$data$logR, sim_loci$logR)
  # segment means in place of each locus's logR (runs of 30 loci) are said;
  # neighbours on two chromosomes do not count as repeats
  seg <- sim_loci
  seg$logR <- stats::ave(seg$logR, (seq_len(nrow(seg)) - 1L) %/% 30L)
  expect_message(s <- prepare_loci(seg),
                 "logR repeats the previous locus's value exactly at [0-9]+ of [0-9]+ neighbouring loci \\([0-9]+%\\): these look like segment means")
  expect_gt(s$report$n_logR_repeats, 0.9 * (nrow(seg) - 1L - 2L))
  # in order already, nothing to say
  expect_silent(q <- prepare_loci(sim_loci))
  expect_null(q$report$dropped_chrom)
  expect_false(q$report$reordered)
  expect_identical(q$data$logR, sim_loci$logR)
})

test_that("equal allele counts: posteriors at the limit, and the fit no longer fails", {
  lo <- sim_loci$logOR
  tied <- which(!is.na(lo))[c(3, 10, 50, 51, 120)]
  lo[tied] <- 0
  marked <- ifelse(is.na(lo), -1e9, lo)
  cn <- Tavrin:::states_cn(states3)
  K <- matrix(0.01 / 2, 3, 3); diag(K) <- 0.99
  avg <- 2 * 0.3 + 0.7 * 2.5
  dparm <- c(0.7, log(0.3 / 0.7), 0.01, log(0.01), log2(avg), 0.05, log(0.05), 0,
             log(1e-6), 2, 100, 10, 1e-4, 1e-5, 1e-8)
  # the library alone cannot take them
  expect_error(EM_alg(sim_loci$logR, marked, cn, 3L, 1L, dparm, K, c(0.99, 0.01, 0.01, 0.99),
                      rep(1, 3), rep(1 / 6, 6), maxiter = 1L),
               "Non-finite initial log-likelihood", fixed = TRUE)
  st <- data.frame(purity = 0.7, ploidy = 2.5, logR_var = 0.01, logOR_var = 0.05)
  expect_message(fit0 <- tavrin_fit(sim_loci$logR, lo, states3, chrom = sim_loci$chrom,
                                    pos = sim_loci$pos, starts = st,
                                    control = list(maxiter = 0), progress = FALSE),
                 "5 loci have equal allele counts (logOR 0)", fixed = TRUE)
  expect_identical(fit0$observations$n_tied, 5L)
  # Reference: the emission at a tied locus replaced by its limit. As y -> 0
  # the 1-df non-central density over the central one tends to
  # exp(-ncp / 2); the common infinite factor cancels from the posterior.
  parm <- c(log2(avg), log(0.3 / 0.7), 0, log(0.01), log(0.05), 10)
  lv <- ref_levels(cn, 3L, parm)
  present <- !is.na(lo)
  E <- em_emission(sim_loci$logR, ifelse(present, lo, 0), present, lv, parm)
  sd <- 0.1
  for (k in tied)
    E[k, ] <- dt((sim_loci$logR[k] - lv$logR_mean) / sd, 10) / sd * exp(-lv$logOR_mean^2 / 0.05 / 2)
  ref <- ref_posterior(E, rep(1 / 6, 6), ref_trans(K, c(0.99, 0.01, 0.01, 0.99), rep(1, 3), 3, 1))
  # the floor 1e-12 is within ncp * 1e-12 / logOR_var (relative) of the limit
  expect_equal(unname(fit0$posterior[tied, ]), t(ref$post)[tied, ], tolerance = 1e-8)
  expect_equal(unname(fit0$posterior), t(ref$post), tolerance = 1e-8)
  # EM iterations from the same start now run
  fit <- suppressMessages(tavrin_fit(sim_loci$logR, lo, states3, starts = st,
                                     control = list(maxiter = 3), progress = FALSE))
  expect_true(is.finite(fit$loglike))
  expect_identical(fit$data$logOR[tied], rep(1e-12, 5))
})

test_that("one outlier does not sink a fit; a fit that fails names the loci", {
  lr <- sim_loci$logR; lo <- sim_loci$logOR
  i <- which(!is.na(lo))[5]
  st <- data.frame(purity = 0.7, ploidy = 2.5)
  for (case in list(list(lr, replace(lo, i, 60), "1 loci have a logOR of 50 or more"),
                    list(replace(lr, 17, 1e308), lo, "1 loci have a logR beyond +-20"))) {
    expect_message(fit <- tavrin_fit(case[[1]], case[[2]], states3, starts = st,
                                     control = list(maxiter = 2), progress = FALSE),
                   case[[3]], fixed = TRUE)
    expect_identical(fit$observations$n_outliers, 1L)
    expect_true(is.finite(fit$loglike))
  }
  # An observation no state explains at the start: the error names it.
  bad <- replace(lo, i, 45)
  expect_error(tavrin_fit(lr, bad, states3, chrom = sim_loci$chrom, pos = sim_loci$pos,
                          starts = data.frame(purity = 0.5, ploidy = 2, logOR_var = 0.02),
                          control = list(maxiter = 2), progress = FALSE),
               sprintf("no state explains 1 loci: %s:%.0f (logR %g, logOR 45)", sim_loci$chrom[i],
                       sim_loci$pos[i], lr[i]), fixed = TRUE)
})

test_that("each chromosome is named one way; numbered contigs never rank with X, Y or M", {
  lr <- c(0.1, 0.2, 0.3, 0.4)
  mixes <- list(
    list(c("chr1", "1", "1", "2"), "\"chr1\" (first at 1) and \"1\" (first at 2)"),
    # at the same position these were merged as duplicates
    list(c("chrM", "MT", "1", "2"), "\"chrM\" (first at 1) and \"MT\" (first at 2)"),
    list(c("1", "X", "x", "2"), "\"X\" (first at 2) and \"x\" (first at 3)"))
  for (case in mixes) {
    expect_error(prepare_loci(lr, chrom = case[[1]], pos = c(5, 5, 9, 9), verbose = FALSE),
                 paste0("'chrom' names one chromosome two ways: ", case[[2]]), fixed = TRUE)
    expect_error(tavrin_observations(case[[1]], c(5, 5, 9, 9), c(3, 3, 3, 3), c(4, 4, 4, 4),
                                     logR = lr), case[[2]], fixed = TRUE)
  }
  # a fit of such data stops before it starts, rather than cutting a segment
  # at every change between the two names
  sim <- tavrin_simulate(200, tavrin_states(2), seed = 4, nchrom = 2)
  chrom <- sim$chrom
  chrom[chrom == "1"][c(TRUE, FALSE)] <- "chr1"
  expect_error(tavrin_fit(sim$logR, sim$logOR, tavrin_states(2), chrom = chrom, pos = sim$pos,
                          progress = FALSE), "names one chromosome two ways", fixed = TRUE)

  expect_false(Tavrin:::chrom_rank("1000001") == Tavrin:::chrom_rank("X"))
  expect_identical(Tavrin:::genome_order(c("1000001", "X", "1", "Y"), c(5, 5, 1, 5)),
                   c(3L, 2L, 4L, 1L))
  p <- prepare_loci(lr, chrom = c("1000001", "X", "1", "2"), pos = c(5, 5, 1, 5), verbose = FALSE,
                    sex = "female")
  expect_identical(p$data$chrom, c("1", "2", "X", "1000001"))
  expect_identical(p$report$n_duplicates, 0L)
})

test_that("chromosome Y, the mitochondrial genome and contigs are left out, X unless female", {
  chrom <- c("chr1", "chrX", "chrY", "chrM", "chrUn_KI270302v1", "chr1_KI270706v1_random",
             "chr22_KI270879v1_alt", "chrEBV", "hs37d5", "GL000192.1", "chr2", "2L")
  kind <- c("autosome", "X", "Y", "M", rep("contig", 6), "autosome", "other")
  expect_identical(Tavrin:::chrom_kind(chrom), kind)
  expect_identical(Tavrin:::chrom_kind(c("MT", "x", "23", "HLA-A*01:01:01:01", "chr6_apd_hap1",
                                         "chr17_ctg5_hap1", "chr1_hap1", "CHR_HSCHR1_1_CTG3",
                                         "CHR_HSCHR6_MHC_COX_CTG1", "CHR_HG2266_PATCH",
                                         # Ensembl's GRCh37 haplotypes and patches
                                         "HSCHR6_MHC_COX", "HSCHR17_1", "HG75_PATCH")),
                   c("M", "X", "autosome", "contig", "contig", "contig", "other",
                     rep("contig", 6)))
  n <- length(chrom)
  logR <- seq(-0.5, 0.6, length.out = n)
  for (sex in c("female", "male", "unknown")) {
    msgs <- character()
    p <- withCallingHandlers(prepare_loci(logR, rep(0.2, n), chrom = chrom, pos = 1:n, sex = sex),
                             message = function(m) { msgs <<- c(msgs, conditionMessage(m))
                                                     invokeRestart("muffleMessage") })
    fitted <- c("chr1", if (sex == "female") "chrX", "chr2", "2L")
    expect_setequal(p$data$chrom, fitted)
    expect_identical(sum(p$report$dropped_chrom), n - length(fitted))
    expect_identical(p$report$sex, sex)
    expect_match(msgs, paste("8 loci on chromosome Y, the mitochondrial genome or contigs outside",
                             "the chromosomes are left out (1 on chrY; 1 on chrM; 6 on 6 unplaced"),
                 fixed = TRUE, all = FALSE)
    expect_identical(any(grepl("on chromosome X are left out", msgs)), sex != "female")
  }
  # the sex of a loci table is its attribute; a stated one wins
  loci <- Tavrin:::loci_frame(data.frame(chrom = chrom, pos = 1:n, logR = logR, logOR = 0.2))
  expect_false("chrX" %in% prepare_loci(loci, verbose = FALSE)$data$chrom)
  attr(loci, "sex") <- "female"
  expect_true("chrX" %in% prepare_loci(loci, verbose = FALSE)$data$chrom)
  expect_false("chrX" %in% prepare_loci(loci, verbose = FALSE, sex = "male")$data$chrom)
  expect_error(prepare_loci(c(0, 1), chrom = c("chrY", "chrM")), "fewer than 2 loci remain",
               fixed = TRUE)
  expect_error(prepare_loci(c(0, 1), sex = "f"), "'sex' must be", fixed = TRUE)
})
