ns <- asNamespace("Tavrin")
states3 <- tavrin_states(2, list(c(1, 0)))

test_that("the counts' folded beta-binomial matches its direct formula, and the binomial at 0", {
  ref <- c(0, 3, 10, 25, 7); alt <- c(5, 3, 2, 0, 30)
  for (f in c(1e-4, 0.2, 0.5, 0.83)) {
    expect_equal(ns$count_log_term(ref, alt, f, 0),
                 log(0.5 * dbinom(alt, ref + alt, f) + 0.5 * dbinom(alt, ref + alt, 1 - f)),
                 tolerance = 1e-12)
    for (rho in c(0.001, 0.05, 0.2)) {
      a <- f * (1 / rho - 1); b <- (1 - f) * (1 / rho - 1)
      bb <- function(x, y, a, b) choose(x + y, x) * beta(x + a, y + b) / beta(a, b)
      expect_equal(ns$count_log_term(ref, alt, f, rho),
                   log(0.5 * bb(alt, ref, a, b) + 0.5 * bb(alt, ref, b, a)), tolerance = 1e-10)
    }
  }
  # the beta-binomial tends to the binomial as the overdispersion vanishes
  expect_equal(ns$count_log_term(ref, alt, 0.3, 2e-5), ns$count_log_term(ref, alt, 0.3, 0),
               tolerance = 1e-3)
})

test_that("the counts' chain log-likelihood is the sum over every path of states", {
  set.seed(4)
  n <- 4L; S <- nrow(states3)
  ctx <- list(states = states3, nloci = n, logR = rnorm(n, 0, 0.3),
              counts = list(at = c(1L, 3L, 4L), ref = c(12, 4, 20), alt = c(9, 15, 1)))
  par <- c(purity = 0.7, ploidy = 2.4, subclonal_prop = 0.4, logR_var = 0.05,
           logOR_var = 0.1, df = 8)
  tr <- matrix(runif(S * S), S); tr <- tr / rowSums(tr)
  init <- runif(S); init <- init / sum(init)
  rho <- 0.01
  E <- ns$count_emissions(ctx, par, rho)
  paths <- as.matrix(expand.grid(rep(list(seq_len(S)), n)))
  total <- sum(apply(paths, 1L, function(z) {
    init[z[1]] * exp(E[1, z[1]]) *
      prod(vapply(2:n, function(i) tr[z[i - 1], z[i]] * exp(E[i, z[i]]), 0))
  }))
  expect_equal(ns$count_loglik(ctx, par, tr, init, rho), log(total), tolerance = 1e-12)
  # in blocks of loci the same chain
  expect_equal(ns$count_loglik(ctx, par, tr, init, rho, block = 3L), log(total), tolerance = 1e-12)
  expect_equal(ns$count_emissions(ctx, par, rho, 3:4), E[3:4, ], tolerance = 1e-14)
  # a locus without counts has the logR term alone
  lev <- ns$state_levels(states3, 0.7, ns$average_copy_number(0.7, 2.4), 0.4)
  expect_equal(E[2, ], ns$logR_log_term(ctx$logR[2], lev$logR, par), tolerance = 1e-14)
})

test_that("the counts' terms are each locus's own, to the bit, where loci share their counts", {
  # repeated (ref, alt) pairs and logR values, a pair and its mirror image
  set.seed(5)
  n <- 30L; S <- nrow(states3)
  at <- sort(sample(n, 20))
  ref <- rep(c(12, 4, 20, 3, 2), 4); alt <- rep(c(9, 15, 1, 2, 3), 4)
  ctx <- list(states = states3, nloci = n, logR = rep(rnorm(6, 0, 0.3), 5),
              counts = list(at = at, ref = ref, alt = alt))
  par <- c(purity = 0.7, ploidy = 2.4, subclonal_prop = 0.4, logR_var = 0.05,
           logOR_var = 0.1, df = 8)
  f <- ns$count_shares(states3, par)
  lev <- ns$state_levels(states3, 0.7, ns$average_copy_number(0.7, 2.4), 0.4)
  for (rho in c(0, 0.01)) {
    E <- ns$count_emissions(ctx, par, rho)
    direct <- vapply(seq_len(S), function(s) {
      e <- ns$logR_log_term(ctx$logR, lev$logR[s], par)
      e[at] <- e[at] + ns$count_log_term(ref, alt, f[s], rho)
      e
    }, numeric(n))
    expect_identical(E, direct)
  }
  # the overdispersion's search sees the same sums
  state <- rep_len(seq_len(S), n)
  g <- f[state[at]]
  nll <- function(lr) -sum(ns$count_log_term(ref, alt, g, exp(lr)))
  o <- stats::optimize(nll, log(c(ns$count_rho_min, 0.2)), tol = 0.01)
  want <- if (o$objective < nll(log(ns$count_rho_min) - 1)) exp(o$minimum) else 0
  expect_identical(ns$count_dispersion(ctx$counts, states3, par, state), want)
})

test_that("the counts' overdispersion is found where there is one, and near 0 on binomial counts", {
  set.seed(11)
  n <- 4000; f <- 0.3; depth <- rpois(n, 40)
  par <- c(purity = 1 - 1e-9, ploidy = 2, subclonal_prop = 0.5)
  # one clonal state of B share 0.3 stands for every locus: a 7+3 table
  # is not needed, the shares are given through a state table of one row
  st <- data.frame(cnA = 7, cnB = 3, clonal = TRUE, cnA_parent = NA, cnB_parent = NA)
  expect_equal(ns$count_shares(st, par), 0.3, tolerance = 1e-8)
  bin <- rbinom(n, depth, f)
  cs <- list(at = seq_len(n), ref = depth - bin, alt = bin)
  expect_lt(ns$count_dispersion(cs, st, par, rep(1L, n)), 0.002)
  rho <- 0.03
  p <- rbeta(n, f * (1 / rho - 1), (1 - f) * (1 / rho - 1))
  alt <- rbinom(n, depth, p)
  cs <- list(at = seq_len(n), ref = depth - alt, alt = alt)
  expect_equal(ns$count_dispersion(cs, st, par, rep(1L, n)), rho, tolerance = 0.25)
})

test_that("the loci's counts are used only where every locus with a logOR has them", {
  df <- data.frame(logR = 1:4, ref_count = c(5, NA, 3, 2), alt_count = c(4, NA, 6, 1))
  got <- ns$locus_counts(df, 1:4, c(1L, 0L, 1L, 1L))
  expect_identical(got, list(at = c(1L, 3L, 4L), ref = c(5, 3, 2), alt = c(4, 6, 1)))
  # the index maps the loci kept to the input's rows
  expect_identical(ns$locus_counts(df, c(1L, 3L), c(1L, 1L))$alt, c(4, 6))
  expect_null(ns$locus_counts(df, 1:4, c(1L, 1L, 1L, 1L)))
  expect_null(ns$locus_counts(df[c("logR", "ref_count")], 1:4, c(1L, 0L, 1L, 1L)))
  expect_error(tavrin_control(count_margin = -1), "count_margin")
})

test_that("the counts' check leaves a fit it does not replace as the fit without it", {
  sim <- tavrin_simulate(3000, states3, purity = 0.7, subclonal_prop = 0.4, seed = 8,
                         reads = TRUE)
  on <- suppressMessages(tavrin_fit(sim, states = states3, progress = FALSE, cores = 1))
  off <- suppressMessages(tavrin_fit(sim, states = states3, progress = FALSE, cores = 1,
                                     control = list(count_check = FALSE)))
  bare <- suppressMessages(tavrin_fit(sim[setdiff(names(sim), c("ref_count", "alt_count"))],
                                      states = states3, progress = FALSE, cores = 1))
  cc <- on$count_check
  expect_false(is.null(cc))
  expect_true(is.finite(cc$chosen_start_score) && cc$dispersion >= 0)
  expect_null(off$count_check)
  expect_null(bare$count_check)
  keep <- setdiff(names(off), c("call", "control", "count_check"))
  expect_identical(bare[keep], off[keep])
  if (!isTRUE(cc$replaced)) {
    keep <- setdiff(keep, c("solutions", "starts"))
    expect_identical(on[keep], off[keep])
  }
  # where the check's EM on all loci runs and ends (converged, or given up)
  # without replacing, the fit is the one without the check: the chosen
  # solution's posterior, kept in a file meanwhile, comes back as it was.
  # (drop_gap = 0 lets a lead below the search's gap of 0.002 per locus
  # start that EM; the search's own gap is drop_min's 10 here either way.)
  for (seed in 3:4) {
    sim <- tavrin_simulate(3000, states3, purity = 0.7, subclonal_prop = 0.4, seed = seed,
                           reads = TRUE)
    fits <- lapply(c(TRUE, FALSE), function(check)
      suppressMessages(tavrin_fit(sim, states = states3, progress = FALSE, cores = 1,
                                  control = list(count_check = check, count_margin = 0,
                                                 drop_gap = 0))))
    cc <- fits[[1]]$count_check
    expect_false(cc$replaced)
    expect_identical(cc$start_margin, 0)
    expect_identical(cc$alternative_status, c("converged", "dropped")[seed - 2L])
    keep <- setdiff(names(fits[[2]]), c("call", "control", "count_check", "solutions", "starts"))
    expect_identical(fits[[1]][keep], fits[[2]][keep])
    # with the gap, the same lead (3.1 and 0.7 at 3,000 loci) starts no EM
    gapped <- suppressMessages(tavrin_fit(sim, states = states3, progress = FALSE, cores = 1,
                                          control = list(count_margin = 0)))$count_check
    expect_identical(gapped$start_margin, 0.002 * nrow(fits[[1]]$posterior))
    expect_lt(gapped$alternative_start_score - gapped$chosen_start_score, gapped$start_margin)
    expect_null(gapped$alternative_status)
  }
  # a fit the check chose says over what, in the print and the plot's list
  on$count_check <- list(replaced = TRUE, chosen = c(purity = 0.91, ploidy = 3.2),
                         chosen_score = -100, alternative_score = -60)
  out <- capture.output(print(on))
  expect_true(any(grepl("chosen over purity 0.910, tumour ploidy 3.20, the model's best", out)))
  expect_true(any(grepl("allele counts' log-likelihood is 40.0 higher here", out)))
  expect_true(any(grepl("this is the chosen one", out)))
})
