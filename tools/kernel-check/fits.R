# Writes the arguments of the benchmark's EM fits (bench/data.R, sizes S, M
# and L with the benchmark's iterations) for the kernel check:
#   Rscript tools/kernel-check/fits.R <out dir>
# One file per size: 16 int32 lengths, then iparm (int32) and the other
# fifteen input arrays of C_EM_alg (doubles), in the order of em_args.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
dir.create(out, recursive = TRUE, showWarnings = FALSE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "..", "R", "exports.R"))
source(file.path(here, "..", "..", "bench", "data.R"))
iters <- c(S = 2L, M = 1L, L = 1L)
for (size in names(iters)) {
  a <- em_args(bench_problem(size), iters[[size]])
  inputs <- a[c("iparm", "dparm", "logR", "logOR", "cnA", "cnA_parent", "cnB", "cnB_parent",
                "tcn", "tcn_parent", "clonal_trans", "blockProb", "sub_weight", "init_prob")]
  f <- file(file.path(out, paste0("fit-", size, ".bin")), "wb")
  writeBin(c(as.integer(lengths(inputs)), 0L, 0L), f, size = 4)
  writeBin(as.integer(inputs$iparm), f, size = 4)
  for (v in inputs[-1]) writeBin(as.double(v), f, size = 8)
  close(f)
}
