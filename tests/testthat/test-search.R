states3 <- tavrin_states(2, list(c(1, 0)))

test_that("an EM split into two calls is identical to one uninterrupted call", {
  sim <- tavrin_simulate(1500, states3, purity = 0.7, subclonal_prop = 0.4, seed = 3)
  lo <- ifelse(is.na(sim$logOR), -1e9, sim$logOR)
  cn <- Tavrin:::states_cn(states3)
  K <- matrix(0.01 / 2, 3, 3); diag(K) <- 0.99
  # the library's coordinates as the search lays them out (no convergence test)
  set <- Tavrin:::library_settings(list(logOR_var_min = 1e-6, df_min = 2, df_max = 100,
                                        tol_parm = -1, reltol = 1e-8), tol_loglike = -1)
  dparm <- Tavrin:::library_dparm(Tavrin:::working_parameters(
    c(purity = 0.6, ploidy = 2.8, subclonal_prop = 0.5, logR_var = 0.02, logOR_var = 0.05,
      df = 10)), set)
  em <- function(d, tr, n) EM_alg(sim$logR, lo, cn, 3L, 1L, d, tr$clonal_trans, tr$blockProb,
                                  tr$sub_weight, tr$init_prob, maxiter = n)
  tr0 <- list(clonal_trans = K, blockProb = c(0.99, 0.01, 0.01, 0.99), sub_weight = rep(1, 3),
              init_prob = rep(1 / 6, 6))
  whole <- em(dparm, tr0, 5L)
  first <- em(dparm, tr0, 2L)
  rest <- em(Tavrin:::library_dparm(first$parm, set), first, 3L)
  expect_identical(rest, whole)
  # and the rounds of the search rely on it: a fit in rounds of 1 and of 5
  # iterations is the same fit
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  a <- tavrin_fit(sim, states = states3, starts = st, progress = FALSE,
                  control = list(round_iter = 1, maxiter = 7, accelerate = FALSE))
  b <- tavrin_fit(sim, states = states3, starts = st, progress = FALSE,
                  control = list(round_iter = 5, maxiter = 7, accelerate = FALSE))
  keep <- setdiff(names(a), c("call", "control"))
  expect_identical(a[keep], b[keep])
})

test_that("a fit whose M-steps start loose ends where the EM at reltol stops, continued from there", {
  sim <- tavrin_simulate(1500, states3, purity = 0.7, subclonal_prop = 0.4, seed = 3)
  st <- data.frame(purity = 0.6, ploidy = 2.8, subclonal_prop = 0.5, logR_var = 0.02,
                   logOR_var = 0.05, df = 10)
  fit_with <- function(...) tavrin_fit(sim, states = states3, starts = st, progress = FALSE,
                                       refine = FALSE,
                                       control = list(prefer_reduced = FALSE, ...))
  # by hand: the EM at the loose tolerance to its test, then at reltol to
  # its test, from where the first stopped
  lo <- ifelse(is.na(sim$logOR), -1e9, sim$logOR)
  cn <- Tavrin:::states_cn(states3)
  tr <- Tavrin:::start_transitions(3L, 1L, NULL, NULL, NULL, NULL)
  ctl <- tavrin_control()
  em <- function(p, tr, reltol) {
    set <- Tavrin:::library_settings(replace(ctl, "reltol", reltol), 1e-5 * nrow(sim))
    EM_alg(sim$logR, lo, cn, 3L, 1L, Tavrin:::library_dparm(p, set), tr$clonal_trans,
           tr$blockProb, tr$sub_weight, tr$init_prob, maxiter = 200L)
  }
  loose <- em(Tavrin:::working_parameters(st), tr, 1e-3)
  expect_identical(loose$converged, 1L)
  end <- em(loose$parm, loose, 1e-8)
  expect_identical(end$converged, 1L)
  a <- fit_with(reltol_start = 1e-3, round_iter = 5)
  expect_identical(a$iterations, as.integer(loose$conv_iter + end$conv_iter))
  expect_true(a$converged)
  expect_identical(a$parameters[names(st)],
                   Tavrin:::natural_parameters(end$parm)[names(st)])
  expect_identical(a$control$reltol_start, 1e-3)
  # the switch within a round is the switch between rounds
  b <- fit_with(reltol_start = 1e-3, round_iter = 1)
  keep <- setdiff(names(a), c("call", "control"))
  expect_identical(a[keep], b[keep])
  # and a loose start no looser than reltol is no start at all
  expect_identical(fit_with(reltol_start = 1e-8)[keep], fit_with()[keep])
  expect_error(tavrin_control(reltol_start = 1e-9), "'reltol_start' must be at least 'reltol'")
  expect_error(tavrin_control(reltol_start = NA_real_), "'reltol_start' must be a single finite")
})

test_that("threads sets TAVRIN_NUM_THREADS for the call only and changes no result", {
  old <- Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TAVRIN_NUM_THREADS")
          else Sys.setenv(TAVRIN_NUM_THREADS = old))
  sim <- tavrin_simulate(4000, states3, purity = 0.7, seed = 4)
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  Sys.setenv(TAVRIN_NUM_THREADS = "3")
  one <- tavrin_fit(sim, states = states3, starts = st, control = list(maxiter = 2),
                    threads = 1, progress = FALSE)
  expect_identical(Sys.getenv("TAVRIN_NUM_THREADS"), "3")
  Sys.unsetenv("TAVRIN_NUM_THREADS")
  four <- tavrin_fit(sim, states = states3, starts = st, control = list(maxiter = 2),
                     threads = 4, progress = FALSE)
  expect_true(is.na(Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)))
  expect_identical(one[names(one) != "call"], four[names(four) != "call"])
})

test_that("candidates are distinct local optima of the grid score, best first", {
  grid <- expand.grid(purity = c(0.2, 0.4, 0.6, 0.8), ploidy = c(2, 3, 4))
  # two peaks: (0.4, 2) and (0.8, 4); a shoulder next to the first
  score <- -((grid$purity - 0.4)^2 + (grid$ploidy - 2)^2)
  score <- pmax(score, 0.5 - ((grid$purity - 0.8)^2 + (grid$ploidy - 4)^2) - 1)
  pick <- Tavrin:::pick_candidates(grid, score, 5)
  expect_identical(grid[pick, "purity"], c(0.4, 0.8))
  expect_identical(grid[pick, "ploidy"], c(2, 4))
  expect_identical(length(Tavrin:::pick_candidates(grid, score, 1)), 1L)
  # filled up: the best points at least 0.1 in purity or 10 % in ploidy
  # from every one taken, best first
  fill <- Tavrin:::fill_candidates(grid, score, pick, 4)
  expect_identical(fill[1:2], pick)
  expect_identical(grid[fill[3:4], "purity"], c(0.6, 0.2))
  expect_identical(grid[fill[3:4], "ploidy"], c(2, 2))
  # fixed starts near a candidate are left out
  st <- Tavrin:::add_fixed_starts(data.frame(purity = 0.4, ploidy = 2),
                                  data.frame(purity = c(0.45, 0.9), ploidy = c(2.1, 2)))
  expect_identical(st$purity, c(0.4, 0.9))
})

test_that("progress reports phase, candidate and iteration when asked", {
  sim <- tavrin_simulate(600, states3, purity = 0.7, seed = 6)
  ctl <- list(search_purity = c(0.5, 0.7), search_ploidy = c(2, 3), search_loci = 300,
              screen_loci = 300, maxiter = 10)
  msgs <- character()
  withCallingHandlers(tavrin_fit(sim, states = states3, progress = TRUE, cores = 1, control = ctl),
                      message = function(m) {
                        msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage")
                      })
  expect_match(msgs, "grid scored", all = FALSE)
  expect_match(msgs, "EM on the thinned loci: candidate 1, .*iteration [0-9]+", all = FALSE)
  expect_match(msgs, "EM on all loci: candidate 1", all = FALSE)
  expect_silent(tavrin_fit(sim, states = states3, progress = FALSE, cores = 1, control = ctl))
  # the interactive display goes through progressr
  skip_if_not_installed("progressr")
  ticks <- character()
  tick <- Tavrin:::progress_ticker(function(msg, amount = 1) ticks <<- c(ticks, msg), 0,
                                   tavrin_control(maxiter = 10))
  tick(1L, list(status = "running", done = 5L, loglike = -3))
  expect_match(ticks, "EM on all loci: candidate 1, running, iteration 5, loglike -3.0")
})

test_that("a reduction gives every mapped state the same levels, and only where the loci allow it", {
  states <- tavrin_states(max_tcn = 5)
  ctl <- tavrin_control()
  levels_at <- function(p, q, cp = 0.4) Tavrin:::state_levels(states, p, 2 * (1 - p) + p * q, cp)
  idx <- function(a, b, pa = NA, pb = NA) {
    hit <- states$cnA == a & states$cnB == b &
      (if (is.na(pa)) states$clonal else !states$clonal & states$cnA_parent == pa &
         states$cnB_parent == pb)
    which(hit)
  }
  # Loci in (2,1), (2,2), (3,1) and a subclonal (3,2) over (2,2): all hold a
  # copy of each allele, not all even.
  occ <- integer(nrow(states))
  used <- c(idx(2, 1), idx(2, 2), idx(3, 1), idx(3, 2, 2, 2))
  occ[used] <- c(900L, 4000L, 6500L, 400L)
  target <- Tavrin:::reduced_target(states, occ, c(purity = 0.68, ploidy = 4.01, subclonal_prop = 0.4), ctl)
  expect_identical(target$how, "one copy fewer of each allele")
  expect_equal(c(target$purity, target$ploidy, target$subclonal_prop, target$share),
               c(0.68 / 1.68, 2.01, 0.4, 0))
  hi <- levels_at(0.68, 4.01); lo <- levels_at(target$purity, target$ploidy)
  to <- c(idx(1, 0), idx(1, 1), idx(2, 0), idx(2, 1, 1, 1))
  expect_equal(lo$logR[to], hi$logR[used], tolerance = 1e-12)
  expect_equal(lo$logOR[to], hi$logOR[used], tolerance = 1e-12)

  # All even (a subclonal state: its parent): half the copies,
  # (2p / (1 + p), q / 2, s / 2).
  even <- c(idx(2, 0), idx(2, 2), idx(4, 0), idx(3, 2, 2, 2), idx(1, 0, 2, 0))
  occ <- integer(nrow(states)); occ[even] <- c(1000L, 5000L, 300L, 200L, 100L)
  target <- Tavrin:::reduced_target(states, occ, c(purity = 0.72, ploidy = 4.0, subclonal_prop = 0.8), ctl)
  expect_identical(target$how, "half the copies")
  expect_equal(c(target$purity, target$ploidy, target$subclonal_prop), c(2 * 0.72 / 1.72, 2, 0.4))
  hi <- levels_at(0.72, 4.0, 0.8); lo <- levels_at(target$purity, target$ploidy, 0.4)
  to <- c(idx(1, 0), idx(1, 1), idx(2, 0), idx(2, 1, 1, 1), idx(0, 0, 1, 0))
  expect_equal(lo$logR[to], hi$logR[even], tolerance = 1e-12)
  expect_equal(lo$logOR[to], hi$logOR[even], tolerance = 1e-12)

  # Subclonal proportion 1: a state with one odd count halves to the
  # subclonal state half a copy up at 0.5, for at most reduce_odd_share of
  # the loci.
  sts <- c(idx(2, 2), idx(2, 0), idx(3, 2), idx(3, 0), idx(3, 2, 2, 2))
  occ <- integer(nrow(states)); occ[sts] <- c(6000L, 2000L, 700L, 300L, 500L)
  target <- Tavrin:::reduced_target(states, occ, c(purity = 0.72, ploidy = 4.0, subclonal_prop = 1), ctl)
  expect_identical(target$how, "half the copies")
  expect_equal(c(target$purity, target$ploidy, target$subclonal_prop), c(2 * 0.72 / 1.72, 2, 0.5))
  hi <- levels_at(0.72, 4.0, 1); lo <- levels_at(target$purity, target$ploidy, 0.5)
  to <- c(idx(1, 1), idx(1, 0), idx(2, 1, 1, 1), idx(2, 0, 1, 0), idx(2, 1, 1, 1))
  expect_equal(lo$logR[to], hi$logR[sts], tolerance = 1e-12)
  expect_equal(lo$logOR[to], hi$logOR[sts], tolerance = 1e-12)
  occ[idx(3, 2)] <- 3000L  # odd counts in 3,800 of 11,800 loci: more than 20 %
  expect_null(Tavrin:::reduced_target(states, occ, c(purity = 0.72, ploidy = 4.0, subclonal_prop = 1), ctl))

  # Not reduced: too many loci in states that do not map (here 3 % in
  # (3,0)), a reduced tumour ploidy below the grid, or nothing occupied.
  occ <- integer(nrow(states)); occ[used] <- c(900L, 4000L, 6500L, 400L); occ[idx(3, 0)] <- 360L
  expect_null(Tavrin:::reduced_target(states, occ, c(purity = 0.68, ploidy = 4.01, subclonal_prop = 0.4), ctl))
  ctl2 <- ctl; ctl2$reduce_share <- 0.05
  expect_false(is.null(Tavrin:::reduced_target(states, occ, c(purity = 0.68, ploidy = 4.01, subclonal_prop = 0.4), ctl2)))
  occ[idx(3, 0)] <- 0L
  expect_null(Tavrin:::reduced_target(states, occ, c(purity = 0.68, ploidy = 3.3, subclonal_prop = 0.4), ctl))
  expect_null(Tavrin:::reduced_target(states, integer(nrow(states)), c(purity = 0.68, ploidy = 4, subclonal_prop = 0.4), ctl))
})

test_that("a thinned stage keeps the loci with a logOR where they are rare", {
  n <- 20000
  even <- unique(round(seq(1, n, length.out = 800)))
  # dense: four loci in ten with a logOR, the even spread as it was
  dense <- as.integer(seq_len(n) %% 10 < 4)
  expect_identical(Tavrin:::thin_loci(n, 800, dense), even)
  # exome-like: one target in seventy with a heterozygous SNP
  sparse <- integer(n); sparse[seq(35, n, by = 70)] <- 1L
  idx <- Tavrin:::thin_loci(n, 800, sparse)
  expect_false(is.unsorted(idx, strictly = TRUE))
  expect_identical(length(idx), 800L)
  expect_true(all(which(sparse > 0) %in% idx))
  # more SNPs than half the thinned loci: half of them, evenly spread
  many <- integer(n); many[seq(1, n, by = 25)] <- 1L
  idx <- Tavrin:::thin_loci(n, 200, many)
  expect_identical(sum(many[idx]), 100L)
  expect_identical(length(idx), 200L)
  # no logOR at all, or fewer loci than asked: unchanged
  expect_identical(Tavrin:::thin_loci(n, 800, integer(n)), even)
  expect_equal(Tavrin:::thin_loci(500, 800, sparse[1:500]), 1:500)
})

test_that("on all loci a candidate at a better one's optimum is dropped, and only then", {
  rec <- function(purity, ploidy, loglike, status = "running")
    list(parm = Tavrin:::working_parameters(c(purity = purity, ploidy = ploidy,
                                              subclonal_prop = 0.3, logR_var = 0.1,
                                              logOR_var = 0.1, df = 10)),
         status = status, loglike = loglike, done = 10L, error = NA_character_)
  cases <- list(
    # purity, ploidy, loglike, status of each; which end dropped
    list(c = list(rec(0.700, 2.90, -100), rec(0.703, 2.905, -110)), dropped = 2L),
    list(c = list(rec(0.703, 2.905, -110), rec(0.700, 2.90, -100, "converged")), dropped = 1L),
    # a running one ahead of a finished twin goes on
    list(c = list(rec(0.700, 2.90, -100), rec(0.703, 2.905, -110, "converged")), dropped = integer()),
    # apart in purity or in ploidy: two solutions
    list(c = list(rec(0.700, 2.90, -100), rec(0.710, 2.90, -110)), dropped = integer()),
    list(c = list(rec(0.700, 2.90, -100), rec(0.700, 2.92, -110)), dropped = integer()),
    # no twin in what has failed or was dropped
    list(c = list(rec(0.700, 2.90, -100, "failed"), rec(0.703, 2.905, -110)), dropped = integer()),
    # three at one optimum: all but the best
    list(c = list(rec(0.701, 2.901, -105), rec(0.700, 2.90, -100), rec(0.703, 2.905, -110)),
         dropped = c(1L, 3L)))
  for (cs in cases) {
    ticked <- integer()
    out <- Tavrin:::drop_twins(cs$c, function(k, c) ticked <<- c(ticked, k))
    st <- vapply(out, `[[`, "", "status")
    expect_identical(which(st == "dropped" & vapply(cs$c, `[[`, "", "status") != "dropped"),
                     cs$dropped)
    expect_identical(sort(ticked), cs$dropped)
    for (k in cs$dropped) expect_match(out[[k]]$error, "^dropped after 10 iterations: the same solution as a better fit, [0-9.]+ behind$")
  }
})

test_that("a candidate is dropped once its gains cannot make up what it is behind", {
  rec <- function(loglike, gains, status = "running")
    list(status = status, loglike = loglike, gains = gains)
  # on 1,000,000 loci: gap max(10, 0.002 * n) = 2,000; on all loci the margin is 10
  gap <- 2000
  cases <- list(
    # 1,500 behind with a tail of 900 (gains 400, 300): out on all loci,
    # not with the wide margin of the thinned stages
    list(c = list(rec(-1000, c(NA, 500, 250)), rec(-2500, c(NA, 400, 300))),
         margin = 10, out = 2L),
    list(c = list(rec(-1000, c(NA, 500, 250)), rec(-2500, c(NA, 400, 300))),
         margin = gap, out = integer()),
    # gains that still promise more than it is behind (ratio capped at 0.8)
    list(c = list(rec(-1000, c(NA, 5, 1)), rec(-1100, c(NA, 30, 29))), margin = 10,
         out = integer()),
    # after one round there is no tail: only 10 * gap behind counts
    list(c = list(rec(-1000, NA), rec(-5000, NA)), margin = 10, out = integer()),
    list(c = list(rec(-1000, NA), rec(-30000, NA)), margin = 10, out = 2L),
    # a finished candidate is the best to beat; a dropped or failed one is not
    list(c = list(rec(-1000, c(NA, 2, 1), "converged"), rec(-1020, c(NA, 2, 1))),
         margin = 10, out = 2L),
    list(c = list(rec(-1000, c(NA, 2, 1), "dropped"), rec(-1020, c(NA, 2, 1))),
         margin = 10, out = integer()),
    # a candidate losing ground (negative gain) has no tail
    list(c = list(rec(-1000, c(NA, 2, 1)), rec(-1011, c(NA, 3, -1))), margin = 10, out = 2L),
    # 300 behind with a tail of 320 (gains 100, 80): kept, unless the best,
    # still running, is counted one round ahead (160 * 0.8 = 128)
    list(c = list(rec(-1000, c(NA, 200, 160)), rec(-1300, c(NA, 100, 80))), margin = 10,
         out = integer()),
    list(c = list(rec(-1000, c(NA, 200, 160)), rec(-1300, c(NA, 100, 80))), margin = 10,
         lead = TRUE, out = 2L),
    # a finished best has no round ahead, nor has one with a single gain
    list(c = list(rec(-1000, c(NA, 200, 160), "converged"), rec(-1300, c(NA, 100, 80))),
         margin = 10, lead = TRUE, out = integer()),
    list(c = list(rec(-1000, c(NA, 200)), rec(-1300, c(NA, 100, 80))), margin = 10,
         lead = TRUE, out = integer()))
  for (cs in cases) {
    out <- Tavrin:::laggards(cs$c, cs$margin, gap, lead_round = isTRUE(cs$lead))
    expect_identical(as.integer(unlist(out)), cs$out)
    for (k in out) expect_equal(attr(k, "behind"), cs$c[[1]]$loglike - cs$c[[k]]$loglike)
  }
})

test_that("a thinned laggard runs on while it leads on all loci", {
  # scores on all loci of fits 1 to 4 (named by fit), laggards ks, gap 25
  sc <- c(`1` = -1000, `2` = -990, `3` = -1030, `4` = -Inf)
  cases <- list(
    list(ks = 2L, keep = TRUE),             # ahead of every fit in the race
    list(ks = 1L, keep = TRUE),             # 10 behind: within the gap
    list(ks = 3L, keep = FALSE),            # 40 behind
    list(ks = c(3L, 2L), keep = c(FALSE, TRUE)),
    list(ks = 4L, keep = FALSE))            # no finite score
  for (cs in cases)
    expect_identical(Tavrin:::leading_laggards(sc, cs$ks, 25), cs$keep)
  expect_identical(Tavrin:::leading_laggards(c(`1` = -Inf, `2` = -Inf), 1:2, 25), c(FALSE, FALSE))
})

test_that("a candidate dropped at a better one's optimum has no row of its own among the solutions", {
  # two of the search's candidates on all loci race to one optimum here
  simr <- tavrin_simulate(3000, tavrin_states(2), reads = TRUE, seed = 1, nchrom = 2)
  loci <- with(simr, tavrin_observations(chrom, pos, ref_count, alt_count, normal_ref, normal_alt))
  fit <- tavrin_fit(loci, states = tavrin_states(2), cores = 1, threads = 1, progress = FALSE,
                    refine = FALSE)
  twin <- grepl("^dropped after [0-9]+ iterations: the same solution as a better fit", fit$starts$error)
  expect_identical(sum(twin), 1L)
  expect_false(any(grepl("the same solution as a better fit", fit$solutions$note)))
  # the better one is the fit, alone at its optimum in the table
  expect_identical(fit$solutions$status[1], "converged")
  near <- abs(fit$solutions$purity - fit$starts$fitted_purity[twin]) < 0.005 &
    abs(fit$solutions$ploidy - fit$starts$fitted_ploidy[twin]) < 0.01
  expect_identical(which(near), 1L)
})

test_that("on a large genome further thinned fits are refined, and the refined fits are ranked", {
  # one round on all loci (5 x 3000) pays for 3 fits of 5 iterations on 1000
  simr <- tavrin_simulate(3000, tavrin_states(2), reads = TRUE, seed = 1, nchrom = 2)
  loci <- with(simr, tavrin_observations(chrom, pos, ref_count, alt_count, normal_ref, normal_alt))
  box <- new.env()
  suppressMessages(trace("search_grid_fit", where = asNamespace("Tavrin"), print = FALSE,
                         exit = bquote(assign("screened", returnValue()$screened, envir = .(box)))))
  on.exit(suppressMessages(untrace("search_grid_fit", where = asNamespace("Tavrin"))), add = TRUE)
  msgs <- character()
  fit <- withCallingHandlers(
    tavrin_fit(loci, states = tavrin_states(2), cores = 1, threads = 1, progress = TRUE,
               refine = FALSE, control = tavrin_control(screen_loci = 300, refine_loci = 1000,
                                                        screen_maxiter = 5)),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  seen <- box$screened
  refined <- unique(sub("^EM on the refined loci: candidate ([0-9]+),.*", "\\1",
                        grep("^EM on the refined loci", msgs, value = TRUE)))
  expect_identical(length(refined), 3L)
  stage <- vapply(seen$cands, function(c) if (is.null(c$stage)) "" else c$stage, "")
  expect_identical(sum(stage == "refined loci"), 3L)
  # the fit went on from the refined fit that scores best on all loci
  expect_length(seen$taken, 1L)
  expect_identical(stage[seen$taken], "refined loci")
  expect_identical(seen$taken, which(stage == "refined loci")[which.max(seen$full_score[stage == "refined loci"])])
  expect_identical(fit$starts$purity, seen$cands[[seen$taken]]$result$parameters[["purity"]])
})
