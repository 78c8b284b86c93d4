# What run.R and calls.R share: the suite's files, the package, and the
# settings from the environment (BENCH_QUALITY_DIR, BENCH_QUALITY_PROCS,
# BENCH_QUALITY_THREADS, BENCH_QUALITY_SAMPLES). `here` is the source tree.
for (f in c("cases.R", "simulate.R", "score.R")) source(file.path(here, "bench", "quality", f))
suppressPackageStartupMessages(library(Tavrin))

env_int <- function(name, default) {
  v <- suppressWarnings(as.integer(Sys.getenv(name, "")))
  if (is.na(v) || v < 1L) default else v
}
out_dir <- Sys.getenv("BENCH_QUALITY_DIR", file.path(here, "build", "bench-quality"))
procs <- env_int("BENCH_QUALITY_PROCS", 5L)
threads <- env_int("BENCH_QUALITY_THREADS", 3L)
cases <- bench_cases()
only <- Sys.getenv("BENCH_QUALITY_SAMPLES", "")
if (nzchar(only)) {
  want <- strsplit(only, ",", fixed = TRUE)[[1]]
  unknown <- setdiff(want, cases$sample)
  if (length(unknown)) stop("no such sample: ", paste(unknown, collapse = ", "))
  cases <- cases[cases$sample %in% want, , drop = FALSE]
}
sample_dir <- function(s) file.path(out_dir, s)
