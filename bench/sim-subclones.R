# Subclones on read-level samples of the package's own simulator: ten
# samples of tavrin_simulate(6000, tavrin_states(4), reads = TRUE, depth =
# 40, nchrom = 6) at purities 0.35 to 0.8 and subclonal proportions 0.3 to
# 0.7, written and read as a pileup, fitted by the default tavrin_fit with
# refine = FALSE (saved in build/sim-subclones/, made once), then the calls
# of the installed package (or of the R files named in FILE, comma-separated,
# sourced over the package's namespace), against the simulated path.
#
#   Rscript bench/sim-subclones.R [FILE]
args <- commandArgs(TRUE)
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), ".."))
suppressPackageStartupMessages(library(Tavrin))
out_dir <- file.path(here, "build", "sim-subclones")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
states <- tavrin_states(4)
cfg <- data.frame(seed = 101:110,
                  purity = c(0.4, 0.5, 0.6, 0.7, 0.8, 0.45, 0.55, 0.65, 0.75, 0.35),
                  prop = c(0.3, 0.5, 0.4, 0.6, 0.35, 0.7, 0.45, 0.5, 0.3, 0.55))
post_em <- refine_fit
if (length(args)) {
  env <- new.env(parent = asNamespace("Tavrin"))
  for (f in strsplit(args[1], ",", fixed = TRUE)[[1]]) sys.source(f, envir = env)
  post_em <- get("refine_fit", envir = env)
}

rows <- parallel::mclapply(seq_len(nrow(cfg)), function(i) {
  f <- file.path(out_dir, sprintf("em-%d.rds", cfg$seed[i]))
  if (!file.exists(f)) {
    sim <- tavrin_simulate(6000, states, purity = cfg$purity[i], subclonal_prop = cfg$prop[i],
                           reads = TRUE, depth = 40, nchrom = 6, seed = cfg$seed[i])
    pileup <- tempfile(fileext = ".csv.gz")
    tavrin_write_pileup(sim, pileup)
    em <- suppressMessages(tavrin_fit(tavrin_read_pileup(pileup), refine = FALSE,
                                      progress = FALSE, cores = 3))
    unlink(pileup)
    saveRDS(list(sim = sim, em = em), f)
  }
  x <- readRDS(f)
  sim <- x$sim
  em <- x$em
  fit <- suppressMessages(post_em(em))
  m <- match(paste(fit$data$chrom, fit$data$pos), paste(sim$chrom, sim$pos))
  truth <- sim$state[m]   # in the simulator's states
  call <- fit$state        # in the fit's
  # a call is right with the copy numbers of the truth's clone or subclone,
  # as its own clone or subclone
  pair <- function(s, st) paste(st$cnA[s], st$cnB[s])
  parent <- function(s, st) ifelse(st$clonal[s], NA, paste(st$cnA_parent[s], st$cnB_parent[s]))
  same <- function(x, y) !is.na(x) & !is.na(y) & x == y
  fs <- fit$states
  right <- same(pair(call, fs), pair(truth, states)) | same(pair(call, fs), parent(truth, states)) |
    same(parent(call, fs), pair(truth, states)) | same(parent(call, fs), parent(truth, states))
  tsub <- !states$clonal[truth]
  csub <- !fs$clonal[call]
  esub <- !em$states$clonal[em$state]
  data.frame(seed = cfg$seed[i], purity = cfg$purity[i], fit_purity = fit$parameters[["purity"]],
             ploidy = attr(sim, "truth")$ploidy, fit_ploidy = fit$parameters[["ploidy"]],
             subclonal = mean(tsub), called = mean(csub),
             recall = sum(csub & tsub) / sum(tsub), precision = sum(csub & tsub) / max(1, sum(csub)),
             em_recall = sum(esub & tsub) / sum(tsub),
             em_precision = sum(esub & tsub) / max(1, sum(esub)),
             cn_right = mean(right), segments = nrow(fit$segments))
}, mc.cores = 5, mc.preschedule = FALSE)
bad <- vapply(rows, function(r) !is.data.frame(r), TRUE)
if (any(bad)) stop("samples failed: ", paste(cfg$seed[bad], collapse = ", "))
r <- do.call(rbind, rows)
print(format(r, digits = 3), row.names = FALSE)
cat(sprintf("subclone called on %d of %d; median copy number right %.3f\n",
            sum(r$called > 0), nrow(r), stats::median(r$cn_right)))
