# Replays the drop rule of the EM on all loci over recorded paths: the
# progress lines a fit keeps (`fit$progress_log`, as bench/quality/calls.R
# em saves them in each sample's em.rds) or bench-fit.R's slow mode saves
# (build/bench-fit/stages/*-progress.rds). Each candidate's EM is its own,
# so a rule that drops other candidates leaves the winner's fit as it was;
# the replay says how many iterations each rule saves over the paths and
# whether it would drop a winner. Candidates dropped in the recorded run
# end their paths there, so each rule is compared with what was run.
#
#   Rscript bench/drop-replay.R FILE...
suppressPackageStartupMessages(library(Tavrin))
laggards <- Tavrin:::laggards

paths <- function(text) {
  re <- "^EM on all loci: candidate ([0-9]+), ([a-z]+), iteration ([0-9]+), loglike (-?[0-9.]+)"
  m <- regmatches(text, regexec(re, trimws(text)))
  m <- m[lengths(m) == 5L]
  d <- data.frame(k = as.integer(vapply(m, `[`, "", 2L)), status = vapply(m, `[`, "", 3L),
                  it = as.integer(vapply(m, `[`, "", 4L)), ll = as.numeric(vapply(m, `[`, "", 5L)))
  d[d$status != "dropped", ]
}

# the recorded candidates, round by round, under the drop rule of
# laggards(lead_round = lead); the first round's wide rule is already in
# the paths (gap = Inf here)
replay <- function(d, lead, margin = 10) {
  ks <- sort(unique(d$k))
  recs <- lapply(ks, function(k) d[d$k == k, ])
  final <- vapply(recs, function(x) x$ll[nrow(x)], 0)
  winner <- which.max(final)
  last_it <- vapply(recs, function(x) x$it[nrow(x)], 0L)
  dropped_at <- rep(NA_integer_, length(ks))
  for (r in seq_len(max(vapply(recs, nrow, 0L)))) {
    cands <- lapply(seq_along(recs), function(i) {
      x <- recs[[i]]; j <- min(r, nrow(x))
      status <- if (!is.na(dropped_at[i])) "dropped"
        else if (j < nrow(x) || x$status[j] == "running") "running" else x$status[j]
      list(status = status, loglike = x$ll[j], gains = c(NA, diff(x$ll[seq_len(j)])))
    })
    for (i in unlist(laggards(cands, margin, Inf, lead_round = lead)))
      if (r <= nrow(recs[[i]])) dropped_at[i] <- recs[[i]]$it[r]
  }
  data.frame(candidates = length(ks), iterations = sum(last_it),
             saved = sum(ifelse(is.na(dropped_at), 0L, last_it - dropped_at)),
             winner_dropped = !is.na(dropped_at[winner]),
             dropped_after = paste(ifelse(is.na(dropped_at), "-", dropped_at), collapse = ","))
}

rows <- NULL
for (f in commandArgs(TRUE)) {
  p <- readRDS(f)
  d <- paths(if (is.data.frame(p)) p$text else p$progress_log$text)
  if (length(unique(d$k)) < 2L) next
  name <- if (basename(f) == "em.rds") basename(dirname(f)) else sub("-progress.rds$", "", basename(f))
  for (lead in c(FALSE, TRUE))
    rows <- rbind(rows, cbind(sample = name, best_a_round_ahead = lead, replay(d, lead)))
}
print(rows, row.names = FALSE)
