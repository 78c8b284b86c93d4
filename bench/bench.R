# make bench: the EM fit of this library against two references, on data
# simulated from the model at three sizes, 1 thread and all cores:
#   baseline  the library as it was when the EM fit landed (git tag
#             em-baseline);
#   main      the library before the shared density kernel (commit 31a3cc4,
#             git tag kernel-reference if present).
#
# Every configuration runs in a fresh R process (bench/run_one.R): two
# builds of one package cannot share a session, and the peak memory of a
# process is its own.  The references are built from their commits into
# build/lib-baseline and build/lib-main.  Runs: S and M the median of 3 (S
# with 2 iterations per fit, M with 1), L one run of one iteration (the
# baseline needs about 10 minutes per iteration there).
# BENCH_REUSE_BASELINE=1 reuses the references' saved results of an
# earlier run of the same script.
root <- normalizePath(".")
out_dir <- file.path(root, "build", "bench")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
baseline_tag <- "em-baseline"
baseline_commit <- "4f07dd9de73210d9480c886f049dcf0c388812b6"  # if the tag is missing
sizes <- list(S = c(runs = 3, iters = 2), M = c(runs = 3, iters = 1), L = c(runs = 1, iters = 1))
cores <- as.integer(system("nproc", intern = TRUE))
threads_all <- if (nzchar(Sys.getenv("TAVRIN_NUM_THREADS"))) Sys.getenv("TAVRIN_NUM_THREADS") else as.character(cores)
only <- strsplit(Sys.getenv("BENCH_SIZES", "S,M,L"), ",")[[1]]

sh <- function(cmd) { st <- system(cmd); if (st != 0) stop("failed: ", cmd) }

# ---- the reference libraries, each built from its commit
build_ref <- function(name, tag, commit) {
  lib <- file.path(root, "build", paste0("lib-", name))
  if (!dir.exists(file.path(lib, "Tavrin"))) {
    ref <- if (system(paste("git rev-parse -q --verify", tag, "> /dev/null 2>&1")) == 0) tag else commit
    src <- file.path(root, "build", paste0(name, "-src"))
    unlink(src, recursive = TRUE); dir.create(src, recursive = TRUE)
    sh(sprintf("git archive %s | tar -x -C %s", ref, shQuote(src)))
    dir.create(lib, showWarnings = FALSE)
    sh(sprintf("cd %s && R CMD INSTALL --no-multiarch -l %s . > %s 2>&1", shQuote(src),
               shQuote(lib), shQuote(file.path(out_dir, paste0(name, "-install.log")))))
  }
  lib
}
base_lib <- build_ref("baseline", baseline_tag, baseline_commit)
main_lib <- build_ref("main", "kernel-reference", "31a3cc4")

# ---- the call counter (objective evaluations and density calls)
counter <- file.path(out_dir, "libcount.so")
sh(sprintf("cc -O2 -shared -fPIC -o %s %s -ldl", shQuote(counter), shQuote(file.path(root, "bench", "count_calls.c"))))

run <- function(which, size, threads) {
  lib <- switch(which, baseline = base_lib, main = main_lib, file.path(root, "build", "lib"))
  f <- file.path(out_dir, sprintf("%s-%s-%s.rds", which, size, threads))
  if (which != "new" && Sys.getenv("BENCH_REUSE_BASELINE") == "1" && file.exists(f)) return(readRDS(f))
  if (Sys.getenv("BENCH_REUSE") == "1" && file.exists(f)) return(readRDS(f))
  cfg <- sizes[[size]]
  cmd <- sprintf("TAVRIN_BENCH_COUNTER=%s LD_PRELOAD=%s Rscript %s %s %s %s %d %d %s",
                 shQuote(counter), shQuote(counter), shQuote(file.path(root, "bench", "run_one.R")),
                 shQuote(lib), size, threads, cfg[["runs"]], cfg[["iters"]], shQuote(f))
  sh(cmd)
  readRDS(f)
}

row_of <- function(label, r, base1, main1) {
  ph <- r$phases
  same <- function(ref) if (identical(r$outputs, ref$outputs, num.eq = FALSE)) "yes" else "NO"
  data.frame(library = label, threads = r$threads,
             iter_s = r$t_iter, Estep_s = ph$backward, reest_s = ph$reest,
             Mstep_s = ph$mstep, forward_s = ph$forward,
             evals = round(base1$dens_per_iter / base1$pairs - 3),
             Rdens_M = r$dens_per_iter / 1e6,
             peak_MB = r$peak_mb, lib_cells = (r$peak_mb - r$copies_mb) / r$cells_mb,
             same_baseline = same(base1), same_main = same(main1), check.names = FALSE)
}

for (size in intersect(names(sizes), only)) {
  b1 <- run("baseline", size, "1")
  m1 <- run("main", size, "1")
  ma <- run("main", size, threads_all)
  n1 <- run("new", size, "1")
  n2 <- run("new", size, "2")
  na <- run("new", size, threads_all)
  rows <- rbind(row_of("baseline", b1, b1, m1), row_of("main", m1, b1, m1),
                row_of("main", ma, b1, m1), row_of("new", n1, b1, m1),
                row_of("new", n2, b1, m1), row_of("new", na, b1, m1))
  cat(sprintf("\n== size %s: %d loci, %d states; %d run(s) of %d iteration(s), median ==\n",
              size, bench_n <- length(b1$outputs$fit0$logR), length(b1$outputs$fit0$logR_mean),
              sizes[[size]][["runs"]], sizes[[size]][["iters"]]))
  print(format(rows, digits = 3), row.names = FALSE)
  cat(sprintf("speed-up over main: %.2fx (1 thread), %.2fx (%s threads); over the baseline: %.2fx (1 thread), %.2fx (%s threads); parallel speed-up %.2fx on %s threads (%.2f per thread)\n",
              m1$t_iter / n1$t_iter, ma$t_iter / na$t_iter, threads_all,
              b1$t_iter / n1$t_iter, b1$t_iter / na$t_iter, threads_all,
              n1$t_iter / na$t_iter, threads_all, n1$t_iter / na$t_iter / as.numeric(threads_all)))
}
# ---- nanoseconds per density call: the size-M fit's calls (recorded on an
# audit build of the library, tools/kernel-check), replayed on one thread
# through R's Rf_dnchisq and through the shared kernel with its sharing.
if ("M" %in% only && Sys.getenv("BENCH_NS", "1") == "1") {
  out <- system2("sh", "tools/kernel-check.sh", stdout = TRUE,
                 env = c("KERNEL_CHECK_PAIRS=0", "KERNEL_CHECK_SIZES=M", "KERNEL_CHECK_THREADS=1"))
  cat("\n== density calls of the size-M fit (1 iteration), replayed on 1 thread ==\n")
  cat(grep("^fit M|ns per density call", out, value = TRUE), sep = "\n")
}

cat("\nColumns: iter_s time per EM iteration; Estep_s backward pass (bkh_cb); reest_s expected counts and",
    "re-estimation (locFunc_hatp0); Mstep_s one M-step (C_myoptimC, the first iteration's); forward_s",
    "forward pass (C_hes_logL1); evals objective evaluations per iteration; Rdens_M calls of R's",
    "Rf_dnchisq per iteration (millions; the new library calls it only where its kernel hands a",
    "density back to R); peak_MB peak resident memory of the fit above the process before it;",
    "lib_cells the same less the .C argument copies, in units of nloci*nstates doubles; same_baseline,",
    "same_main: every output identical() to the 1-thread outputs of that reference.  The baseline",
    "library is serial, so its figures hold for every thread count.\n", sep = "\n")
