states3 <- tavrin_states(2, list(c(1, 0)))
sim3 <- tavrin_simulate(300, states3, purity = 0.7, clonal_prop = 0.4, logR_var = 0.01,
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
                         nrow(fit$segments))))
    expect_match(out, line, fixed = TRUE, all = FALSE)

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
    list(fit = function() start_fit(starts = data.frame(purity = 0.7, ploidy = 2.5, clonal_prop = 1e-4),
                                    control = list(maxiter = 0)),
         lines = "note: subclonal states indistinguishable from their parents; no locus called subclonal"),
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
