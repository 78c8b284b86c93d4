# Scores of a fit against the truth of its sample.
#
# The fit enters as calls: per locus of the fit (chrom, pos) the called
# cnA, cnB, clonal, cnA_parent, cnB_parent and the segment it belongs to,
# plus the reported purity, tumour ploidy and subclonal prevalence. The
# truth's own calls (truth_calls) score perfect; that is checked by
# bench/quality/test-score.R.
#
# Copy numbers are compared as (major, minor) pairs, since the data cannot
# tell the two alleles apart. A locus carries a set of pairs: the clone's,
# or for a subclonal locus its parent's and its subclone's; a call is right
# when its set and the truth's share a pair (a subclonal locus called at its
# parent's or its child's copy numbers is right). A mixture of A in 1 - q of
# the tumour cells and B in q is the same as B in q and A in 1 - q, so the
# subclonal prevalence is scored in the orientation the calls chose.

# The calls of a tavrin_fit: its segments expanded to the loci of fit$data.
fit_calls <- function(fit) {
  seg <- fit$segments
  n <- nrow(fit$data)
  run <- rep.int(seq_len(nrow(seg)), seg$last - seg$first + 1L)
  if (length(run) != n) stop("the fit's segments do not cover its loci")
  p <- fit$parameters
  list(loci = data.frame(chrom = as.character(fit$data$chrom), pos = fit$data$pos,
                         cnA = seg$cnA[run], cnB = seg$cnB[run], clonal = seg$clonal[run],
                         cnA_parent = seg$cnA_parent[run], cnB_parent = seg$cnB_parent[run],
                         segment = run, stringsAsFactors = FALSE),
       purity = p[["purity"]], ploidy = p[["ploidy"]], prevalence = p[["subclonal_prop"]],
       converged = isTRUE(fit$converged), iterations = fit$iterations)
}

# The truth as calls: segments are its runs of one state per chromosome.
truth_calls <- function(truth) {
  t <- truth$loci
  sub <- !is.na(t$sub_cnA)
  key <- paste(t$chrom, t$cnA, t$cnB, t$sub_cnA, t$sub_cnB)
  segment <- cumsum(c(TRUE, key[-1L] != key[-length(key)]))
  list(loci = data.frame(chrom = t$chrom, pos = t$pos,
                         cnA = ifelse(sub, t$sub_cnA, t$cnA), cnB = ifelse(sub, t$sub_cnB, t$cnB),
                         clonal = !sub, cnA_parent = ifelse(sub, t$cnA, NA),
                         cnB_parent = ifelse(sub, t$cnB, NA), segment = segment,
                         stringsAsFactors = FALSE),
       purity = truth$sample$purity, ploidy = truth$sample$ploidy,
       prevalence = if (truth$sample$prevalence > 0) truth$sample$prevalence else 0.5,
       converged = TRUE, iterations = NA_integer_)
}

# chromosome and position, the position written in full
locus_key <- function(chrom, pos) paste(chrom, format(pos, scientific = FALSE, trim = TRUE))

pair_key <- function(a, b) ifelse(is.na(a) | is.na(b), NA, paste(pmax(a, b), pmin(a, b)))
same_pair <- function(x, y) !is.na(x) & !is.na(y) & x == y

# One-to-one matching of breakpoints (indices of the gap after a locus)
# within `tol` loci, nearest pairs first. Returns which of a and of b are
# matched.
match_breaks <- function(a, b, tol) {
  ma <- logical(length(a)); mb <- logical(length(b))
  if (!length(a) || !length(b)) return(list(a = ma, b = mb))
  j <- findInterval(a, b)
  pairs <- do.call(rbind, lapply(-tol:tol, function(k) {
    jj <- j + k
    ok <- jj >= 1L & jj <= length(b)
    data.frame(i = seq_along(a)[ok], j = jj[ok])
  }))
  pairs$d <- abs(a[pairs$i] - b[pairs$j])
  pairs <- pairs[pairs$d <= tol, , drop = FALSE]
  pairs <- pairs[order(pairs$d, pairs$i), , drop = FALSE]
  for (r in seq_len(nrow(pairs))) {
    if (!ma[pairs$i[r]] && !mb[pairs$j[r]]) {
      ma[pairs$i[r]] <- TRUE; mb[pairs$j[r]] <- TRUE
    }
  }
  list(a = ma, b = mb)
}

# Lengths of the runs (within chromosomes) that each locus belongs to.
run_lengths <- function(key, chrom) {
  brk <- c(TRUE, key[-1L] != key[-length(key)] | chrom[-1L] != chrom[-length(chrom)])
  id <- cumsum(brk)
  tabulate(id)[id]
}

score_sample <- function(calls, truth, secs = NA_real_, min_seg = 10L, tol = 5L) {
  # genome order, the truth's chromosomes in its order: breaks are gaps
  # between neighbouring loci
  c <- calls$loci
  c <- c[order(match(c$chrom, unique(truth$loci$chrom)), c$pos), , drop = FALSE]
  m <- match(locus_key(c$chrom, c$pos), locus_key(truth$loci$chrom, truth$loci$pos))
  if (anyNA(m)) stop(sprintf("%d loci of the fit are not in the truth", sum(is.na(m))))
  t <- truth$loci[m, ]
  s <- truth$sample
  n <- nrow(c)

  true_p <- pair_key(t$cnA, t$cnB)
  true_c <- pair_key(t$sub_cnA, t$sub_cnB)
  call_k <- pair_key(c$cnA, c$cnB)
  call_p <- ifelse(c$clonal, NA, pair_key(c$cnA_parent, c$cnB_parent))
  right <- same_pair(call_k, true_p) | same_pair(call_k, true_c) |
    same_pair(call_p, true_p) | same_pair(call_p, true_c)
  true_sub <- !is.na(true_c)
  call_sub <- !c$clonal

  # orientation: parent -> child as in the truth, or the other way round
  both <- true_sub & call_sub
  n_same <- sum(both & same_pair(call_p, true_p) & same_pair(call_k, true_c))
  n_flip <- sum(both & same_pair(call_p, true_c) & same_pair(call_k, true_p))
  orientation <- if (n_same + n_flip == 0L) "-" else if (n_same >= n_flip) "A>B" else "B>A"
  prev_err <- switch(orientation, "-" = NA_real_,
                     "A>B" = calls$prevalence - s$prevalence,
                     "B>A" = (1 - calls$prevalence) - s$prevalence)

  true_tcn <- t$cnA + t$cnB
  true_tcn_sub <- t$sub_cnA + t$sub_cnB
  call_tcn <- c$cnA + c$cnB
  call_tcn_parent <- ifelse(c$clonal, NA, c$cnA_parent + c$cnB_parent)
  amp <- true_tcn >= 6 & true_tcn <= 10 & !true_sub
  called_high <- pmax(call_tcn, call_tcn_parent, na.rm = TRUE) >= 6
  # 0 copies in the clone, or in a share of the tumour cells (a subclone
  # whose parent or child has none)
  called_zero_clonal <- c$clonal & call_tcn == 0
  called_zero <- call_tcn == 0 | (!is.na(call_tcn_parent) & call_tcn_parent == 0)
  true_zero <- true_tcn == 0 | (!is.na(true_tcn_sub) & true_tcn_sub == 0)

  # breakpoints: the gap after locus i, within a chromosome
  same_chrom <- c$chrom[-1L] == c$chrom[-n]
  tkey <- paste(true_p, true_c)
  tlen <- run_lengths(tkey, c$chrom)
  tb <- which(same_chrom & tkey[-1L] != tkey[-n])
  long <- tlen[tb] >= min_seg & tlen[tb + 1L] >= min_seg
  # the same for changes between segments of 100 loci or more
  longer <- tlen[tb] >= 100L & tlen[tb + 1L] >= 100L
  fb <- which(same_chrom & c$segment[-1L] != c$segment[-n])
  mt <- match_breaks(tb, fb, tol)
  nseg_true <- length(tb) + length(unique(c$chrom))
  nseg_fit <- length(fb) + length(unique(c$chrom))

  ratio <- function(x, y) if (y > 0) x / y else NA_real_
  data.frame(
    sample = s$sample, kind = s$kind, layout = s$layout, nloci_truth = nrow(truth$loci),
    nloci = n, true_purity = s$purity, true_ploidy = s$ploidy, true_prevalence = s$prevalence,
    purity = calls$purity, ploidy = calls$ploidy,
    purity_err = calls$purity - s$purity, ploidy_err = calls$ploidy - s$ploidy,
    cn_accuracy = mean(right),
    true_subclonal = sum(true_sub), called_subclonal = sum(call_sub),
    subclonal_share_called = mean(call_sub),
    sub_recall = ratio(sum(both), sum(true_sub)),
    sub_precision = if (any(true_sub)) ratio(sum(both), sum(call_sub)) else NA_real_,
    prevalence = calls$prevalence, orientation = orientation, prevalence_err = prev_err,
    true_breaks = sum(long), bp_recall = ratio(sum(mt$a[long]), sum(long)),
    bp_recall_100 = ratio(sum(mt$a[longer]), sum(longer)), fit_breaks = length(fb), bp_precision = ratio(sum(mt$b), length(fb)),
    nseg_true = nseg_true, nseg_fit = nseg_fit,
    amp_loci = sum(amp), amp_called_ge6 = ratio(sum(amp & called_high), sum(amp)),
    zero_calls_wrong = sum(called_zero & !true_zero),
    zero_calls_wrong_clonal = sum(called_zero_clonal & !true_zero),
    converged = calls$converged, iterations = calls$iterations,
    secs = secs, stringsAsFactors = FALSE)
}

# The targets each sample is judged against (NA: the target does not
# apply to the sample).
targets_met <- function(r) {
  dense <- r$layout == "dense"
  data.frame(
    purity_ploidy = abs(r$purity_err) <= 0.05 & abs(r$ploidy_err) <= 0.15,
    cn_accuracy = r$cn_accuracy >= 0.9,
    no_false_subclones = ifelse(r$true_prevalence == 0, r$subclonal_share_called <= 0.02, NA),
    # as many segments as the truth within a factor of 1.5 either way
    segments = ifelse(r$true_prevalence == 0,
                      r$nseg_fit <= 1.5 * r$nseg_true & r$nseg_true <= 1.5 * r$nseg_fit, NA),
    subclones = ifelse(r$true_prevalence >= 0.3 & r$true_purity >= 0.5,
                       !is.na(r$sub_recall) & r$sub_recall >= 0.8 &
                         !is.na(r$sub_precision) & r$sub_precision >= 0.9 &
                         !is.na(r$prevalence_err) & abs(r$prevalence_err) <= 0.1, NA),
    breakpoints = ifelse(is.na(r$bp_recall), NA,
                         r$bp_recall >= ifelse(dense, 0.9, 0.8) &
                           !is.na(r$bp_precision) & r$bp_precision >= ifelse(dense, 0.9, 0.8)),
    amplified = ifelse(r$amp_loci > 0, !is.na(r$amp_called_ge6) & r$amp_called_ge6 >= 0.9, NA),
    no_false_zero = r$zero_calls_wrong == 0)
}

summary_line <- function(r) {
  ok <- targets_met(r)
  cnt <- function(x) sprintf("%d of %d", sum(x, na.rm = TRUE), sum(!is.na(x)))
  med <- function(x) if (all(is.na(x))) "-" else sprintf("%.2f", stats::median(x, na.rm = TRUE))
  sub_target <- r$true_prevalence >= 0.3 & r$true_purity >= 0.5
  dense <- r$layout == "dense"
  orient <- table(factor(r$orientation[r$true_prevalence > 0], c("A>B", "B>A", "-")))
  paste0(
    sprintf("purity within 0.05 and ploidy within 0.15: %s; ", cnt(ok$purity_ploidy)),
    sprintf("median copy-number accuracy %s (>= 0.90: %s); ", med(r$cn_accuracy), cnt(ok$cn_accuracy)),
    sprintf("<= 2 %% subclonal calls without subclone: %s; ", cnt(ok$no_false_subclones)),
    sprintf("segments within 1.5 times the truth's without subclone: %s; ", cnt(ok$segments)),
    sprintf("subclonal recall / precision (prevalence >= 0.3, purity >= 0.5) median %s / %s, met %s; ",
            med(r$sub_recall[sub_target]), med(r$sub_precision[sub_target]), cnt(ok$subclones)),
    sprintf("breakpoint recall / precision median dense %s / %s, exome %s / %s, met %s; ",
            med(r$bp_recall[dense]), med(r$bp_precision[dense]),
            med(r$bp_recall[!dense]), med(r$bp_precision[!dense]), cnt(ok$breakpoints)),
    sprintf("amplified loci called >= 6: %d of %d; ",
            sum(round(r$amp_called_ge6 * r$amp_loci), na.rm = TRUE), sum(r$amp_loci)),
    sprintf("0-copy calls where truth >= 1: %d loci in %d samples; ",
            sum(r$zero_calls_wrong), sum(r$zero_calls_wrong > 0)),
    sprintf("prevalence error median %s (orientation A>B %d, B>A %d, none %d); ",
            med(abs(r$prevalence_err)), orient[["A>B"]], orient[["B>A"]], orient[["-"]]),
    sprintf("fits stopped at maxiter: %d; ", sum(!r$converged)),
    sprintf("fit time median %.0f s, total %.0f s", stats::median(r$secs, na.rm = TRUE),
            sum(r$secs, na.rm = TRUE)))
}
