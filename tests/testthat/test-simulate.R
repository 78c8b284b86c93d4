test_that("tavrin_simulate is reproducible from a seed and leaves the caller's stream alone", {
  st <- tavrin_states(3)
  set.seed(99); before <- runif(1); set.seed(99)
  a <- tavrin_simulate(200, st, seed = 5)
  expect_identical(runif(1), before)
  expect_identical(tavrin_simulate(200, st, seed = 5), a)
  expect_false(identical(tavrin_simulate(200, st, seed = 6), a))
  expect_identical(names(a), c("chrom", "pos", "logR", "logOR", "state"))
  expect_identical(unique(a$chrom), as.character(1:4))
  expect_true(all(a$logOR >= 0, na.rm = TRUE))
})

test_that("simulated levels and transitions are the library's", {
  st <- tavrin_states(3)
  n <- 60
  path <- rep(c(1, 5, 9, 20, 3, 14), each = 10)
  sim <- tavrin_simulate(n, st, purity = 0.8, ploidy = 2.6, clonal_prop = 0.3,
                         logR_var = 1e-14, logOR_var = 1e-14, path = path,
                         missing = 0, seed = 1)
  expect_identical(sim$state, as.integer(path))
  K <- matrix(c(0.9, 0.05, 0.02, 0.02, 0.01), 5, 5); diag(K) <- 0.8
  b <- c(0.9, 0.1, 0.3, 0.7); w <- seq(0.1, 1.5, length.out = 15)
  # against the independent reading of the model in helper-model.R
  ref <- ref_levels(Tavrin:::states_cn(st), 5L, c(log2(2.6), log(0.2 / 0.8), log(0.7 / 0.3)))
  expect_equal(sim$logR, ref$logR_mean[path], tolerance = 1e-6)
  expect_equal(sqrt(sim$logOR), abs(ref$logOR_mean[path]), tolerance = 1e-5)
  expect_equal(Tavrin:::block_trans(K, b, w, 5L, 3L), ref_trans(K, b, w, 5L, 3L),
               tolerance = 1e-15)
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
    list(list(n = 3, nchrom = 4), "'nchrom' must not exceed 'n'"))
  for (case in cases)
    expect_error(do.call(tavrin_simulate, c(case[[1]], list(states = st))), case[[2]],
                 fixed = TRUE)
})
