# Why the calls miss the true changes they miss: each missed change of the
# breakpoint score (between true segments of at least 10 loci, none within
# 5 loci) judged by the single change point that the data favour between
# its neighbouring true changes, the true clonal states on either side, at
# the calls' own densities (their levels, noise and logR weight).
#
#   Rscript bench/quality/breaks.R     the saved EM fits (calls.R em) called by the installed
#                                      package's refine_fit; breaks.tsv and a table per sample
#
# A missed change falls in one of:
#   subclonal side      a side is subclonal in the truth (not judged here)
#   no evidence         the two states give the loci the same densities (equal total copy
#                       number and no SNP between them to tell the alleles)
#   gain < penalty      the true change gains less over the better single state than
#                       one change costs the calls
#   placed > 5 away     the data's own best change point lies more than 5 loci away
#   findable            the rest: a change the calls could have made where the score asks
# "recall_max" counts the findable ones as found: the recall that calls which
# missed nothing the data support within the tolerance would reach.
args <- commandArgs(TRUE)
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), "..", ".."))
source(file.path(here, "bench", "quality", "setup.R"))
ns <- asNamespace("Tavrin")

missed_changes <- function(fit, truth, min_seg = 10L, tol = 5L) {
  c <- fit_calls(fit)$loci
  m <- match(locus_key(c$chrom, c$pos), locus_key(truth$loci$chrom, truth$loci$pos))
  t <- truth$loci[m, ]
  n <- nrow(c)
  tkey <- paste(pair_key(t$cnA, t$cnB), pair_key(t$sub_cnA, t$sub_cnB))
  same_chrom <- c$chrom[-1L] == c$chrom[-n]
  tlen <- run_lengths(tkey, c$chrom)
  tb <- which(same_chrom & tkey[-1L] != tkey[-n])
  long <- tlen[tb] >= min_seg & tlen[tb + 1L] >= min_seg
  fb <- which(same_chrom & c$segment[-1L] != c$segment[-n])
  mt <- match_breaks(tb, fb, tol)
  st <- fit$states
  noise <- fit$refine$em_parameters
  noise[["logR_var"]] <- fit$refine$logR_var
  state_of <- function(a, b) {
    k <- which(st$clonal & pmax(st$cnA, st$cnB) == max(a, b) & pmin(st$cnA, st$cnB) == min(a, b))
    if (length(k)) k[1L] else NA_integer_
  }
  rows <- lapply(which(long & !mt$a), function(j) {
    i <- tb[j]
    on <- which(c$chrom == c$chrom[i])
    lo <- if (j > 1L && tb[j - 1L] >= min(on)) tb[j - 1L] + 1L else min(on)
    hi <- if (j < length(tb) && tb[j + 1L] < max(on)) tb[j + 1L] else max(on)
    sub <- !is.na(t$sub_cnA[i]) || !is.na(t$sub_cnA[i + 1L])
    kl <- state_of(t$cnA[i], t$cnB[i]); kr <- state_of(t$cnA[i + 1L], t$cnB[i + 1L])
    out <- data.frame(at = i, left = tlen[i], right = tlen[i + 1L], subclonal = sub,
                      best_at = NA_integer_, gain_true = NA_real_, gain_best = NA_real_)
    if (!sub && !is.na(kl) && !is.na(kr)) {
      w <- lo:hi
      e <- ns$emission_log(list(logR = fit$data$logR[w], logOR = fit$data$logOR[w]),
                           fit$refine$levels, noise, c(kl, kr), fit$refine$logR_weight)
      L <- length(w)
      sc <- cumsum(e[, 1L])[-L] + rev(cumsum(rev(e[, 2L])))[-1L]
      merged <- max(sum(e[, 1L]), sum(e[, 2L]))
      out$best_at <- lo + which.max(sc) - 1L
      out$gain_true <- sc[i - lo + 1L] - merged
      out$gain_best <- max(sc) - merged
    }
    out
  })
  r <- do.call(rbind, c(list(data.frame(at = integer(), left = integer(), right = integer(),
                                        subclonal = logical(), best_at = integer(),
                                        gain_true = numeric(), gain_best = numeric())), rows))
  p <- fit$refine$penalty
  r$why <- ifelse(r$subclonal | is.na(r$gain_best), "subclonal side",
           ifelse(r$gain_best < 1e-6, "no evidence",
           ifelse(r$gain_true < p, "gain < penalty",
           ifelse(abs(r$best_at - r$at) > tol, "placed > 5 away", "findable"))))
  list(missed = r, true_breaks = sum(long), found = sum(mt$a[long]))
}

have <- file.exists(file.path(vapply(cases$sample, sample_dir, ""), "em.rds"))
if (!any(have)) stop("no saved EM fit: run calls.R em first")
kinds <- c("subclonal side", "no evidence", "gain < penalty", "placed > 5 away", "findable")
res <- parallel::mclapply(cases$sample[have], function(s) {
  dir <- sample_dir(s)
  mc <- missed_changes(ns$refine_fit(readRDS(file.path(dir, "em.rds"))), read_truth(dir))
  counts <- as.list(table(factor(mc$missed$why, kinds)))
  data.frame(sample = s, true_breaks = mc$true_breaks, found = mc$found,
             recall = mc$found / mc$true_breaks, counts, check.names = FALSE,
             recall_max = (mc$found + counts$findable) / mc$true_breaks)
}, mc.cores = procs * threads, mc.preschedule = FALSE)
r <- do.call(rbind, res)
utils::write.table(r, file.path(out_dir, "breaks.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)
print(r, digits = 3, row.names = FALSE)
cat(sprintf("missed %d of %d: %s\n", sum(r$true_breaks - r$found), sum(r$true_breaks),
            paste(sprintf("%s %d", kinds, colSums(r[, kinds])), collapse = ", ")))
