# A small model (3 clonal states, one subclone each) keeps these fits fast.
states3 <- tavrin_states(2, list(c(1, 0)))
sim_small <- tavrin_simulate(400, states3, purity = 0.7, subclonal_prop = 0.4,
                             logR_var = 0.01, logOR_var = 0.02, seed = 11)
# A small grid for the search.
small_grid <- list(search_purity = c(0.3, 0.5, 0.7, 0.9), search_ploidy = c(1.5, 2, 2.5, 3, 4))

test_that("bad arguments get clear errors before any fitting", {
  lr <- sim_small$logR; lo <- sim_small$logOR
  no_label <- states3; no_label$label <- NULL
  no_state <- states3; no_state$state <- NULL
  cases <- list(
    list(list(logR = as.character(lr), logOR = lo), "'logR' must be a numeric vector"),
    list(list(logR = lr, logOR = lo[-1]), "'logOR' must have one value per locus: 400, not 399"),
    list(list(logR = rep(NA_real_, 400), logOR = lo), "'logR' has fewer than 2 usable loci"),
    list(list(logR = lr, logOR = replace(lo, 12, -0.5)),
         "'logOR' must be a non-negative value (the squared log odds ratio) or NA: 1 loci are not (first at 12)"),
    list(list(logR = lr, logOR = as.character(lo)), "'logOR' must be a numeric vector"),
    list(list(logR = lr[1], logOR = lo[1]), "'logR' must hold at least 2 loci"),
    list(list(logR = lr, logOR = lo, states = states3[-5, ]), "every clonal state needs the same number"),
    list(list(logR = lr, logOR = lo, states = transform(states3, state = 6:1)), "'states$state' must number"),
    list(list(logR = lr, logOR = lo, states = no_label), "'states' lacks the columns label"),
    list(list(logR = lr, logOR = lo, states = no_state), "'states' lacks the columns state"),
    list(list(logR = lr, logOR = lo, states = as.matrix(states3)), "'states' must be a data frame"),
    list(list(logR = lr, logOR = lo, chrom = 1:3), "'chrom' must have one value per locus"),
    list(list(logR = lr, logOR = lo, chrom = replace(sim_small$chrom, 9, NA)),
         "'chrom' is missing or empty at 1 loci (first at 9)"),
    list(list(logR = lr, logOR = lo, pos = rep("a", 400)), "'pos' must hold whole numbers"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 1.2, ploidy = 2)),
         "'starts$purity' must be in (0, 1)"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 0.5, ploidy = -1)),
         "'starts$ploidy' must be positive (the tumour ploidy)"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 0.5)),
         "'starts' must be a data frame with columns purity and ploidy"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 0.5, ploidy = 2, df = 1)),
         "'starts$df' must be in [control$df_min, control$df_max)"),
    list(list(logR = lr, logOR = lo, blockProb = c(1, 0)), "'blockProb' must hold 4"),
    list(list(logR = lr, logOR = lo, states = states3, clonal_trans = diag(2)), "'clonal_trans' must be a 3 x 3 matrix"),
    list(list(logR = lr, logOR = lo, threads = 0), "'threads' must be a single whole number >= 1"),
    list(list(logR = lr, logOR = lo, threads = 1e10), "'threads' must be a single whole number >= 1 and at most 2147483647"),
    list(list(logR = lr, logOR = lo, cores = 1e10), "'cores' must be a single whole number >= 1 and at most 2147483647"),
    list(list(logR = lr, logOR = lo, control = list(1)), "'control' must be a named list of settings"),
    list(list(logR = lr, logOR = lo, control = list(maxiter = 5, tol = 1)),
         "'control' has unknown settings: tol"),
    list(list(logR = lr, logOR = lo, control = "fast"), "'control' must be a list of settings"),
    list(list(logR = sim_small, logOR = lo), "'logOR', 'chrom' and 'pos' come from the data frame"),
    list(list(logR = `attr<-`(sim_small, "sample", 1:2)),
         "the attribute \"sample\" of the data frame given as 'logR' must be one name"),
    list(list(logR = rep(0.25, 400), logOR = lo), "'logR' carries no copy-number signal"),
    list(list(logR = rep(c(1e-320, 2e-320), 200), logOR = lo), "'logR' carries no copy-number signal"))
  for (case in cases) {
    args <- case[[1]]
    if (is.null(args$states)) args$states <- states3
    t <- system.time(expect_error(do.call(tavrin_fit, args), case[[2]], fixed = TRUE))
    expect_lt(t[["elapsed"]], 2)
  }
  expect_error(tavrin_control(df_max = 178), "'df_max' must be at most 177", fixed = TRUE)
  expect_identical(tavrin_control(df_max = 177)$df_max, 177)
  for (bad in list(list(df_max = 300), list(logOR_var_min = 1e-300), list(df_min = 5, df_max = 4),
                   list(maxiter = -1), list(reltol = 0), list(search_purity = 1),
                   list(maxiter = 1e10)))
    expect_error(do.call(tavrin_control, bad), class = "error")
  for (bad in list(list(drop_min = -100, msg = "'drop_min' must be at least 0"),
                   list(drop_gap = -1, msg = "'drop_gap' must be at least 0"),
                   list(subclone_sep = -1, msg = "'subclone_sep' must be at least 0"),
                   list(homdel_share = 2, msg = "'homdel_share' must be a share of loci in [0, 1]")))
    expect_error(do.call(tavrin_control, bad[names(bad) != "msg"]), bad$msg, fixed = TRUE)
  expect_identical(tavrin_control(drop_min = 0, drop_gap = 0, homdel_share = 1)$homdel_share, 1)
})

test_that("a partial control list takes the defaults for the rest", {
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  a <- tavrin_fit(sim_small, states = states3, starts = st,
                  control = list(maxiter = 3, tol_gain = 0, tol_parm = -1), progress = FALSE)
  b <- tavrin_fit(sim_small, states = states3, starts = st,
                  control = tavrin_control(maxiter = 3, tol_gain = 0, tol_parm = -1),
                  progress = FALSE)
  expect_identical(a[names(a) != "call"], b[names(b) != "call"])
  expect_identical(a$iterations, 3L)
})

test_that("a failing start is recorded and the others carry on; only library failures are", {
  starts <- data.frame(purity = 0.6, ploidy = 2.5, logR_var = c(1e-300, 0.01))
  fit <- tavrin_fit(sim_small, states = states3, starts = starts,
                    control = list(maxiter = 2, tol_parm = -1), progress = FALSE)
  expect_identical(fit$best, 2L)
  expect_identical(fit$starts$error, c("Non-finite initial log-likelihood", NA))
  expect_identical(fit$solutions$status, c("maxiter", "failed"))
  expect_error(tavrin_fit(sim_small, states = states3, starts = starts[1, ],
                          control = list(maxiter = 2), progress = FALSE),
               "every start failed: start 1: Non-finite initial log-likelihood", fixed = TRUE)
  # logR with almost no noise (smoothed, or segment means): the EM's noise
  # shrinks until loci fit no state, and the error says why
  sim <- tavrin_simulate(1500, reads = TRUE, seed = 3)
  x <- tavrin_observations(sim$chrom, sim$pos, sim$ref_count, sim$alt_count, sim$normal_ref,
                           sim$normal_alt)
  set.seed(1)
  x$logR <- 1e-3 * rnorm(nrow(x))
  expect_error(suppressMessages(tavrin_fit(x, starts = data.frame(purity = 0.5, ploidy = 2),
                                           control = list(maxiter = 5), progress = FALSE)),
               paste("every start failed: start 1: Non-finite log-likelihood; the logR of",
                     "neighbouring loci differ by a standard deviation of only 0.001"), fixed = TRUE)
  # A time limit is not a failed start: it stops the call, in forked
  # processes too, within a second or so.
  sim <- tavrin_simulate(3000, states3, purity = 0.7, seed = 2)
  for (cores in 1:2) {
    t0 <- proc.time()[["elapsed"]]
    err <- local({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      on.exit(setTimeLimit())
      tryCatch(tavrin_fit(sim, states = states3, cores = cores, progress = FALSE,
                          starts = data.frame(purity = c(0.3, 0.5, 0.9), ploidy = 2)),
               error = function(e) e)
    })
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), "time limit")
    expect_lt(proc.time()[["elapsed"]] - t0, 5)
  }
  # An error of R code in a worker process stops the call with its message.
  expect_error(Tavrin:::run_jobs(list(1, 2), function(j) if (j == 2) stop("boom") else j, 2L, 1L),
               "boom")
})

test_that("a missing logOR (NA) reaches the library as missing", {
  lo <- sim_small$logOR
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  # (the plain EM, as one call of the library would run it)
  fit <- tavrin_fit(sim_small$logR, lo, states3, starts = st,
                    control = list(maxiter = 3, accelerate = FALSE), progress = FALSE)
  s <- fit$starts
  ctl <- tavrin_control()
  avg <- 2 * 0.4 + 0.6 * 2.5
  dparm <- c(0.6, log(0.4 / 0.6), s$logR_var, log(s$logR_var), log2(avg), s$logOR_var,
             log(s$logOR_var), 0, log(ctl$logOR_var_min), ctl$df_min, ctl$df_max, 10,
             ctl$tol_gain * 400, ctl$tol_parm, ctl$reltol)
  K <- matrix(0.01 / 2, 3, 3); diag(K) <- 0.99
  marked <- ifelse(is.na(lo), -1e9, lo)
  r <- EM_alg(sim_small$logR, marked, Tavrin:::states_cn(states3), 3L, 1L, dparm, K,
              c(0.99, 0.01, 0.01, 0.99), rep(1, 3), rep(1 / 6, 6), maxiter = 3L)
  expect_identical(unname(fit$posterior), t(r$post))
  ll <- hes_logL1(sim_small$logR, marked, !is.na(lo), r$logR_mean, r$logOR_mean,
                  r$init_prob, r$trans, c(0, 0, r$parm[4:6]))$loglike
  expect_identical(fit$loglike, ll)
  expect_identical(fit$parameters[["avg_copy_number"]], 2^r$parm[1])
  # no logOR at all: NULL and all-NA are the same fit
  none <- tavrin_fit(sim_small$logR, NULL, states3, starts = st, control = list(maxiter = 3),
                     progress = FALSE)
  expect_identical(none[names(none) != "call"],
                   tavrin_fit(sim_small$logR, rep(NA, 400), states3, starts = st,
                              control = list(maxiter = 3), progress = FALSE)[names(none) != "call"])
  expect_false(identical(none$loglike, fit$loglike))
})

test_that("the search finds the truth, lays out solutions, and reports tumour ploidy", {
  st <- tavrin_states(3, list(c(1, 0)))
  lab <- c("1+1", "2+1", "1+0", "1+1", "2+0", "1+1>2+1", "3+0", "1+1")
  path <- rep(match(lab, st$label), c(100, 80, 60, 60, 50, 50, 50, 50))
  sim <- tavrin_simulate(500, st, purity = 0.7, subclonal_prop = 0.4, logR_var = 0.01,
                         logOR_var = 0.02, nchrom = 2, path = path, seed = 1)
  truth <- attr(sim, "truth")
  tau <- (truth$ploidy - 2 * (1 - truth$purity)) / truth$purity
  # a poor start alone misses (the EM's own answer)
  alone <- tavrin_fit(sim, states = st, starts = data.frame(purity = 0.3, ploidy = 11 / 3),
                      progress = FALSE, refine = FALSE)
  expect_gt(abs(alone$parameters[["ploidy"]] / tau - 1), 0.1)

  fit <- tavrin_fit(sim, states = st, control = c(small_grid, list(search_loci = 200, screen_loci = 250)),
                    progress = FALSE, cores = 2)
  p <- fit$parameters
  expect_identical(names(p), c("purity", "ploidy", "avg_copy_number", "subclonal_prop",
                               "logR_var", "logOR_var", "df"))
  # tolerance: 0.05 on purity, 5% on the ploidies
  expect_lt(abs(p[["purity"]] - truth$purity), 0.05)
  expect_lt(abs(p[["ploidy"]] / tau - 1), 0.05)
  expect_lt(abs(p[["avg_copy_number"]] / truth$ploidy - 1), 0.05)
  # the EM's tumour ploidy is the one its average copy number implies; the
  # fit reports the mean copy number of the tumour cells under the calls
  em <- fit$refine$em_parameters
  expect_equal(em[["avg_copy_number"]], 2 * (1 - em[["purity"]]) + em[["purity"]] * em[["ploidy"]],
               tolerance = 1e-12)
  q <- fit$refine$subclonal_prop
  called <- fit$states[fit$state, ]
  expect_equal(p[["ploidy"]], mean(ifelse(called$clonal, called$tcn,
                                          (1 - q) * called$tcn_parent + q * called$tcn)))
  expect_gt(fit$loglike, alone$loglike)
  expect_true(fit$converged)
  expect_gt(mean(fit$state == sim$state), 0.95)
  s <- fit$solutions
  expect_identical(names(s)[1:9], c("purity", "ploidy", "avg_copy_number", "subclonal_prop",
                                    "loglike", "converged", "iterations", "degenerate", "reason"))
  expect_identical(s$loglike[1], fit$loglike)
  expect_false(is.unsorted(rev(s$loglike[!is.na(s$loglike)])))
  expect_identical(names(fit$search), c("purity", "ploidy", "score"))
  expect_identical(nrow(fit$search), 20L)
  expect_identical(sum(fit$segments$nloci), 500L)
  expect_equal(rowSums(fit$posterior), rep(1, 500), tolerance = 1e-8)

  # the same fit whatever the processes and threads
  one <- tavrin_fit(sim, states = st, control = c(small_grid, list(search_loci = 200, screen_loci = 250)),
                    progress = FALSE, cores = 1, threads = 1)
  drop_call <- function(f) f[names(f) != "call"]
  expect_identical(drop_call(one), drop_call(fit))
  # a fit stopped at maxiter says so everywhere
  short <- tavrin_fit(sim, states = st, control = c(small_grid, list(search_loci = 200, screen_loci = 250, maxiter = 2)),
                      progress = FALSE, cores = 1)
  expect_false(short$converged)
  expect_false(any(short$solutions$converged))
  expect_match(capture.output(print(short)), "not converged", all = FALSE)
  expect_true("maxiter" %in% short$solutions$status)
})

test_that("maxiter = 0 gives the posterior of the starting parameters", {
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  fit <- tavrin_fit(sim_small, states = states3, starts = st, control = list(maxiter = 0),
                    progress = FALSE)
  expect_false(fit$converged)
  expect_identical(fit$iterations, 0L)
  avg <- 2 * 0.4 + 0.6 * 2.5
  cn <- Tavrin:::states_cn(states3)
  parm <- c(log2(avg), log(0.4 / 0.6), 0, log(fit$starts$logR_var), log(fit$starts$logOR_var), 10)
  lv <- ref_levels(cn, 3L, parm)
  E <- em_emission(sim_small$logR, sim_small$logOR, !is.na(sim_small$logOR), lv, parm)
  K <- matrix(0.01 / 2, 3, 3); diag(K) <- 0.99
  ref <- ref_posterior(E, rep(1 / 6, 6), ref_trans(K, c(0.99, 0.01, 0.01, 0.99), rep(1, 3), 3, 1))
  # forward-backward in R against the library's recursions: rounding only
  expect_equal(unname(fit$posterior), t(ref$post), tolerance = 1e-10)
  expect_equal(fit$loglike, ref$loglike, tolerance = 1e-10)
})

test_that("indistinguishable subclonal states are called at their parents", {
  st <- data.frame(purity = 0.7, ploidy = 2.5, subclonal_prop = 1e-4)
  fit <- tavrin_fit(sim_small, states = states3, starts = st, control = list(maxiter = 0),
                    progress = FALSE)
  expect_false(fit$subclonal_distinct)
  expect_true(all(fit$states$clonal[fit$state]))
  expect_false(any(fit$levels$distinct[!states3$clonal]))
  expect_true(fit$solutions$degenerate[1])
  expect_match(fit$solutions$reason[1], "indistinguishable")
  # the call adds the child's posterior to its parent's
  post <- fit$posterior
  merged <- post[, 1:3] + post[, 4:6]
  expect_identical(fit$state, max.col(merged, ties.method = "first"))
  ok <- tavrin_fit(sim_small, states = states3, starts = data.frame(purity = 0.7, ploidy = 2.5,
                   subclonal_prop = 0.4), control = list(maxiter = 0), progress = FALSE)
  expect_true(ok$subclonal_distinct)
})

test_that("tavrin_fit_many gives each sample the fit it gets alone", {
  samples <- list(a = sim_small[1:200, ], b = sim_small[201:400, ],
                  broken = data.frame(logR = c(1, NA, NA), logOR = NA))
  args <- list(states = states3, starts = data.frame(purity = c(0.5, 0.8), ploidy = 2.5),
               control = list(maxiter = 4), progress = FALSE)
  alone <- lapply(samples[1:2], function(s) do.call(tavrin_fit, c(list(s), args)))
  drop_call <- function(f) f[names(f) != "call"]
  expect_warning(many <- do.call(tavrin_fit_many, c(list(samples, cores = 2), args)),
                 "the fit failed for 1 of 3 samples: broken ('logR' has fewer than 2 usable loci",
                 fixed = TRUE)
  expect_identical(names(many), names(samples))
  expect_s3_class(many$broken, "error")
  for (k in 1:2) expect_identical(drop_call(many[[k]]), drop_call(alone[[k]]))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    fut <- do.call(tavrin_fit_many, c(list(samples[1:2], backend = "future"), args))
    for (k in 1:2) expect_identical(drop_call(fut[[k]]), drop_call(alone[[k]]))
  }
  # a time limit stops the whole call instead of failing one sample
  big <- tavrin_simulate(3000, states3, seed = 5)
  err <- local({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    on.exit(setTimeLimit())
    tryCatch(do.call(tavrin_fit_many, c(list(list(big, big), cores = 1), args)),
             error = function(e) e, warning = function(w) w)
  })
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "time limit")
  # a reader's table of loci keeps what the reader attached: a female
  # sample's X is fitted and its name kept
  sim <- tavrin_simulate(1200, states3, purity = 0.7, reads = TRUE, nchrom = 3, seed = 8)
  sim$chrom <- ifelse(as.character(sim$chrom) == "3", "X", as.character(sim$chrom))
  f <- tempfile(fileext = ".csv")
  on.exit(unlink(f), add = TRUE)
  tavrin_write_pileup(sim, f)
  loci <- suppressMessages(tavrin_read_pileup(f, sample = "P1"))
  expect_identical(attr(loci, "sex"), "female")
  one <- suppressMessages(do.call(tavrin_fit, c(list(loci), args)))
  many <- suppressMessages(do.call(tavrin_fit_many, c(list(list(loci), cores = 1), args)))
  expect_identical(drop_call(many[[1]]), drop_call(one))
  expect_true(any(one$data$chrom == "X"))
  expect_identical(many[[1]]$sample, "P1")
  expect_identical(tavrin_cohort_table(many)$sample, "P1")

  expect_error(tavrin_fit_many(sim_small), "'samples' must be a non-empty list", fixed = TRUE)
  expect_error(tavrin_fit_many(list(list(x = 1))), "'samples[[1]]' must be a data frame or list",
               fixed = TRUE)
})

test_that("impossible answers are flagged, never a plain converged fit, and too few loci refused", {
  ctl <- c(small_grid, list(search_loci = 200, screen_loci = 200))
  fit_quiet <- function(logR, ...)
    tavrin_fit(logR, sim_small$logOR, states3, chrom = sim_small$chrom, pos = sim_small$pos,
               control = ctl, cores = 1, progress = FALSE, ...)
  # an offset of the logR, as an uncentred input has: the chosen solution
  # is flagged, with what to do, in the warning and in the print
  for (offset in c(5, -15)) {
    expect_warning(fit <- fit_quiet(sim_small$logR + offset),
                   "the chosen solution is implausible: .*centre the logR")
    expect_true(fit$solutions$degenerate[1])
    out <- capture.output(print(fit))
    expect_match(out, "the chosen solution is flagged: ", fixed = TRUE, all = FALSE)
    expect_match(capture.output(print(summary(fit))), "the chosen solution is flagged: ",
                 fixed = TRUE, all = FALSE)
    expect_match(out, "centre the logR (subtract its median) and fit again", fixed = TRUE,
                 all = FALSE)
    # every row, the ones fitted on the thinned loci too: a tumour ploidy
    # the states cannot make or a purity at a bound is flagged
    s <- fit$solutions
    odd <- which(s$ploidy < 0 | s$ploidy > max(states3$tcn) | s$purity < 1e-3 | s$purity > 1 - 1e-3)
    expect_gt(length(odd), 0L)
    expect_true(all(s$degenerate[odd]))
    expect_true(all(grepl("tumour ploidy|purity", s$reason[odd])))
  }
  # the same loci centred: nothing flagged and no warning
  expect_silent(fine <- fit_quiet(sim_small$logR))
  expect_false(fine$solutions$degenerate[1])
  expect_false(any(grepl("flagged", capture.output(print(fine)))))

  # failed starts are counted apart from the solutions
  starts <- data.frame(purity = 0.6, ploidy = 2.5, logR_var = c(1e-300, 0.01, 1e-300))
  part <- tavrin_fit(sim_small, states = states3, starts = starts, control = list(maxiter = 3), cores = 1,
                     progress = FALSE)
  out <- capture.output(print(part))
  expect_match(out, "1 solution found (this is the best)", fixed = TRUE, all = FALSE)
  expect_match(out, "2 of 3 starts failed: Non-finite initial log-likelihood", fixed = TRUE,
               all = FALSE)

  # fewer loci than free parameters: an error before any fitting, except
  # when nothing is fitted
  few <- tavrin_simulate(5, tavrin_states(3), seed = 1)
  expect_error(tavrin_fit(few, states = tavrin_states(3), progress = FALSE),
               "too few loci for the model: 5 loci for at least 25 free parameters", fixed = TRUE)
  expect_s3_class(tavrin_fit(few, states = tavrin_states(3), progress = FALSE,
                             starts = data.frame(purity = 0.6, ploidy = 2.5),
                             control = list(maxiter = 0)), "tavrin_fit")
})
