test_that("logOR is the squared log odds with half-read correction, at heterozygous SNPs only", {
  # normal depth, normal alt, tumour ref, tumour alt, heterozygous?
  cases <- rbind(
    c(20, 10, 7, 13, 1),   # balanced normal
    c(20, 5, 10, 10, 1),   # normal fraction 0.25: the band's edge is inside
    c(20, 4, 10, 10, 0),   # 0.2: homozygous
    c(20, 15, 3, 0, 1),    # 0.75 edge
    c(20, 16, 3, 0, 0),
    c(9, 4, 8, 8, 0),      # normal depth below 10
    c(10, 5, 0, 0, 0),     # no tumour read: no allelic data
    c(0, 0, 5, 5, 0))      # no normal read
  obs <- tavrin_observations(rep("1", nrow(cases)), seq_len(nrow(cases)) * 10,
                             cases[, 3], cases[, 4], normal_ref = cases[, 1] - cases[, 2],
                             normal_alt = cases[, 2])
  het <- cases[, 5] == 1
  expect_identical(obs$het, het)
  lo <- log((cases[het, 3] + 0.5) / (cases[het, 4] + 0.5))
  expect_identical(obs$logOR[het], lo * lo)
  expect_true(all(is.na(obs$logOR[!het])))
  expect_identical(obs$logOR[2], 0)   # equal counts stay exactly 0 here
  expect_s3_class(obs, "tavrin_loci")
  expect_identical(class(obs$chrom), "character")

  # without a normal: tumour depth >= 15 and tumour fraction in 0.1..0.9
  t_ref <- c(10, 14, 1, 10, 2); t_alt <- c(10, 1, 14, 4, 18)
  alone <- tavrin_observations(rep("1", 5), 1:5, t_ref, t_alt, logR = rep(0, 5))
  expect_identical(alone$het, c(TRUE, FALSE, FALSE, FALSE, TRUE))
  expect_identical(tavrin_observations(rep("1", 5), 1:5, t_ref, t_alt, logR = rep(0, 5),
                                       tumour_band = c(0, 1), min_tumour_depth = 0)$het,
                   rep(TRUE, 5))
  # the caller's own call wins; loci without counts get NA logOR
  own <- tavrin_observations(rep("1", 3), 1:3, c(3, NA, 0), c(4, NA, 9), logR = c(0, 1, NA),
                             het = c(TRUE, TRUE, TRUE))
  expect_identical(own$het, c(TRUE, FALSE, TRUE))
  expect_identical(own$logR, c(0, 1, NA))
})

test_that("logR is the library-normalised depth ratio, NA where a sample has no read", {
  td <- c(10, 20, 0, 40, 30, 5); nd <- c(20, 20, 10, 0, 30, 5)
  obs <- tavrin_observations(rep("2", 6), 1:6, td, rep(0, 6), depth = td, normal_depth = nd,
                             min_normal_depth_logR = 0)
  ok <- c(1, 2, 5, 6)
  expect_identical(obs$logR[ok], log2((td[ok] / sum(td)) / (nd[ok] / sum(nd))))
  expect_identical(obs$logR[c(3, 4)], c(NA_real_, NA_real_))
  med <- tavrin_observations(rep("2", 6), 1:6, td, rep(0, 6), depth = td, normal_depth = nd,
                             centre = "median", min_normal_depth_logR = 0)
  expect_equal(median(med$logR, na.rm = TRUE), 0, tolerance = 1e-14)
  expect_equal(med$logR[ok] - obs$logR[ok], rep(med$logR[1] - obs$logR[1], 4), tolerance = 1e-14)

  # loci the fit leaves out (the mitochondrial genome, Y, contigs) get a
  # logR, but their reads, often more than the nuclear SNPs hold, do not
  # move the nuclear loci's
  chrom <- c(rep("2", 6), "MT", "MT", "Y", "GL000220.1")
  td2 <- c(td, 6000, 5000, 1, 900); nd2 <- c(nd, 2000, 2500, 4, 300)
  for (centre in c("mean", "median")) {
    alone <- tavrin_observations(rep("2", 6), 1:6, td, rep(0, 6), depth = td,
                                 normal_depth = nd, centre = centre)
    with_off <- tavrin_observations(chrom, 1:10, td2, rep(0, 10), depth = td2,
                                    normal_depth = nd2, centre = centre)
    expect_identical(with_off$logR[1:6], alone$logR, label = centre)
  }
  expect_equal(with_off$logR[7:10] - with_off$logR[1],
               log2((td2[7:10] / nd2[7:10]) / (td[1] / nd[1])), tolerance = 1e-14)
})

test_that("GC correction removes a GC trend and keeps logR 0 at the average copy number", {
  set.seed(3)
  n <- 4000
  gc <- runif(n, 0.3, 0.7)
  copy <- rep(c(1, 1.5), each = n / 2)               # a gain on half of the loci
  bias <- 2^(3 * (gc - 0.5)^2 - 0.6 * (gc - 0.5))  # tumour library only
  nd <- rpois(n, 1000); td <- rpois(n, 1000 * copy * bias)
  raw <- tavrin_observations(rep("1", n), 1:n, td, rep(0, n), depth = td, normal_depth = nd)
  fix <- tavrin_observations(rep("1", n), 1:n, td, rep(0, n), depth = td, normal_depth = nd,
                             gc = gc)
  resid <- function(lr) lr - ave(lr, copy)
  expect_gt(abs(cor(resid(raw$logR), (gc - 0.5)^2)), 0.3)
  expect_lt(abs(cor(resid(fix$logR), (gc - 0.5)^2)), 0.05)
  # the gain keeps its size, and the normal-weighted mean ratio stays 1
  expect_equal(diff(tapply(fix$logR, copy, mean)), log2(1.5), tolerance = 0.02,
               ignore_attr = TRUE)
  expect_equal(sum(nd * 2^fix$logR) / sum(nd), 1, tolerance = 1e-12)
  gc[5] <- NA
  expect_true(is.na(tavrin_observations(rep("1", n), 1:n, td, rep(0, n), depth = td,
                                        normal_depth = nd, gc = gc)$logR[5]))
})

test_that("tavrin_observations refuses bad input with the argument named", {
  ch <- c("1", "1"); p <- c(10, 20)
  cases <- list(
    list(list(ch, p, c(1, -1), c(1, 1), logR = c(0, 0)), "'ref_count' must hold read counts"),
    list(list(ch, p, c(1, 1.5), c(1, 1), logR = c(0, 0)), "locus 2 has 1.5"),
    list(list(c("1", NA), p, c(1, 1), c(1, 1), logR = c(0, 0)), "'chrom' is missing or empty at 1 loci (first at 2)"),
    list(list(c("1", ""), p, c(1, 1), c(1, 1), logR = c(0, 0)), "'chrom' is missing or empty at 1 loci (first at 2)"),
    list(list(ch, c(10, NA), c(1, 1), c(1, 1), logR = c(0, 0)), "'pos' must hold whole positions"),
    list(list(ch, p, 1, c(1, 1), logR = c(0, 0)), "'ref_count' must have length 2, not 1"),
    list(list(ch, p, c(1, 1), c(1, 1)), "logR needs a matched normal's depth"),
    list(list(ch, p, c(1, 1), c(1, 1), normal_ref = c(1, 1)), "give both 'normal_ref' and 'normal_alt'"),
    list(list(ch, p, c(1, 1), c(1, 1), normal_ref = c(0, 0), normal_alt = c(0, 0)),
         "no locus has reads in both the tumour and the normal"),
    list(list(ch, p, c(1, 1), c(1, 1), logR = c(0, 0), het_band = c(0.8, 0.2)), "'het_band'"),
    list(list(ch, p, c(1, 1), c(1, 1), normal_ref = c(9, 9), normal_alt = c(9, 9), gc = c(40, 50)),
         "'gc' must be the GC fraction"),
    list(list(character(0), numeric(0), numeric(0), numeric(0)), "there are no loci"))
  for (case in cases)
    expect_error(do.call(tavrin_observations, case[[1]]), case[[2]], fixed = TRUE)
})

test_that("loci with a shallow normal get no logR, and the tumour-only rule is announced", {
  td <- c(30, 30, 30, 30, 30); nd <- c(9, 10, 40, 3, 0)
  cases <- list(list(10, c(2, 3)), list(4, c(1, 2, 3)), list(0, c(1, 2, 3, 4)))
  for (case in cases) {
    msgs <- character()
    obs <- withCallingHandlers(
      tavrin_observations(rep("1", 5), 1:5, td, rep(0, 5), depth = td, normal_depth = nd,
                          min_normal_depth_logR = case[[1]]),
      message = function(m) { msgs <<- c(msgs, conditionMessage(m))
                              invokeRestart("muffleMessage") })
    kept <- case[[2]]
    expect_identical(which(!is.na(obs$logR)), as.integer(kept))
    # every locus's reads still count in the library sizes
    expect_identical(obs$logR[kept], log2((td[kept] / sum(td)) / (nd[kept] / sum(nd))))
    shallow <- sum(nd > 0 & nd < case[[1]])
    if (shallow) expect_match(msgs, sprintf("%d loci have a normal depth below %g", shallow,
                                            case[[1]]), fixed = TRUE, all = FALSE)
    else expect_false(any(grepl("normal depth below", msgs)))
  }
  # a logR given as it is is kept whatever the normal's depth
  expect_identical(tavrin_observations(c("1", "1"), 1:2, c(5, 5), c(5, 5), normal_ref = c(1, 20),
                                       normal_alt = c(1, 20), logR = c(0.5, -0.5))$logR,
                   c(0.5, -0.5))
  expect_message(tavrin_observations(rep("1", 5), 1:5, c(10, 14, 1, 10, 2), c(10, 1, 14, 4, 18),
                                     logR = rep(0, 5)),
                 "no allele counts of a matched normal: 2 of 5 SNPs are taken as heterozygous by the tumour-only rule",
                 fixed = TRUE)
  # a normal, or the caller's call, leaves nothing to announce
  expect_silent(tavrin_observations(c("1", "1"), 1:2, c(5, 5), c(5, 5), logR = c(0, 1),
                                    het = c(TRUE, FALSE)))
})

test_that("the sample's sex comes from the normal's heterozygosity on X, or as stated", {
  sim <- tavrin_simulate(1500, tavrin_states(2), reads = TRUE, nchrom = 3, seed = 11)
  chrom <- ifelse(sim$chrom == "3", "X", sim$chrom)
  on_x <- chrom == "X"
  nalt <- sim$normal_alt
  # one X: the normal is homozygous on X but for a few errors
  male_alt <- ifelse(on_x, ifelse(sim$normal_alt > sim$normal_ref, sim$normal_ref + sim$normal_alt, 0L),
                     sim$normal_alt)
  obs <- function(alt, ...) suppressMessages(
    tavrin_observations(chrom, sim$pos, sim$ref_count, sim$alt_count,
                        normal_ref = sim$normal_ref + sim$normal_alt - alt, normal_alt = alt, ...))
  expect_identical(attr(obs(nalt), "sex"), "female")
  expect_identical(attr(obs(male_alt), "sex"), "male")
  expect_identical(attr(obs(male_alt, sex = "female"), "sex"), "female")
  expect_message(obs2 <- tavrin_observations(chrom, sim$pos, sim$ref_count, sim$alt_count,
                                             logR = sim$logR, het = sim$het),
                 "no matched normal to tell the sample's sex from", fixed = TRUE)
  expect_identical(attr(obs2, "sex"), "unknown")
  # no X, nothing stated: no attribute
  expect_null(attr(suppressMessages(tavrin_observations(sim$chrom, sim$pos, sim$ref_count,
                   sim$alt_count, normal_ref = sim$normal_ref, normal_alt = sim$normal_alt)),
                   "sex"))
  # the fit takes X from a female sample only, and says so otherwise
  female <- prepare_loci(obs(nalt), verbose = FALSE)
  expect_true(any(female$data$chrom == "X"))
  expect_message(male <- prepare_loci(obs(male_alt)),
                 sprintf("%d loci on chromosome X are left out: the sample is male", sum(on_x)),
                 fixed = TRUE)
  expect_false(any(male$data$chrom == "X"))
  expect_identical(male$report$dropped_chrom, c(X = sum(on_x)))
})
