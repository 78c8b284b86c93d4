# The solutions table: ranked by the log-likelihood on all loci, the ends
# of the search grid, solutions related by a doubling, and what the print
# and the plots say of a doubtful choice.

states2 <- tavrin_states(2, list(c(1, 0)))

# A search on 1500 loci whose candidates run on 300 thinned loci first, so
# that most rows of the table are fitted on the thinned loci only.
thinned_fit <- function() cached_fit("solutions thinned", function() {
  sim <- tavrin_simulate(1500, states2, purity = 0.65, seed = 11, nchrom = 2)
  tavrin_fit(sim, states = states2, cores = 1, threads = 1, progress = FALSE,
             control = list(search_loci = 400, screen_loci = 300, candidates = 4, maxiter = 30))
})

test_that("the alternatives get a log-likelihood on all loci and are ranked by it", {
  fit <- thinned_fit()
  sol <- fit$solutions
  thin <- which(sol$fitted_on == "thinned loci")
  expect_gte(length(thin), 3L)
  # the best three alternatives at least, each a forward pass on all loci
  expect_gte(sum(!is.na(sol$loglike_all[thin])), 3L)
  expect_true(all(is.na(sol$loglike[thin])))
  # the chosen first, then the others by loglike_all, those without after
  ll <- sol$loglike_all[-1L]
  have <- !is.na(ll)
  expect_false(is.unsorted(rev(ll[have])))
  expect_true(all(cumsum(!have) == 0 | !have))
  # on all loci the EM's own; a thinned fit's, a lower bound, behind the
  # chosen one's
  on_all <- sol$fitted_on == "all loci"
  expect_identical(sol$loglike_all[on_all], sol$loglike[on_all])
  k <- thin[!is.na(sol$loglike_all[thin])][1L]
  expect_lt(sol$loglike_all[k], sol$loglike[1L])
})

test_that("a one-pass log-likelihood far behind the best three alternatives is left out", {
  row <- function(ll, on) data.frame(loglike_all = ll, fitted_on = on, stringsAsFactors = FALSE)
  tab <- rbind(row(-100, "all loci"), row(-2000, "thinned loci"), row(-150, "thinned loci"),
               row(-1000, "thinned loci"), row(-200, "all loci"), row(-900, "thinned loci"),
               row(NA, NA), row(-120, "thinned loci"))
  out <- Tavrin:::rank_alternatives(tab)
  # the chosen stays first; within the gap or among the best three kept
  expect_identical(out$loglike_all, c(-100, -120, -150, -200, NA, NA, NA, NA))
  # a row fitted on all loci keeps its value however far behind
  tab$loglike_all[5L] <- -5000
  out <- Tavrin:::rank_alternatives(tab)
  expect_identical(out$loglike_all[1:5], c(-100, -120, -150, -900, -5000))
})

test_that("rows related by a whole-genome doubling or a copy of each allele are labelled", {
  p <- 0.6; q <- 2.4
  purity <- c(p, p / (2 - p) + 0.01, 0.3, p / (2 - p), 0.3 / 0.7, NA)
  ploidy <- c(q, 2 * q * 1.02, 2.1, 2 * q * 1.2, 2.1 + 2, NA)
  rel <- Tavrin:::related_rows(purity, ploidy)
  expect_identical(rel[1L], "doubled in row 2")
  expect_identical(rel[2L], "whole-genome doubling of row 1")
  expect_identical(rel[3L], "one more copy of each allele in row 5")
  # twice the ploidy, but 20 % off: not related
  expect_identical(rel[4L], "")
  expect_identical(rel[5L], "row 3 with one more copy of each allele")
  expect_identical(rel[6L], "")
})

test_that("the ploidy grid follows the states, and a user's grid is kept", {
  expect_identical(Tavrin:::grid_ploidy(tavrin_control(), tavrin_states(4)),
                   seq(1.5, 5.5, by = 0.1))
  expect_identical(Tavrin:::grid_ploidy(tavrin_control(), tavrin_states(2)),
                   seq(1.5, 5.5, by = 0.1))
  expect_identical(range(Tavrin:::grid_ploidy(tavrin_control(), tavrin_states(8))), c(1.5, 9.5))
  expect_identical(Tavrin:::grid_ploidy(tavrin_control(search_ploidy = c(3, 2)), tavrin_states(8)),
                   c(2, 3))
  # the clonal states of focal changes added after the table's own do not
  # count: a table of up to 4 copies with an 8-copy amplification
  focal <- tavrin_states(4)
  nclonal <- attr(focal, "nclonal")
  focal$tcn[nclonal] <- 8
  attr(focal, "nfocal") <- 1L
  expect_identical(Tavrin:::grid_ploidy(tavrin_control(), focal), seq(1.5, 5.5, by = 0.1))
  expect_identical(thinned_fit()$control$search_ploidy, seq(1.5, 5.5, by = 0.1))
})

test_that("the grid widens beyond the end the chosen solution lies at, as far as the states go", {
  s4 <- tavrin_states(4)
  pu <- c(0.2, 0.4, 0.6, 0.8); pl <- c(2, 2.5, 3, 3.5)
  cases <- list(
    list(p = 0.5, q = 3.2, ploidy = c(4, 5.5), purity = NULL),
    list(p = 0.5, q = 2.2, ploidy = c(1, 1.5), purity = NULL),
    list(p = 0.25, q = 2.75, ploidy = NULL, purity = c(0.2 / 3, 0.1, 0.2 * 2 / 3)),
    list(p = 0.75, q = 2.75, ploidy = NULL, purity = c(0.99, 0.99)),
    list(p = 0.5, q = 2.75, none = TRUE))
  for (case in cases) {
    w <- Tavrin:::widen_grid(pu, pl, case$p, case$q, s4)
    if (isTRUE(case$none)) { expect_null(w); next }
    new_pl <- setdiff(w$grid$ploidy, pl); new_pu <- setdiff(w$grid$purity, pu)
    if (is.null(case$ploidy)) expect_length(new_pl, 0L)
    else expect_equal(range(new_pl), case$ploidy)
    if (is.null(case$purity)) expect_length(new_pu, 0L)
    else expect_equal(sort(new_pu)[c(1L, length(new_pu))], range(case$purity))
    # only points the grid had not
    expect_false(any(w$grid$purity %in% pu & w$grid$ploidy %in% pl))
  }
  # a purity up to 0.99 and a ploidy at the states' limit have nowhere to go
  expect_null(Tavrin:::widen_grid(c(0.5, 0.7, 0.9, 0.99), c(4.5, 5, 5.5), 0.98, 5.4, s4))
  expect_match(Tavrin:::edge_text(c(0.5, 0.7, 0.9, 0.99), c(4.5, 5, 5.5), 0.98, 5.4, s4),
               "^tumour ploidy at the grid's upper end \\(5.5\\)$")
})

test_that("a chosen solution at the grid's end widens the search, and the print says so", {
  s4 <- tavrin_states(4)
  sim <- tavrin_simulate(800, s4, purity = 0.7, avg_copy_number = 2.9, seed = 5, nchrom = 2)
  fit <- tavrin_fit(sim, states = s4, cores = 1, threads = 1, progress = FALSE, refine = FALSE,
                    control = list(search_purity = seq(0.3, 0.9, by = 0.1),
                                   search_ploidy = seq(1.5, 2.5, by = 0.25),
                                   search_loci = 400, screen_loci = 400, candidates = 2,
                                   fixed_starts = NULL, maxiter = 30))
  widened <- attr(fit$search, "widened")
  expect_identical(widened, "tumour ploidy 2.75 to 5.5 beyond the grid's 2.5")
  expect_true(all(c(2.75, 5.5) %in% fit$search$ploidy))
  # the widened search finds the simulated tumour ploidy beyond the grid
  expect_equal(fit$parameters[["ploidy"]], (2.9 - 2 * 0.3) / 0.7, tolerance = 0.02)
  expect_identical(fit$solutions$edge[1L], "")
  expect_output(print(fit), "the search grid was widened: tumour ploidy 2.75 to 5.5", fixed = TRUE)
  expect_output(print(summary(fit)), "the search grid was widened", fixed = TRUE)
  # where the widened search finds nothing better, the first one's
  # solution and posterior stay
  near2 <- tavrin_simulate(800, s4, purity = 0.7, avg_copy_number = 2.2, seed = 1, nchrom = 2)
  kept <- tavrin_fit(near2, states = s4, cores = 1, threads = 1, progress = FALSE, refine = FALSE,
                     control = list(search_purity = seq(0.3, 0.9, by = 0.1),
                                    search_ploidy = seq(1.5, 2.5, by = 0.25),
                                    search_loci = 400, screen_loci = 400, candidates = 2,
                                    fixed_starts = NULL, maxiter = 30))
  expect_identical(attr(kept$search, "widened"), "tumour ploidy 2.75 to 5.5 beyond the grid's 2.5")
  expect_identical(kept$best, 1L)
  expect_lt(kept$parameters[["ploidy"]], 2.5)
  expect_equal(unname(rowSums(kept$posterior)), rep(1, 800))
  # the grid's starts evaluated without EM do not widen; the end is flagged
  # in the table and the print
  flat <- tavrin_fit(sim, states = s4, cores = 1, threads = 1, progress = FALSE,
                     control = list(search_purity = seq(0.3, 0.9, by = 0.1),
                                    search_ploidy = c(1.5, 1.75, 2),
                                    search_loci = 400, candidates = 2, fixed_starts = NULL,
                                    maxiter = 0))
  expect_null(attr(flat$search, "widened"))
  expect_match(flat$solutions$edge[1L], "tumour ploidy at the grid's (upper|lower) end")
  expect_output(print(flat), "warning: the chosen solution lies at an end of the search", fixed = TRUE)
})

test_that("a degenerate solution chosen over a non-degenerate one is said in the print and the plots", {
  fit <- thinned_fit()
  other <- which(!fit$solutions$degenerate & !is.na(fit$solutions$purity))
  other <- other[other > 1L][1L]
  fit$solutions$degenerate[1L] <- TRUE
  fit$solutions$reason[1L] <- "subclonal states indistinguishable from their parents"
  fit$solutions$edge[1L] <- "tumour ploidy at the grid's upper end (5.5)"
  out <- capture.output(print(fit))
  expect_match(out, sprintf(paste0("^warning: the chosen solution is degenerate and was chosen over ",
                                   "solution %d \\(purity .*, fitted on the thinned loci, log-likelihood ",
                                   "on all loci at least .*\\), which is not"), other), all = FALSE)
  expect_match(out, "^warning: the chosen solution lies at an end of the search: tumour ploidy at",
               all = FALSE)
  expect_match(capture.output(print(summary(fit))), "^warning: the chosen solution is degenerate",
               all = FALSE)
  expect_match(Tavrin:::parameter_line(fit),
               sprintf("chosen solution degenerate \\(solution %d is not\\); chosen solution: tumour ploidy at",
                       other))
  # the plots draw with it
  png(tempfile(fileext = ".png")); on.exit(dev.off())
  expect_silent(plot(fit, "solutions"))
  expect_silent(plot(fit))
})
