# One EM iteration at size M, for a sampling profiler:
#   perf record -e cpu-clock -o build/bench/<name>.perf -- Rscript bench/profile.R <library dir>
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "R", "exports.R"))
source(file.path(here, "data.R"))
library(Tavrin, lib.loc = args[1])
pb <- bench_problem("M")
invisible(call_export("C_EM_alg", em_args(pb, 1L)))
