# Checks of the quality benchmark's scorer: the truth itself scores
# perfect, in either orientation of a subclonal mixture, and the faults a
# fit can have lower the score that measures them.
#
#   R_LIBS=build/lib Rscript bench/quality/test-score.R
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                   value = TRUE)[1])), "..", ".."))
for (f in c("cases.R", "simulate.R", "score.R")) source(file.path(here, "bench", "quality", f))
suppressPackageStartupMessages(library(Tavrin))

failures <- 0L
check <- function(what, ok) {
  ok <- isTRUE(ok)
  cat(sprintf("%-70s %s\n", what, if (ok) "ok" else "FAILED"))
  if (!ok) failures <<- failures + 1L
}

cases <- bench_cases()
small <- function(name, n) {
  case <- cases[cases$sample == name, ]
  case$n <- n
  dir <- file.path(tempdir(), name)
  simulate_sample(case, dir)
  truth <- read_truth(dir)
  # the truth read back matches the truth written, and the reader's loci
  # are the truth's loci
  loci <- suppressMessages(read_sample(dir, truth))
  check(sprintf("%s: the reader's loci are the truth's loci", name),
        setequal(locus_key(loci$chrom, loci$pos), locus_key(truth$loci$chrom, truth$loci$pos)) &&
          nrow(loci) == nrow(truth$loci))
  truth
}
sub <- small("dense-sub-2", 6000)
focal <- small("exome-focal-1", 6000)
focal_dense <- small("dense-focal-3", 6000)

perfect <- function(r) {
  r$purity_err == 0 && r$ploidy_err == 0 && r$cn_accuracy == 1 &&
    r$bp_recall == 1 && r$bp_precision == 1 && r$nseg_true == r$nseg_fit &&
    r$zero_calls_wrong == 0 &&
    (r$true_prevalence == 0 ||
       (r$sub_recall == 1 && r$sub_precision == 1 && abs(r$prevalence_err) < 1e-12)) &&
    (r$amp_loci == 0 || r$amp_called_ge6 == 1)
}
for (tr in list(sub, focal, focal_dense)) {
  r <- score_sample(truth_calls(tr), tr)
  check(sprintf("%s: the truth as the fit scores perfect", tr$sample$sample), perfect(r))
  met <- unlist(targets_met(r))
  check(sprintf("%s: the truth meets every target that applies", tr$sample$sample),
        all(met[!is.na(met)]))
}
check("the subclonal sample has subclonal loci and the focal ones amplified loci",
      any(!is.na(sub$loci$sub_cnA)) && any(focal$loci$cnA + focal$loci$cnB >= 6) &&
        any(focal_dense$loci$cnA + focal_dense$loci$cnB == 0))

# the same mixture written the other way round: child as parent at 1 - q
tc <- truth_calls(sub)
flip <- tc
s <- !flip$loci$clonal
flip$loci[s, c("cnA", "cnB", "cnA_parent", "cnB_parent")] <-
  tc$loci[s, c("cnA_parent", "cnB_parent", "cnA", "cnB")]
flip$prevalence <- 1 - tc$prevalence
r <- score_sample(flip, sub)
check("the other orientation at 1 - q scores perfect and is reported as B>A",
      perfect(r) && r$orientation == "B>A")
wrong_q <- tc
wrong_q$prevalence <- 1 - tc$prevalence
r <- score_sample(wrong_q, sub)
check("the truth's orientation at 1 - q has the prevalence error 1 - 2q",
      r$orientation == "A>B" && abs(r$prevalence_err - (1 - 2 * sub$sample$prevalence)) < 1e-12)
check("a subclone found at a prevalence 0.2 off misses the subclone target",
      {
        off <- tc
        off$prevalence <- tc$prevalence + 0.2
        r_off <- score_sample(off, sub)
        r_off$sub_recall == 1 && identical(targets_met(r_off)$subclones, FALSE)
      })

# faults: each lowers the score that measures it
clonal_only <- tc
clonal_only$loci$cnA[s] <- tc$loci$cnA_parent[s]
clonal_only$loci$cnB[s] <- tc$loci$cnB_parent[s]
clonal_only$loci$clonal <- TRUE
r <- score_sample(clonal_only, sub)
check("subclones called at their parents: copy numbers right, subclonal recall 0",
      r$cn_accuracy == 1 && r$sub_recall == 0 && is.na(r$sub_precision) && r$orientation == "-")

# every state moved along its chromosome by k loci
shifted <- function(calls, k) {
  out <- calls
  idx <- ave(seq_len(nrow(calls$loci)), calls$loci$chrom, FUN = function(i) {
    j <- seq_along(i) - k
    i[pmax(j, 1L)]
  })
  out$loci[c("cnA", "cnB", "clonal", "cnA_parent", "cnB_parent", "segment")] <-
    calls$loci[idx, c("cnA", "cnB", "clonal", "cnA_parent", "cnB_parent", "segment")]
  out
}
r5 <- score_sample(shifted(tc, 5), sub)
r6 <- score_sample(shifted(tc, 6), sub)
check("breakpoints 5 loci off are found, 6 loci off are not",
      r5$bp_recall == 1 && r5$bp_precision == 1 && r6$bp_recall == 0 && r6$bp_precision == 0)

# a break called with a one-locus segment beside it: two breaks too many
many <- tc
chg <- which(diff(tc$loci$segment) != 0 & tc$loci$chrom[-1] == tc$loci$chrom[-nrow(tc$loci)])[1]
many$loci$segment[chg + 2] <- max(tc$loci$segment) + 1L
r <- score_sample(many, sub)
check("extra breaks beside a true one lower the precision, not the recall",
      r$bp_recall == 1 && r$fit_breaks == r$true_breaks + 2 &&
        abs(r$bp_precision - r$true_breaks / (r$true_breaks + 2)) < 1e-12)

# every true segment of the clonal sample cut in two: twice the segments
# misses the segments target; the truth's own meets it
cut <- truth_calls(focal_dense)
seg <- cut$loci$segment
half <- ave(seq_along(seg), seg, FUN = function(i) i > i[1] + length(i) / 2)
cut$loci$segment <- 2L * seg + as.integer(half)
r <- score_sample(cut, focal_dense)
check("segments cut in two miss the segments target",
      r$nseg_fit > 1.5 * r$nseg_true && identical(targets_met(r)$segments, FALSE) &&
        identical(targets_met(score_sample(truth_calls(focal_dense), focal_dense))$segments, TRUE))

# amplifications capped at 5 copies and deletions called at one copy
tf <- truth_calls(focal_dense)
capped <- tf
hi <- capped$loci$cnA + capped$loci$cnB >= 6
capped$loci$cnA[hi] <- 4; capped$loci$cnB[hi] <- 1
zero <- focal_dense$loci$cnA + focal_dense$loci$cnB == 0
r <- score_sample(capped, focal_dense)
check("amplified loci called at 5 copies: none called >= 6, copy numbers wrong there",
      r$amp_called_ge6 == 0 && abs(r$cn_accuracy - (1 - mean(hi))) < 1e-12)
ghost <- tf
ghost$loci$cnA[which(!zero)[1:7]] <- 0; ghost$loci$cnB[which(!zero)[1:7]] <- 0
r <- score_sample(ghost, focal_dense)
check("0 copies called at 7 loci of 1 or more copies are counted", r$zero_calls_wrong == 7)

# loci the fit left out are not scored; loci the truth does not know stop it
some <- tf
some$loci <- tf$loci[-(1:100), ]
r <- score_sample(some, focal_dense)
check("a fit without some loci is scored on the loci it has", r$nloci == nrow(tf$loci) - 100)
alien <- tf
alien$loci$chrom[1] <- "X"
check("a locus the truth does not know is an error",
      inherits(tryCatch(score_sample(alien, focal_dense), error = identity), "error"))

if (failures) {
  cat(sprintf("%d checks FAILED\n", failures))
  quit(status = 1)
}
cat("all checks passed\n")
