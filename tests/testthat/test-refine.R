# A fit object made without the EM: data simulated from the model along a
# known path, fitted levels and parameters set to the truth, and the calls
# taken locus by locus (the most probable state of each locus on its own
# data), which is what a fit fragmented by noise looks like. The posterior
# is uniform.
refine_fixture <- function(path, chrom, subclonal_prop, states = tavrin_states(2),
                           seed = 1, fit_purity = 0.7) {
  sim <- tavrin_simulate(length(path), states, purity = 0.7, avg_copy_number = 2,
                         subclonal_prop = subclonal_prop, logR_var = 0.02, logOR_var = 0.2,
                         df = 10, path = path, missing = 0.2, seed = seed)
  lev <- Tavrin:::state_levels(states, fit_purity, 2, subclonal_prop)
  fit <- structure(list(
    parameters = c(purity = fit_purity, ploidy = 2, avg_copy_number = 2,
                   subclonal_prop = subclonal_prop, logR_var = 0.02, logOR_var = 0.2, df = 10),
    levels = data.frame(state = states$state, label = states$label,
                        logR = lev$logR, logOR = lev$logOR, stringsAsFactors = FALSE),
    states = states, subclonal_distinct = TRUE,
    posterior = matrix(1 / nrow(states), length(path), nrow(states)),
    data = data.frame(chrom = chrom, pos = seq_along(path) * 1000, logR = sim$logR,
                      logOR = sim$logOR, stringsAsFactors = FALSE)),
    class = "tavrin_fit")
  fit$state <- max.col(Tavrin:::emission_log(fit$data, fit$levels, fit$parameters,
                                             states$state), ties.method = "first")
  fit
}

# 1+1, 2+0, 1+1 on chromosome 1, 1+0 on chromosome 2 (clonal states of
# tavrin_states(2): 1 = 1+0, 2 = 2+0, 3 = 1+1).
clonal_path <- rep(c(3L, 2L, 3L, 1L), c(300, 200, 300, 400))
two_chrom <- rep(c("1", "2"), c(800, 400))

test_that("subclonal states within the noise of their parents are not called", {
  fit <- refine_fixture(clonal_path, two_chrom, subclonal_prop = 0.1)
  r <- refine_fit(fit)
  # the locus-by-locus calls fragment into many runs, half of them subclonal
  expect_gt(r$refine$nsegments_before, 100)
  expect_gt(r$refine$subclonal_before, 0.2)
  expect_false(any(r$refine$distinct[!fit$states$clonal]))
  expect_identical(r$refine$nsegments, 4L)
  expect_identical(nrow(r$segments), 4L)
  # the posterior of a clonal call pools its parent's uncalled subclonal states
  expect_equal(r$refine$posterior, rep(4 / 12, length(clonal_path)))
  expect_false(r$subclonal_distinct)
  expect_gt(mean(r$state == clonal_path), 0.99)
  # a fit that shrank its logR variance by following the noise: the spread
  # of the data around the clonal levels still rules
  fit$parameters[["logR_var"]] <- 0.002
  expect_true(any(Tavrin:::subclonal_distinct_states(fit$states, fit$levels, fit$parameters, 1)[
    !fit$states$clonal]))
  r2 <- refine_fit(fit)
  expect_equal(r2$refine$logR_var, 0.02, tolerance = 0.1)
  expect_identical(r2$refine$nsegments, 4L)
  expect_identical(r2$refine$subclonal, 0)
  expect_identical(r2$refine$subclonal_prop, NA_real_)
})

test_that("a true subclone at a distinct prevalence is kept as one segment", {
  # state 10 is 1+1>2+1, the gain of the major allele under parent 1+1
  path <- clonal_path
  path[501:800] <- 10L
  fit <- refine_fixture(path, two_chrom, subclonal_prop = 0.6)
  r <- refine_fit(fit)
  expect_true(r$refine$distinct[10])
  expect_identical(r$refine$nsegments, 4L)
  expect_gt(mean(r$state == path), 0.99)
  expect_gt(mean(r$state[501:800] == 10L), 0.98)
  expect_true(r$subclonal_distinct)
  expect_equal(r$refine$subclonal_prop, 0.6, tolerance = 0.1)
  # the fit reports the calls' subclonal proportion, and its segments carry
  # it, also when the EM's lay elsewhere
  fit$parameters[["subclonal_prop"]] <- 0.35
  r <- refine_fit(fit)
  expect_equal(r$parameters[["subclonal_prop"]], 0.6, tolerance = 0.1)
  expect_identical(r$parameters[["subclonal_prop"]], r$refine$subclonal_prop)
  expect_identical(r$refine$em_parameters[["subclonal_prop"]], 0.35)
  sub <- !r$segments$clonal
  expect_true(any(sub))
  expect_identical(r$segments$cancer_cell_fraction[sub],
                   rep(r$refine$subclonal_prop, sum(sub)))
  # a refined fit is refined again from the EM's calls and parameters
  expect_identical(refine_fit(r), r)
  expect_identical(refine_fit(r, min_sd = 0.25), refine_fit(fit, min_sd = 0.25))
  # the proportions tried in processes of their own: the same calls
  skip_on_os("windows")
  expect_identical(refine_fit(fit, cores = 3), refine_fit(fit, cores = 1))
  # a process lost on the way: the calls are made here instead, the same
  suppressMessages(trace("run_jobs", quote(stop("a fitting process ended without a result")),
                         where = asNamespace("Tavrin"), print = FALSE))
  said <- character()
  lost <- withCallingHandlers(
    tryCatch(refine_fit(fit, cores = 3),
             finally = suppressMessages(untrace("run_jobs", where = asNamespace("Tavrin")))),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_match(said, "tried one after another", all = FALSE)
  expect_identical(lost, refine_fit(fit, cores = 1))
  expect_identical(Tavrin:::refine_processes(10, 12680, 44, cores = 15), 10L)
  expect_identical(Tavrin:::refine_processes(10, 3e5, 44, cores = 15), 6L)
  expect_identical(Tavrin:::refine_processes(10, 1e6, 44, cores = 15), 1L)
  # the calls' blocks: whole chromosomes, small neighbours joined up to the
  # largest chromosome or `size` loci, every locus in one block
  blocks <- Tavrin:::chromosome_blocks
  cases <- list(list(len = c(5, 3, 4), size = 8, first = c(1L, 9L), last = c(8L, 12L)),
                list(len = c(5, 3, 4), size = 100, first = 1L, last = 12L),
                list(len = c(10, 2, 2, 2), size = 3, first = c(1L, 11L), last = c(10L, 16L)),
                list(len = c(2, 9, 2), size = 3, first = c(1L, 3L, 12L), last = c(2L, 11L, 13L)))
  for (k in cases) {
    b <- blocks(rep(seq_along(k$len), k$len), size = k$size)
    expect_identical(b, list(first = k$first, last = k$last))
  }
})

test_that("a subclonal proportion near 1 or 0 gives clonal calls", {
  # near 1 a subclonal state is its child (1+1>0+1 is 1+0), near 0 its
  # parent: the loci take the clonal state, nothing is called subclonal
  for (q in c(0.99999, 1e-5)) {
    fit <- refine_fixture(clonal_path, two_chrom, subclonal_prop = q)
    expect_gt(mean(!fit$states$clonal[fit$state]), 0.2)
    r <- refine_fit(fit)
    expect_false(r$subclonal_distinct)
    expect_true(all(r$states$clonal[r$state]))
    expect_true(all(r$segments$clonal))
    expect_identical(r$refine$nsegments, 4L)
    expect_gt(mean(r$state == clonal_path), 0.99)
  }
})

test_that("purity bought with subclonal regains over losses of heterozygosity is refused", {
  # clonal 1+1 and 1+0 at purity 0.7, fitted at purity 0.85 where the
  # regain 1+0>1+1 at 0.2 stands in for the true 1+0
  fit <- refine_fixture(clonal_path, two_chrom, subclonal_prop = 0.2, fit_purity = 0.85)
  r <- refine_fit(fit)
  expect_true(r$refine$parameters_from_calls)
  expect_equal(r$parameters[["purity"]], 0.7, tolerance = 0.03)
  expect_equal(r$parameters[["ploidy"]], mean(r$states$tcn[r$state]))
  expect_identical(r$refine$em_parameters, fit$parameters)
  expect_true(all(r$states$clonal[r$state]))
  expect_gt(mean(r$state == clonal_path), 0.99)
  # at the right purity nothing moves
  expect_false(refine_fit(refine_fixture(clonal_path, two_chrom, 0.2))$refine$parameters_from_calls)
})

test_that("subclonal calls are made at the clonal calls' own levels where the EM's miss them", {
  # a subclone (1+1>2+1 at 0.5) between clonal 1+1 and 1+0, the fit's
  # average copy number and subclonal proportion pulled off. At 1.8 and
  # 0.25 no clonal state matches the 1+1 segments, which the subclonal
  # states then take; at 2.2 and 0.3 the subclonal calls lose to the clonal
  # ones, and the subclone was merged into 1+1.
  path <- rep(c(3L, 10L, 3L, 1L), c(1500, 600, 900, 1000))
  for (off in list(c(1.8, 0.25), c(2.2, 0.3))) {
    fit <- refine_fixture(path, rep(c("1", "2"), c(3000, 1000)), subclonal_prop = 0.5, seed = 11)
    st <- fit$states
    lev <- Tavrin:::state_levels(st, 0.7, off[1], off[2])
    fit$levels$logR <- lev$logR
    fit$levels$logOR <- lev$logOR
    fit$parameters[c("purity", "avg_copy_number", "subclonal_prop")] <- c(0.7, off)
    fit$state <- max.col(Tavrin:::emission_log(fit$data, fit$levels, fit$parameters, st$state),
                         ties.method = "first")
    r <- suppressMessages(refine_fit(fit))
    expect_identical(r$refine$nsegments, 4L)
    expect_false(any(!st$clonal[r$state] & st$clonal[path]))
    expect_gt(mean(r$state == path), 0.99)
    expect_true(r$refine$parameters_from_calls)
    expect_equal(r$parameters[["purity"]], 0.7, tolerance = 0.02)
    expect_equal(r$parameters[["subclonal_prop"]], 0.5, tolerance = 0.05)
  }
})

test_that("changes between clonal states move to where the profile puts them", {
  # columns 1 and 2 clonal, 3 subclonal; per locus, the column the data
  # favour by 2 log units
  favour <- function(cols) {
    loge <- matrix(0, length(cols), 3)
    loge[cbind(seq_along(cols), cols)] <- 2
    loge
  }
  truth <- rep(c(1L, 2L, 1L, 3L, 1L, 2L), c(40, 30, 30, 20, 30, 50))
  chrom <- rep(c("1", "2"), c(150, 50))
  loge <- favour(truth)
  col <- truth
  col[41:45] <- 1L        # change 5 loci late
  col[61:70] <- 1L        # 10 loci early
  col[96:100] <- 3L       # a subclonal run's start 5 loci early: kept
  col[151:152] <- 2L      # the change at the start of chromosome 2 is no change
  out <- Tavrin:::relocate_changes(col, loge, 2L, chrom)
  expected <- truth
  expected[96:100] <- 3L
  expected[151:152] <- 2L
  expect_identical(out, expected)
  # a flat profile: equal evidence for either state over loci 41 to 60
  # (log density 0 for both), the place closest in expectation is its middle
  loge2 <- favour(rep(c(1L, 2L), c(40, 60)))
  loge2[41:60, ] <- 0
  out2 <- Tavrin:::relocate_changes(rep(c(1L, 2L), c(42, 58)), loge2, 2L, rep("1", 100))
  expect_identical(which(diff(out2) != 0), 50L)
  # no run disappears, whatever the evidence
  one <- rep(c(1L, 2L, 1L), c(50, 1, 49))
  expect_identical(count_runs_equal <- Tavrin:::count_segments(
    Tavrin:::relocate_changes(one, favour(rep(1L, 100)), 2L, rep("1", 100)), rep("1", 100)), 3L)
})

test_that("a short real change survives the penalty, isolated outliers do not", {
  path <- rep(3L, 1200)
  path[601:630] <- 1L    # 30 loci of 1+0 inside 1+1
  fit <- refine_fixture(path, rep("1", 1200), subclonal_prop = 0.1, seed = 3)
  fit$data$logR[c(100, 900)] <- fit$data$logR[c(100, 900)] - 0.6  # lone outliers
  r <- refine_fit(fit)
  expect_identical(r$refine$nsegments, 3L)
  expect_true(all(r$state[601:630] == 1L))
  # without a penalty every locus takes a state of largest density (ties,
  # loci without logOR under 2+0 and 1+1, may go either way)
  r0 <- refine_fit(fit, penalty = 0)
  noise <- replace(fit$parameters, "logR_var", r0$refine$logR_var)
  loge <- Tavrin:::emission_log(fit$data, r0$refine$levels, noise,
                                 seq_len(nrow(fit$states)))
  expect_equal(loge[cbind(seq_along(path), r0$state)],
               apply(loge[, r0$refine$distinct], 1, max))
})

test_that("the noise correlation is what the calls leave, not what coarse calls miss", {
  # 65 runs of 6 loci of 1+0 in 1+1, independent noise: the coarse calls
  # merge them, and their steps look like correlated noise
  n <- 4000
  path <- rep(3L, n)
  for (s in seq(50, n - 60, by = 60)) path[s:(s + 5)] <- 1L
  r <- refine_fit(refine_fixture(path, rep("1", n), subclonal_prop = 0.1, seed = 5))
  rho <- r$refine$noise_correlations
  expect_gt(rho[1], 0.3)
  expect_true(all(diff(rho) < 0))
  expect_identical(r$refine$noise_correlation, rho[length(rho)])
  expect_lt(r$refine$noise_correlation, 0.05)
  expect_identical(r$refine$nsegments, 131L)
  expect_gt(mean(r$state == path), 0.99)
  # correlated noise (AR(1), 0.8) on three long segments: the calls do not
  # follow it, so its correlation stays, and so do the segments
  path2 <- rep(c(3L, 1L, 3L), c(1500, 1000, 1500))
  fit2 <- refine_fixture(path2, rep("1", n), subclonal_prop = 0.1, seed = 6)
  set.seed(7)
  fit2$data$logR <- fit2$data$logR +
    as.numeric(stats::filter(stats::rnorm(n, 0, 0.1), 0.8, method = "recursive"))
  r2 <- refine_fit(fit2)
  expect_gt(r2$refine$noise_correlation, 0.4)
  expect_lt(abs(r2$refine$noise_correlation - r2$refine$noise_correlations[1]), 0.005)
  expect_identical(r2$refine$nsegments, 3L)
  # without a penalty the calls follow the noise: the coarse measure stays
  expect_length(refine_fit(fit2, penalty = 0)$refine$noise_correlations, 1L)
})

test_that("the penalised path is the best path by brute force", {
  set.seed(7)
  loge <- matrix(rnorm(18, sd = 2), 6, 3)
  chrom <- c("1", "1", "1", "1", "2", "2")
  paths <- as.matrix(expand.grid(rep(list(1:3), 6)))
  score <- function(p, penalty) {
    ch <- sum(p[-1] != p[-6] & chrom[-1] == chrom[-6])
    sum(loge[cbind(1:6, p)]) - penalty * ch
  }
  for (penalty in c(0, 1, 3, 50)) {
    s <- apply(paths, 1, score, penalty = penalty)
    expect_equal(score(Tavrin:::penalised_path(loge, chrom, penalty), penalty), max(s),
                 tolerance = 1e-12)
  }
})

test_that("a subclonal run stays only where its loci earn more than the penalty", {
  # columns 1-2 clonal, 3-4 subclonal; runs of one column, split at the
  # chromosome boundary, each judged on its own loci
  col <- c(1L, 3L, 3L, 3L, 1L, 4L, 4L, 4L, 4L, 2L)
  chrom <- rep(c("1", "2"), c(7, 3))
  loge <- matrix(0, 10, 4)
  loge[2:4, 3] <- 2            # run 2-4 of column 3: gains 6 over either clonal column
  loge[6:7, 4] <- 1            # run 6-7 (chromosome 1) gains 2
  loge[6:7, 2] <- 0.5          # ... and the best clonal column there is 2
  loge[8:9, 4] <- 4            # run 8-9 (chromosome 2) gains 8
  for (penalty in c(1, 3, 7, 10)) {
    got <- Tavrin:::clonal_unless_earned(col, loge, 2L, chrom, penalty)
    want <- col
    if (6 <= penalty) want[2:4] <- 1L
    if (2 - 1 <= penalty) want[6:7] <- 2L   # gain 2 - 1 (the clonal column's 1) = 1
    if (8 <= penalty) want[8:9] <- 1L
    expect_identical(got, want, info = paste("penalty", penalty))
  }
})

test_that("the emission densities are the library's", {
  # a forward pass over exp(emission_log) gives the library's log-likelihood
  states <- tavrin_states(2, list(c(1, 0)))
  fit <- refine_fixture(rep(c(3L, 4L, 6L), c(20, 20, 20)), rep("1", 60),
                        subclonal_prop = 0.5, states = states)
  e <- exp(Tavrin:::emission_log(fit$data, fit$levels, fit$parameters, states$state))
  K <- matrix(0.05, 3, 3); diag(K) <- 0.9
  trans <- Tavrin:::block_trans(K, c(0.9, 0.1, 0.2, 0.8), rep(1, 3), 3L, 1L)
  init <- rep(1 / 6, 6)
  a <- init * e[1, ]; ll <- log(sum(a)); a <- a / sum(a)
  for (k in 2:60) {
    a <- as.vector(a %*% trans) * e[k, ]
    ll <- ll + log(sum(a)); a <- a / sum(a)
  }
  lib <- hes_logL1(fit$data$logR, ifelse(is.na(fit$data$logOR), -1e9, fit$data$logOR),
                   !is.na(fit$data$logOR), fit$levels$logR, fit$levels$logOR, init, trans,
                   c(0, 0, log(0.02), log(0.2), 10))$loglike
  expect_equal(ll, lib, tolerance = 1e-10)
  # the plain density is the product of its two factors, the same value
  dens <- function(log) Tavrin:::emission_density(fit$data$logR, fit$data$logOR,
                                                   fit$levels$logR[4], fit$levels$logOR[4],
                                                   fit$parameters, log = log)
  expect_equal(dens(FALSE), exp(dens(TRUE)), tolerance = 1e-12)
  # equal allele counts (logOR 0, floored by prepare_loci): the states keep
  # their limiting ratio exp(-ncp / 2) against a balanced state
  floored <- suppressMessages(prepare_loci(c(0, 1), c(0, 0)))$data$logOR[1]
  tie <- data.frame(logR = 0, logOR = floored)
  lev <- data.frame(logR = c(0, 0), logOR = c(0, 1))
  e0 <- Tavrin:::emission_log(tie, lev, fit$parameters, 1:2)
  expect_true(all(is.finite(e0)))
  expect_equal(e0[1, 2] - e0[1, 1], -0.5 * 1 / 0.2, tolerance = 1e-9)
})

test_that("the densities of many states are each state's own, to the bit", {
  # subclonal gains of either allele share a logR level, mirrored allele
  # ratios a logOR term; 0+0 at purity 1 cannot be reached (floored)
  states <- tavrin_states(3, list(c(1, 0), c(0, 1)), min_tcn = 0)
  fit <- refine_fixture(rep(c(3L, 4L), c(40, 40)), rep("1", 80), subclonal_prop = 0.4,
                        states = states)
  fit$data$logOR[1:3] <- c(NA, 1e-12, 50)
  # repeated values, as read counts give them (each density is computed
  # once per value): loci 41-70 repeat loci 1-30's logR and logOR
  fit$data$logR[41:70] <- fit$data$logR[1:30]
  fit$data$logOR[41:70] <- fit$data$logOR[1:30]
  path <- rep(rep_len(states$state, 40), 2)
  cls <- Tavrin:::path_classes(fit$data, path)
  expect_lt(length(cls$logOR$value), sum(!is.na(fit$data$logOR)))
  for (purity in c(0.7, 1)) for (w in c(1, 0.6)) {
    lev <- Tavrin:::prevalence_levels(fit, 0.4, c(purity = purity, avg_copy_number = 2))
    all <- Tavrin:::emission_log(fit$data, lev, fit$parameters, states$state, w)
    each <- vapply(states$state, function(s) Tavrin:::emission_log_at(
      fit$data, lev, fit$parameters, rep(s, 80), w), double(80))
    expect_identical(all, each)
    # one state per locus, each term once per (value, state)
    expect_identical(Tavrin:::emission_log_classes(cls, lev, fit$parameters, w),
                     Tavrin:::emission_log_at(fit$data, lev, fit$parameters, path, w))
    # the clonal columns given, the rest filled after them
    k <- which(states$clonal)
    after <- Tavrin:::emission_log(fit$data, lev, fit$parameters, states$state[-k], w,
                                   before = all[, k])
    expect_identical(after, cbind(all[, k], all[, -k]))
  }
  expect_true(any(all == -1e300))
})

test_that("a call's posterior pools the states it does not tell apart", {
  # tavrin_states(2) with subclonal states: a clonal call takes its
  # subclonal children that are not distinct, a distinct one only its own
  states <- tavrin_states(2)
  set.seed(3)
  post <- matrix(rexp(60 * nrow(states)), 60)
  post <- post / rowSums(post)
  clonal <- which(states$clonal)
  for (distinct in list(states$clonal, rep(TRUE, nrow(states)))) {
    path <- if (all(distinct)) sample(nrow(states), 60, TRUE) else sample(clonal, 60, TRUE)
    group <- ifelse(states$clonal | distinct, states$state, states$parent)
    want <- vapply(seq_along(path), function(i) sum(post[i, group == path[i]]), 0)
    got <- Tavrin:::call_posterior(post, states, path, distinct)
    expect_equal(got, want, tolerance = 1e-14)
    # the product with the groups' 0/1 matrix adds them in the same order
    prod <- (post %*% outer(seq_len(nrow(states)), seq_len(nrow(states)),
                            function(s, g) as.double(group[s] == g)))[cbind(seq_along(path), path)]
    expect_equal(got, prod, tolerance = 1e-15)
    pooled <- !all(distinct)
    expect_identical(any(got != post[cbind(seq_along(path), path)]), pooled)
  }
})

test_that("sticky_transitions builds proper starting transitions", {
  tr <- sticky_transitions(4, 2, stay = 0.995)
  expect_equal(diag(tr$clonal_trans), rep(0.995, 4))
  expect_equal(tr$blockProb, c(0.999, 0.001, 0.01, 0.99))
  full <- Tavrin:::block_trans(tr$clonal_trans, tr$blockProb, tr$sub_weight, 4L, 2L)
  expect_equal(rowSums(full), rep(1, 12))
  expect_equal(sum(tr$init_prob), 1)
  expect_identical(sticky_transitions(1, 1)$clonal_trans, matrix(1, 1, 1))
})

test_that("clonal_only_states repeats every clonal state once, and none is called", {
  expect_identical(clonal_only_states(tavrin_states(3, list(c(1, 0)), min_tcn = 0)),
                   tavrin_states(3, list(c(0, 0)), min_tcn = 0))
  states <- clonal_only_states(tavrin_states(2))
  fit <- refine_fixture(rep(c(3L, 6L, 2L), c(200, 200, 200)), rep("1", 600),
                        subclonal_prop = 0.5, states = states)
  r <- refine_fit(fit, min_sd = 0)
  expect_false(any(r$refine$distinct[!states$clonal]))
  expect_identical(r$refine$nsegments, 2L)
})

test_that("bad arguments are refused with a clear error", {
  fit <- refine_fixture(clonal_path, two_chrom, subclonal_prop = 0.1)
  cases <- list(
    list(quote(refine_fit(list())), "must be a tavrin_fit"),
    list(quote(refine_fit(fit, min_sd = -1)), "'min_sd'"),
    list(quote(refine_fit(fit, penalty = NA)), "'penalty'"),
    list(quote(sticky_transitions(0, 1)), "'nclonal'"),
    list(quote(sticky_transitions(2, 1, stay = 1.5)), "'stay'"),
    list(quote(sticky_transitions(2, 1, block_stay = 1)), "'block_stay'"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("a homozygous deletion longer than a few megabases is not called", {
  # columns: 1 = 0+0, 2 = 1+0, 3 = 1+1 (clonal), 4 = a subclonal 1+0>0+0
  n <- 300
  loge <- cbind(rep(0, n), rep(-1, n), rep(-2, n), rep(-0.5, n))
  chrom <- rep("1", n); pos <- seq_len(n) * 1e5     # 100 kb apart
  col <- rep(3L, n)
  col[11:40] <- 1L       # 3 Mb: kept
  col[101:250] <- 4L     # 15 Mb, subclonal with no copy in the subclone: replaced
  out <- Tavrin:::no_long_homdel(col, loge, zero = c(1L, 4L), nclonal = 3L, chrom, pos)
  expect_identical(out[11:40], rep(1L, 30))
  expect_identical(out[101:250], rep(2L, 150))
  expect_identical(out[-c(11:40, 101:250)], col[-c(11:40, 101:250)])
})

test_that("no copy is called only where the loci show it, over more than one locus", {
  # columns: 1 = 0+0, 2 = 1+0, 3 = 1+1 (clonal); loge favours 0+0 over
  # 1+1 by `adv` at each locus of the run
  run_case <- function(adv, chrom = rep("1", length(adv) + 4L)) {
    n <- length(adv) + 4L
    loge <- cbind(rep(-10, n), rep(-5, n), rep(0, n))
    loge[3:(n - 2L), 1] <- adv
    loge[3:(n - 2L), 2] <- -1       # 1+0 in between, favoured over 1+1 nowhere
    col <- c(3L, 3L, rep(1L, length(adv)), 3L, 3L)
    Tavrin:::homdel_where_shown(col, loge, zero = 1L, nclonal = 3L, chrom)
  }
  # weak edges take the neighbour's state, the shown middle stays
  expect_identical(run_case(c(1.5, 8, 9, 2)), c(3L, 3L, 3L, 1L, 1L, 3L, 3L, 3L))
  # evidence on every locus: unchanged
  expect_identical(run_case(c(5, 8, 9, 3)), c(3L, 3L, 1L, 1L, 1L, 1L, 3L, 3L))
  # one strong locus alone (a dropout) is not a deletion
  expect_identical(run_case(40), rep(3L, 5))
  # a run left with one locus after its edges goes too
  expect_identical(run_case(c(1, 30, 0.5)), rep(3L, 7))
  # a one-locus chromosome with no neighbour takes the best state with a copy
  loge <- cbind(c(0, 0, 50), c(-1, -1, 2), c(-2, -2, 1))
  out <- Tavrin:::homdel_where_shown(c(3L, 3L, 1L), loge, zero = 1L, nclonal = 3L,
                                     chrom = c("1", "1", "2"))
  expect_identical(out, c(3L, 3L, 2L))
  # a subclonal loss of the last copy (state 6, 1+0>0+0) is judged as a
  # subclonal run, on its pooled evidence, not locus by locus
  path <- rep(c(3L, 1L, 6L, 1L), c(300, 200, 200, 300))
  fit <- refine_fixture(path, rep("1", 1000), subclonal_prop = 0.5, seed = 2)
  r <- refine_fit(fit)
  # (locus by locus, its weak edge loci would go to 1+0)
  expect_identical(r$state[501:700], rep(6L, 200))
})

test_that("a run without allelic data takes the most balanced state of its level", {
  # 1+1 at 1-300, then 2+1 at 301-500 (tavrin_states(3): 5 = 2+1, tied
  # with 4 = 3+0 where no locus has a logOR), 1+0 at 501-800, 2+0 at
  # 801-1000 with one heterozygous SNP showing the loss
  st <- tavrin_states(3)
  path <- rep(c(3L, 5L, 1L, 2L), c(300, 200, 300, 200))
  fit <- refine_fixture(path, rep("1", 1000), subclonal_prop = 0.5, states = st, seed = 4)
  fit$data$logOR[301:1000] <- NA
  fit$data$logOR[900] <- 6
  r <- refine_fit(fit)
  expect_true(all(r$state[320:480] == 5L))
  expect_true(all(r$state[820:980] == 2L))
  # the rule itself: only exact ties move, to the largest key of the kind
  loge <- cbind(c(0, 0, -1), c(0, 0, -1), c(0, 0, -2))
  out <- Tavrin:::balanced_when_unseen(c(1L, 1L, 1L), loge, key = c(0, 1, 1e6 + 2), chrom = rep("1", 3))
  expect_identical(out, c(2L, 2L, 2L))
  loge[3, 2] <- -1 - 1e-9
  out <- Tavrin:::balanced_when_unseen(c(1L, 1L, 1L), loge, key = c(0, 1, 1e6 + 2), chrom = rep("1", 3))
  expect_identical(out, c(1L, 1L, 1L))
})

test_that("the note on a fit without subclonal calls says how close the subclone came", {
  r <- refine_fit(refine_fixture(clonal_path, two_chrom, subclonal_prop = 0.6))
  expect_false(r$subclonal_distinct)
  # as a fit's levels say: the EM's subclonal states stand apart from their parents
  r$levels$distinct <- TRUE
  charge <- Tavrin:::subclonal_cost(r$refine$penalty, 17)
  cases <- list(
    list(scores = c(clonal = -1000, subclonal = -925, subclonal_segments = 17),
         note = sprintf(paste("no distinct subclone called: the best subclonal calls (17 subclonal",
                              "segments) gain 75.0 in log-likelihood over the clonal calls, less",
                              "than the %.1f they are charged (refine_fit)"), charge)),
    list(scores = c(clonal = -1000, subclonal = -1003, subclonal_segments = 2),
         note = "clonal states explain the data as well"),
    list(scores = c(clonal = -1000, subclonal = NA, subclonal_segments = 0),
         note = "clonal states explain the data as well"),
    list(scores = NULL, note = "clonal states explain the data as well"))
  for (k in cases) {
    r$refine["scores"] <- list(k$scores)
    expect_match(Tavrin:::subclonal_note(r), k$note, fixed = TRUE)
  }
  # without distinct subclonal states the note says so, whatever the scores
  r$levels$distinct[!r$states$clonal] <- FALSE
  expect_match(Tavrin:::subclonal_note(r), "indistinguishable from their parents", fixed = TRUE)
})

test_that("a purity that the calls' own fit drives to a bound flags the chosen solution", {
  # a small low-purity sample whose EM ends at purity 0.90 on subclonal
  # states; the clonal calls' own purity runs to 1
  sim <- tavrin_simulate(600, reads = TRUE, seed = 12, purity = 0.4)
  f <- suppressMessages(tavrin_fit(sim, starts = data.frame(purity = 0.9, ploidy = 3.111111),
                                   cores = 1, threads = 2, progress = FALSE))
  expect_true(f$refine$parameters_from_calls)
  expect_gt(f$parameters[["purity"]], 0.999)
  expect_false(f$refine$em_flags$degenerate)
  expect_true(f$solutions$degenerate[1])
  expect_match(f$solutions$reason[1], "^the calls' purity within [0-9.e-]+ of its bound 1$")
  expect_output(print(f), "the chosen solution is flagged: the calls' purity within")
  # refined again from the EM's calls: flagged once, as before
  expect_identical(refine_fit(f)$solutions, f$solutions)
})
