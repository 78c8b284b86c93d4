# One EM iteration at size M, for a sampling profiler:
#   perf record -e cpu-clock -o build/bench/<name>.perf -- Rscript bench/profile.R <library dir>
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "data.R"))
library(Tavrin, lib.loc = args[1])
pb <- bench_problem("M")
a <- em_args(pb, 1L)
invisible(do.call(.C, c(list("C_EM_alg"), a, list(NAOK = TRUE, PACKAGE = "Tavrin"))))
