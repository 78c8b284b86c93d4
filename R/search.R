# The search over solutions: a cheap score over a purity x tumour-ploidy
# grid, the best distinct grid points as candidates, and the library's exact
# EM on the full data for each candidate, a few iterations at a time, with
# the candidates that fall behind dropped.
#
# A call of C_EM_alg continues exactly where an earlier call stopped when it
# gets that call's parameters and transition quantities back: set-up
# rebuilds the same transition matrix, the same levels and the same forward
# pass, and the first iteration compares with the same log-likelihood and
# parameters as the uninterrupted run would. So a fit split into rounds is
# identical() to one uninterrupted call (tested).

# Score of every grid point: the log-likelihood of one forward pass of the
# library (C_hes_logL1) on an evenly thinned subset of the loci, at the
# grid point's purity and tumour ploidy, subclonal proportion 0.5, the
# data-driven variances and the starting transitions.
score_grid <- function(ctx, grid, workers) {
  one <- function(rows) {
    vapply(rows, function(i)
      start_score(list(purity = grid$purity[i], ploidy = grid$ploidy[i], subclonal_prop = 0.5,
                       logR_var = ctx$logR_var, logOR_var = ctx$logOR_var, df = 10), ctx), 0)
  }
  nchunk <- max(1L, min(nrow(grid), 4L * workers$cores))
  chunks <- split(seq_len(nrow(grid)), cut(seq_len(nrow(grid)), nchunk, labels = FALSE))
  scores <- run_jobs(chunks, one, workers$cores, 1L)
  unlist(scores, use.names = FALSE)
}

# The same problem on an evenly thinned subset of m loci.
thin_context <- function(ctx, m) {
  idx <- thin_loci(ctx$nloci, m, ctx$present)
  ctx$tol_loglike <- ctx$tol_loglike * length(idx) / ctx$nloci
  ctx$logR <- ctx$logR[idx]; ctx$logOR_lib <- ctx$logOR_lib[idx]
  ctx$present <- ctx$present[idx]; ctx$nloci <- length(idx)
  ctx
}

# The m loci of a thinned stage: evenly spread over the genome. Where so
# few loci have a logOR that an even spread would keep fewer than
# `thin_min_logOR` of them (exome and panel data: a heterozygous SNP at one
# target in fifty), every locus with a logOR is kept (evenly spread when
# there are more than m / 2) and the rest of the m evenly among the others:
# without them the thinned fits cannot tell purity from ploidy.
thin_loci <- function(nloci, m, present) {
  even <- function(k, n) unique(round(seq(1, n, length.out = min(n, k))))
  idx <- even(m, nloci)
  has <- present > 0
  if (!any(has) || nloci <= m || sum(has[idx]) >= thin_min_logOR) return(idx)
  snp <- which(has)
  snp <- snp[even(m %/% 2L, length(snp))]
  rest <- which(!has)
  rest <- rest[even(m - length(snp), length(rest))]
  sort(c(snp, rest))
}

# The best distinct grid points: local maxima of the score (no better
# neighbour in the grid), best first, each at least `sep_purity` in purity
# or a relative `sep_ploidy` in tumour ploidy from every one taken before.
pick_candidates <- function(grid, score, n, sep_purity = 0.1, sep_ploidy = 0.1) {
  pu <- sort(unique(grid$purity)); pl <- sort(unique(grid$ploidy))
  M <- matrix(-Inf, length(pu), length(pl))
  ip <- match(grid$purity, pu); jp <- match(grid$ploidy, pl)
  M[cbind(ip, jp)] <- score
  is_max <- vapply(seq_along(score), function(k) {
    i <- ip[k]; j <- jp[k]
    nb <- M[max(1, i - 1):min(nrow(M), i + 1), max(1, j - 1):min(ncol(M), j + 1)]
    is.finite(score[k]) && score[k] >= max(nb)
  }, TRUE)
  cand <- which(is_max)
  cand <- cand[order(-score[cand], grid$purity[cand], grid$ploidy[cand])]
  keep <- integer()
  for (k in cand) {
    if (!near_start(grid$purity[keep], grid$ploidy[keep], grid$purity[k], grid$ploidy[k],
                    sep_purity, sep_ploidy)) keep <- c(keep, k)
    if (length(keep) >= n) break
  }
  if (!length(keep)) keep <- which.max(score)
  keep
}

# Whether (p, q) lies within sep_purity in purity and a relative
# sep_ploidy in tumour ploidy of any of the points (purity, ploidy).
near_start <- function(purity, ploidy, p, q, sep_purity, sep_ploidy)
  any(abs(purity - p) < sep_purity & abs(ploidy / q - 1) < sep_ploidy, na.rm = TRUE)

# Up to n grid points: the picked ones, then, while fewer than n, the best
# remaining points as far from every one taken as pick_candidates asks (a
# smooth score may have a single optimum while the likelihood has more).
fill_candidates <- function(grid, score, keep, n, sep_purity = 0.1, sep_ploidy = 0.1) {
  rest <- setdiff(which(is.finite(score)), keep)
  rest <- rest[order(-score[rest], grid$purity[rest], grid$ploidy[rest])]
  for (k in rest) {
    if (length(keep) >= n) break
    if (!near_start(grid$purity[keep], grid$ploidy[keep], grid$purity[k], grid$ploidy[k],
                    sep_purity, sep_ploidy)) keep <- c(keep, k)
  }
  keep
}

# The fixed starts of control$fixed_starts that are not near a start
# already taken (the same separation as between grid candidates).
add_fixed_starts <- function(starts, fixed, sep_purity = 0.1, sep_ploidy = 0.1) {
  if (is.null(fixed)) return(starts)
  for (k in seq_len(nrow(fixed))) {
    p <- fixed$purity[k]; q <- fixed$ploidy[k]
    if (!near_start(starts$purity, starts$ploidy, p, q, sep_purity, sep_ploidy))
      starts <- rbind(starts, data.frame(purity = p, ploidy = q))
  }
  starts
}

# The fixed starts of the search: purity 0.3, 0.6, 0.9 by average copy
# number 2, 3, 4, as tumour ploidies.
classic_starts <- function() {
  g <- expand.grid(purity = c(0.3, 0.6, 0.9), avg = c(2, 3, 4))
  data.frame(purity = g$purity, ploidy = tumour_ploidy(g$purity, g$avg))
}

# One round of the exact EM for one candidate: at most `iters` iterations
# from where it stands (its working parameters and transitions), then its
# log-likelihood at the new parameters. A candidate whose M-steps still run
# at the looser tolerance (cand$reltol above control$reltol) goes on at
# reltol within the round once the EM's test passes; r$reltol is the
# tolerance it goes on with. The library's fitting failures come back as a
# value; any other error stops.
em_round <- function(cand, iters, ctx) {
  set <- library_settings(ctx$control, ctx$tol_loglike)
  call <- function(from, iters, reltol) {
    set[["reltol"]] <- reltol
    r <- tryCatch(
      EM_alg(ctx$logR, ctx$logOR_lib, ctx$cn, ctx$nclonal, ctx$nsub,
             library_dparm(from$parm, set), from$clonal_trans, from$blockProb,
             from$sub_weight, from$init_prob, maxiter = iters, print_level = ctx$verbose),
      error = function(e) if (is_fit_failure(e)) e else stop(e))
    if (inherits(r, "error")) return(list(failure = conditionMessage(r)))
    r$ran <- if (r$converged == 1L) as.integer(r$conv_iter) else as.integer(iters)
    r$reltol <- reltol
    r
  }
  reltol <- if (is.null(cand$reltol)) set[["reltol"]] else cand$reltol
  r <- call(cand, iters, reltol)
  if (is.null(r$failure) && reltol > set[["reltol"]] && r$converged == 1L && r$ran < iters) {
    ran <- r$ran
    # only where it stands goes on: its posterior goes before the next call
    from <- r[c("parm", "clonal_trans", "blockProb", "sub_weight", "init_prob")]
    rm(r)
    r <- call(from, iters - ran, set[["reltol"]])
    if (is.null(r$failure)) r$ran <- r$ran + ran
  }
  if (!is.null(r$failure)) return(r)
  r$loglike <- hes_logL1(ctx$logR, ctx$logOR_lib, ctx$present, r$logR_mean, r$logOR_mean,
                         r$init_prob, r$trans, loglik_parm(r$parm))$loglike
  if (!is.finite(r$loglike)) return(list(failure = "Non-finite log-likelihood"))
  r
}

# The starting record of a candidate from a start's natural parameters: the
# EM's working parameters and the starting transitions. Between rounds the
# record carries the EM's own working parameters on, so that a fit split
# into rounds is the uninterrupted one.
candidate_record <- function(st, ctx) {
  list(parm = working_parameters(st),
       clonal_trans = ctx$trans_start$clonal_trans, blockProb = ctx$trans_start$blockProb,
       sub_weight = ctx$trans_start$sub_weight, init_prob = ctx$trans_start$init_prob,
       done = 0L, status = "running", loglike = NA_real_, gains = numeric(),
       result = NULL, error = NA_character_)
}

# Running candidates within `same_optimum` (purity, tumour ploidy) of one
# with a higher log-likelihood that is still in the race, taken from the
# lowest up, are dropped.
drop_twins <- function(cands, tick) {
  live <- function(c) c$status %in% c("running", "converged", "maxiter") && !is.na(c$loglike)
  ll <- vapply(cands, function(c) if (live(c)) c$loglike else NA_real_, 0)
  nat <- lapply(cands, function(c) if (is.null(c$parm)) NULL else natural_parameters(c$parm))
  for (k in order(ll, na.last = NA)) {
    c <- cands[[k]]
    if (c$status != "running") next
    for (j in seq_along(cands)) {
      if (j == k || !live(cands[[j]]) || !(cands[[j]]$loglike > c$loglike)) next
      if (at_same_optimum(nat[[j]][["purity"]], nat[[j]][["ploidy"]], nat[[k]][["purity"]],
                          nat[[k]][["ploidy"]])) {
        c$status <- "dropped"
        c$twin <- TRUE
        c$error <- sprintf("dropped after %d iterations: the same solution as a better fit, %.1f behind",
                           c$done, cands[[j]]$loglike - c$loglike)
        cands[[k]] <- c
        tick(k, c)
        break
      }
    }
  }
  cands
}

# The running candidates that cannot catch up with the best one still in
# the race: behind it by more than `margin` plus a geometric tail of their
# last two rounds' gains (their ratio at most 0.8), or, after one round
# (no tail yet), by more than 10 * `gap`. With `lead_round` the best, while
# it still runs, is counted one more round ahead: its last gain times the
# ratio of its last two (a trailer's tail is what it may still climb, and
# the best climbs too). Each index carries how far behind it is now
# (attribute "behind").
laggards <- function(cands, margin, gap, lead_round = FALSE) {
  lls <- vapply(cands, function(c) if (c$status %in% c("failed", "dropped")) NA_real_
                else c$loglike, 0)
  top <- if (all(is.na(lls))) Inf else max(lls, na.rm = TRUE)
  lead_gain <- 0
  if (lead_round && is.finite(top)) {
    b <- cands[[which.max(lls)]]
    g <- b$gains[!is.na(b$gains)]
    if (b$status == "running" && length(g) >= 2L)
      lead_gain <- max(0, g[length(g)]) * gain_ratio(g)
  }
  out <- list()
  for (k in which(vapply(cands, function(c) c$status == "running", TRUE))) {
    c <- cands[[k]]
    g <- c$gains[!is.na(c$gains)]
    behind <- top - c$loglike
    if (length(g) >= 2L) {
      ratio <- gain_ratio(g)
      tail_gain <- max(0, g[length(g)]) * ratio / (1 - ratio)
      ahead <- if (behind > 0) lead_gain else 0
    } else if (behind > 10 * gap) {
      # far behind after its first round: no EM tail catches that up
      tail_gain <- 0; ahead <- 0
    } else next
    if (behind + ahead > margin + tail_gain) out[[length(out) + 1L]] <- structure(k, behind = behind)
  }
  out
}

# The ratio of the last two gains g of an EM, in [0, 0.8].
gain_ratio <- function(g) min(0.8, max(0, g[length(g)] / max(g[length(g) - 1L], 1e-300)))

# The exact EM for every candidate, in rounds of control$round_iter
# iterations. After each round a candidate that is behind the best by more
# than control$drop_gap per locus plus what its recent gains promise for
# the rest of the fit (a geometric tail) is dropped, when `drop` is TRUE.
# On all loci (keep_post) the margin beside the tail is control$drop_min
# alone: there every candidate climbs to its own optimum, the tail says
# what is left of the climb, and log-likelihood units mean the same at
# every number of loci (a margin that grows with the loci kept a
# candidate 1,300 units behind running to its end on 1,000,000 loci). The
# rule for the first round, before there is a tail, keeps the wider gap.
# There the best, while it runs, also counts its next round's gain (a
# candidate whose tail only just made up what it was behind ran one more
# round of 5 iterations, 200 s, on 1,000,000 loci).
# A running candidate that comes to the optimum of a better one among
# `found` (finished records of an earlier run) stops there, whether or not
# `drop` is TRUE; so does one that `judge` gives up after a round.
# `spare`, a function of the records and the laggards' indices, returns
# those of them that are not dropped.
# Returns the candidate records; only the best finished one keeps its
# posterior probabilities. A finished candidate's posterior waits in a file
# of its own until the best is known: jobs run in forked processes would
# otherwise send theirs back together, and the process would hold every
# one of them (with its serialised copy) to keep one.
run_candidates <- function(starts, ctx, drop, tick, keep_post = TRUE, found = list(),
                           judge = NULL, spare = NULL) {
  ctl <- ctx$control
  cands <- lapply(seq_len(nrow(starts)), function(k) candidate_record(starts[k, ], ctx))
  best_file <- NULL; best_ll <- -Inf; best_k <- NA_integer_
  spilled <- character()
  on.exit(unlink(spilled), add = TRUE)
  gap <- max(ctl$drop_min, ctl$drop_gap * ctx$nloci)
  margin <- if (keep_post) ctl$drop_min else gap
  # the stages on all loci (the ones that keep a posterior) may run the
  # accelerated EM (R/accelerate.R)
  one_round <- if (keep_post && isTRUE(ctl$accelerate) && ctx$nsub >= 1L) accel_round else em_round
  # on all loci the plain EM's M-steps start at the looser tolerance, if
  # any, until the EM's test first passes (early_phase), then go on at
  # reltol; the thinned stages, whose fits rank the starts and rarely
  # reach the test, keep reltol
  if (keep_post && !is.null(ctl$reltol_start) && identical(one_round, em_round))
    for (k in seq_along(cands)) cands[[k]]$reltol <- ctl$reltol_start
  early_phase <- function(x) !is.null(x$reltol) && x$reltol > ctl$reltol
  repeat {
    alive <- which(vapply(cands, function(c) c$status == "running", TRUE))
    if (!length(alive)) break
    w <- plan_workers(length(alive), ctx$nloci, ctx$cores, ctx$threads,
                      nstates = nrow(ctx$states))
    jobs <- lapply(alive, function(k) list(k = k, cand = cands[[k]],
                                           iters = min(ctl$round_iter, ctl$maxiter - cands[[k]]$done)))
    res <- run_jobs(jobs, function(j) {
      r <- one_round(j$cand, j$iters, ctx)
      if (is.null(r$failure)) {
        finished <- (r$converged == 1L && !early_phase(r)) ||
          j$cand$done + r$ran >= ctl$maxiter
        if (finished && keep_post) {
          r$occupancy <- tabulate(most_probable_state(r$post), nrow(ctx$states))
          r$post_file <- spill_post(r$post)
        }
        r$post <- NULL
      }
      r
    }, w$cores, w$threads)
    for (i in seq_along(alive)) {
      k <- alive[i]; r <- res[[i]]; c <- cands[[k]]
      if (!is.null(r$failure)) {
        c$status <- "failed"; c$error <- r$failure
      } else {
        c$gains <- c(c$gains, if (is.na(c$loglike)) NA_real_ else r$loglike - c$loglike)
        c$loglike <- r$loglike
        c$done <- c$done + r$ran
        c$parm <- r$parm
        c$clonal_trans <- r$clonal_trans; c$blockProb <- r$blockProb
        c$sub_weight <- r$sub_weight; c$init_prob <- r$init_prob
        c$accel <- r$accel
        if (early_phase(c)) c$reltol <- r$reltol
        if (r$converged == 1L && early_phase(r)) {
          # the looser M-steps' EM stopped at the round's end: on at reltol
          c$reltol <- ctl$reltol
          if (c$done >= ctl$maxiter) c$status <- "maxiter"
        } else if (r$converged == 1L) c$status <- "converged"
        else if (c$done >= ctl$maxiter) c$status <- "maxiter"
        if (!is.null(r$post_file)) {
          spilled <- c(spilled, r$post_file)
          if (c$status != "running" && r$loglike > best_ll) {
            if (!is.null(best_file)) unlink(best_file)
            best_file <- r$post_file; best_ll <- r$loglike; best_k <- k
          } else unlink(r$post_file)
          r$post_file <- NULL
        } else if (c$status != "running" && r$loglike > best_ll) {
          best_ll <- r$loglike; best_k <- k
        }
        c$result <- r
      }
      cands[[k]] <- c
      tick(k, c)
    }
    if (drop) {
      lag <- laggards(cands, margin, gap, lead_round = keep_post)
      if (length(lag) && !is.null(spare)) lag <- spare(cands, lag)
      for (k in lag) {
        c <- cands[[k]]
        c$status <- "dropped"
        c$error <- sprintf("dropped after %d iterations: %.1f behind the best", c$done,
                           attr(k, "behind"))
        cands[[k]] <- c
        tick(k, c)
      }
      # On all loci, a candidate that has come to the optimum of a better
      # one (what the solutions table lists as one solution) has nothing
      # left to find: its iterations would only climb the same hill.
      if (keep_post) cands <- drop_twins(cands, tick)
    }
    # a candidate that comes to the optimum of a solution found before
    # (`found`, finished candidate records) stops there
    if (length(found)) cands <- drop_twins(c(cands, found), tick)[seq_along(cands)]
    # and one that `judge` (a function of the records) gives up, with its
    # reason (attribute "why")
    if (!is.null(judge)) {
      for (k in judge(cands)) {
        c <- cands[[k]]
        c$status <- "dropped"
        c$error <- sprintf("dropped after %d iterations: %s", c$done, attr(k, "why"))
        cands[[k]] <- c
        tick(k, c)
      }
    }
  }
  best_post <- if (is.null(best_file)) NULL else
    read_post(best_file, nrow(ctx$states), ctx$nloci)
  list(cands = cands, best = best_k, post = best_post)
}

# A posterior (states x loci) written to a temporary file as it is in
# memory, and read back: the same doubles, bit for bit.
spill_post <- function(post) {
  file <- tempfile("tavrin-post-", fileext = ".bin")
  con <- file(file, "wb")
  # in blocks of loci: writeBin copies what it writes
  n <- ncol(post)
  ok <- tryCatch({
    for (b in seq_len(ceiling(n / 65536)))
      writeBin(as.vector(post[, ((b - 1L) * 65536L + 1L):min(n, b * 65536L)]), con)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  close(con)
  if (!ok || !isTRUE(file.size(file) == 8 * length(post))) {
    unlink(file)
    stop("cannot keep a posterior in the temporary directory (", dirname(file),
         "): is it full?", call. = FALSE)
  }
  file
}

read_post <- function(file, nstates, nloci) {
  con <- file(file, "rb")
  on.exit({ close(con); unlink(file) })
  post <- readBin(con, "double", n = as.double(nstates) * nloci)
  if (length(post) != as.double(nstates) * nloci)
    stop("a posterior kept in the temporary directory was cut short: ", file, call. = FALSE)
  dim(post) <- c(nstates, nloci)
  post
}

# The log-likelihood of one forward pass of the library at a start's
# parameters (one row of starts_from) with the starting transitions.
start_score <- function(st, ctx) {
  p <- st[["purity"]]
  lev <- state_levels(ctx$states, p, average_copy_number(p, st[["ploidy"]]), st[["subclonal_prop"]])
  ll <- hes_logL1(ctx$logR, ctx$logOR_lib, ctx$present, lev$logR, lev$logOR, ctx$init_prob,
                  ctx$trans0, loglik_parm(working_parameters(st)))$loglike
  if (is.finite(ll)) ll else -Inf
}

# start_score of every row of `starts`, in parallel.
start_scores <- function(starts, ctx) {
  w <- plan_workers(nrow(starts), ctx$nloci, ctx$cores, ctx$threads)
  unlist(run_jobs(split(starts, seq_len(nrow(starts))), function(st) start_score(st, ctx),
                  w$cores, w$threads))
}

# Starting points from fitted candidates, kept inside the library's
# bounds (a thinned fit can end at a bound).
starts_from <- function(cands, ctl) {
  full <- do.call(rbind, lapply(cands, function(c) {
    pk <- c$result$parameters
    data.frame(purity = pk[["purity"]], ploidy = pk[["ploidy"]],
               subclonal_prop = pk[["subclonal_prop"]], logR_var = pk[["logR_var"]],
               logOR_var = pk[["logOR_var"]], df = pk[["df"]])
  }))
  full$purity <- pmin(pmax(full$purity, 1e-6), 1 - 1e-6)
  full$subclonal_prop <- pmin(pmax(full$subclonal_prop, 1e-6), 1 - 1e-6)
  full$logOR_var <- pmax(full$logOR_var, 100 * ctl$logOR_var_min)
  full$df <- pmin(pmax(full$df, ctl$df_min), ctl$df_max - 1e-6)
  full$ploidy[!(full$ploidy > 0)] <- 0.1
  full
}

# The grid search and the candidates it gives: a data frame of starts.
search_starts <- function(ctx, tick, grid = NULL) {
  ctl <- ctx$control
  if (is.null(grid))
    grid <- expand.grid(purity = ctl$search_purity, ploidy = grid_ploidy(ctl, ctx$states))
  w <- plan_workers(nrow(grid), ctx$nloci, ctx$cores, 1L)
  score <- score_grid(ctx, grid, w)
  tick(NA, NULL)
  pick <- fill_candidates(grid, score, pick_candidates(grid, score, ctl$candidates),
                          ctl$candidates)
  starts <- data.frame(purity = grid$purity[pick], ploidy = grid$ploidy[pick])
  list(search = data.frame(purity = grid$purity, ploidy = grid$ploidy, score = score),
       starts = add_fixed_starts(starts, ctl$fixed_starts))
}

# The search: the grid and the candidates' EM on the thinned loci, then
# the best distinct ones by the exact EM on all loci from where the thinned
# fit left them. When the chosen solution lies within a grid step of an end
# of the grid that the states allow to go beyond, the same search runs once
# more on the grid extended beyond that end, and the better chosen solution
# of the two (by its log-likelihood on all loci) is the fit's; the scored
# grid then says in its attribute "widened" what was added.
search_and_fit <- function(ctx, tick) {
  ctx$control$search_ploidy <- grid_ploidy(ctx$control, ctx$states)
  out <- search_grid_fit(ctx, tick)
  k <- out$runs$best
  if (is.na(k)) return(out)
  pk <- out$runs$cands[[k]]$result$parameters
  ext <- widen_grid(ctx$control$search_purity, ctx$control$search_ploidy, pk[["purity"]],
                    pk[["ploidy"]], ctx$states)
  if (is.null(ext)) return(out)
  wider <- ctx
  wider$control$fixed_starts <- NULL
  # the first search's posterior waits in a file while the second runs
  kept <- if (!is.null(out$runs$post)) spill_post(out$runs$post)
  on.exit(if (!is.null(kept)) unlink(kept), add = TRUE)
  out$runs$post <- NULL
  more <- search_grid_fit(wider, tick, ext$grid)
  both <- merge_searches(out, more, ext$why)
  if (both$runs$best <= length(out$runs$cands) && !is.null(kept))
    both$runs$post <- read_post(kept, nrow(ctx$states), ctx$nloci)
  both
}

# The grid points beyond the ends of the grid (purities `pu`, tumour
# ploidies `pl`) near which the solution (p, q) lies, within one grid step,
# as far as the states can go: tumour ploidies up to grid_ploidy_max() and
# down to the smallest clonal total copy number (at least 0.5),
# purities down to a third of the grid's first and up to 0.99. NULL when
# the solution is at no end or no end can be extended; else the new grid
# points (every purity by every tumour ploidy of the extended grid that the
# grid had not) and what was widened.
widen_grid <- function(pu, pl, p, q, states) {
  e <- grid_edges(pu, pl, p, q, states)
  if (!any(e$room)) return(NULL)
  step <- function(v, end) if (length(v) < 2L) 0.1 * max(v) else
    if (end == 1L) v[2L] - v[1L] else v[length(v)] - v[length(v) - 1L]
  new_pu <- pu; new_pl <- pl; why <- character()
  add <- function(v, extra, what, end_value) {
    extra <- extra[!(extra %in% v)]
    why <<- c(why, sprintf("%s %s to %s beyond the grid's %g", what,
                           format(min(extra)), format(max(extra)), end_value))
    sort(unique(c(v, extra)))
  }
  if (e$room[["ploidy_high"]]) {
    d <- step(pl, 2L)
    new_pl <- add(new_pl, seq(max(pl) + d, e$ploidy_limit[2L] + 1e-9, by = d), "tumour ploidy",
                  max(pl))
  }
  if (e$room[["ploidy_low"]]) {
    d <- step(pl, 1L)
    new_pl <- add(new_pl, rev(seq(min(pl) - d, e$ploidy_limit[1L] - 1e-9, by = -d)),
                  "tumour ploidy", min(pl))
  }
  if (e$room[["purity_low"]])
    new_pu <- add(new_pu, min(pu) * c(1 / 3, 1 / 2, 2 / 3), "purity", min(pu))
  if (e$room[["purity_high"]]) {
    d <- step(pu, 2L)
    up <- if (max(pu) + d < 0.99) seq(max(pu) + d, 0.99, by = d) else numeric()
    new_pu <- add(new_pu, unique(c(up, 0.99)), "purity", max(pu))
  }
  grid <- expand.grid(purity = new_pu, ploidy = new_pl)
  grid <- grid[!(grid$purity %in% pu & grid$ploidy %in% pl), , drop = FALSE]
  rownames(grid) <- NULL
  list(grid = grid, why = paste(why, collapse = "; "))
}

# Which ends of the grid the solution (p, q) lies at, within one grid step,
# and at which of them the grid can extend within what the states express.
# The purity's upper end at 0.99 or above is the bound of a purity itself
# (a sample of pure tumour lies there), not an end of the search.
grid_edges <- function(pu, pl, p, q, states) {
  step_lo <- function(v) if (length(v) > 1L) v[2L] - v[1L] else 0
  step_hi <- function(v) if (length(v) > 1L) v[length(v)] - v[length(v) - 1L] else 0
  limit <- c(max(0.5, min(genome_clonal_tcn(states))), grid_ploidy_max(states))
  at <- c(purity_low = p <= min(pu) + step_lo(pu),
          purity_high = max(pu) < 0.99 && p >= max(pu) - step_hi(pu),
          ploidy_low = q <= min(pl) + step_lo(pl),
          ploidy_high = q >= max(pl) - step_hi(pl))
  at[is.na(at)] <- FALSE
  # a grid of one value along a parameter is the user's fixed choice
  if (length(pu) < 2L) at[c("purity_low", "purity_high")] <- FALSE
  if (length(pl) < 2L) at[c("ploidy_low", "ploidy_high")] <- FALSE
  room <- at & c(purity_low = min(pu) > 0.03, purity_high = max(pu) < 0.99,
                 ploidy_low = min(pl) - step_lo(pl) >= limit[1L] - 1e-9 && step_lo(pl) > 0,
                 ploidy_high = max(pl) + step_hi(pl) <= limit[2L] + 1e-9 && step_hi(pl) > 0)
  list(at = at, room = room, ploidy_limit = limit)
}

# The text of a solution at an end of the grid ("" when at none).
edge_text <- function(pu, pl, p, q, states) {
  if (is.na(p) || is.na(q)) return("")
  e <- grid_edges(pu, pl, p, q, states)
  what <- c(purity_low = sprintf("purity at the grid's lower end (%g)", min(pu)),
            purity_high = sprintf("purity at the grid's upper end (%g)", max(pu)),
            ploidy_low = sprintf("tumour ploidy at the grid's lower end (%g)", min(pl)),
            ploidy_high = sprintf("tumour ploidy at the grid's upper end (%g)", max(pl)))
  paste(what[e$at], collapse = "; ")
}

# Two searches as one: the candidates and thinned fits of both, the chosen
# solution the better of the two chosen ones (the first search's on a tie),
# and the scored grid of both with what the second added.
merge_searches <- function(a, b, why) {
  ka <- a$runs$best; kb <- b$runs$best
  second <- !is.na(kb) && b$runs$cands[[kb]]$loglike > a$runs$cands[[ka]]$loglike
  n <- length(a$runs$cands)
  runs <- list(cands = c(a$runs$cands, b$runs$cands),
               best = if (second) kb + n else ka,
               post = if (second) b$runs$post else a$runs$post,
               reduced = if (second) b$runs$reduced else a$runs$reduced)
  screened <- if (is.null(a$screened) && is.null(b$screened)) NULL else {
    sa <- a$screened; sb <- b$screened
    na <- if (is.null(sa)) 0L else length(sa$cands)
    list(cands = c(sa$cands, sb$cands), starts = rbind(sa$starts, sb$starts),
         taken = c(sa$taken, sb$taken + na), full_score = c(sa$full_score, sb$full_score))
  }
  search <- rbind(a$search, b$search)
  attr(search, "widened") <- why
  list(search = search, starts = rbind(a$starts, b$starts), runs = runs, screened = screened)
}

# The first fits of `order` (indices of fits, best first) that are not
# at the optimum of one taken before them, judged as thinned fits are
# (thinned_optimum), at most n of them.
distinct_fits <- function(order, params, n) {
  take <- integer()
  for (k in order) {
    pk <- params[[k]]
    same <- vapply(take, function(j) {
      pj <- params[[j]]
      near_start(pj[["purity"]], pj[["ploidy"]], pk[["purity"]], pk[["ploidy"]],
                 thinned_optimum$purity, thinned_optimum$ploidy)
    }, TRUE)
    if (!any(same)) take <- c(take, k)
    if (length(take) >= n) break
  }
  take
}

# The log-likelihood on all loci of thinned fits at their parameters
# (start_score), kept per candidate and iteration count, and the rule
# that keeps a thinned laggard leading there. The thinned loci rank
# optima that lie apart on all loci poorly: a fit behind on them by more
# than the drop rule allows can be ahead on all loci by hundreds of units,
# and the fits go on to all loci by their score there. So a laggard whose
# score on all loci is within `gap` of the best score of the fits in the
# race (running or finished) runs on.
full_scorer <- function(ctx, gap) {
  memo <- new.env(parent = emptyenv())
  key <- function(cands, ks) vapply(ks, function(k) paste(k, cands[[k]]$done), "")
  score <- function(cands, ks) {
    if (!length(ks)) return(numeric())
    keys <- key(cands, ks)
    need <- ks[!vapply(keys, exists, TRUE, envir = memo, inherits = FALSE)]
    if (length(need)) {
      sc <- start_scores(starts_from(cands[need], ctx$control), ctx)
      for (i in seq_along(need)) assign(key(cands, need[i]), sc[i], envir = memo)
    }
    vapply(keys, get, 0, envir = memo, USE.NAMES = FALSE)
  }
  spare <- function(cands, lag) {
    ks <- vapply(lag, as.integer, 0L)
    race <- which(vapply(cands, function(c)
      c$status %in% c("running", "converged", "maxiter") && !is.null(c$result), TRUE))
    race <- union(race, ks)
    lag[!leading_laggards(stats::setNames(score(cands, race), race), ks, gap)]
  }
  list(score = score, spare = spare)
}

# Whether each laggard of ks (indices of fits) leads on all loci: its
# score there (sc, named by fit, the laggards' among them) finite and
# within gap of the best.
leading_laggards <- function(sc, ks, gap) {
  mine <- unname(sc[as.character(ks)])
  is.finite(mine) & mine >= max(sc) - gap
}

# One search over a grid (by default the settings' grid).
search_grid_fit <- function(ctx, tick, grid = NULL) {
  ctl <- ctx$control
  s <- search_starts(thin_context(ctx, ctl$search_loci), tick, grid)
  thin <- thin_context(ctx, ctl$screen_loci)
  thin$tol_loglike <- 10 * thin$tol_loglike
  thin$control$maxiter <- min(ctl$maxiter, ctl$screen_maxiter)
  st <- data.frame(purity = s$starts$purity, ploidy = s$starts$ploidy, subclonal_prop = 0.5,
                   logR_var = ctx$logR_var, logOR_var = ctx$logOR_var, df = 10)
  if (thin$nloci == ctx$nloci) {
    red <- reduce_best(run_candidates(st, ctx, drop = TRUE, tick), st, ctx, tick)
    return(list(search = s$search, starts = red$starts, runs = red$runs, screened = NULL))
  }
  gap <- max(ctl$drop_min, ctl$drop_gap * ctx$nloci)
  # On a large genome (a refined stage to come) the passes on all loci
  # would cost more than the thinned fits they judge.
  refine <- ctl$refine_loci < ctx$nloci / 2
  scorer <- full_scorer(ctx, gap)
  screen <- run_candidates(st, thin, drop = TRUE, function(k, c) tick(k, c, "EM on the thinned loci"),
                           keep_post = FALSE, spare = if (!refine) scorer$spare)
  ok <- which(vapply(screen$cands, function(c) c$status %in% c("converged", "maxiter"), TRUE))
  ranked <- ok
  # The thinned fits ranked on all loci: the log-likelihood of one forward
  # pass at the parameters the EM on all loci would start from (a forward
  # pass costs a few percent of an EM iteration; the thinned loci alone
  # rank optima that lie close in likelihood at random). A further
  # candidate goes on to all loci only while it is within the drop gap of
  # the best.
  full_score <- rep(-Inf, length(screen$cands))
  if (length(ok)) {
    full_score[ok] <- scorer$score(screen$cands, ok)
    ok <- ok[is.finite(full_score[ok])]
    ok <- ok[order(-full_score[ok])]
  }
  params <- lapply(screen$cands, function(c) c$result$parameters)
  best <- if (length(ok)) ok[full_score[ok] >= full_score[ok[1]] - gap] else ok
  take <- distinct_fits(best, params, ctl$full_candidates)
  if (!length(take)) {
    # every thinned fit failed: the full data from the grid's candidates
    red <- reduce_best(run_candidates(st, ctx, drop = TRUE, tick), st, ctx, tick)
    return(list(search = s$search, starts = red$starts, runs = red$runs, screened = NULL))
  }
  # On a large genome a second thinned stage (control$refine_loci) brings
  # the candidates close to their optimum before the costly iterations on
  # all loci. There the thinned loci are too few to place every candidate
  # near its optimum (a genome of many short segments leaves one thinned
  # locus or none to each), and the ranking above is no guide: the winner
  # on all loci may rank among the last. So the stage takes further
  # distinct thinned fits, in that order, as many as cost one round of
  # one candidate on all loci, and ranks the refined fits on all loci.
  wide <- integer()
  if (refine) {
    room <- floor(ctl$round_iter * ctx$nloci / (ctl$screen_maxiter * ctl$refine_loci))
    if (room > length(take))
      wide <- setdiff(distinct_fits(c(take, setdiff(ok, take)), params, room), take)
  }
  full <- starts_from(screen$cands[c(take, wide)], ctl)
  if (refine) {
    mid <- thin_context(ctx, ctl$refine_loci)
    mid$tol_loglike <- 10 * mid$tol_loglike
    mid$control$maxiter <- min(ctl$maxiter, ctl$screen_maxiter)
    refined <- run_candidates(full, mid, drop = length(wide) > 0L,
                              function(k, c) tick(k, c, "EM on the refined loci"),
                              keep_post = FALSE)
    if (!length(wide)) {
      for (k in seq_along(refined$cands))
        if (!is.null(refined$cands[[k]]$result)) full[k, ] <- starts_from(refined$cands[k], ctl)
      # the refined optima rank the candidates closely: one that ends behind
      # the best by more than the drop gap there stays behind on all loci
      ll <- vapply(refined$cands, function(c)
        if (c$status %in% c("converged", "maxiter")) c$loglike else NA_real_, 0)
      if (any(!is.na(ll))) {
        keep <- which(!is.na(ll) & ll >= max(ll, na.rm = TRUE) -
                        max(ctl$drop_min, ctl$drop_gap * mid$nloci))
        take <- take[keep]
        full <- full[keep, , drop = FALSE]
      }
    } else {
      # a refined fit (or its failure) stands for its thinned one from here
      # on, in the solutions table too, with its own score on all loci
      all <- c(take, wide)
      thinned <- screen$cands
      for (i in seq_along(all)) {
        screen$cands[[all[i]]] <- refined$cands[[i]]
        screen$cands[[all[i]]]$stage <- "refined loci"
        params[all[i]] <- list(refined$cands[[i]]$result$parameters)
      }
      full_score[all] <- -Inf
      has <- which(vapply(refined$cands, function(c) !is.null(c$result), TRUE))
      if (length(has)) {
        full_score[all[has]] <- start_scores(starts_from(refined$cands[has], ctl), ctx)
      }
      done <- all[vapply(refined$cands, function(c) c$status %in% c("converged", "maxiter"), TRUE)]
      fin <- done[is.finite(full_score[done])]
      fin <- fin[order(-full_score[fin])]
      if (length(fin)) fin <- fin[full_score[fin] >= full_score[fin[1]] - gap]
      # without a finished refined fit scored on all loci, the refined
      # fits in the thinned order; without any, the thinned fits taken
      take <- if (length(fin)) distinct_fits(fin, params, ctl$full_candidates)
              else head(done, ctl$full_candidates)
      full <- if (length(take)) starts_from(screen$cands[take], ctl) else {
        take <- all[seq_len(min(length(all), ctl$full_candidates))]
        starts_from(thinned[take], ctl)
      }
    }
  }
  red <- reduce_best(run_candidates(full, ctx, drop = TRUE, tick), full, ctx, tick)
  screened <- screen
  screened$starts <- st
  screened$taken <- take
  screened$full_score <- alternative_scores(screen$cands, full_score, ranked, take, ctx)
  list(search = s$search, starts = red$starts, runs = red$runs, screened = screened)
}

# The log-likelihood on all loci of each thinned fit that did not go on to
# all loci: one forward pass at the parameters it ended with (those the EM
# on all loci would start from) and the starting transitions, a lower bound
# of what its EM on all loci would reach. The fits scored already for the
# choice of candidates (`ranked`) keep that score; NA for a failed fit and
# one without parameters.
alternative_scores <- function(cands, full_score, ranked, take, ctx) {
  out <- rep(NA_real_, length(cands))
  out[ranked] <- full_score[ranked]
  more <- which(vapply(cands, function(c) c$status != "failed" && !is.null(c$result), TRUE))
  more <- setdiff(more, c(ranked, take))
  if (length(more)) {
    out[more] <- start_scores(starts_from(cands[more], ctx$control), ctx)
  }
  out[!is.finite(out)] <- NA_real_
  out
}

# Loci whose emission is zero or not finite in every state under a
# candidate's starting parameters: the ones that make the log-likelihood
# non-finite.
unexplained_loci <- function(ctx, st) {
  p <- st[["purity"]]
  lev <- state_levels(ctx$states, p, average_copy_number(p, st[["ploidy"]]), st[["subclonal_prop"]])
  logOR <- ifelse(ctx$present == 1L, ctx$logOR_lib, NA_real_)
  ok <- rep(FALSE, ctx$nloci)
  for (s in seq_along(lev$logR)) {
    e <- emission_density(ctx$logR, logOR, lev$logR[s], lev$logOR[s], st, log = FALSE)
    ok <- ok | (is.finite(e) & e > 0)
  }
  which(!ok)
}

# The same data explained with fewer copies. A solution (purity p, tumour
# ploidy q, subclonal proportion s) whose loci sit in states (a, b) that
# all hold a copy of each allele is matched exactly, level for level (logR
# and allele fraction), by the solution (p / (1 + p), q - 2, s) in the
# states (a - 1, b - 1), a subclonal state with its parent; one whose loci
# sit in states of even copy numbers (a subclonal state: an even parent)
# by (2p / (1 + p), q / 2, s / 2) in the states (a / 2, b / 2), a
# subclonal state keeping its one-copy step from the halved parent (at a
# subclonal proportion of about 1 the subclonal states are copies of
# clonal ones, and a state with one odd count becomes, halved, the
# subclonal state half a copy up at proportion 0.5). The
# solution with more copies then owes its higher likelihood only to the
# few loci in its other states (noise that its extra states absorb), not
# to evidence of the extra copies. For the fit's best solution: the
# reduced solution, or NULL when more than control$reduce_share of the
# loci sit in states that the reduction cannot map or the reduced tumour
# ploidy falls below the search grid.
reduced_target <- function(states, occupancy, parameters, control) {
  if (is.null(occupancy) || !sum(occupancy)) return(NULL)
  key <- function(a, b, pa, pb) paste(a, b, pa, pb)
  cl <- states$clonal
  pa <- ifelse(cl, -1, states$cnA_parent)
  pb <- ifelse(cl, -1, states$cnB_parent)
  a <- states$cnA; b <- states$cnB
  have <- key(a, b, pa, pb)
  p <- parameters[["purity"]]; q <- parameters[["ploidy"]]; s <- parameters[["subclonal_prop"]]
  even <- function(v) v %% 2 == 0
  half <- if (s < 0.95) {
    list(how = "half the copies", purity = 2 * p / (1 + p), ploidy = q / 2,
         subclonal_prop = s / 2,
         ok = ifelse(cl, even(a) & even(b), even(pa) & even(pb)),
         to = ifelse(cl, key(a / 2, b / 2, -1, -1),
                     key(pa / 2 + a - pa, pb / 2 + b - pb, pa / 2, pb / 2)))
  } else {
    # Subclonal proportion (about) 1: every state is its copy numbers (a,
    # b). Even ones halve; one with a single odd count is, halved, half a
    # copy above (a %/% 2, b %/% 2): the subclonal state one copy up at
    # proportion 0.5, for at most control$reduce_odd_share of the loci.
    odd <- (!even(a)) + (!even(b)) == 1
    list(how = "half the copies", purity = 2 * p / (1 + p), ploidy = q / 2,
         subclonal_prop = 0.5, ok = even(a) & even(b) | odd, odd = odd,
         to = ifelse(odd, key(a %/% 2 + a %% 2, b %/% 2 + b %% 2, a %/% 2, b %/% 2),
                     key(a / 2, b / 2, -1, -1)))
  }
  ways <- list(
    list(how = "one copy fewer of each allele", purity = p / (1 + p), ploidy = q - 2,
         subclonal_prop = s,
         ok = pmin(a, b) >= 1 & (cl | pmin(pa, pb) >= 1),
         to = key(a - 1, b - 1, ifelse(cl, -1, pa - 1), ifelse(cl, -1, pb - 1))),
    half)
  best <- NULL
  for (w in ways) {
    ok <- w$ok & w$to %in% have
    share <- sum(occupancy[!ok]) / sum(occupancy)
    if (share > control$reduce_share || !(w$ploidy >= min(grid_ploidy(control, states)))) next
    if (!is.null(w$odd) && sum(occupancy[w$odd & ok]) / sum(occupancy) > control$reduce_odd_share)
      next
    if (is.null(best) || w$ploidy < best$ploidy)
      best <- c(w[c("how", "purity", "ploidy", "subclonal_prop")], share = share)
  }
  best
}

# The fit's best solution replaced by its reduction (reduced_target) where
# the exact EM on all loci from the reduced parameters stays there; at
# most twice (four copies of each allele down to one). The record of the
# replaced solution is kept in runs$reduced.
reduce_best <- function(runs, starts, ctx, tick) {
  ctl <- ctx$control
  if (!isTRUE(ctl$prefer_reduced)) return(list(runs = runs, starts = starts))
  for (round in 1:2) {
    k <- runs$best
    if (is.na(k)) break
    r <- runs$cands[[k]]$result
    pr <- r$parameters
    target <- reduced_target(ctx$states, r$occupancy, pr, ctl)
    if (is.null(target)) break
    st <- data.frame(purity = target$purity, ploidy = target$ploidy,
                     subclonal_prop = target$subclonal_prop, logR_var = pr[["logR_var"]],
                     logOR_var = pr[["logOR_var"]], df = pr[["df"]])
    st$subclonal_prop <- min(max(st$subclonal_prop, 1e-6), 1 - 1e-6)
    st$logOR_var <- max(st$logOR_var, 100 * ctl$logOR_var_min)
    st$df <- min(max(st$df, ctl$df_min), ctl$df_max - 1e-6)
    kk <- length(runs$cands) + 1L
    red <- run_candidates(st, ctx, drop = FALSE, function(j, c) tick(kk, c, "EM on all loci, reduced"))
    c <- red$cands[[1L]]
    if (is.na(red$best)) break
    pk <- c$result$parameters
    if (!near_start(pk[["purity"]], pk[["ploidy"]], target$purity, target$ploidy, 0.05, 0.1)) break
    runs$reduced <- rbind(runs$reduced, data.frame(
      purity = pr[["purity"]], ploidy = pr[["ploidy"]], loglike = runs$cands[[k]]$loglike,
      how = target$how, share = target$share, stringsAsFactors = FALSE))
    runs$cands[[kk]] <- c
    runs$best <- kk
    runs$post <- red$post
    starts <- rbind(starts, st)
  }
  list(runs = runs, starts = starts)
}


# maxiter = 0: every start evaluated at its starting parameters, with the
# posterior probabilities of those parameters (the library's forward and
# backward recursions), never an empty posterior.
start_only <- function(st, ctx) {
  cands <- lapply(seq_len(nrow(st)), function(k) {
    c <- candidate_record(st[k, ], ctx)
    r <- tryCatch(em_round(c, 0L, ctx), error = function(e) stop(e))
    if (!is.null(r$failure)) { c$status <- "failed"; c$error <- r$failure; return(c) }
    c$status <- "maxiter"; c$loglike <- r$loglike; c$result <- r
    c
  })
  ll <- vapply(cands, function(c) if (c$status == "failed") NA_real_ else c$loglike, 0)
  if (all(is.na(ll))) return(list(cands = cands, best = NA_integer_, post = NULL))
  best <- which.max(ll)
  r <- cands[[best]]$result
  list(cands = cands, best = best, post = posterior_at(ctx, r))
}

# Posterior state probabilities (nstates x nloci) under fixed levels,
# variances and transitions, from the library's scaled forward and backward
# recursions.
posterior_at <- function(ctx, r) {
  rc <- recursion_constants(r$parameters)
  ncp <- r$logOR_mean^2 / rc$logOR_var
  row <- r$init_prob * recursion_weight(rc, ctx$logR[1], ctx$logOR_lib[1], ctx$present[1] == 1L,
                                        r$logR_mean, ncp)
  ca0 <- 1 / sum(row)
  f <- akh_ca(ctx$logR, ctx$logOR_lib, ctx$present, r$logR_mean, ncp, row * ca0, r$trans,
              ca0, rc$df_half, rc$df1_half, rc$gamma_df_half, rc$t_const, rc$logR_div,
              rc$inv_logOR_var)
  b <- bkh_cb(ctx$logR, ctx$logOR_lib, ctx$present, r$logR_mean, ncp, r$trans, rc$df_half,
              rc$df1_half, rc$gamma_df_half, rc$t_const, rc$logR_div, rc$inv_logOR_var)
  post <- f$akh * b$bkh
  sweep(post, 2L, colSums(post), "/")
}
