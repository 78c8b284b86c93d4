# The bundled example sample in each of its shipped layouts.
example_file <- function(name) system.file("extdata", name, package = "Tavrin", mustWork = TRUE)

test_that("the shipped layouts of the example hold the same loci", {
  # (the allelic files and the loci table keep the logR of every SNP)
  pileup <- tavrin_read_pileup(example_file("example-pileup.csv.gz"), min_normal_depth_logR = 0)
  allelic <- tavrin_read_allelic(example_file("example.allelicCounts.tsv.gz"),
                                 example_file("example.denoisedCR.tsv.gz"),
                                 normal_allelic_file = example_file("example.normal.allelicCounts.tsv.gz"))
  expect_identical(attr(allelic, "sample"), "example")
  expect_identical(allelic$chrom, pileup$chrom)
  expect_identical(allelic$pos, pileup$pos)
  expect_equal(allelic$logR, pileup$logR, tolerance = 1e-12)
  expect_identical(allelic$logOR, pileup$logOR)

  table <- tavrin_read_loci(example_file("example.tsv"))
  expect_identical(table$pos, pileup$pos)
  expect_equal(table$logR, pileup$logR, tolerance = 1e-5)
})

test_that("the example's loci table writes positions as whole numbers", {
  lines <- readLines(example_file("example.tsv"))
  pos <- vapply(strsplit(lines[-1L], "\t", fixed = TRUE), `[`, "", 2L)
  expect_true(all(grepl("^[0-9]+$", pos)))
})
