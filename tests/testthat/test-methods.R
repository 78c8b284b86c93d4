# A fit object made by hand, so that the methods are tested without the EM.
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
  structure(list(
    parameters = c(ploidy = 2.5, purity = 0.7, clonal_prop = 0.4, logR_var = 0.01,
                   logOR_var = 0.02, df = 8),
    loglike = -123.456, converged = TRUE, iterations = 7L, best = 2L,
    starts = data.frame(purity = c(0.3, 0.6), ploidy = c(2, 3), clonal_prop = 0.5,
                        logR_var = 0.01, logOR_var = 0.02, df = 10,
                        loglike = c(NA, -123.456), converged = c(NA, TRUE),
                        iterations = c(NA, 7L), error = c("optimizer did not converge", NA)),
    posterior = post, state = state,
    segments = Tavrin:::make_segments(state, data, st),
    levels = data.frame(state = st$state, label = st$label,
                        logR = seq(-1, 1, length.out = 6), logOR = c(2, 1, 0, 2.5, 1.5, 0.5)),
    transitions = list(), states = st, data = data,
    control = tavrin_control(), call = quote(tavrin_fit())), class = "tavrin_fit")
}

test_that("segments are runs of one state within a chromosome", {
  seg <- hand_fit()$segments
  # state 4 runs from locus 6 to 8, then chromosome 2 starts a new run
  expect_identical(seg$first, c(1L, 6L, 9L, 13L))
  expect_identical(seg$last, c(5L, 8L, 12L, 20L))
  expect_identical(seg$chrom, c("1", "1", "2", "2"))
  expect_identical(seg$start, c(1, 6, 1, 5) * 1000)
  expect_identical(seg$end, c(5, 8, 4, 12) * 1000)
  expect_identical(seg$label, c("1+1", "1+0>2+0", "2+0", "1+1>2+1"))
  expect_identical(seg$clonal, c(TRUE, FALSE, TRUE, FALSE))
  expect_identical(seg$tcn_parent, c(NA, 1, NA, 2))
  # a state change at a chromosome boundary and a run across it
  two <- Tavrin:::make_segments(c(1L, 1L, 1L), data.frame(chrom = c("a", "b", "b"),
                                pos = 1:3, logR = c(1, 2, 4)), tavrin_states(1, c(1, 0)))
  expect_identical(two$nloci, c(1L, 2L))
  expect_identical(two$logR_mean, c(1, 3))
})

test_that("print and summary show the fit", {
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

  fit$converged <- FALSE; fit$iterations <- 100L
  expect_match(capture.output(print(fit)), "not converged after 100 iterations",
               fixed = TRUE, all = FALSE)
})

test_that("the plot writes a PNG, with and without chromosomes", {
  fit <- hand_fit()
  for (one_chrom in c(FALSE, TRUE)) {
    if (one_chrom) fit$data$chrom <- "1"
    f <- tempfile(fileext = ".png")
    grDevices::png(f, width = 600, height = 400)
    expect_identical(plot(fit), fit)
    grDevices::dev.off()
    expect_gt(file.size(f), 2000)
    expect_identical(readBin(f, "raw", 4L), as.raw(c(0x89, 0x50, 0x4e, 0x47)))
    unlink(f)
  }
})
