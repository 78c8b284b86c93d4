states3 <- tavrin_states(2, list(c(1, 0)))
sim3 <- tavrin_simulate(300, states3, purity = 0.7, subclonal_prop = 0.4, logR_var = 0.01,
                        logOR_var = 0.02, nchrom = 2, seed = 11)
start_fit <- function(data = sim3, starts = data.frame(purity = 0.7, ploidy = 2.5), ...)
  tavrin_fit(data, states = states3, starts = starts, cores = 1, progress = FALSE, ...)

test_that("print and summary tell how the fit went", {
  fit <- small_fit()
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  p <- fit$parameters
  nthin <- sum(is.na(fit$solutions$loglike))
  expect_gt(nthin, 0L)
  for (line in c("Tavrin fit of sample S1: 600 loci, 10 states (5 clonal, 1 subclonal each)",
                 sprintf("purity %.4g, tumour ploidy %.4g, average copy number %.4g",
                         p[["purity"]], p[["ploidy"]], p[["avg_copy_number"]]),
                 sprintf("log-likelihood %.8g, converged at iteration %d", fit$loglike,
                         fit$iterations),
                 sprintf("%d solution%s found on all loci (this is the best), %d more without a fit on all loci; %d segments",
                         nrow(fit$solutions) - nthin,
                         if (nrow(fit$solutions) - nthin == 1L) "" else "s", nthin,
                         nrow(fit$segments)),
                 sprintf("calls refined: %d segments from the EM's %d, %d loci",
                         fit$refine$nsegments, fit$refine$nsegments_before, fit$refine$changed)))
    expect_match(out, line, fixed = TRUE, all = FALSE)
  # a candidate dropped on all loci has a log-likelihood there but is no
  # solution found: counted apart
  dropped <- fit
  dropped$solutions$status[2] <- "dropped"
  dropped$solutions$loglike[2] <- fit$loglike - 20
  expect_match(capture.output(print(dropped)),
               sprintf("%d solution%s found on all loci (this is the best), 1 more dropped behind it on all loci, %d more without a fit on all loci;",
                       nrow(fit$solutions) - nthin, if (nrow(fit$solutions) - nthin == 1L) "" else "s",
                       nthin - 1L), fixed = TRUE, all = FALSE)
  # purity bought with subclonal states: the print says whose purity it is
  fit$refine$parameters_from_calls <- TRUE
  fit$refine$em_parameters <- replace(p, c("purity", "ploidy"), c(0.9, 2.2))
  expect_match(capture.output(print(fit)),
               "purity and ploidy are the clonal calls' (the EM's 0.900 / 2.20 rested",
               fixed = TRUE, all = FALSE)
  # the calls' tumour ploidy beside an EM's that its logR reference moved;
  # nothing said where they agree
  fit$refine$parameters_from_calls <- FALSE
  fit$refine$em_parameters <- replace(p, c("ploidy", "avg_copy_number"), c(p[["ploidy"]] + 0.7, 2.9))
  expect_match(capture.output(print(fit)),
               sprintf("tumour ploidy %.4g is the mean copy number under the calls; the EM's, from the average copy number 2.9 that logR 0 stands for, is %.4g",
                       p[["ploidy"]], p[["ploidy"]] + 0.7), fixed = TRUE, all = FALSE)
  fit$refine$em_parameters <- replace(p, "ploidy", p[["ploidy"]] + 0.01)
  expect_false(any(grepl("mean copy number under the calls", capture.output(print(fit)))))

  s <- summary(fit)
  expect_s3_class(s, "summary.tavrin_fit")
  tab <- tabulate(fit$state, nrow(fit$states))
  expect_identical(s$occupancy$nloci, tab[tab > 0])
  expect_identical(s$occupancy$label, fit$states$label[tab > 0])
  expect_identical(s$nsegments, nrow(fit$segments))
  out <- capture.output(print(s))
  expect_match(out, sprintf("Solutions (%d, best first):", nrow(fit$solutions)), fixed = TRUE,
               all = FALSE)
  expect_match(out, "screened out", fixed = TRUE, all = FALSE)
  expect_match(out, sprintf("%.1f%%", 100 * max(s$occupancy$share)), fixed = TRUE, all = FALSE)
})

test_that("print names a fit stopped at maxiter, merged subclonal states and the input's treatment", {
  messy <- sim3[c(2, 1, 3:300), ]
  messy$logR[c(10, 20, 30)] <- NA
  messy <- rbind(messy, messy[50:51, ])
  cases <- list(
    list(fit = function() start_fit(control = list(maxiter = 2, tol_parm = -1)),
         lines = c("not converged (stopped at maxiter) after 2 iterations",
                   "1 solution found (this is the best)")),
    list(fit = function() start_fit(starts = data.frame(purity = 0.7, ploidy = 2.5, subclonal_prop = 1e-4),
                                    control = list(maxiter = 0)),
         lines = c("note: subclonal states indistinguishable from their parents; no locus called subclonal",
                   "subclonal proportion 0.0001 (the model's fitted value; no locus is called subclonal, so no segment carries it)")),
    list(fit = function() suppressMessages(start_fit(messy, control = list(maxiter = 3))),
         lines = "input: 302 loci read; put in genome order; 2 duplicated positions resolved; 3 loci without logR dropped"))
  for (case in cases) {
    fit <- case$fit()
    out <- c(capture.output(print(fit)), capture.output(print(summary(fit))))
    for (line in case$lines) expect_match(out, line, fixed = TRUE, all = FALSE)
  }
})

# Draws into a PNG file and checks that a picture came out.
expect_png <- function(draw, width = 900, height = 700) {
  f <- tempfile(fileext = ".png")
  on.exit(unlink(f))
  grDevices::png(f, width = width, height = height)
  dev <- grDevices::dev.cur()
  res <- tryCatch(draw(), finally = grDevices::dev.off(dev))
  expect_gt(file.size(f), 5000)
  expect_identical(readBin(f, "raw", 4L), as.raw(c(0x89, 0x50, 0x4e, 0x47)))
  res
}

test_that("the genome, one chromosome and the solutions are drawn, with and without logOR", {
  fit <- small_fit()
  expect_identical(expect_png(function() plot(fit)), fit)
  expect_png(function() plot(fit, chrom = "2"))        # finds chr2
  expect_png(function() plot(fit, chrom = "chr3"))
  expect_png(function() plot(fit, "solutions"))
  # an irregular landscape is drawn point by point
  odd <- fit
  odd$search <- odd$search[seq(1, nrow(odd$search), by = 3), ]
  expect_png(function() plot(odd, "solutions"))
  # one chromosome genome-wide is labelled by loci
  expect_png(function() plot(start_fit(sim3[sim3$chrom == sim3$chrom[1], ],
                                       control = list(maxiter = 3))))
  # no allelic data at all: the panel is left out instead of failing on its limits
  bare <- small_fit(logOR = FALSE)
  expect_true(all(is.na(bare$data$logOR)))
  expect_png(function() plot(bare))
  expect_png(function() plot(bare, chrom = "chr1"))

  expect_error(plot(fit, chrom = "9"), "no locus on chromosome '9'; the fit's chromosomes are chr1, chr2, chr3",
               fixed = TRUE)
  expect_error(plot(start_fit(control = list(maxiter = 2)), "solutions"),
               "the fit has no search landscape: it was fitted from the starts given", fixed = TRUE)
})

# The texts that graphics::mtext draws while `draw` runs.
drawn_texts <- function(draw) {
  texts <- character()
  trace("mtext", tracer = bquote(assign("texts", c(get("texts", envir = .(environment())),
                                                   as.character(text)),
                                        envir = .(environment()))),
        where = asNamespace("graphics"), print = FALSE)
  on.exit(untrace("mtext", where = asNamespace("graphics")))
  expect_png(draw)
  texts
}

test_that("the genome axis goes by position, by a build's lengths or by locus index", {
  fit <- small_fit()
  d <- fit$data
  chrom <- as.character(d$chrom)
  first <- !duplicated(chrom)
  last <- !duplicated(chrom, fromLast = TRUE)
  by_pos <- Tavrin:::genome_coordinates(chrom, d$pos, fit$segments, "position")
  # within a chromosome the loci keep their distances; chromosomes follow
  # each other without overlap, each from its first to its last locus
  for (ch in unique(chrom)) {
    on <- chrom == ch
    expect_equal(diff(by_pos$x[on]), diff(d$pos[on]))
  }
  expect_false(is.unsorted(by_pos$x))
  expect_equal(by_pos$end - by_pos$start, d$pos[last] - d$pos[first])
  expect_equal(by_pos$x[first], by_pos$start)
  # segments start and end at their loci (within the short pad of a line)
  seg <- fit$segments
  expect_true(all(abs(by_pos$x0 - by_pos$x[seg$first]) < 1e-3 * by_pos$lim[2L]))
  expect_true(all(abs(by_pos$x1 - by_pos$x[seg$last]) < 1e-3 * by_pos$lim[2L]))

  b38 <- Tavrin:::genome_coordinates(chrom, d$pos, seg, "position", "GRCh38")
  len <- Tavrin:::chromosome_lengths$GRCh38[c("1", "2", "3")]
  expect_equal(b38$start, c(0, cumsum(len)[1:2]), ignore_attr = TRUE)
  expect_equal(b38$x, d$pos + rep(c(0, cumsum(len)[1:2]), table(chrom)[unique(chrom)]),
               ignore_attr = TRUE)
  # a contig the build does not know keeps its span; a locus beyond a
  # chromosome's length is a wrong build
  odd <- ifelse(chrom == "chr3", "chrUn_1", chrom)
  mixed <- Tavrin:::genome_coordinates(odd, d$pos, transform(seg, chrom = ifelse(chrom == "chr3", "chrUn_1", chrom)),
                                       "position", "GRCh37")
  expect_equal(mixed$end[3] - mixed$start[3], max(d$pos[chrom == "chr3"]) - min(d$pos[chrom == "chr3"]))
  far <- d$pos; far[chrom == "chr2"] <- far[chrom == "chr2"] + 3e8
  expect_error(Tavrin:::genome_coordinates(chrom, far, seg, "position", "GRCh37"),
               "chromosome chr2 has a locus at .* beyond its length 243199373 in GRCh37")
  by_index <- Tavrin:::genome_coordinates(chrom, d$pos, seg, "index")
  expect_identical(by_index$x, seq_len(nrow(d)))

  # chromosomes named by accession take their chromosome's length, and a
  # chromosome's plot finds them by its name
  acc <- c(chr1 = "NC_000001.11", chr2 = "NC_000002.12", chr3 = "NC_000003.12")[chrom]
  by_acc <- Tavrin:::genome_coordinates(acc, d$pos, transform(seg, chrom = acc[seg$first]),
                                        "position", "GRCh38")
  expect_identical(by_acc$x, b38$x)
  named <- fit
  named$data$chrom <- acc
  named$segments$chrom <- acc[named$segments$first]
  expect_png(function() plot(named, chrom = "2"))

  expect_png(function() plot(fit, build = "GRCh38"))
  expect_png(function() plot(fit, xaxis = "index"))
  expect_error(plot(fit, build = "hg19"), "'arg' should be one of")
})

test_that("values beyond the axis are marked at its edge, and chromosomes are named as analysts do", {
  cl <- Tavrin:::clip_to_axis(c(-5, 0, 5, NA), c(-1, 1))
  expect_identical(cl$y, c(-1, 0, 1, NA))
  expect_identical(cl$side, c(-1L, 0L, 1L, 0L))

  fit <- small_fit()
  texts <- drawn_texts(function() plot(fit, chrom = "chr1"))
  expect_true("S1, chromosome 1" %in% texts)
  expect_true("chromosome 1 position (Mb)" %in% texts)
  expect_false(any(grepl("chromosome chr1", texts, fixed = TRUE)))
  expect_true("chromosome (by position)" %in% drawn_texts(function() plot(fit)))
})

test_that("the solutions plot marks every solution, lists what it says, and keeps the grid in view", {
  fit <- small_fit()
  many <- fit
  many$solutions <- fit$solutions[rep(seq_len(nrow(fit$solutions)), 4L), ]
  head <- Tavrin:::solution_labels(many, 6L)
  expect_identical(head$title, sprintf("solutions (all %d marked, the first 6 listed):",
                                       nrow(many$solutions)))
  expect_length(head$labels, 6L)
  expect_identical(Tavrin:::solution_labels(fit, nrow(fit$solutions))$title, "solutions:")
  sol <- fit$solutions

  # a long label is broken into lines that fit the width
  f <- tempfile(fileext = ".png"); on.exit(unlink(f))
  grDevices::png(f, 600, 400, res = 100)
  graphics::plot.new()
  long <- paste("5: purity 0.624, tumour ploidy 2.67, not fitted on all loci (degenerate:",
                "subclonal states indistinguishable from their parents; purity within 1e-07 of its bound 0)")
  lines <- Tavrin:::wrap_label(long, 3, cex = 0.8)
  widths <- graphics::strwidth(lines, units = "inches", cex = 0.8)
  grDevices::dev.off()
  expect_gt(length(lines), 1L)
  expect_true(all(widths <= 3))
  expect_identical(gsub(" +", " ", paste(lines, collapse = " ")), long)

  # a degenerate solution at a huge ploidy is drawn at the edge, not the
  # grid squeezed into a corner
  far <- sol
  far$ploidy[2] <- 1.8e5
  win <- Tavrin:::solutions_window(fit$search, far)
  expect_identical(win$outside, seq_len(nrow(far)) == 2L)
  expect_lt(win$xlim[2], 10)
  odd <- fit; odd$solutions <- far
  expect_png(function() plot(odd, "solutions"))
})

test_that("a degenerate choice names the solution it was chosen over and where that was fitted", {
  row <- function(purity, ploidy, reason, fitted_on)
    Tavrin:::solution_row(c(purity = purity, ploidy = ploidy, avg_copy_number = 2.5,
                            subclonal_prop = 0.5), -100, TRUE, 5L, reason, "converged", purity,
                          ploidy, NA_character_, loglike_all = -120.5, fitted_on = fitted_on)
  for (case in list(list("all loci", "fitted on all loci, log-likelihood on all loci -120.5)"),
                    list("thinned loci",
                         "fitted on the thinned loci, log-likelihood on all loci at least -120.5)"))) {
    sol <- rbind(row(0.498, 5.49, "tumour ploidy at the end of the grid", "all loci"),
                 row(0.65, 2.74, "", case[[1]]))
    lines <- Tavrin:::solution_flag_lines(sol, NULL)
    expect_length(lines, 1L)
    expect_match(lines, paste0("chosen over solution 2 (purity 0.650, tumour ploidy 2.740, ", case[[2]]),
                 fixed = TRUE)
  }
})

test_that("a subtitle too wide for its figure is drawn smaller, or on two lines, inside it", {
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 600, height = 400)
  on.exit({ grDevices::dev.off(); unlink(f) })
  # (a multi-figure layout or a report page sets par("cex"), which mtext's
  # sizes do not follow)
  graphics::par(mar = c(4, 4, 4, 1), cex = 0.75)
  graphics::plot.new()
  room <- 0.98 * (graphics::par("pin")[1] + 2 * graphics::par("mai")[4])
  width <- function(r) max(graphics::strwidth(r$text, units = "inches", cex = r$cex / 0.75))
  short <- Tavrin:::fitted_mtext("purity 0.7, tumour ploidy 3.1", line = 0.9, cex = 0.8)
  expect_identical(short, list(text = "purity 0.7, tumour ploidy 3.1", cex = 0.8))
  long <- paste("purity 0.302, tumour ploidy 2.51 (average copy number 2.12), subclonal",
                "proportion 0.22; subclonal states not distinguishable; chosen solution",
                "degenerate (solution 2 is not)")
  r <- Tavrin:::fitted_mtext(long, line = 0.9, cex = 0.8)
  expect_length(r$text, 2L)
  expect_identical(paste(r$text, collapse = " "), long)
  expect_lte(width(r), room)
  # with nowhere to split it is drawn smaller
  r1 <- Tavrin:::fitted_mtext(gsub("; ", ", ", long), line = 0.9, cex = 0.8)
  expect_length(r1$text, 1L)
  expect_lt(r1$cex, 0.8)
  expect_lte(width(r1), room)
})
