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
                      subclonal_prop = 0.4, logR_var = 0.01, logOR_var = 0.02, df = 8))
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

test_that("a subclone that lost an allele of a balanced parent is written major first", {
  # 1+1>0+1: the state table keeps the parent's alleles, the outputs give
  # major and minor (the minor 0: a loss of heterozygosity in the subclone)
  x <- seg_input(state = rep(c(3L, 6L), c(8L, 12L)))
  x$states <- tavrin_states(2, list(c(-1, 0)))
  seg <- Tavrin:::make_segments(x)
  expect_identical(seg$label, c("1+1", "1+1>0+1"))
  expect_identical(seg$cnA, c(1, 1))
  expect_identical(seg$cnB, c(1, 0))
  expect_identical(c(seg$cnA_parent[2], seg$cnB_parent[2], seg$tcn_parent[2]), c(1, 1, 2))
})

test_that("a missing chromosome name is refused, not recycled into wrong segments", {
  # The old table took its means from a grouping that stopped at the NA and
  # recycled them: a segment reported another run's mean logR.
  for (bad in list(NA_character_, "")) {
    chrom <- rep(c("1", "2"), c(8, 12))
    chrom[10] <- bad
    expect_error(Tavrin:::make_segments(seg_input(chrom = chrom)),
                 "the fit's 'chrom' is missing or empty at 1 loci (first at 10)", fixed = TRUE)
  }
  x <- seg_input()
  x$state <- x$state[-1]
  expect_error(Tavrin:::make_segments(x), "19 most probable states for 20 loci")
})

# Real fits of a small simulated sample: one from fixed starts (no search
# landscape), one from the package's search (with one).
out_fits <- local({
  fits <- NULL
  function() {
    if (is.null(fits)) {
      states <- tavrin_states(2, list(c(1, 0)))
      sim <- tavrin_simulate(400, states, purity = 0.7, nchrom = 2, seed = 5)
      sim$pos <- sim$pos * 120         # positions past the integer range
      args <- list(sim, states = states, cores = 1, threads = 1, progress = FALSE)
      fits <<- list(
        fixed = do.call(tavrin_fit, c(args, list(starts = data.frame(purity = 0.6, ploidy = 2.5),
                                                 control = list(maxiter = 10)))),
        search = do.call(tavrin_fit, c(args, list(control = list(maxiter = 10)))))
    }
    fits
  }
})

test_that("the tables are written with whole numbers as whole numbers and a fixed layout", {
  fit <- out_fits()$fixed
  dir <- tempfile("out-")
  on.exit(unlink(dir, recursive = TRUE))
  paths <- tavrin_write_all(fit, dir, sample = "tumour 1")
  expect_identical(names(paths), c("segments", "seg", "loci", "parameters", "solutions",
                                   "genome_plot", "report_pdf", "report_png"))
  expect_identical(basename(paths), paste0("tumour_1.", c("segments.tsv", "seg", "loci.tsv.gz",
                                                          "params.tsv", "solutions.tsv", "genome.png",
                                                          "report.pdf", "report.png")))
  expect_true(all(file.exists(paths)))
  # nothing but the outputs: no temporary file is left
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), basename(paths))
  for (f in paths[c("segments", "seg", "loci")])
    expect_false(any(grepl("e\\+", readLines(f))), info = f)

  seg <- utils::read.delim(paths[["segments"]])
  expect_identical(names(seg), names(fit$segments))
  expect_identical(as.double(seg$end), fit$segments$end)
  expect_true(max(seg$end) > .Machine$integer.max)
  expect_equal(seg$mean_logR, fit$segments$mean_logR, tolerance = 1e-5)  # 6 digits written
  seg_file <- utils::read.delim(paths[["seg"]], check.names = FALSE)
  expect_identical(names(seg_file), c("ID", "chrom", "loc.start", "loc.end", "num.mark", "seg.mean"))
  expect_identical(unique(seg_file$ID), "tumour 1")
  expect_identical(seg_file$num.mark, fit$segments$nloci)

  par <- utils::read.delim(paths[["parameters"]], colClasses = "character")
  value <- stats::setNames(par$value, par$parameter)
  expect_identical(value[["sample"]], "tumour 1")
  # a fit that does not name its input files (the command-line script sets them)
  expect_identical(par$parameter[1:3], c("sample", "input", "purity"))
  expect_identical(value[["input"]], NA_character_)
  fit$input <- c("/data/p 1/calls.vcf", "/data/p\t1/cr \"x\".tsv")
  named <- tavrin_write_parameters(fit, file.path(dir, "named.params.tsv"))
  p <- utils::read.delim(named, colClasses = "character", quote = "")
  expect_identical(p$value[p$parameter == "input"], "/data/p 1/calls.vcf; /data/p 1/cr 'x'.tsv")
  expect_identical(as.numeric(value[names(fit$parameters)]),
                   as.numeric(sprintf("%.10g", fit$parameters)))
  expect_identical(value[c("iterations", "maxiter", "converged", "nloci", "solutions")],
                   c(iterations = as.character(fit$iterations), maxiter = "10",
                     converged = as.character(fit$converged), nloci = "400",
                     solutions = as.character(nrow(fit$solutions))))
  sol <- utils::read.delim(paths[["solutions"]])
  expect_identical(sol$solution, seq_len(nrow(fit$solutions)))
  expect_identical(names(sol)[-1], names(fit$solutions))
})

test_that("the loci table writes the posterior of the written call beside the posterior's maximum", {
  for (fit in out_fits()) {
    file <- tempfile(fileext = ".tsv")
    tavrin_write_loci(fit, file)
    loci <- utils::read.delim(file)
    unlink(file)
    expect_identical(names(loci), c("chrom", "pos", "logR", "logOR", "state", "label", "cnA",
                                    "cnB", "tcn", "clonal", "posterior", "state_max",
                                    "posterior_max"))
    expect_identical(loci$state, fit$state)
    expect_identical(as.double(loci$pos), fit$data$pos)
    expect_identical(is.na(loci$logOR), is.na(fit$data$logOR))
    post <- fit$posterior
    # the call's posterior: its state's, plus those of the subclonal states
    # the call does not tell apart from it
    distinct <- fit$refine$distinct
    group <- ifelse(fit$states$clonal | distinct, fit$states$state, fit$states$parent)
    call <- vapply(seq_along(fit$state), function(i) sum(post[i, group == fit$state[i]]), 0)
    expect_equal(loci$posterior, call, tolerance = 1e-7)
    expect_true(all(loci$posterior >= post[cbind(seq_along(fit$state), fit$state)] * (1 - 1e-7)))
    expect_identical(loci$state_max, max.col(post, ties.method = "first"))
    expect_equal(loci$posterior_max, apply(post, 1, max), tolerance = 1e-7)
  }
  # .gz in any case is gzip, as other tools take it
  for (ext in c(".tsv.gz", ".tsv.GZ")) {
    file <- tempfile(fileext = ext)
    tavrin_write_loci(fit, file)
    expect_identical(readBin(file, "raw", 2L), as.raw(c(0x1f, 0x8b)), info = ext)
    expect_identical(nrow(utils::read.delim(gzfile(file))), length(fit$state), info = ext)
    unlink(file)
  }
})

test_that("an earlier run's outputs of the same sample are replaced or removed, and said so", {
  fits <- out_fits()
  dir <- tempfile("rerun-")
  on.exit(unlink(dir, recursive = TRUE))
  first <- tavrin_write_all(fits$search, dir, sample = "s")
  expect_true("solutions_plot" %in% names(first))
  other <- file.path(dir, "t.seg")          # another sample's file stays
  file.create(other)
  msgs <- character()
  second <- withCallingHandlers(tavrin_write_all(fits$fixed, dir, sample = "s"),
                                message = function(m) {
                                  msgs <<- c(msgs, conditionMessage(m))
                                  invokeRestart("muffleMessage")
                                })
  expect_match(msgs[1], "replacing the earlier outputs of sample s in .*: s.segments.tsv, s.seg")
  expect_match(msgs[2], "removed earlier outputs of sample s that this run did not replace: s.solutions.png",
               fixed = TRUE)
  expect_false(file.exists(first[["solutions_plot"]]))
  expect_setequal(list.files(dir), c(basename(second), "t.seg"))
  expect_identical(readLines(second[["seg"]])[2], {
    f <- tempfile(); tavrin_write_seg(fits$fixed, f, "s"); on.exit(unlink(f), add = TRUE)
    readLines(f)[2]
  })
})

test_that("a linked output path keeps its link and the file it names gets the text", {
  skip_on_os("windows")
  dir <- tempfile("link-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  real <- file.path(dir, "real.seg"); writeLines("old", real)
  link <- file.path(dir, "link.seg"); file.symlink(real, link)
  tavrin_write_seg(out_fits()$fixed, link, "s")
  expect_identical(Sys.readlink(link), real)
  expect_identical(readLines(real)[1], "ID\tchrom\tloc.start\tloc.end\tnum.mark\tseg.mean")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("real.seg", "link.seg"))
  # a link that names no file makes nothing where it points: the output
  # takes its place in the directory
  out <- file.path(dir, "out"); dir.create(out)
  file.symlink(file.path("..", "elsewhere.seg"), file.path(out, "s.seg"))
  paths <- tavrin_write_all(out_fits()$fixed, out, "s")
  expect_false(file.exists(file.path(dir, "elsewhere.seg")))
  expect_identical(Sys.readlink(paths[["seg"]]), "")
  expect_identical(readLines(paths[["seg"]])[1], "ID\tchrom\tloc.start\tloc.end\tnum.mark\tseg.mean")
})

test_that("a write cut short leaves no file and no broken earlier one, and names what failed", {
  skip_on_os("windows")
  fit <- out_fits()$search
  dir <- tempfile("short-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fit_file <- file.path(dir, "fit.rds")
  saveRDS(fit, fit_file)
  out <- file.path(dir, "out")
  # an earlier run's plot, which a failed write must not leave behind
  dir.create(out); writeBin(as.raw(1:10), file.path(out, "s.genome.png"))
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(Tavrin))",
    "r <- tryCatch(tavrin_write_all(readRDS('%s'), '%s', 's'), tavrin_write_error = function(e) e)",
    "saveRDS(list(class = class(r), written = r$written, failed = r$failed), '%s')", sep = "\n"),
    fit_file, out, file.path(dir, "result.rds"))
  script <- file.path(dir, "write.R"); writeLines(code, script)
  # Files past 24 KB fail to grow, as on a full disk: the plots do not fit.
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2("bash", c("-c", shQuote(sprintf("trap '' XFSZ; ulimit -f 24; exec %s %s",
                                                    shQuote(rscript), shQuote(script)))),
                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
                    stdout = FALSE, stderr = FALSE)
  res <- readRDS(file.path(dir, "result.rds"))
  expect_true("tavrin_write_error" %in% res$class)
  # (the report's PDF of these 400 loci is smaller than 24 KB)
  expect_identical(names(res$failed), c("genome_plot", "solutions_plot", "report_png"))
  expect_match(res$failed[["genome_plot"]], "s.genome.png: the plot was cut short after 24576 bytes",
               fixed = TRUE)
  expect_identical(names(res$written), c("segments", "seg", "loci", "parameters", "solutions",
                                         "report_pdf"))
  # each file whole or absent: the tables complete, no plot, no temporary file
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE), basename(res$written))
  loci <- utils::read.delim(gzfile(res$written[["loci"]]))
  expect_identical(nrow(loci), 400L)
})

test_that("a writer given a directory, or a file in a missing directory, says so of the file", {
  fit <- small_fit()
  dir <- tempfile("where-"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  afile <- file.path(dir, "afile"); file.create(afile)
  missing <- file.path(dir, "no", "such")
  cases <- list(
    list(function(f) tavrin_write_segments(fit, f), dir, "it is a directory"),
    list(function(f) tavrin_write_segments(fit, f), file.path(missing, "s.tsv"),
         sprintf("the directory %s does not exist", missing)),
    list(function(f) tavrin_write_loci(fit, f), file.path(missing, "s.loci.tsv.gz"),
         sprintf("the directory %s does not exist", missing)),
    list(function(f) tavrin_write_seg(fit, f), file.path(afile, "s.seg"),
         sprintf("%s is not a directory", afile)),
    list(function(f) tavrin_write_report(fit, f), file.path(missing, "s.report.pdf"),
         sprintf("the directory %s does not exist", missing)),
    list(function(f) tavrin_write_report(fit, f), file.path(missing, "s.report.png"),
         sprintf("the directory %s does not exist", missing)))
  for (case in cases) {
    expect_no_warning(err <- tryCatch(case[[1]](case[[2]]), error = identity))
    expect_identical(conditionMessage(err), sprintf("cannot write %s: %s", case[[2]], case[[3]]))
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "afile")
})

test_that("the output directory is made, or refused with a reason, and sample names stay names", {
  root <- tempfile("dirs-")
  on.exit(unlink(root, recursive = TRUE))
  made <- tavrin_output_dir(file.path(root, "a", "b"))
  expect_true(dir.exists(made))
  expect_identical(list.files(made, all.files = TRUE, no.. = TRUE), character(0))
  afile <- file.path(root, "afile")
  file.create(afile)
  cases <- list(list("", "the output directory is empty"),
                list(NA_character_, "the output directory is empty"),
                list(afile, "is a file, not a directory"),
                list(file.path(afile, "sub"), "cannot create the output directory"))
  for (case in cases)
    expect_error(tavrin_output_dir(case[[1]]), case[[2]], fixed = TRUE)
  paths <- tavrin_output_paths(made, "../x/.hidden\tname %d")
  expect_identical(unique(dirname(paths)), made)
  expect_identical(unname(paths[["seg"]]), file.path(made, "_._x_.hidden_name__d.seg"))
  # the names were made and removed again
  expect_identical(list.files(made, all.files = TRUE, no.. = TRUE), character(0))
  # beyond ASCII, one _ per byte of the UTF-8 form whatever the locale and
  # the name's declared encoding: the same sample always gets the same files
  latin1 <- "T\xfcmor"
  Encoding(latin1) <- "latin1"
  names <- list(c("T\u00fcmor", "T__mor"), c(latin1, "T__mor"), c("\u80bf\u7624-1", "______-1"),
                c("caf\u00e9 \u00e9t\u00e9", "caf_____t__"))
  for (nm in names)
    expect_identical(basename(tavrin_output_paths(made, nm[1])[["seg"]]), paste0(nm[2], ".seg"),
                     info = nm[2])
  # the same name read in the C locale (a sample sheet's bytes, unmarked)
  if (.Platform$OS.type == "unix") {
    code <- sprintf("cat(basename(Tavrin::tavrin_output_paths('%s', 'T\\xc3\\xbcmor')[['seg']]))", made)
    out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                   env = c("LC_ALL=C", paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
    expect_identical(out, "T__mor.seg")
  }
  dir.create(paths[["seg"]])
  expect_error(tavrin_output_paths(made, "../x/.hidden\tname %d"), "an output path is a directory")
  # a name the file system refuses fails before anything is written
  long <- strrep("n", 245)
  expect_error(tavrin_output_paths(made, long),
               sprintf("cannot create the output file %s.segments.tsv: File name too long",
                       file.path(made, long)), fixed = TRUE)
  expect_identical(list.files(made), "_._x_.hidden_name__d.seg")
  # a SEG row would start with #, which its readers skip as a comment
  expect_error(tavrin_output_paths(made, "#7"), "the sample name #7 starts with #", fixed = TRUE)
  expect_identical(list.files(made), "_._x_.hidden_name__d.seg")
})

test_that("a sample name in another encoding than the locale's is written in full, plots too", {
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]))
  dir <- tempfile("latin1-")
  on.exit(unlink(dir, recursive = TRUE))
  # the bytes of a Latin-1 sample sheet, read in a UTF-8 locale
  name <- "T\xfcmor \"1\""
  paths <- expect_no_warning(tavrin_write_all(out_fits()$fixed, dir, name))
  expect_setequal(names(paths), c("segments", "seg", "loci", "parameters", "solutions",
                                  "genome_plot", "report_pdf", "report_png"))
  expect_identical(basename(paths[["seg"]]), "T_mor__1_.seg")
  expect_identical(readLines(paths[["seg"]])[2], sub("^[^\t]*", "T\xfcmor '1'",
                                                     readLines(paths[["seg"]])[2]))
  # characters beyond Latin-1, which the PDF's fonts do not have: the report
  # draws them as ? without a warning, the tables keep them
  cjk <- "\u80bf\u7624 T\u00fc 2"
  paths <- expect_no_warning(tavrin_write_all(out_fits()$fixed, file.path(dir, "cjk"), cjk))
  expect_true(file.size(paths[["report_pdf"]]) > 0)
  expect_identical(strsplit(readLines(paths[["seg"]], encoding = "UTF-8")[2], "\t")[[1]][1], cjk)
  pdf(tempfile(fileext = ".pdf"))
  expect_identical(plot_name(cjk), "?? T\u00fc 2")
  dev.off()
  expect_identical(plot_name(cjk), cjk)
})

test_that("the solutions table keeps errors in error and says the rest in note", {
  fit <- small_fit()
  sol <- fit$solutions
  expect_identical(names(sol)[13:14], c("error", "note"))
  expect_true(all(sol$status %in% c("converged", "maxiter", "dropped", "failed", "screened out")))
  expect_true("screened out" %in% sol$status)
  failed <- sol$status == "failed"
  expect_true(all(is.na(sol$error[!failed])))
  expect_identical(sol$note[sol$status == "screened out"][1],
                   "fitted on the thinned loci only; behind the chosen ones")
  expect_identical(sol$reason[!sol$degenerate], rep("", sum(!sol$degenerate)))

  # a failed start's error stays an error, in the solutions and the starts
  st3 <- tavrin_states(2, list(c(1, 0)))
  sim <- tavrin_simulate(300, st3, purity = 0.7, nchrom = 2, seed = 11)
  bad <- tavrin_fit(sim, states = st3, cores = 1, progress = FALSE,
                    starts = data.frame(purity = c(0.7, 0.6), ploidy = c(2.5, 2.5),
                                        logR_var = c(0.01, 1e-300)),
                    control = list(maxiter = 5))
  s <- bad$solutions
  expect_true(any(s$status == "failed"))
  expect_false(anyNA(s$error[s$status == "failed"]))
  expect_true(all(is.na(s$note[s$status == "failed"])))
  expect_identical(bad$starts$error[!is.na(bad$starts$error)], s$error[s$status == "failed"])
})

test_that("the report page is written as PDF and PNG, with the fit's quality figures", {
  fit <- out_fits()$search
  dir <- tempfile("report-")
  on.exit(unlink(dir, recursive = TRUE))
  paths <- tavrin_write_all(fit, dir, "s", rds = TRUE)
  expect_gt(file.size(paths[["report_pdf"]]), 20000)
  expect_identical(readBin(paths[["report_pdf"]], "raw", 5L), charToRaw("%PDF-"))
  expect_gt(file.size(paths[["report_png"]]), 20000)
  expect_identical(names(paths)[length(paths)], "fit")
  again <- readRDS(paths[["fit"]])
  expect_identical(again[names(again) != "sample"], fit[names(fit) != "sample"])
  expect_identical(again$sample, "s")
  # fitted from starts: no landscape, the page lists the solutions instead
  expect_true(file.exists(tavrin_write_all(out_fits()$fixed, dir, "t")[["report_png"]]))
  expect_error(tavrin_write_report(fit, file.path(dir, "r.jpg")), "must end in .pdf or .png")
  # a PDF cut short is found out
  cut <- file.path(dir, "cut.pdf")
  writeBin(readBin(paths[["report_pdf"]], "raw", 30000L), cut)
  expect_match(Tavrin:::check_pdf(cut), "the report was cut short after 30000 bytes")
  expect_null(Tavrin:::check_pdf(paths[["report_pdf"]]))
  expect_error(tavrin_write_all(fit, dir, rds = NA), "'rds' must be TRUE or FALSE")

  q <- Tavrin:::report_quality(fit)
  value <- stats::setNames(q$value, q$item)
  het <- sum(!is.na(fit$data$logOR))
  expect_identical(value[["loci fitted"]], "400")
  expect_identical(value[["heterozygous SNPs kept"]], sprintf("%d (%.1f%%)", het, 100 * het / 400))
  expect_identical(value[["logR noise: fitted SD"]], sprintf("%.3g", sqrt(fit$parameters[["logR_var"]])))
  expect_identical(value[["refined: segments"]],
                   sprintf("%d before, %d after", fit$refine$nsegments_before, fit$refine$nsegments))
  expect_identical(value[["refined: calls changed"]],
                   sprintf("%d (%.1f%%)", fit$refine$changed, 100 * fit$refine$changed / 400))
  refine_off <- fit
  refine_off$refine <- NULL
  expect_identical(stats::setNames(Tavrin:::report_quality(refine_off)$value,
                                   Tavrin:::report_quality(refine_off)$item)[["refinement"]], "not run")
})
