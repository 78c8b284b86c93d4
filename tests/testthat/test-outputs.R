# Segments and the files written from a fit.

# The fields make_segments reads, made by hand: two chromosomes, a subclonal
# run, the normal state, loci without logOR.
seg_input <- function(chrom = rep(c("1", "2"), c(8, 12)),
                      state = rep(c(3L, 4L, 2L, 6L), c(5L, 3L, 4L, 8L))) {
  st <- tavrin_states(2, list(c(1, 0)))
  n <- length(state)
  list(state = state, states = st,
       data = data.frame(chrom = chrom, pos = c(1:8, 1:12)[seq_len(n)] * 5e7,
                         logR = seq(-0.5, 0.5, length.out = n),
                         logOR = replace(seq(0, 1, length.out = n), c(2, 7), NA),
                         stringsAsFactors = FALSE),
       parameters = c(purity = 0.7, ploidy = 2.3, avg_copy_number = 2.21,
                      clonal_prop = 0.4, logR_var = 0.01, logOR_var = 0.02, df = 8))
}

test_that("segments are runs of one state within a chromosome, every column per segment", {
  x <- seg_input()
  seg <- Tavrin:::make_segments(x)
  expect_identical(names(seg), c(
    "chrom", "start", "end", "nloci", "nhet", "cnA", "cnB", "tcn", "clonal",
    "cellular_prevalence", "cancer_cell_fraction", "cnA_parent", "cnB_parent", "tcn_parent",
    "mean_logR", "mean_abs_log_odds", "state", "label", "first", "last"))
  # state 4 runs over loci 6 to 8, then chromosome 2 starts a new run
  expect_identical(seg$first, c(1L, 6L, 9L, 13L))
  expect_identical(seg$last, c(5L, 8L, 12L, 20L))
  expect_identical(seg$chrom, c("1", "1", "2", "2"))
  expect_identical(seg$start, c(1, 6, 1, 5) * 5e7)
  expect_identical(seg$end, c(5, 8, 4, 12) * 5e7)
  expect_identical(seg$label, c("1+1", "1+0>2+0", "2+0", "1+1>2+1"))
  expect_identical(seg$clonal, c(TRUE, FALSE, TRUE, FALSE))
  expect_identical(c(seg$cnA[2], seg$cnB[2], seg$tcn_parent[2]), c(2, 0, 1))
  # prevalence: of all cells (purity x subclonal proportion), and of tumour
  # cells; none for the normal clonal state 1+1
  expect_identical(seg$cellular_prevalence, c(NA, 0.7 * 0.4, 0.7, 0.7 * 0.4))
  expect_identical(seg$cancer_cell_fraction, c(NA, 0.4, 1, 0.4))
  for (k in seq_len(nrow(seg))) {
    r <- seg$first[k]:seg$last[k]
    expect_identical(seg$nloci[k], length(r))
    expect_equal(seg$mean_logR[k], mean(x$data$logR[r]), tolerance = 1e-14)
    or <- x$data$logOR[r]
    expect_identical(seg$nhet[k], sum(!is.na(or)))
    expect_equal(seg$mean_abs_log_odds[k], mean(sqrt(or[!is.na(or)])), tolerance = 1e-14)
  }
  # a run across a chromosome boundary is split; a segment without logOR
  one <- Tavrin:::make_segments(list(
    state = c(1L, 1L, 1L), states = tavrin_states(1, c(1, 0)), parameters = c(purity = 0.5),
    data = data.frame(chrom = c("a", "b", "b"), pos = 1:3, logR = c(1, 2, 4), logOR = NA)))
  expect_identical(one$nloci, c(1L, 2L))
  expect_identical(one$mean_logR, c(1, 3))
  expect_identical(one$nhet, c(0L, 0L))
  expect_identical(one$mean_abs_log_odds, c(NA_real_, NA_real_))
})

test_that("a missing chromosome name is refused, not recycled into wrong segments", {
  # The old table took its means from a grouping that stopped at the NA and
  # recycled them: a segment reported another run's mean logR.
  for (bad in list(NA_character_, "")) {
    chrom <- rep(c("1", "2"), c(8, 12))
    chrom[10] <- bad
    expect_error(Tavrin:::make_segments(seg_input(chrom = chrom)),
                 "chromosome name missing at 1 loci (first at locus 10)", fixed = TRUE)
  }
  x <- seg_input()
  x$state <- x$state[-1]
  expect_error(Tavrin:::make_segments(x), "19 most probable states for 20 loci")
})

test_that("the tables are written with whole numbers as whole numbers and a fixed layout", {
  fit <- structure(seg_input(), class = "tavrin_fit")
  fit$data$pos[20] <- 2.5e9    # beyond the integer range
  fit$posterior <- matrix(0.1, 20, 6)
  fit$posterior[cbind(1:20, fit$state)] <- 0.5
  fit$levels <- data.frame(state = 1:6, label = fit$states$label, logR = 0, logOR = 0)
  fit$loglike <- -1234.5; fit$converged <- FALSE; fit$iterations <- 100L; fit$maxiter <- 100L
  fit$subclonal_distinct <- TRUE
  fit$solutions <- data.frame(purity = c(0.7, 0.3), ploidy = c(2.3, 4), avg_copy_number = c(2.21, 2.6),
                              clonal_prop = 0.4, loglike = c(-1234.5, -1300), converged = c(FALSE, TRUE),
                              iterations = c(100L, 20L), degenerate = c(FALSE, TRUE),
                              reason = c("", "subclonal proportion near 0"))
  fit$segments <- Tavrin:::make_segments(fit)
  dir <- tempfile("out-")
  on.exit(unlink(dir, recursive = TRUE))
  paths <- tavrin_write_all(fit, dir, sample = "tumour 1")
  expect_identical(basename(paths), paste0("tumour_1.", c("segments.tsv", "seg", "loci.tsv.gz",
                                                          "params.tsv", "solutions.tsv", "genome.png")))
  expect_true(all(file.exists(paths)))
  for (f in paths[c("segments", "seg", "loci")])
    expect_false(any(grepl("e\\+", readLines(f))), info = f)

  seg_text <- readLines(paths[["segments"]])
  expect_identical(seg_text[2], paste("1", "50000000", "250000000", "5", "4", "1", "1", "2", "TRUE",
                                      "NA", "NA", "NA", "NA", "NA", "-0.394737", "0.295159", "3",
                                      "1+1", "1", "5", sep = "\t"))
  expect_match(seg_text[5], "^2\t250000000\t2500000000\t8\t")
  seg <- utils::read.delim(paths[["seg"]], check.names = FALSE)
  expect_identical(names(seg), c("ID", "chrom", "loc.start", "loc.end", "num.mark", "seg.mean"))
  expect_identical(seg$ID, rep("tumour 1", 4))
  expect_identical(seg$num.mark, c(5L, 3L, 4L, 8L))
  expect_equal(seg$seg.mean, fit$segments$mean_logR, tolerance = 1e-5)  # 6 digits written

  loci <- utils::read.delim(gzfile(paths[["loci"]]))
  expect_identical(names(loci), c("chrom", "pos", "logR", "logOR", "state", "label", "cnA", "cnB",
                                  "tcn", "clonal", "posterior"))
  expect_identical(loci$state, fit$state)
  expect_identical(loci$posterior, rep(0.5, 20))
  expect_identical(sum(is.na(loci$logOR)), 2L)
  expect_identical(loci$pos[20], 2.5e9)

  par <- utils::read.delim(paths[["parameters"]], colClasses = "character")
  value <- stats::setNames(par$value, par$parameter)
  expect_identical(unname(value[c("sample", "purity", "ploidy", "avg_copy_number", "clonal_prop",
                                  "loglike", "iterations", "converged", "solutions",
                                  "solution_2_ploidy", "solution_2_degenerate")]),
                   c("tumour 1", "0.7", "2.3", "2.21", "0.4", "-1234.5", "100", "FALSE", "2",
                     "4", "TRUE"))
  sol <- utils::read.delim(paths[["solutions"]])
  expect_identical(sol$solution, 1:2)
  expect_identical(sol$reason, c("", "subclonal proportion near 0"))
})

test_that("the output directory is made, or refused with a reason, and sample names stay names", {
  root <- tempfile("dirs-")
  on.exit(unlink(root, recursive = TRUE))
  made <- Tavrin:::output_dir_ready(file.path(root, "a", "b"))
  expect_true(dir.exists(made))
  expect_identical(list.files(made, all.files = TRUE, no.. = TRUE), character(0))
  afile <- file.path(root, "afile")
  file.create(afile)
  cases <- list(list("", "the output directory is empty"),
                list(NA_character_, "the output directory is empty"),
                list(afile, "is a file, not a directory"),
                list(file.path(afile, "sub"), "cannot create the output directory"))
  for (case in cases)
    expect_error(Tavrin:::output_dir_ready(case[[1]]), case[[2]], fixed = TRUE)
  paths <- Tavrin:::output_paths(made, "../x/.hidden\tname %d")
  expect_identical(unique(dirname(paths)), made)
  expect_identical(unname(paths[["seg"]]), file.path(made, "_._x_.hidden_name__d.seg"))
  dir.create(paths[["seg"]])
  expect_error(Tavrin:::check_output_paths(paths), "an output path is a directory")
})
