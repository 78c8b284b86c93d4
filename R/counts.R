# The allele counts' check of the chosen solution.
#
# The model's logOR density has one variance for every SNP, while the
# count noise of a log odds is about 1 / (depth f (1 - f)) at B allele
# share f: wide at low depth and at a loss of heterozygosity, narrow at a
# balanced SNP of high depth. On samples at a depth of about 30 with much
# of the genome in loss of heterozygosity, the model's likelihood then
# rewards answers of too high a purity whose subclonal states absorb the
# wide spread of the imbalanced SNPs (a subclonal regain beside every loss
# of heterozygosity). The counts themselves tell those answers apart: a
# SNP's alternative count is binomial (beta-binomial, with overdispersion)
# around the state's B allele share. So, where the loci carry their allele
# counts, the solutions are compared once more by the log-likelihood of a
# hidden Markov chain whose emission is the model's logR term times the
# counts' folded beta-binomial probability (phase unknown: the B allele is
# the alternative or the reference one with equal chance), at each
# solution's own parameters and transitions, and an overdispersion
# estimated at its calls.

# B allele share of every state at a solution's parameters, from the
# state's expected log odds of A to B (state_levels), kept inside (0, 1)
# so that a state without a copy of B at purity 1 keeps a finite
# probability.
count_shares <- function(states, par) {
  p <- par[["purity"]]
  lev <- state_levels(states, p, average_copy_number(p, par[["ploidy"]]), par[["subclonal_prop"]])
  f <- stats::plogis(-lev$logOR)
  f[!is.finite(f)] <- 0.5
  pmin(pmax(f, count_share_floor), 1 - count_share_floor)
}
count_share_floor <- 1e-4

# log P(alt | n, f) of the folded beta-binomial (alt is the B allele or
# the A allele with probability 1/2 each), overdispersion rho (0: the
# binomial); ref, alt one per SNP, f one value or one per SNP.
count_log_term <- function(ref, alt, f, rho) {
  n <- ref + alt
  one <- function(g) {
    if (rho < count_rho_min) return(stats::dbinom(alt, n, g, log = TRUE))
    s <- 1 / rho - 1
    lchoose(n, alt) + lbeta(alt + g * s, ref + (1 - g) * s) - lbeta(g * s, (1 - g) * s)
  }
  l1 <- one(f); l2 <- one(1 - f)
  m <- pmax(l1, l2)
  m + log(0.5 * exp(l1 - m) + 0.5 * exp(l2 - m))
}
count_rho_min <- 1e-5

# The distinct (ref, alt) pairs of the SNPs (with state, the distinct
# triples) and each SNP's: count_log_term of a pair is the same at every
# SNP that has it.
count_pairs <- function(ref, alt, state = NULL) {
  # a key from the values' ranks among their distinct values: one per pair
  # (or triple) whatever the counts are
  id <- function(x) value_classes(x)$of
  key <- id(ref) + length(ref) * (as.double(id(alt)) - 1)
  if (!is.null(state)) key <- id(key) + length(ref) * (as.double(id(state)) - 1)
  u <- unique(key)
  first <- match(u, key)
  list(ref = ref[first], alt = alt[first], state = if (!is.null(state)) state[first],
       of = match(key, u))
}

# The overdispersion of the counts at a solution's calls (the most
# probable state of every locus): its maximum-likelihood value over
# [0, 0.2], 0 where the binomial is as good.
count_dispersion <- function(counts, states, par, state) {
  # each term once per distinct (ref, alt, state), indexed back
  st <- state[counts$at]
  pairs <- count_pairs(counts$ref, counts$alt, st)
  f <- count_shares(states, par)[pairs$state]
  nll <- function(lr) -sum(count_log_term(pairs$ref, pairs$alt, f, exp(lr))[pairs$of])
  o <- stats::optimize(nll, log(c(count_rho_min, 0.2)), tol = 0.01)
  if (o$objective < nll(log(count_rho_min) - 1)) exp(o$minimum) else 0
}

# Log emissions (loci x states) of the counts' chain at a solution's
# parameters, at the loci `idx` (increasing).
count_emissions <- function(ctx, par, rho, idx = seq_len(ctx$nloci)) {
  p <- par[["purity"]]
  lev <- state_levels(ctx$states, p, average_copy_number(p, par[["ploidy"]]),
                      par[["subclonal_prop"]])
  f <- count_shares(ctx$states, par)
  cs <- ctx$counts
  has <- cs$at >= idx[1L] & cs$at <= idx[length(idx)]
  has[has] <- cs$at[has] %in% idx
  where <- match(cs$at[has], idx)
  # each term once per distinct logR, and once per distinct pair of counts
  # (depths give few), indexed back to the loci
  pairs <- count_pairs(cs$ref[has], cs$alt[has])
  r_cls <- value_classes(ctx$logR[idx])
  E <- vapply(seq_along(lev$logR), function(s) {
    e <- logR_log_term(r_cls$value, lev$logR[s], par)[r_cls$of]
    e[where] <- e[where] + count_log_term(pairs$ref, pairs$alt, f[s], rho)[pairs$of]
    e
  }, numeric(length(idx)))
  # one locus: vapply gives a vector
  matrix(E, nrow = length(idx))
}

# The log-likelihood of the counts' chain: a scaled forward pass over the
# loci with transition matrix `trans` (from row to column) and first
# distribution `init`, in blocks of loci (a block's emissions at a time,
# a few megabytes); -Inf where it is not finite. Each block's garbage is
# collected before the next: R collects when its heap reaches a trigger
# set by the largest live size so far, which after an EM on all loci lets
# a forked worker (or this process) hold hundreds of megabytes of dead
# blocks before it collects; a partial collection takes milliseconds.
count_loglik <- function(ctx, par, trans, init, rho, block = 16384L) {
  tt <- t(trans)
  alpha <- NULL
  ll <- 0
  for (b in seq_len(ceiling(ctx$nloci / block))) {
    idx <- ((b - 1L) * block + 1L):min(ctx$nloci, b * block)
    E <- count_emissions(ctx, par, rho, idx)
    m <- E[cbind(seq_along(idx), max.col(E, "first"))]
    P <- t(exp(E - m))
    rm(E)
    ll <- ll + sum(m)
    for (i in seq_along(idx)) {
      alpha <- if (is.null(alpha)) init * P[, 1L] else (tt %*% alpha) * P[, i]
      s <- sum(alpha); ll <- ll + log(s); alpha <- alpha / s
    }
    rm(P)
    invisible(gc(full = FALSE))
  }
  if (is.finite(ll)) ll else -Inf
}

# The loci's allele counts, where every locus with a logOR has them: the
# loci (`at`) and their counts; NULL otherwise.
locus_counts <- function(df, index, present) {
  if (!is.data.frame(df) || !all(c("ref_count", "alt_count") %in% names(df))) return(NULL)
  ref <- suppressWarnings(as.double(df$ref_count[index]))
  alt <- suppressWarnings(as.double(df$alt_count[index]))
  at <- which(present == 1L)
  if (!length(at) || anyNA(ref[at]) || anyNA(alt[at]) || any(ref[at] < 0 | alt[at] < 0))
    return(NULL)
  list(at = at, ref = ref[at], alt = alt[at])
}

# The check itself, after the search (out: search_and_fit's answer).
# The thinned fits (finished or dropped) are scored by the counts' chain
# at their parameters, the starting transitions and the overdispersion at
# the chosen solution's calls, and so is the start that the chosen
# solution grew from; where the best thinned fit that neither went on to
# all loci nor stands at the optimum of one that did scores higher than
# that start by more than control$count_margin and the search's drop gap
# (control$drop_gap per locus), the EM on all loci runs
# from it, and its solution replaces the chosen one when its counts' chain
# (each at its own parameters, transitions and overdispersion) is higher
# by more than control$count_margin. out$count_check records what was
# compared.
count_check <- function(out, ctx, tick) {
  ctl <- ctx$control
  if (is.null(ctx$counts) || !isTRUE(ctl$count_check) || is.null(out$screened)) return(out)
  k <- out$runs$best
  if (is.na(k) || is.null(out$runs$post)) return(out)
  r <- out$runs$cands[[k]]$result
  pr <- natural_parameters(r$parm)
  # a full collection when done, so that the calls' forked processes start
  # from this process's live data, not from its dead scores
  on.exit(invisible(gc()), add = TRUE)
  rho <- count_dispersion(ctx$counts, ctx$states, pr, most_probable_state(out$runs$post))
  sc <- out$screened$cands
  ok <- which(vapply(sc, function(c) c$status != "failed" && !is.null(c$result), TRUE))
  # not those the search fitted on all loci already, nor those at the
  # optimum of a fit on all loci
  ok <- setdiff(ok, out$screened$taken)
  done <- Filter(Negate(is.null), lapply(out$runs$cands, function(c)
    if (is.null(c$result)) NULL else natural_parameters(c$result$parm)))
  fp <- vapply(done, function(d) d[["purity"]], 0); fq <- vapply(done, function(d) d[["ploidy"]], 0)
  ok <- ok[!vapply(ok, function(i) {
    pi <- natural_parameters(sc[[i]]$result$parm)
    near_start(fp, fq, pi[["purity"]], pi[["ploidy"]], thinned_optimum$purity,
               thinned_optimum$ploidy)
  }, TRUE)]
  if (!length(ok)) return(out)
  st <- starts_from(sc[ok], ctl)
  w <- plan_workers(nrow(st), ctx$nloci, ctx$cores, 1L)
  thin <- unlist(run_jobs(split(st, seq_len(nrow(st))), function(s)
    count_loglik(ctx, s, ctx$trans0, ctx$init_prob, rho), w$cores, 1L))
  # the chosen solution's start: the thinned fit it grew from
  here <- count_loglik(ctx, out$starts[k, , drop = FALSE], ctx$trans0, ctx$init_prob, rho)
  j <- which.max(thin)
  rec <- list(dispersion = rho, chosen = c(purity = pr[["purity"]], ploidy = pr[["ploidy"]]),
              chosen_start_score = here, alternative = st[j, c("purity", "ploidy")],
              alternative_start_score = thin[j], replaced = FALSE)
  # the start scores are at thinned parameters and the starting
  # transitions, whose error grows with the loci: a lead within the
  # search's own drop gap is no reason for an EM on all loci
  rec$start_margin <- max(ctl$count_margin, ctl$drop_gap * ctx$nloci)
  if (!(thin[j] > here + rec$start_margin)) {
    out$count_check <- rec
    return(out)
  }
  kk <- length(out$runs$cands) + 1L
  rec$chosen_score <- count_loglik(ctx, pr, r$trans, r$init_prob, rho)
  # the chosen solution's posterior waits in a file while the check's EM
  # runs: on a large genome it is hundreds of megabytes beside the EM's own
  kept <- spill_post(out$runs$post)
  on.exit(unlink(kept), add = TRUE)
  out$runs["post"] <- list(NULL)
  # and is freed now: it has lived through collections, so only a full
  # one frees it, and R would not run one before the EM's first round
  # had allocated beside it
  invisible(gc())
  back <- function(o) {
    o$runs$post <- read_post(kept, nrow(ctx$states), ctx$nloci)
    o
  }
  alt <- run_candidates(st[j, , drop = FALSE], ctx, drop = FALSE,
                        function(i, c) tick(kk, c, "EM on all loci, allele counts' check"),
                        found = out$runs$cands[k], judge = count_laggard(ctx, rec$chosen_score, rho))
  rec$alternative_status <- alt$cands[[1L]]$status
  if (is.na(alt$best)) {
    out <- back(out)
    out$count_check <- rec
    return(out)
  }
  r2 <- alt$cands[[1L]]$result
  p2 <- natural_parameters(r2$parm)
  # each solution at its own overdispersion (estimated at its own calls)
  rho2 <- count_dispersion(ctx$counts, ctx$states, p2, most_probable_state(alt$post))
  rec$alternative_dispersion <- rho2
  rec$alternative_score <- count_loglik(ctx, p2, r2$trans, r2$init_prob, rho2)
  rec$alternative_fit <- c(purity = p2[["purity"]], ploidy = p2[["ploidy"]])
  out$runs$cands[[kk]] <- alt$cands[[1L]]
  out$starts <- rbind(out$starts, st[j, , drop = FALSE])
  if (rec$alternative_score > rec$chosen_score + ctl$count_margin) {
    rec$replaced <- TRUE
    out$runs$best <- kk
    out$runs$post <- alt$post
    out$runs$reduced <- NULL
    red <- reduce_best(out$runs, out$starts, ctx, tick)
    out$runs <- red$runs; out$starts <- red$starts
  } else {
    alt <- NULL
    out <- back(out)
  }
  out$count_check <- rec
  out
}

# The judge of the check's EM on all loci (run_candidates): after each
# round the running fit's counts' chain at its current parameters and
# transitions; it is given up once it stays behind the chosen solution's
# (`target`) by more than control$count_margin plus a geometric tail of
# its last two rounds' gains (their ratio at most 0.8; after its second
# round, of its one gain at the ratio 0.8), as the search drops its
# laggards.
count_laggard <- function(ctx, target, rho) {
  seen <- numeric()
  function(cands) {
    c <- cands[[1L]]
    if (c$status != "running" || is.null(c$result)) return(integer())
    r <- c$result
    seen <<- c(seen, count_loglik(ctx, natural_parameters(r$parm), r$trans, r$init_prob, rho))
    # the last round's arrays, dead now, freed before the next round
    # allocates its own
    invisible(gc())
    g <- diff(seen)
    n <- length(g)
    if (!n) return(integer())
    # after one gain, the widest tail the ratio allows
    ratio <- if (n == 1L) 0.8 else gain_ratio(g)
    behind <- target - seen[length(seen)]
    if (behind > ctx$control$count_margin + max(0, g[n]) * ratio / (1 - ratio))
      structure(1L, why = sprintf("%.1f behind the chosen solution on the allele counts", behind))
    else integer()
  }
}
