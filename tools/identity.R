# Results of the front end on a fixed set of cases, saved so that two
# builds can be compared with identical(): a refactor of the front end must
# leave every fit, table and simulation as it was.
#
#   R_LIBS=LIB Rscript tools/identity.R run DIR [quick]   save every case's result in DIR
#   Rscript tools/identity.R compare DIR_A DIR_B          identical() case by case
#
# "quick" leaves out the two fits at 12,000 loci and more (about a minute).
args <- commandArgs(TRUE)
mode <- args[1]

# What a fit holds that differs between two runs of the same fit.
strip_run <- function(x) {
  if (inherits(x, "tavrin_fit")) {
    x$call <- NULL
    x$time <- NULL
    x$elapsed <- NULL
  }
  if (is.list(x) && !is.data.frame(x)) x[] <- lapply(x, strip_run)
  x
}

if (identical(mode, "compare")) {
  a <- args[2]; b <- args[3]
  files <- sort(list.files(a, pattern = "\\.rds$"))
  bad <- 0L
  for (f in files) {
    pb <- file.path(b, f)
    if (!file.exists(pb)) { cat(sprintf("%-28s not run in %s\n", f, b)); next }
    same <- identical(strip_run(readRDS(file.path(a, f))), strip_run(readRDS(pb)))
    cat(sprintf("%-28s %s\n", f, if (same) "identical" else "DIFFERENT"))
    if (!same) bad <- bad + 1L
  }
  extra <- setdiff(list.files(b, pattern = "\\.rds$"), files)
  if (length(extra)) cat("only in", b, ":", extra, "\n")
  cat(sprintf("%d of %d cases differ\n", bad, sum(file.exists(file.path(b, files)))))
  quit(status = if (bad) 1L else 0L)
}

stopifnot(identical(mode, "run"))
dir <- args[2]
quick <- identical(args[3], "quick")
dir.create(dir, recursive = TRUE, showWarnings = FALSE)
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), ".."))
suppressPackageStartupMessages(library(Tavrin))
save <- function(name, expr) {
  v <- tryCatch(withCallingHandlers(expr, message = function(m) invokeRestart("muffleMessage"),
                                    warning = function(w) invokeRestart("muffleWarning")),
                error = function(e) structure(conditionMessage(e), class = "case_error"))
  saveRDS(v, file.path(dir, paste0(name, ".rds")))
  cat(name, if (inherits(v, "case_error")) paste("error:", v) else "saved", "\n")
}
# Text outputs of a fit, as written.
written <- function(fit) {
  d <- tempfile("identity-")
  paths <- tavrin_write_all(fit, d, "s")
  txt <- paths[!grepl("\\.(png|gz|pdf)$", paths)]   # (a PDF holds its creation time)
  out <- lapply(txt, readLines)
  con <- gzfile(paths[["loci"]]); out$loci <- readLines(con); close(con)
  unlink(d, recursive = TRUE)
  out
}

s2 <- tavrin_states(2)
s3 <- tavrin_states(3)
sim <- tavrin_simulate(3000, s3, purity = 0.7, seed = 3, nchrom = 3)
simr <- tavrin_simulate(3000, s2, reads = TRUE, seed = 1, nchrom = 2)
save("simulate", list(sim, simr, tavrin_simulate(500, s2, seed = 9, missing = 0.5)))
save("states", list(s2, s3, tavrin_states(5), clonal_only_states(s3),
                    sticky_transitions(attr(s3, "nclonal"), attr(s3, "nsub"))))
loci <- with(simr, tavrin_observations(chrom, pos, ref_count, alt_count, normal_ref, normal_alt))
save("observations", loci)
save("prepare", prepare_loci(sim))
one <- list(cores = 1, threads = 1, progress = FALSE)
f1 <- do.call(tavrin_fit, c(list(sim, states = s3), one))
save("fit_sim3", f1)
save("fit_sim3_written", written(f1))
save("fit_sim3_refine_sd", refine_fit(f1, min_sd = 0.25))
save("fit_sim3_norefine", do.call(tavrin_fit, c(list(sim, states = s3, refine = FALSE), one)))
save("fit_reads", do.call(tavrin_fit, c(list(loci, states = s2), one)))
save("fit_starts", do.call(tavrin_fit, c(list(sim, states = s3,
                                               starts = data.frame(purity = c(0.5, 0.8), ploidy = c(2, 3))), one)))
save("fit_maxiter0", do.call(tavrin_fit, c(list(sim, states = s3, starts = data.frame(purity = 0.6, ploidy = 2.5),
                                                 control = list(maxiter = 0)), one)))
save("fit_clonal_only", do.call(tavrin_fit, c(list(sim, states = clonal_only_states(s3)), one)))
save("fit_threads", tavrin_fit(sim, states = s3, progress = FALSE, cores = 2, threads = 2))
save("fit_many", tavrin_fit_many(list(a = sim[1:1500, ], b = sim[1501:3000, ]), states = s3,
                                 progress = FALSE))
save("summary", summary(f1))
if (!quick) {
  pileup <- system.file("extdata", "example-pileup.csv.gz", package = "Tavrin")
  ex <- tavrin_read_pileup(pileup)
  save("example_loci", ex)
  fx <- tavrin_fit(ex, progress = FALSE)
  save("example_fit", fx)
  save("example_written", written(fx))
  source(file.path(here, "bench", "sim-reads.R"))
  s5 <- tavrin_states(max_tcn = 5)
  bt <- sim_reads(12680, s5, purity = 0.7, ploidy = 2.6, seed = 42)
  save("bench_time_fit", tavrin_fit(bt, states = s5, progress = FALSE))
}
