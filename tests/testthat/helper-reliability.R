# Shared pieces of the reliability tests (hostile inputs, threads,
# interrupts): a fit fixture with every argument open to override, a raw
# call of each export, a deadline that turns a hang into a failure, and a
# memory-flat check.

# Set by tools/sanitize.sh: the package runs under ASan/UBSan, whose
# quarantine and shadow memory make resident-size figures meaningless and
# every call several times slower.
rel_sanitized <- function() nzchar(Sys.getenv("TAVRIN_SANITIZED"))

# Cores a test may use: 2 under R CMD check's limit, else the affinity mask.
rel_cores <- function() {
  n <- parallel::detectCores()
  if (is.na(n) || n < 1L) n <- 1L
  lim <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  omp <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (nzchar(lim) && !identical(toupper(lim), "FALSE")) n <- min(n, 2L)
  if (!is.na(omp) && omp >= 1L) n <- min(n, omp)
  as.integer(n)
}

# Runs expr with an elapsed-time limit: a call that never looks for an
# interrupt cannot be stopped this way, but every long loop of the library
# does look, so a hang there ends in "reached elapsed time limit".
rel_deadline <- function(expr, seconds = if (rel_sanitized()) 120 else 30) {
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
  expr
}

# Resident set size of this process in MB, from /proc (NA elsewhere).
rel_rss_mb <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  line <- grep("^VmRSS:", readLines(f), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(sub("^VmRSS:\\s*(\\d+).*", "\\1", line)) / 1024
}

# Runs each of `calls` (a named list of functions) `times` times as a
# warm-up and `times` times more, in a fresh R process, and returns for
# each the value of its last call and the growth of the resident size over
# the second round, in MB.  The child runs with glibc's mmap threshold
# fixed at 64 KB, so that every large block, the library's buffers and R's
# vectors alike, is mapped on request and unmapped when freed: a leaked
# buffer then shows in the resident size at once instead of hiding in
# memory that the heap already holds.  Under the sanitizers the calls run
# here, a few times each, and no growth is measured.
rel_memory_rounds <- function(calls, times = 10L) {
  if (rel_sanitized() || is.na(rel_rss_mb())) {
    return(lapply(calls, function(f) {
      for (i in 1:2) value <- f()
      list(value = value, grew = NA_real_)
    }))
  }
  job <- tempfile(fileext = ".rds")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(job, out)), add = TRUE)
  # The test files' helpers live in the test environment, which does not
  # travel with the closures: the child sources them into its global
  # environment, where the closures' lookups end.
  helpers <- normalizePath(list.files(testthat::test_path(), "^helper.*[.]R$",
                                      full.names = TRUE))
  saveRDS(list(calls = calls, times = times, helpers = helpers), job)
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(Tavrin))",
    "job <- readRDS('%s')",
    "for (h in job$helpers) sys.source(h, envir = globalenv())",
    "res <- lapply(job$calls, function(f) {",
    "  for (i in seq_len(job$times)) f()",
    "  invisible(gc()); before <- rel_rss_mb()",
    "  for (i in seq_len(job$times)) value <- f()",
    "  invisible(gc())",
    "  list(value = value, grew = rel_rss_mb() - before)",
    "})",
    "saveRDS(res, '%s')", sep = "\n"), job, out)
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(code, script)
  env <- c("MALLOC_MMAP_THRESHOLD_=65536",
           paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script,
                                  env = env, stdout = TRUE, stderr = TRUE))
  if (!file.exists(out))
    stop("the memory rounds failed in the child process:\n",
         paste(utils::tail(log, 20), collapse = "\n"))
  readRDS(out)
}

# The message of the error that expr raises (NA when it raises none).
rel_error_message <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# A fit problem of n loci on the small model of ref_states(); run() takes
# any argument of EM_alg as an override, raw() calls C_EM_alg directly.
rel_fit_case <- function(n = 200, seed = 1, dparm = ref_dparm()) {
  st <- ref_states()
  sim <- ref_simulate(st, n, ref_dparm(), seed)
  s0 <- ref_start(st)
  args <- list(logR = sim$logR, logOR = sim$logOR, cn = st$cn,
               nclonal = st$nclonal, nsub = st$nsub, dparm = dparm,
               clonal_trans = s0$K, blockProb = s0$b, sub_weight = s0$w,
               init_prob = s0$init, maxiter = 20L)
  run <- function(...) do.call(EM_alg, modifyList(args, list(...)))
  raw <- function(..., iparm = NULL) {
    a <- modifyList(args, list(...))
    S <- length(a$cn$tcn); N <- length(a$logR)
    if (is.null(iparm)) iparm <- c(a$nclonal, a$nsub, S, N, a$maxiter, 0L, 0L)
    call_export("C_EM_alg", args_EM_alg(
      iparm = iparm, dparm = a$dparm, logR = a$logR, logOR = a$logOR,
      cnA = a$cn$cnA, cnA_parent = a$cn$cnA_parent, cnB = a$cn$cnB,
      cnB_parent = a$cn$cnB_parent, tcn = a$cn$tcn, tcn_parent = a$cn$tcn_parent,
      clonal_trans = t(a$clonal_trans), blockProb = a$blockProb,
      sub_weight = a$sub_weight, init_prob = a$init_prob,
      # buffers of the data's sizes, whatever iparm says
      logR_mean = double(S), logOR_mean = double(S),
      post = double(as.double(S) * N), trans = double(S * S)))
  }
  list(args = args, run = run, raw = raw, st = st, sim = sim, s0 = s0)
}

# The same model with no subclonal states (nsub = 0).
rel_clonal_only <- function(cs) {
  st <- cs$st
  keep <- seq_len(st$nclonal)
  list(cn = list(cnA = st$cn$cnA[keep], cnB = st$cn$cnB[keep],
                 tcn = st$cn$tcn[keep], cnA_parent = numeric(0),
                 cnB_parent = numeric(0), tcn_parent = numeric(0)),
       nsub = 0L, blockProb = c(1, 0, 0, 1), sub_weight = numeric(0),
       init_prob = rep(1 / st$nclonal, st$nclonal))
}

# An M-step problem for myoptimC / C_myoptimC on the same model, with
# random posterior-like weights; every argument open to override.
rel_optim_case <- function(n = 200, seed = 2) {
  cs <- rel_fit_case(n, seed)
  dp <- ref_dparm()
  st <- cs$st
  S <- length(st$cn$tcn)
  W <- matrix(runif(n * S), n, S)
  p0 <- c(dp[5], dp[2], dp[8], dp[4], sqrt(dp[7] - dp[9]),
          sqrt((dp[12] - dp[10]) / (dp[11] - dp[12])))
  args <- list(p = p0, n = 6L, logR = cs$sim$logR, logOR = cs$sim$logOR,
               flag = as.integer(cs$sim$logOR >= -999999998),
               weights = W / rowSums(W), tcn = st$cn$tcn,
               tcn_parent = st$cn$tcn_parent, cnA = st$cn$cnA,
               cnB = st$cn$cnB, cnA_parent = st$cn$cnA_parent,
               cnB_parent = st$cn$cnB_parent, log_logOR_var_min = dp[9],
               df_min = dp[10], df_max = dp[11], reltol = dp[15],
               nclonal = st$nclonal)
  run <- function(...) do.call(myoptimC, modifyList(args, list(...)))
  raw <- function(...) {
    a <- modifyList(args, list(...))
    call_export("C_myoptimC", args_myoptimC(
      p = a$p, n = a$n, log_logOR_var_min = a$log_logOR_var_min,
      df_min = a$df_min, df_max = a$df_max, nloci = length(a$logR),
      nstates = length(a$tcn), nclonal = a$nclonal, logR = a$logR,
      logOR = a$logOR, flag = a$flag, weights = a$weights, tcn = a$tcn,
      tcn_parent = a$tcn_parent, cnA = a$cnA, cnB = a$cnB,
      cnA_parent = a$cnA_parent, cnB_parent = a$cnB_parent, reltol = a$reltol))
  }
  list(args = args, run = run, raw = raw)
}

# A fit that would run for minutes: 1e5 loci, tolerances 0, 50 iterations.
long_case <- function() {
  cs <- rel_fit_case(n = 100000, seed = 3)
  dp <- replace(cs$args$dparm, 13:14, 0)
  list(cs = cs, fit = function() cs$run(maxiter = 50L, dparm = dp))
}

# Runs f() under an elapsed limit of `limit` seconds; returns the error
# message and the seconds spent past the limit.
interrupted_after <- function(f, limit) {
  t0 <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
  msg <- tryCatch({
    f()
    NA_character_
  }, error = function(e) conditionMessage(e))
  setTimeLimit(elapsed = Inf)
  list(msg = msg, late = proc.time()[["elapsed"]] - t0 - limit)
}

# Arguments of locFunc_hatp0 on a small model m of N loci and S states with
# recursion constants k: random forward and backward values, posterior,
# scales and weights (drawn in this order), the model's observations.
rel_locfunc_case <- function(m, k, N, S, trans = m$trans, ncp = rec_ncp(m, k),
                             logR_mean = m$logR_mean) {
  list(nclonal = 2L, nsub = 1L, logR = m$logR, logOR = m$logOR,
       flag = m$flag, A = matrix(runif(N * S), N, S),
       B = matrix(runif(N * S), N, S), post = matrix(runif(N * S), N, S),
       f = runif(N - 2, 0.5, 2), v = runif(S), trans = trans,
       ncp = ncp, logR_mean = logR_mean, logR_div = k$logR_div,
       inv_logOR_var = k$inv_logOR_var, df_half = k$df_half,
       t_const = k$t_const, gamma_df_half = k$gamma_df_half,
       df1_half = k$df1_half)
}
