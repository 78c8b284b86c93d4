# A small model (3 clonal states, one subclone each) keeps these fits fast.
states3 <- tavrin_states(2, list(c(1, 0)))
sim_small <- tavrin_simulate(400, states3, purity = 0.7, clonal_prop = 0.4,
                             logR_var = 0.01, logOR_var = 0.02, seed = 11)

test_that("bad inputs get clear errors before native code runs", {
  lr <- sim_small$logR; lo <- sim_small$logOR
  cases <- list(
    list(list(logR = as.character(lr), logOR = lo), "'logR' must be a numeric vector"),
    list(list(logR = lr, logOR = lo[-1]), "'logOR' must have one value per locus: 400, not 399"),
    list(list(logR = rep(NA_real_, 400), logOR = lo), "'logR' has no finite value (all 400 loci"),
    list(list(logR = replace(lr, c(7, 30, 31), c(NA, NaN, Inf)), logOR = lo),
         "3 loci are missing or not finite (first at 7, 30, 31)"),
    list(list(logR = lr, logOR = replace(lo, 12, -0.5)),
         "'logOR' must be a finite non-negative value (the squared log odds ratio) or NA: 1 loci are not (first at 12)"),
    list(list(logR = lr, logOR = as.character(lo)), "'logOR' must be a numeric vector"),
    list(list(logR = lr[1], logOR = lo[1]), "'logR' must hold at least 2 loci"),
    list(list(logR = lr, logOR = lo, states = states3[-5, ]),
         "every clonal state needs the same number of subclonal states"),
    list(list(logR = lr, logOR = lo, states = as.matrix(states3)), "'states' must be a data frame"),
    list(list(logR = lr, logOR = lo, chrom = 1:3), "'chrom' must have one value per locus"),
    list(list(logR = lr, logOR = lo, pos = rep("a", 400)), "'pos' must be numeric"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 1.2, ploidy = 2)),
         "'starts$purity' must be in (0, 1)"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 0.5)),
         "'starts' must be a data frame with columns purity and ploidy"),
    list(list(logR = lr, logOR = lo, starts = data.frame(purity = 0.5, ploidy = 2, df = 1)),
         "'starts$df' must be in [control$df_min, control$df_max)"),
    list(list(logR = lr, logOR = lo, blockProb = c(1, 0)), "'blockProb' must hold 4"),
    list(list(logR = lr, logOR = lo, states = states3, clonal_trans = diag(2)), "'clonal_trans' must be a 3 x 3 matrix"),
    list(list(logR = lr, logOR = lo, threads = 0), "'threads' must be a single whole number >= 1"),
    list(list(logR = lr, logOR = lo, control = list(1)), "'control' must come from tavrin_control()"))
  for (case in cases)
    expect_error(do.call(tavrin_fit, case[[1]]), case[[2]], fixed = TRUE)
  # A df above 177.8 makes the t density constant infinite.
  expect_error(tavrin_control(df_max = 178), "'df_max' must be at most 177", fixed = TRUE)
  expect_identical(tavrin_control(df_max = 177)$df_max, 177)
  for (bad in list(list(df_max = 300), list(logOR_var_min = 1e-300), list(df_min = 5, df_max = 4),
                   list(maxiter = -1), list(reltol = 0)))
    expect_error(do.call(tavrin_control, bad), class = "error")
})

test_that("a failing start is reported and the others carry on", {
  starts <- data.frame(purity = 0.6, ploidy = 2.5, logR_var = c(1e-300, 0.01))
  msgs <- character()
  fit <- withCallingHandlers(
    tavrin_fit(sim_small$logR, sim_small$logOR, states3, starts = starts,
               control = tavrin_control(maxiter = 0), progress = TRUE),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage")
    })
  expect_identical(msgs[1], "start 1/2 (purity 0.6, ploidy 2.5): failed: Non-finite initial log-likelihood\n")
  expect_match(msgs[2], "^start 2/2 \\(purity 0.6, ploidy 2.5\\): loglike -[0-9.]+, not converged")
  expect_identical(fit$best, 2L)
  expect_identical(fit$starts$error, c("Non-finite initial log-likelihood", NA))
  expect_true(is.na(fit$starts$loglike[1]) && is.finite(fit$starts$loglike[2]))
  expect_error(tavrin_fit(sim_small$logR, sim_small$logOR, states3, starts = starts[1, ],
                          control = tavrin_control(maxiter = 0)),
               "every start failed: start 1: Non-finite initial log-likelihood", fixed = TRUE)
})

test_that("a missing logOR (NA) reaches the library as missing", {
  lo <- sim_small$logOR
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  ctl <- tavrin_control(maxiter = 3)
  fit <- tavrin_fit(sim_small$logR, lo, states3, starts = st, control = ctl)
  # the library's own marker, passed straight to the wrappers
  s <- fit$starts
  dparm <- c(0.6, log(0.4 / 0.6), s$logR_var, log(s$logR_var), log2(2.5), s$logOR_var,
             log(s$logOR_var), 0, log(ctl$logOR_var_min), ctl$df_min, ctl$df_max, 10,
             ctl$tol_loglike, ctl$tol_parm, ctl$reltol)
  K <- matrix(0.01 / 2, 3, 3); diag(K) <- 0.99
  marked <- ifelse(is.na(lo), -1e9, lo)
  r <- EM_alg(sim_small$logR, marked, Tavrin:::states_cn(states3), 3L, 1L, dparm, K,
              c(0.99, 0.01, 0.01, 0.99), rep(1, 3), rep(1 / 6, 6), maxiter = 3L)
  expect_identical(unname(fit$posterior), t(r$post))
  ll <- hes_logL1(sim_small$logR, marked, !is.na(lo), r$logR_mean, r$logOR_mean,
                  r$init_prob, r$trans, c(0, 0, r$parm[4:6]))$loglike
  expect_identical(fit$loglike, ll)
  # no logOR at all: NULL and all-NA are the same fit
  none <- tavrin_fit(sim_small$logR, NULL, states3, starts = st, control = ctl)
  expect_identical(none[names(none) != "call"],
                   tavrin_fit(sim_small$logR, rep(NA, 400), states3, starts = st,
                              control = ctl)[names(none) != "call"])
  expect_false(identical(none$loglike, fit$loglike))
})

test_that("threads sets TAVRIN_NUM_THREADS for the call only and changes no result", {
  old <- Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TAVRIN_NUM_THREADS")
          else Sys.setenv(TAVRIN_NUM_THREADS = old))
  st <- data.frame(purity = 0.6, ploidy = 2.5)
  ctl <- tavrin_control(maxiter = 2)
  Sys.setenv(TAVRIN_NUM_THREADS = "3")
  one <- tavrin_fit(sim_small$logR, sim_small$logOR, states3, starts = st, control = ctl,
                    threads = 1)
  expect_identical(Sys.getenv("TAVRIN_NUM_THREADS"), "3")
  Sys.unsetenv("TAVRIN_NUM_THREADS")
  four <- tavrin_fit(sim_small$logR, sim_small$logOR, states3, starts = st, control = ctl,
                     threads = 4)
  expect_true(is.na(Sys.getenv("TAVRIN_NUM_THREADS", unset = NA)))
  expect_identical(one[names(one) != "call"], four[names(four) != "call"])
})

test_that("the best of several starts recovers purity and ploidy that a poor start misses", {
  st <- tavrin_states(3, list(c(1, 0)))
  lab <- c("1+1", "2+1", "1+0", "1+1", "2+0", "1+1>2+1", "3+0", "1+1")
  path <- rep(match(lab, st$label), c(100, 80, 60, 60, 50, 50, 50, 50))
  sim <- tavrin_simulate(500, st, purity = 0.7, clonal_prop = 0.4, logR_var = 0.01,
                         logOR_var = 0.02, nchrom = 2, path = path, seed = 1)
  truth <- attr(sim, "truth")
  poor <- data.frame(purity = 0.3, ploidy = 2.5)
  alone <- tavrin_fit(sim$logR, sim$logOR, st, starts = poor)
  expect_gt(abs(alone$parameters[["ploidy"]] / truth$ploidy - 1), 0.1)

  fit <- tavrin_fit(sim$logR, sim$logOR, st, chrom = sim$chrom, pos = sim$pos,
                    starts = rbind(poor, data.frame(purity = 0.6, ploidy = 2)), cores = 2)
  p <- fit$parameters
  expect_identical(fit$best, 2L)
  expect_identical(fit$starts$loglike[1], alone$loglike)
  expect_gt(fit$loglike, alone$loglike)
  # tolerance: 0.05 on purity, 5% on ploidy
  expect_lt(abs(p[["purity"]] - truth$purity), 0.05)
  expect_lt(abs(p[["ploidy"]] / truth$ploidy - 1), 0.05)
  expect_identical(unname(p[c("ploidy", "purity")]),
                   unlist(fit$starts[2, c("fitted_ploidy", "fitted_purity")], use.names = FALSE))
  expect_gt(mean(fit$state == sim$state), 0.95)
  expect_true(fit$converged)
  expect_identical(dim(fit$posterior), c(500L, 10L))
  expect_equal(rowSums(fit$posterior), rep(1, 500), tolerance = 1e-8)
  expect_identical(fit$segments$chrom[c(1, nrow(fit$segments))], c("1", "2"))
  expect_identical(sum(fit$segments$nloci), 500L)
  expect_identical(names(p), c("ploidy", "purity", "clonal_prop", "logR_var", "logOR_var", "df"))
})

test_that("tavrin_fit_many gives each sample the fit it gets alone", {
  samples <- list(a = sim_small[1:200, ], b = sim_small[201:400, ],
                  broken = data.frame(logR = c(1, NA, 2), logOR = NA))
  args <- list(states = states3, starts = data.frame(purity = c(0.5, 0.8), ploidy = 2.5),
               control = tavrin_control(maxiter = 4))
  alone <- lapply(samples[1:2], function(s)
    do.call(tavrin_fit, c(list(s$logR, s$logOR, chrom = s$chrom, pos = s$pos), args)))
  drop_call <- function(f) f[names(f) != "call"]
  expect_warning(many <- do.call(tavrin_fit_many, c(list(samples, cores = 2), args)),
                 "the fit failed for 1 of 3 samples: broken ('logR' must be finite", fixed = TRUE)
  expect_identical(names(many), names(samples))
  expect_s3_class(many$broken, "error")
  for (k in 1:2) expect_identical(drop_call(many[[k]]), drop_call(alone[[k]]))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    fut <- do.call(tavrin_fit_many, c(list(samples[1:2], backend = "future"), args))
    for (k in 1:2) expect_identical(drop_call(fut[[k]]), drop_call(alone[[k]]))
  }
  expect_error(tavrin_fit_many(sim_small), "'samples' must be a non-empty list", fixed = TRUE)
  expect_error(tavrin_fit_many(list(list(x = 1))), "'samples[[1]]' must be a data frame or list",
               fixed = TRUE)
})
