# A fit object made by hand in the older layout (starts, no solutions, the
# library's ploidy), so that print and summary are tested without the EM and
# against objects that lack the newer fields.
hand_fit <- function() {
  st <- tavrin_states(2, list(c(1, 0)))
  state <- rep(c(3L, 4L, 2L, 6L), c(5L, 3L, 4L, 8L))
  n <- length(state)
  post <- matrix(0.02, n, nrow(st))
  post[cbind(seq_len(n), state)] <- 1 - 0.02 * (nrow(st) - 1)
  data <- data.frame(chrom = rep(c("1", "2"), c(8, 12)), pos = c(1:8, 1:12) * 1000,
                     logR = seq(-0.5, 0.5, length.out = n),
                     logOR = replace(seq(0, 1, length.out = n), c(2, 7), NA),
                     stringsAsFactors = FALSE)
  fit <- structure(list(
    parameters = c(ploidy = 2.5, purity = 0.7, clonal_prop = 0.4, logR_var = 0.01,
                   logOR_var = 0.02, df = 8),
    loglike = -123.456, converged = TRUE, iterations = 7L, best = 2L,
    starts = data.frame(purity = c(0.3, 0.6), ploidy = c(2, 3), clonal_prop = 0.5,
                        logR_var = 0.01, logOR_var = 0.02, df = 10,
                        loglike = c(NA, -123.456), converged = c(NA, TRUE),
                        iterations = c(NA, 7L), error = c("optimizer did not converge", NA)),
    posterior = post, state = state,
    levels = data.frame(state = st$state, label = st$label,
                        logR = seq(-1, 1, length.out = 6), logOR = c(2, 1, 0, 2.5, 1.5, 0.5)),
    transitions = list(), states = st, data = data,
    control = tavrin_control(), call = quote(tavrin_fit())), class = "tavrin_fit")
  fit$segments <- Tavrin:::make_segments(fit)
  fit
}

test_that("print and summary show the fit, in the older layout and the newer", {
  fit <- hand_fit()
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_match(out[1], "20 loci, 6 states (3 clonal, 1 subclonal each)", fixed = TRUE)
  expect_match(out, "purity 0.7, ploidy 2.5, subclonal proportion 0.4", fixed = TRUE, all = FALSE)
  expect_match(out, "log-likelihood -123.456, converged at iteration 7", fixed = TRUE, all = FALSE)
  expect_match(out, "best of 2 starts (start 2), 1 failed; 4 segments", fixed = TRUE, all = FALSE)

  s <- summary(fit)
  expect_s3_class(s, "summary.tavrin_fit")
  expect_identical(s$occupancy$label, c("2+0", "1+1", "1+0>2+0", "1+1>2+1"))
  expect_identical(s$occupancy$nloci, c(4L, 5L, 3L, 8L))
  out <- capture.output(print(s))
  expect_match(out, "optimizer did not converge", fixed = TRUE, all = FALSE)
  expect_match(out, "40.0%", fixed = TRUE, all = FALSE)

  # the newer fields: tumour ploidy beside the average copy number, the
  # solutions, the sample, a fit stopped at maxiter, indistinguishable
  # subclonal states, the report of the input's preparation
  fit$parameters <- c(purity = 0.7, ploidy = 2.6, avg_copy_number = 2.42, clonal_prop = 0.4,
                      logR_var = 0.01, logOR_var = 0.02, df = 8)
  fit$starts <- NULL; fit$best <- NULL
  fit$solutions <- data.frame(purity = c(0.7, 0.3), ploidy = c(2.6, 4), loglike = c(-123.456, -150))
  fit$sample <- "T1"
  fit$converged <- FALSE; fit$iterations <- 100L
  fit$subclonal_distinct <- FALSE
  fit$observations <- list(n_input = 25, n_dropped_logR = 3, n_duplicates = 2, reordered = TRUE,
                           n_tied = 0, n_outliers = 0)
  out <- capture.output(print(fit))
  for (line in c("Tavrin fit of sample T1: 20 loci",
                 "purity 0.7, tumour ploidy 2.6, average copy number 2.42",
                 "subclonal proportion 0.4",
                 "not converged (stopped at maxiter) after 100 iterations",
                 "2 solutions found (this is the best); 4 segments",
                 "note: subclonal states indistinguishable from their parents; no locus called subclonal"))
    expect_match(out, line, fixed = TRUE, all = FALSE)
  out <- capture.output(print(summary(fit)))
  expect_match(out, "Solutions (2, best first):", fixed = TRUE, all = FALSE)
  # candidates of the search fitted on the thinned loci only are told apart
  fit2 <- fit
  fit2$solutions$loglike[2] <- NA
  expect_match(capture.output(print(fit2)),
               "1 solution found on all loci (this is the best), 1 more without a fit on all loci; 4 segments",
               fixed = TRUE, all = FALSE)
  expect_match(out, "input: 25 loci read; put in genome order; 2 duplicated positions resolved; 3 loci without logR dropped",
               fixed = TRUE, all = FALSE)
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
  fit <- contract_fit()
  expect_identical(expect_png(function() plot(fit)), fit)
  expect_png(function() plot(fit, chrom = "2"))        # finds chr2
  expect_png(function() plot(fit, chrom = "chr3"))
  expect_png(function() plot(fit, "solutions"))
  # an irregular landscape is drawn point by point
  odd <- fit
  odd$search <- odd$search[seq(1, nrow(odd$search), by = 3), ]
  expect_png(function() plot(odd, "solutions"))
  one <- fit
  one$data$chrom <- "chr1"
  one$segments <- Tavrin:::make_segments(one)
  expect_png(function() plot(one))
  # no allelic data at all: the panel is left out instead of failing on its limits
  bare <- contract_fit(n = 300, logOR = FALSE)
  expect_true(all(is.na(bare$data$logOR)))
  expect_png(function() plot(bare))
  expect_png(function() plot(bare, chrom = "chr1"))

  expect_error(plot(fit, chrom = "9"), "no locus on chromosome '9'; the fit's chromosomes are chr1, chr2, chr3",
               fixed = TRUE)
  fit$search <- NULL
  expect_error(plot(fit, "solutions"), "the fit has no search landscape")
})
