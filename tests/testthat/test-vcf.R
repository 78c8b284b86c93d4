vcf_dir <- tempfile("vcf-")
dir.create(vcf_dir)
at <- function(name) file.path(vcf_dir, name)

sim_vcf <- tavrin_simulate(2000, tavrin_states(2), reads = TRUE, nchrom = 2, spacing = 1e4,
                           seed = 5)
tavrin_write_pileup(sim_vcf, at("sample.csv"))
from_pileup <- tavrin_read_pileup(at("sample.csv"))
same_loci <- function(x, y) {
  expect_s3_class(x, "tavrin_loci")
  expect_identical(lapply(x, identity), lapply(y, identity))
}

test_that("a VCF's allele depths give the observations of the same sample's pileup", {
  plain <- write_test_vcf(sim_vcf, at("s.vcf"))
  loci <- tavrin_read_vcf(plain)
  same_loci(loci, from_pileup)
  expect_identical(attr(loci, "sample"), "TUMOUR")
  same_loci(tavrin_read_vcf(write_test_vcf(sim_vcf, at("s.vcf.gz"))), from_pileup)

  # which column is the tumour: the arguments, else the caller's header
  # lines, else the last of two samples
  first <- write_test_vcf(sim_vcf, at("first.vcf"), names = c("N", "T"), tumour_first = TRUE)
  same_loci(tavrin_read_vcf(first, tumour = "T", normal = "N"), from_pileup)
  same_loci(tavrin_read_vcf(first, tumour = "T"), from_pileup)
  named <- write_test_vcf(sim_vcf, at("named.vcf"), names = c("N", "T"), tumour_first = TRUE,
                          header_names = TRUE)
  same_loci(tavrin_read_vcf(named), from_pileup)
  expect_identical(attr(tavrin_read_vcf(named), "sample"), "T")
  swapped <- tavrin_read_vcf(first)    # no header lines: the last column is the tumour
  expect_identical(swapped$ref_count, from_pileup$normal_ref)
})

test_that("a VCF's SNPs take their logR from copy-ratio intervals as the allelic counts' do", {
  vcf <- write_test_vcf(sim_vcf, at("cr.vcf"))
  files <- at(c("t.tsv", "cr.tsv", "n.tsv", "other.tsv"))
  tavrin_write_allelic(sim_vcf, files[1], files[2], files[3], interval_width = 1e5,
                       sample = "TUMOUR")
  quiet <- function(x) suppressMessages(x)
  same_loci(quiet(tavrin_read_vcf(vcf, copy_ratio_file = files[2])),
            quiet(tavrin_read_allelic(files[1], files[2], files[3])))
  same_loci(quiet(tavrin_read_vcf(vcf, copy_ratio_file = files[2], interval_logR = "every")),
            quiet(tavrin_read_allelic(files[1], files[2], files[3], interval_logR = "every")))
  # a tumour-only VCF needs no normal with copy ratios: the tumour-only rule
  lines <- readLines(vcf)
  body <- !startsWith(lines, "##")
  lines[body] <- vapply(strsplit(lines[body], "\t"), function(f) paste(f[-10], collapse = "\t"), "")
  writeLines(lines, at("tumour-only.vcf"))
  expect_error(tavrin_read_vcf(at("tumour-only.vcf")), "has no matched normal")
  same_loci(quiet(tavrin_read_vcf(at("tumour-only.vcf"), copy_ratio_file = files[2])),
            quiet(tavrin_read_allelic(files[1], files[2])))
  # the copy ratios of another sample, by their header
  tavrin_write_allelic(sim_vcf, at("o.tsv"), files[4], interval_width = 1e5, sample = "S9")
  expect_error(tavrin_read_vcf(vcf, copy_ratio_file = files[4]),
               "its sample \"S9\" is not the VCF's tumour \"TUMOUR\" (give 'sample'", fixed = TRUE)
  expect_identical(attr(quiet(tavrin_read_vcf(vcf, copy_ratio_file = files[4], sample = "T")),
                        "sample"), "T")
})

test_that("only biallelic SNPs are read, the others counted; a missing sample value is NA", {
  extra <- c("2\t20000005\t.\tA\tC,T\t50\tPASS\t.\tGT:AD:DP\t0/1:5,5,5:15\t0/1:5,5,5:15",
             "2\t20000006\t.\tAT\tA\t50\tPASS\t.\tGT:AD:DP\t0/1:5,5:10\t0/1:5,5:10",
             "2\t20000007\t.\tA\t<DEL>\t50\tPASS\t.\tGT:AD:DP\t0/1:5,5:10\t0/1:5,5:10",
             "2\t20000008\t.\tG\t.\t50\tPASS\t.\tGT:AD:DP\t0/0:9:9\t0/0:9:9",
             "2\t20000009\t.\tg\tt\t50\tPASS\t.\tGT:AD:DP\t0/1:6,7:13\t.")
  path <- write_test_vcf(sim_vcf, at("mixed.vcf"), extra = extra)
  expect_message(loci <- tavrin_read_vcf(path), paste0(
    "2001 of 2005 records are biallelic SNPs and are read; 1 multi-allelic and 3 other ",
    "records (indels, symbolic or no alternative allele) are left out"), fixed = TRUE)
  same_loci(loci[1:2000, ], from_pileup)
  expect_identical(loci$normal_ref[2001], 6L)
  expect_identical(c(loci$ref_count[2001], loci$depth[2001]), c(NA_integer_, NA_integer_))
  expect_true(is.na(loci$logR[2001]) && is.na(loci$logOR[2001]))
})

test_that("the unobserved allele of mpileup and gVCF records is no allele of the SNP", {
  # the same SNPs with <*> (bcftools mpileup) or <NON_REF> (a gVCF) after the
  # alternative, AD with a third count of other bases, read as without it
  bases <- c("A", "C", "G", "T")
  ref <- bases[(sim_vcf$pos / 1e3) %% 4 + 1]
  alt <- bases[(sim_vcf$pos / 1e3 + 1) %% 4 + 1]
  sym <- rep(c("<*>", "<NON_REF>"), length.out = nrow(sim_vcf))
  field <- function(r, a) sprintf("0/1:%d,%d,%d:%d", as.integer(r), as.integer(a),
                                  seq_along(r) %% 2L, as.integer(r + a))
  body <- sprintf("%s\t%.0f\t.\t%s\t%s,%s\t50\tPASS\t.\tGT:AD:DP\t%s\t%s", sim_vcf$chrom,
                  sim_vcf$pos, ref, alt, sym, field(sim_vcf$normal_ref, sim_vcf$normal_alt),
                  field(sim_vcf$ref_count, sim_vcf$alt_count))
  lines <- c("##fileformat=VCFv4.2",
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOUR", body,
             # a site where only the reference was seen, and a true multi-allelic one
             "2\t20000005\t.\tA\t<*>\t0\t.\t.\tGT:AD:DP\t0/0:9,0:9\t0/0:8,0:8",
             "2\t20000006\t.\tA\tC,T,<*>\t50\tPASS\t.\tGT:AD:DP\t0/1:5,5,5,0:15\t0/1:5,5,5,0:15")
  writeLines(lines, at("mpileup.vcf"))
  expect_message(loci <- tavrin_read_vcf(at("mpileup.vcf")), paste0(
    "2000 of 2002 records are biallelic SNPs and are read; 1 multi-allelic and 1 other"),
    fixed = TRUE)
  same_loci(loci, from_pileup)
  # a fourth count is still no biallelic SNP's AD
  writeLines(c(lines[1:3], sub("0/1:([0-9]+),([0-9]+),([0-9]+):", "0/1:\\1,\\2,\\3,1:",
                               lines[4])), at("mpileup-bad.vcf"))
  expect_error(tavrin_read_vcf(at("mpileup-bad.vcf")),
               "AD of a biallelic SNP must be two counts (ref,alt), and one of the unobserved allele",
               fixed = TRUE)
})

test_that("a bad VCF or a sample it does not have is an error naming the file", {
  good <- readLines(write_test_vcf(sim_vcf[1:5, ], at("five.vcf")))
  hdr <- grep("^#CHROM", good)
  three <- good
  three[hdr] <- paste0(good[hdr], "\tOTHER")
  three[-(1:hdr)] <- paste0(good[-(1:hdr)], "\t0/1:1,1:2")
  cases <- list(
    list(replace(good, hdr + 2, sub("0/1:[0-9]+,", "0/1:x,", good[hdr + 2])), list(),
         sprintf(", line %d: sample NORMAL: the AD reference count must be a read count", hdr + 2)),
    list(replace(good, hdr + 1, sub(":[0-9]+$", ":-3", good[hdr + 1])), list(),
         sprintf(", line %d: sample TUMOUR: DP must be a read count", hdr + 1)),
    list(replace(good, hdr + 4, sub("0/1:[0-9]+,", "0/1:0x1A,", good[hdr + 4])), list(),
         sprintf(paste0(", line %d: sample NORMAL: the AD reference count must be a read ",
                        "count (a whole number >= 0), found \"0x1A\""), hdr + 4)),
    list(replace(good, hdr + 3, sub("0/1:([0-9]+),", "0/1:\\1,1,", good[hdr + 3])), list(),
         sprintf(", line %d: sample NORMAL: AD of a biallelic SNP must be two counts", hdr + 3)),
    list(good[-1], list(), ", line 1: is not a VCF"),
    list(good, list(tumour = "T9"), ": has no sample \"T9\" (its samples: \"NORMAL\", \"TUMOUR\")"),
    list(three, list(), ": has the samples \"NORMAL\", \"TUMOUR\", \"OTHER\"; say which is the tumour"),
    list(sub("\t[^\t]*$", "", good), list(), ": has no matched normal for the tumour \"NORMAL\""),
    list(gsub("0/1:[0-9]+,[0-9]+:", "0/1:", sub("GT:AD:DP", "GT:DP", good, fixed = TRUE)),
         list(), ": gives no allele depths (FORMAT AD) for the sample \"TUMOUR\""))
  for (case in cases) {
    path <- at("bad.vcf")
    writeLines(case[[1]], path)
    err <- tryCatch(do.call(tavrin_read_vcf, c(list(path), case[[2]])), error = identity)
    expect_s3_class(err, "tavrin_read_error")
    expect_true(startsWith(conditionMessage(err), paste0(path, case[[3]])),
                label = conditionMessage(err))
  }
  writeLines(three, at("three.vcf"))
  tavrin_write_pileup(sim_vcf[1:5, ], at("five.csv"))
  same_loci(tavrin_read_vcf(at("three.vcf"), tumour = "TUMOUR", normal = "NORMAL"),
            tavrin_read_pileup(at("five.csv")))
})

test_that("columns named TUMOR and NORMAL, or unnamed, choose the samples as they say", {
  # MuSE-style: the tumour's column first, the columns named so
  for (nm in list(c("NORMAL", "TUMOR"), c("normal", "Tumour"))) {
    path <- write_test_vcf(sim_vcf, at("named-cols.vcf"), names = nm, tumour_first = TRUE)
    same_loci(tavrin_read_vcf(path), from_pileup)
  }
  # a trailing tab after the header's last sample adds no sample
  lines <- readLines(write_test_vcf(sim_vcf[1:5, ], at("five.vcf")))
  tavrin_write_pileup(sim_vcf[1:5, ], at("five.csv"))
  body <- !startsWith(lines, "##")
  tabbed <- replace(lines, body, paste0(lines[body], "\t"))
  writeLines(tabbed, at("tabbed.vcf"))
  same_loci(tavrin_read_vcf(at("tabbed.vcf")), tavrin_read_pileup(at("five.csv")))
  one <- sub("\t[^\t]*\t$", "\t", tabbed[body])
  writeLines(c(lines[!body], one), at("one-tabbed.vcf"))
  alone <- suppressMessages(tavrin_read_vcf(at("one-tabbed.vcf"), logR = rep(0, 5)))
  expect_identical(alone$ref_count, as.integer(sim_vcf$normal_ref[1:5]))
  # a name of the caller's header line that no column has (a reheadered VCF)
  writeLines(c(lines[1], "##tumor_sample=T-old", lines[-1]), at("old.vcf"))
  expect_error(tavrin_read_vcf(at("old.vcf")), paste0(
    "old.vcf: has no sample \"T-old\" (its samples: \"NORMAL\", \"TUMOUR\"); the name is ",
    "that of its ##tumor_sample= line: give 'tumour'"), fixed = TRUE)
  same_loci(tavrin_read_vcf(at("old.vcf"), tumour = "TUMOUR"), tavrin_read_pileup(at("five.csv")))
})

unlink(vcf_dir, recursive = TRUE)
