test_that("tavrin_simulate is reproducible from a seed and leaves the caller's stream alone", {
  st <- tavrin_states(3)
  set.seed(99); before <- runif(1); set.seed(99)
  a <- tavrin_simulate(200, st, seed = 5)
  expect_identical(runif(1), before)
  expect_identical(tavrin_simulate(200, st, seed = 5), a)
  expect_false(identical(tavrin_simulate(200, st, seed = 6), a))
  expect_identical(names(a), c("chrom", "pos", "logR", "logOR", "state"))
  expect_s3_class(a, "tavrin_loci")
  expect_identical(unique(a$chrom), as.character(1:4))
  expect_true(all(a$logOR >= 0, na.rm = TRUE))
})

test_that("simulated levels and transitions are the library's", {
  st <- tavrin_states(3)
  n <- 60
  path <- rep(c(1, 5, 9, 20, 3, 14), each = 10)
  sim <- tavrin_simulate(n, st, purity = 0.8, avg_copy_number = 2.6, subclonal_prop = 0.3,
                         logR_var = 1e-14, logOR_var = 1e-14, path = path,
                         missing = 0, seed = 1)
  expect_identical(sim$state, as.integer(path))
  K <- matrix(c(0.9, 0.05, 0.02, 0.02, 0.01), 5, 5); diag(K) <- 0.8
  b <- c(0.9, 0.1, 0.3, 0.7); w <- seq(0.1, 1.5, length.out = 15)
  # against the library: the levels and the transition matrix that a fit
  # from these parameters starts with (no iteration)
  dparm <- c(0, log(0.2 / 0.8), 0, log(0.1), log2(2.6), 0, log(0.1), log(0.7 / 0.3),
             -10, 1, 50, 10, 0, 0, 1e-8)
  lib <- Tavrin:::EM_alg(sim$logR, sim$logOR, Tavrin:::states_cn(st), 5L, 3L, dparm,
                         K, b, w, rep(1 / 20, 20), maxiter = 0L)
  expect_equal(sim$logR, lib$logR_mean[path], tolerance = 1e-6)
  expect_equal(sqrt(sim$logOR), abs(lib$logOR_mean[path]), tolerance = 1e-5)
  expect_identical(Tavrin:::block_trans(K, b, w, 5L, 3L), lib$trans)
})

test_that("the transition matrix in R is the library's to the bit", {
  cases <- list(list(st = tavrin_states(1, list(c(1, 0))), seed = 1),
                list(st = tavrin_states(3, list(c(1, 0), c(0, 1))), seed = 2),
                list(st = tavrin_states(4, list(c(0, 0)), min_tcn = 0), seed = 3))
  for (cs in cases) {
    st <- cs$st
    nc <- attr(st, "nclonal"); nsub <- attr(st, "nsub"); S <- nrow(st)
    set.seed(cs$seed)
    K <- matrix(runif(nc * nc) * 7, nc, nc)
    if (nc > 1) K[2, 1] <- 0
    tr <- list(clonal_trans = K, blockProb = runif(4), sub_weight = runif(nc * nsub),
               init_prob = rep(1 / S, S))
    dparm <- c(0, 0, 0, log(0.1), 1, 0, log(0.1), 0, -10, 1, 50, 10, 0, 0, 1e-8)
    lib <- Tavrin:::EM_alg(c(0, 0), rep(Tavrin:::missing_logOR, 2), Tavrin:::states_cn(st), nc,
                           nsub, dparm, K, tr$blockProb, tr$sub_weight, tr$init_prob,
                           maxiter = 0L)
    expect_identical(Tavrin:::transition_matrix(tr, nc, nsub), lib$trans)
  }
})

test_that("the simulated chain follows the block structure", {
  st <- tavrin_states(2, list(c(1, 0), c(0, 1)))
  sim <- tavrin_simulate(3000, st, blockProb = c(0.9, 0.1, 0.2, 0.8), missing = 0.3,
                         seed = 2)
  nclonal <- attr(st, "nclonal")
  from <- sim$state[-3000]; to <- sim$state[-1]
  # a subclonal state never moves to another subclonal state of its parent
  sibling <- from > nclonal & to > nclonal & from != to & st$parent[from] == st$parent[to]
  expect_false(any(sibling))
  expect_gt(mean(sim$state > nclonal), 0.1)
  expect_equal(mean(is.na(sim$logOR)), 0.3, tolerance = 0.1)
})

test_that("tavrin_simulate refuses bad arguments", {
  st <- tavrin_states(2)
  cases <- list(
    list(list(n = 1), "'n' must be a single whole number >= 2"),
    list(list(n = 10, purity = 1), "'purity' must be a single number in (0, 1)"),
    list(list(n = 10, logR_var = -1), "'logR_var'"),
    list(list(n = 10, missing = 2), "'missing' must be a probability"),
    list(list(n = 10, path = c(1, 99)), "'path' must hold 10 state numbers between 1 and 12"),
    list(list(n = 3, nchrom = 4), "'nchrom' must not exceed 'n'"),
    list(list(n = 10, reads = NA), "'reads' must be TRUE or FALSE"),
    list(list(n = 10, reads = TRUE, depth = 0), "'depth' must be a single number in (0, Inf)"),
    list(list(n = 10, reads = TRUE, error_rate = 0.5), "'error_rate'"),
    list(list(n = 10, wave_amplitude = -1), "'wave_amplitude' must be a single number >= 0"),
    list(list(n = 10, spacing = 0.5), "'spacing' must be a single whole number >= 1"))
  for (case in cases)
    expect_error(do.call(tavrin_simulate, c(case[[1]], list(states = st))), case[[2]],
                 fixed = TRUE)
})

test_that("positions stay whole beyond the integer range of a chromosome", {
  # 30,000 loci 100,000 apart pass 2^31 on one chromosome
  expect_no_warning(sim <- tavrin_simulate(30000, tavrin_states(2), nchrom = 1,
                                           path = rep(1, 30000), seed = 1))
  expect_false(anyNA(sim$pos))
  expect_identical(sim$pos, seq_len(30000) * 1e5)
})

test_that("the truth gives tumour ploidy and the average copy number of the path", {
  st <- tavrin_states(3, list(c(1, 0)))
  lab <- c("1+1", "2+1", "1+0", "1+1>2+1")
  path <- rep(match(lab, st$label), c(40, 30, 20, 10))
  truth <- attr(tavrin_simulate(100, st, purity = 0.6, subclonal_prop = 0.25, path = path,
                                seed = 1), "truth")
  cn <- c(2, 3, 1, 0.75 * 2 + 0.25 * 3)
  expect_equal(truth$ploidy, sum(cn * c(40, 30, 20, 10)) / 100, tolerance = 1e-14)
  expect_equal(truth$avg_copy_number, 2 * 0.4 + 0.6 * truth$ploidy, tolerance = 1e-14)
})

test_that("read-level data: counts, depths, ties and logR as sequencing gives them", {
  st <- tavrin_states(3)
  lab <- c("1+1", "2+1", "1+0", "2+0")
  path <- rep(match(lab, st$label), each = 5000)
  sim <- tavrin_simulate(20000, st, purity = 0.8, path = path, reads = TRUE, seed = 4)
  truth <- attr(sim, "truth")
  expect_identical(sim$depth, sim$ref_count + sim$alt_count)
  expect_identical(sim$normal_depth, sim$normal_ref + sim$normal_alt)
  # the normal: median depth 20 with a long upper tail
  expect_true(abs(median(sim$normal_depth) - 20) <= 1)
  expect_gt(quantile(sim$normal_depth, 0.99), 2.5 * 20)
  # observations are those of the counts
  again <- tavrin_observations(sim$chrom, sim$pos, sim$ref_count, sim$alt_count,
                               sim$normal_ref, sim$normal_alt)
  expect_identical(sim$logOR, again$logOR)
  expect_identical(sim$logR, again$logR)
  # heterozygous calls follow the genotypes; equal counts are several percent
  expect_gt(mean(sim$het[sim$germline_het]), 0.8)
  expect_lt(mean(sim$het[!sim$germline_het]), 0.001)
  ties <- mean(sim$logOR[sim$het] == 0)
  expect_gt(ties, 0.02); expect_lt(ties, 0.15)
  # logR 0 stands for the average copy number: medians by state follow the copy number
  total <- 2 * 0.2 + 0.8 * c(2, 3, 1, 2)
  by_state <- tapply(sim$logR, path, median, na.rm = TRUE)
  expect_equal(as.vector(by_state[as.character(match(lab, st$label))]),
               log2(total / truth$avg_copy_number), tolerance = 0.1)
})

test_that("a logR wave is smooth, of the stated size, and leaves the rest of the draw alone", {
  st <- tavrin_states(2)
  flat <- tavrin_simulate(4000, st, nchrom = 2, seed = 9)
  wavy <- tavrin_simulate(4000, st, nchrom = 2, seed = 9, wave_amplitude = 0.3,
                          wave_length = 5e7)
  wave <- wavy$logR - flat$logR
  expect_identical(wavy$logOR, flat$logOR)
  expect_equal(mean(wave^2), 0.3^2 / 2, tolerance = 0.5)
  step <- unlist(tapply(wave, wavy$chrom, diff))
  expect_lt(max(abs(step)), 0.05)   # neighbours 100 kb apart move little
})

test_that("the old name of the subclonal proportion is taken with a deprecation warning", {
  s <- tavrin_states(2)
  new <- tavrin_simulate(300, s, subclonal_prop = 0.3, seed = 4)
  expect_warning(old <- tavrin_simulate(300, s, clonal_prop = 0.3, seed = 4),
                 "'clonal_prop' is deprecated: use 'subclonal_prop'", fixed = TRUE)
  expect_identical(old, new)
  st <- data.frame(purity = 0.7, ploidy = 2, clonal_prop = 0.3)
  expect_warning(checked <- Tavrin:::check_starts(st, c(logR_var = 0.01, logOR_var = 0.02),
                                                  tavrin_control()),
                 "'starts$clonal_prop' is deprecated", fixed = TRUE)
  expect_identical(checked$subclonal_prop, 0.3)
})
