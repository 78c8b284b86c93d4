# One benchmark configuration in a fresh R process:
#   Rscript bench/run_one.R <library dir> <size> <threads> <runs> <iterations> <out.rds>
# Loads the Tavrin build found in <library dir>, simulates the data of
# <size>, measures the peak memory of one fit, then times whole fits and the
# stand-alone exports that stand for each phase of an iteration, and saves
# timings, call counts and every output to <out.rds>.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]; size <- args[2]; threads <- args[3]
runs <- as.integer(args[4]); iters <- as.integer(args[5]); out_file <- args[6]
Sys.setenv(TAVRIN_NUM_THREADS = threads)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
# The .C argument lists: the package's builders, sourced so that the same
# script serves older builds too.
source(file.path(here, "..", "R", "exports.R"))
source(file.path(here, "data.R"))
counter <- Sys.getenv("TAVRIN_BENCH_COUNTER")
have_counts <- nzchar(counter) && file.exists(counter)
if (have_counts) dyn.load(counter)
library(Tavrin, lib.loc = lib)

counts <- function() if (have_counts) .C("bench_counts", double(2))[[1]] else c(NA, NA)
status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE)))
}
timed <- function(expr) {
  t <- system.time(v <- expr, gcFirst = FALSE)[["elapsed"]]
  list(t = t, v = v)
}
arg_bytes <- function(a) sum(vapply(a, function(x) as.numeric(object.size(x)) - 48, 0))

pb <- bench_problem(size)
N <- pb$N; S <- pb$S; st <- pb$st

# ---- whole fits: maxiter = 0 (set-up and first forward pass) and = iters.
# The first fit with iterations also gives the peak memory: the high-water
# mark is reset just before it and read just after.
a0 <- em_args(pb, 0L)
a_fit <- em_args(pb, iters)
copies <- arg_bytes(a_fit)       # .C duplicates every argument once
t0 <- tk <- numeric(runs)
for (r in seq_len(runs)) {
  if (r == 1) {
    # The first fit of the process: nothing freed before it can hide its
    # memory.
    invisible(gc())
    cat("5", file = "/proc/self/clear_refs")   # resets VmHWM
    rss0 <- status_kb("VmRSS")
  }
  c_a <- counts(); x <- timed(call_export("C_EM_alg", a_fit)); c_b <- counts()
  if (r == 1) peak_kb <- status_kb("VmHWM") - rss0
  tk[r] <- x$t; fitk <- x$v; rm(x)
  x <- timed(call_export("C_EM_alg", a0)); c_c <- counts()
  t0[r] <- x$t; fit0 <- x$v; rm(x)
}
per_iter_dens <- ((c_b[2] - c_a[2]) - (c_c[2] - c_b[2])) / iters
fit1 <- if (iters == 1L) fitk else call_export("C_EM_alg", em_args(pb, 1L))

# ---- stand-alone exports on the data under the starting model
parm <- fit0$parm
lvar <- exp(parm[4]); inv_or <- exp(-parm[5]); df <- parm[6]
ncp <- fit0$logOR_mean^2 * inv_or
Tm <- matrix(fit0$trans, S, S, byrow = TRUE)   # [h, s]: h -> s
flag <- as.integer(pb$logOR >= -999999998)
consts <- list(df_half = df / 2, t_const = (df / 2)^(df / 2) * gamma((df + 1) / 2) / sqrt(2 * pi * lvar),
               gamma_df_half = gamma(df / 2), logR_div = 2 * lvar, df1_half = (df + 1) / 2)
post1 <- matrix(fit1$post, S, N)

a_fwd <- args_hes_logL1(N, S, p = c(0, 0, parm[4], parm[5], df),
                        logR_mean = fit0$logR_mean, logOR_mean = fit0$logOR_mean, pi = pi,
                        logOR = pb$logOR, logR = pb$logR, flag = flag,
                        init_prob = fit0$init_prob, trans = Tm)
a_bwd <- args_bkh_cb(N, S, df_half = consts$df_half, t_const = consts$t_const,
                     gamma_df_half = consts$gamma_df_half, logR_div = consts$logR_div,
                     df1_half = consts$df1_half, inv_logOR_var = inv_or, ncp = ncp,
                     logOR = pb$logOR, logR = pb$logR, flag = flag,
                     logR_mean = fit0$logR_mean, trans = Tm)
bwd <- call_export("bkh_cb", a_bwd)
a_loc <- args_locFunc_hatp0(N, S, st$nclonal, st$nsub, logR_div = consts$logR_div,
                            inv_logOR_var = inv_or, f = rep(1, N - 2), ncp = ncp,
                            df_half = consts$df_half, t_const = consts$t_const,
                            gamma_df_half = consts$gamma_df_half, df1_half = consts$df1_half,
                            logOR = pb$logOR, logR = pb$logR, flag = flag, A = t(post1),
                            B = t(matrix(bwd$bkh, S, N)), logR_mean = fit0$logR_mean,
                            v = rep(1 / S, S), post = t(post1), trans = Tm,
                            blockProb = pb$blockProb, sub_weight = pb$sub_weight)
p_opt <- c(parm[1:4], sqrt(parm[5] - pb$dparm[9]),
           sqrt((parm[6] - pb$dparm[10]) / (pb$dparm[11] - parm[6])))
a_opt <- args_myoptimC(p_opt, 6L, log_logOR_var_min = pb$dparm[9], df_min = pb$dparm[10],
                       df_max = pb$dparm[11], nloci = N, nstates = S, nclonal = st$nclonal,
                       logR = pb$logR, logOR = pb$logOR, flag = flag, weights = t(post1),
                       tcn = st$cn$tcn, tcn_parent = st$cn$tcn_parent, cnA = st$cn$cnA,
                       cnB = st$cn$cnB, cnA_parent = st$cn$cnA_parent,
                       cnB_parent = st$cn$cnB_parent, reltol = pb$dparm[15], fail = 0L)

phase <- function(name, a) {
  t <- numeric(runs); n <- NULL
  for (r in seq_len(runs)) {
    c_a <- counts(); x <- timed(call_export(name, a)); n <- counts() - c_a
    t[r] <- x$t; v <- x$v
  }
  list(t = median(t), counts = n, out = v)
}
ph <- list(forward = phase("C_hes_logL1", a_fwd), backward = phase("bkh_cb", a_bwd),
           reest = phase("locFunc_hatp0", a_loc), mstep = phase("C_myoptimC", a_opt))

saveRDS(list(size = size, threads = threads, runs = runs, iters = iters,
             t_iter = (median(tk) - median(t0)) / iters, t_setup = median(t0),
             pairs = as.numeric(sum(flag)) * S,   # logOR densities of one literal evaluation
             dens_per_iter = per_iter_dens, mstep_dens = ph$mstep$counts[2],
             peak_mb = peak_kb / 1024, copies_mb = copies / 2^20,
             cells_mb = 8 * as.numeric(N) * S / 2^20,
             phases = lapply(ph, `[[`, "t"),
             outputs = list(fit0 = fit0, fitk = fitk, fit1 = fit1,
                            phases = lapply(ph, `[[`, "out"))), out_file)
