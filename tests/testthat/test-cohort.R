# Many samples: their fits, messages and outputs, on one machine or on a
# future plan.

cohort_states <- tavrin_states(2, list(c(1, 0)))
cohort_samples <- function() {
  sims <- lapply(1:2, function(i) tavrin_simulate(300, cohort_states, purity = 0.7, nchrom = 2,
                                                  seed = 20 + i))
  list(a = sims[[1]], b = sims[[2]], broken = data.frame(logR = c(1, NA, NA), logOR = NA))
}
cohort_args <- list(states = cohort_states, starts = data.frame(purity = 0.7, ploidy = 2.5),
                    control = list(maxiter = 4), progress = FALSE)
drop_call <- function(f) f[names(f) != "call"]

test_that("every message and warning of a sample's fit names the sample, in worker processes too", {
  samples <- cohort_samples()
  # sample a's logR is off-centre: its fit warns; b's repeats a position: a message
  samples$a$logR <- samples$a$logR + 3
  samples$b <- rbind(samples$b, samples$b[5, ])
  for (cores in 1:2) {
    msgs <- character(); warns <- character()
    fits <- withCallingHandlers(
      do.call(tavrin_fit_many, c(list(samples, cores = cores), cohort_args)),
      message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") },
      warning = function(w) { warns <<- c(warns, conditionMessage(w)); invokeRestart("muffleWarning") })
    # (a forked process writes its messages itself: the command line's test reads them)
    if (cores == 1) expect_true(any(grepl("^b: .*repeat the chromosome and position", msgs)))
    expect_true(any(grepl("^a: the chosen solution is implausible", warns)), info = cores)
    expect_match(warns[length(warns)], "the fit failed for 1 of 3 samples: broken (", fixed = TRUE)
    expect_identical(fits$broken$sample, "broken")
    expect_s3_class(fits$a, "tavrin_fit")
  }
  # unnamed samples are named by their number
  msgs <- character()
  withCallingHandlers(
    suppressWarnings(do.call(tavrin_fit_many, c(list(unname(samples[2:3]), cores = 1), cohort_args))),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  expect_true(any(grepl("^sample 1: ", msgs)))
})

test_that("a sample whose process is killed fails alone; the others keep their fits", {
  skip_on_os("windows")
  samples <- cohort_samples()
  suppressMessages(trace("fit_job", quote(if (job$label == "b") tools::pskill(Sys.getpid(), 9L)),
                         where = asNamespace("Tavrin"), print = FALSE))
  on.exit(suppressMessages(untrace("fit_job", where = asNamespace("Tavrin"))))
  expect_warning(fits <- do.call(tavrin_fit_many, c(list(samples, cores = 2), cohort_args)),
                 "the fit failed for 2 of 3 samples: b (a fitting process ended without a result",
                 fixed = TRUE)
  expect_s3_class(fits$a, "tavrin_fit")
  expect_s3_class(fits$b, "error")
  expect_identical(fits$b$sample, "b")
  alone <- do.call(tavrin_fit, c(list(samples$a), cohort_args))
  expect_identical(drop_call(fits$a), drop_call(alone))
  # elsewhere a lost process still stops the call
  expect_error(Tavrin:::run_jobs(list(1, 2), function(j) if (j == 2) tools::pskill(Sys.getpid(), 9L)
                                 else j, 2L, NULL), "ended without a result", fixed = TRUE)
})

test_that("a list of fits is written sample by sample with a cohort table; failed ones are reported", {
  fits <- suppressWarnings(do.call(tavrin_fit_many, c(list(cohort_samples(), cores = 2), cohort_args)))
  dir <- tempfile("cohort-")
  on.exit(unlink(dir, recursive = TRUE))
  expect_warning(written <- tavrin_write_all(fits, dir, rds = TRUE),
                 "not written, the fit failed for 1 of 3 samples: broken ('logR'", fixed = TRUE)
  expect_identical(names(written), c("a", "b", "broken"))
  expect_identical(written$broken, character())
  expect_setequal(list.files(dir), c("a", "b", "cohort.tsv"))
  for (s in c("a", "b")) {
    expect_identical(dirname(written[[s]]), rep(file.path(normalizePath(dir), s), length(written[[s]])))
    expect_true(all(file.exists(written[[s]])))
    expect_identical(drop_call(readRDS(written[[s]][["fit"]])),
                     drop_call(`[[<-`(fits[[s]], "sample", s)))
  }
  expect_identical(attr(written, "cohort"), file.path(normalizePath(dir), "cohort.tsv"))
  tab <- utils::read.delim(attr(written, "cohort"), stringsAsFactors = FALSE)
  expect_identical(names(tab), c("sample", "status", "purity", "ploidy", "avg_copy_number",
                                 "subclonal_prop", "subclonal_distinct", "solutions", "converged",
                                 "degenerate", "reason", "nloci", "nsegments", "message"))
  expect_identical(tab$sample, c("a", "b", "broken"))
  expect_identical(tab$status, c("fitted", "fitted", "failed"))
  expect_equal(tab$purity[1:2], c(fits$a$parameters[["purity"]], fits$b$parameters[["purity"]]),
               tolerance = 1e-7)
  expect_identical(tab$solutions[1:2], c(nrow(fits$a$solutions), nrow(fits$b$solutions)))
  expect_true(is.na(tab$purity[3]))
  expect_match(tab$message[3], "'logR' has fewer than 2 usable loci", fixed = TRUE)
  expect_true(all(is.na(tab$message[1:2])))

  # names that would share a directory, or the cohort table's, are refused
  # before anything is written
  clash <- list(`x y` = fits$a, x_y = fits$b)
  expect_error(tavrin_write_all(clash, file.path(dir, "clash")),
               "samples whose output names clash .*: x y, x_y")
  expect_false(dir.exists(file.path(dir, "clash")))
  # one directory where the file system ignores case
  expect_error(tavrin_write_all(list(S1 = fits$a, s1 = fits$b, Cohort.TSV = fits$a),
                                file.path(dir, "clash")),
               "samples whose output names clash .*: S1, s1, Cohort.TSV")
  expect_false(dir.exists(file.path(dir, "clash")))
  expect_error(tavrin_write_all(list(cohort.tsv = fits$a), dir), "cohort.tsv")
  expect_error(tavrin_write_all(fits, dir, sample = "s"), "'sample' names one fit")
  expect_error(tavrin_cohort_table(list(a = fits$a, b = 3)),
               "entry 2 (b) of 'fits' is neither a tavrin_fit nor the error of a failed fit",
               fixed = TRUE)
})

test_that("a failed sample's message that quotes a value leaves every row of the cohort table readable", {
  fit <- small_fit()
  dir <- tempfile("cohort-quotes-")
  on.exit(unlink(dir, recursive = TRUE))
  # as the readers quote a bad value, once with an odd number of quotes
  fits <- list(a = fit, b = simpleError('line 5: column logR must be a number, found "1.2""'),
               c = fit, d = simpleError('line 9: column pos must be a number, found "x"'), e = fit)
  written <- suppressWarnings(tavrin_write_all(fits, dir))
  for (tab in list(utils::read.delim(attr(written, "cohort"), stringsAsFactors = FALSE),
                   as.data.frame(data.table::fread(attr(written, "cohort"))))) {
    expect_identical(tab$sample, c("a", "b", "c", "d", "e"))
    expect_identical(tab$status, c("fitted", "failed", "fitted", "failed", "fitted"))
    expect_identical(tab$message[c(2, 4)],
                     c("line 5: column logR must be a number, found '1.2''",
                       "line 9: column pos must be a number, found 'x'"))
  }
})

test_that("an earlier cohort table is replaced with a word on the samples it no longer lists", {
  fit <- small_fit()
  dir <- tempfile("cohort-again-")
  on.exit(unlink(dir, recursive = TRUE))
  suppressMessages(tavrin_write_all(list(P1 = fit, P2 = fit), dir))
  msgs <- character()
  withCallingHandlers(tavrin_write_all(list(P2 = fit, Q1 = fit), dir), message = function(m) {
    msgs <<- c(msgs, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_match(msgs, sprintf("^replacing the earlier cohort table %s; samples it listed that this one does not: P1\n$",
                             file.path(normalizePath(dir), "cohort.tsv")), all = FALSE)
  expect_identical(utils::read.delim(file.path(dir, "cohort.tsv"))$sample, c("P2", "Q1"))
  expect_setequal(list.files(dir), c("P1", "P2", "Q1", "cohort.tsv"))
})

test_that("the cohort table does not pass a sample whose outputs were not all written for complete", {
  skip_on_os("windows")
  dir <- tempfile("cohort-short-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fit_file <- file.path(dir, "fit.rds")
  saveRDS(small_fit(), fit_file)
  out <- file.path(dir, "out")
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(Tavrin))",
    "fit <- readRDS('%s')",
    "r <- tryCatch(tavrin_write_all(list(a = fit, b = simpleError('no loci')), '%s'),",
    "              tavrin_write_error = function(e) e)",
    "saveRDS(class(r), '%s')", sep = "\n"), fit_file, out, file.path(dir, "class.rds"))
  script <- file.path(dir, "write.R"); writeLines(code, script)
  # Files past 24 KB fail to grow, as on a full disk: the plots do not fit.
  rscript <- file.path(R.home("bin"), "Rscript")
  system2("bash", c("-c", shQuote(sprintf("trap '' XFSZ; ulimit -f 24; exec %s %s",
                                          shQuote(rscript), shQuote(script)))),
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
          stdout = FALSE, stderr = FALSE)
  expect_true("tavrin_write_error" %in% readRDS(file.path(dir, "class.rds")))
  tab <- utils::read.delim(file.path(out, "cohort.tsv"), stringsAsFactors = FALSE)
  expect_identical(tab$status, c("fitted", "failed"))
  expect_match(tab$message[1], "^[0-9]+ of [0-9]+ outputs were not written: cannot write .*a\\.genome\\.png: the plot was cut short")
  expect_identical(tab$message[2], "no loci")
})

test_that("tavrin_fit_many gives each sample its own fit on a multi-process future plan", {
  skip_if_not_installed("future.apply")
  samples <- cohort_samples()[1:2]
  alone <- lapply(samples, function(s)
    do.call(tavrin_fit, c(list(s$logR, s$logOR, chrom = s$chrom, pos = s$pos), cohort_args)))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_warning(
    fits <- do.call(tavrin_fit_many, c(list(c(samples, list(broken = cohort_samples()$broken))),
                                       cohort_args)),
    "the fit failed for 1 of 3 samples: broken", fixed = TRUE)
  for (s in names(samples)) expect_identical(drop_call(fits[[s]]), drop_call(alone[[s]]))
  expect_identical(fits$broken$sample, "broken")

  skip_if_not_installed("future.batchtools")
  # the jobs' registry in a directory of the test's own, not the working one
  cache <- tempfile("future-cache-")
  old_opt <- options(future.cache.path = cache)
  on.exit({ options(old_opt); unlink(cache, recursive = TRUE) }, add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  fits <- do.call(tavrin_fit_many, c(list(samples), cohort_args))
  for (s in names(samples)) expect_identical(drop_call(fits[[s]]), drop_call(alone[[s]]))
})
