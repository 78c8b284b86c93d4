read_dir <- tempfile("readers-")
dir.create(read_dir)
in_dir <- function(name) file.path(read_dir, name)
write_text <- function(name, lines) {
  path <- in_dir(name)
  if (grepl("\\.gz$", name)) {
    con <- gzfile(path, "w"); writeLines(lines, con); close(con)
  } else writeLines(lines, path)
  path
}

sim_reads <- tavrin_simulate(3000, tavrin_states(2), reads = TRUE, nchrom = 3,
                             spacing = 1e4, seed = 8)

test_that("one sample through the pileup and through the allelic-count pair gives the same observations", {
  pileup <- in_dir("sample.csv.gz")
  tavrin_write_pileup(sim_reads, pileup)
  files <- in_dir(c("tumour.tsv", "cr.tsv.gz", "normal.tsv"))
  tavrin_write_allelic(sim_reads, files[1], files[2], files[3], interval_width = 1e5,
                       sample = "T-07")
  from_pileup <- tavrin_read_pileup(pileup)
  from_allelic <- tavrin_read_allelic(files[1], files[2], files[3], interval_logR = "every")

  expect_s3_class(from_pileup, "tavrin_loci")
  expect_identical(nrow(from_pileup), nrow(sim_reads))
  cols <- c("chrom", "pos", "ref_count", "alt_count", "het", "logOR")
  expect_identical(as.list(from_pileup[cols]), as.list(sim_reads[cols]))
  expect_identical(from_pileup$logR, sim_reads$logR)
  expect_identical(as.list(from_allelic[cols]), as.list(from_pileup[cols]))
  expect_gt(mean(from_pileup$logOR == 0, na.rm = TRUE), 0.02)  # ties get through as 0

  # logR as the copy-ratio table states it: the interval's value at each SNP
  cr <- utils::read.delim(gzfile(files[2]), comment.char = "@")
  at <- match(paste(sim_reads$chrom, floor((sim_reads$pos - 1) / 1e5) * 1e5 + 1),
              paste(cr$CONTIG, cr$START))
  expect_equal(from_allelic$logR, cr$LOG2_COPY_RATIO[at], tolerance = 1e-14)
  # by default each interval's value counts once: at one SNP of the interval,
  # a heterozygous one where there is one, and the others have none
  expect_message(once <- tavrin_read_allelic(files[1], files[2], files[3]),
                 sprintf("%d intervals hold more than one SNP", sum(tabulate(at) > 1L)),
                 fixed = TRUE)
  expect_identical(once[names(once) != "logR"], from_allelic[names(from_allelic) != "logR"])
  carried <- !is.na(once$logR)
  expect_identical(sort(at[carried]), unique(sort(at)))
  expect_identical(once$logR[carried], from_allelic$logR[carried])
  has_het <- unique(at[once$het])
  expect_true(all(once$het[carried][at[carried] %in% has_het]))
  # the fit then sees each interval once: the spread of its logR is the intervals'
  fit_every <- prepare_loci(from_allelic, verbose = FALSE)$data
  fit_once <- prepare_loci(once, verbose = FALSE)$data
  expect_identical(nrow(fit_once), length(unique(at)))
  expect_equal(var(fit_once$logR), var(cr$LOG2_COPY_RATIO[unique(at)]), tolerance = 1e-12)
  expect_identical(attr(from_allelic, "sample"), "T-07")
  expect_null(attr(from_pileup, "sample"))
  expect_identical(attr(tavrin_read_pileup(pileup, sample = "x"), "sample"), "x")

  # the same file uncompressed reads the same
  plain <- in_dir("sample.csv")
  tavrin_write_pileup(sim_reads, plain)
  expect_identical(tavrin_read_pileup(plain), from_pileup)
  expect_false(any(grepl("e\\+", readLines(plain, 400))))
})

test_that("copy-ratio intervals without SNPs become logR-only loci, SNPs outside intervals get NA logR", {
  allelic <- write_text("a.tsv", c(
    "@HD\tVN:1.6", "@RG\tID:x\tSM:S1",
    "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\tREF_NUCLEOTIDE\tALT_NUCLEOTIDE",
    "1\t150\t10\t12\tA\tC", "1\t180\t2\t19\tA\tC", "1\t5000\t8\t9\tA\tC",
    "2\t100\t0\t0\tG\tT"))
  ratio <- write_text("r.tsv", c(
    "@HD\tVN:1.6", "@RG\tID:x\tSM:S1",
    "CONTIG\tSTART\tEND\tLOG2_COPY_RATIO",
    "1\t101\t200\t0.25", "1\t301\t400\t-0.5", "2\t1\t1000\t0.1", "3\t11\t20\t1"))
  loci <- tavrin_read_allelic(allelic, ratio, min_tumour_depth = 10)
  expect_identical(loci$chrom, c("1", "1", "1", "1", "2", "3"))
  expect_identical(loci$pos, c(150, 180, 350, 5000, 100, 15))
  expect_identical(loci$logR, c(0.25, NA, -0.5, NA, 0.1, 1))   # 1:101-200 once, at 150
  expect_identical(tavrin_read_allelic(allelic, ratio, min_tumour_depth = 10,
                                       interval_logR = "every")$logR,
                   c(0.25, 0.25, -0.5, NA, 0.1, 1))
  expect_identical(loci$ref_count, c(10L, 2L, NA, 8L, 0L, NA))
  # tumour-only rule: depth >= 10 and fraction in 0.1..0.9; no reads, no logOR
  expect_identical(!is.na(loci$logOR), c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_identical(attr(loci, "sample"), "S1")
  # the same intervals as a CNVkit bin table: BED's 0-based starts, its
  # other columns beside them
  cnr <- write_text("r.cnr", c(
    "chromosome\tstart\tend\tgene\tdepth\tlog2\tweight",
    "1\t100\t200\tG1\t30.5\t0.25\t0.9", "1\t300\t400\tG2\t12\t-0.5\t0.8",
    "2\t0\t1000\tAntitarget\t3\t0.1\t0.2", "3\t10\t20\t-\t50\t1\t1"))
  expect_identical(suppressMessages(tavrin_read_allelic(allelic, cnr, min_tumour_depth = 10)), loci)

  other <- write_text("r2.tsv", c("@RG\tID:y\tSM:S2", "CONTIG\tSTART\tEND\tLOG2_COPY_RATIO",
                                  "1\t101\t200\t0.25"))
  expect_error(tavrin_read_allelic(allelic, other), "r2.tsv: its sample \"S2\" is not")
  expect_identical(attr(tavrin_read_allelic(allelic, other, sample = "S"), "sample"), "S")
  overlap <- write_text("r3.tsv", c("CONTIG\tSTART\tEND\tLOG2_COPY_RATIO",
                                    "1\t101\t200\t0.25", "1\t150\t400\t0"))
  expect_error(tavrin_read_allelic(allelic, overlap),
               "r3.tsv, line 3: the interval overlaps another", fixed = TRUE)
  # intervals that hold none of the SNPs (of another build or capture) would
  # leave every SNP without logR and the sample without allelic data
  apart <- write_text("r4.tsv", c("CONTIG\tSTART\tEND\tLOG2_COPY_RATIO",
                                  "1\t1\t100\t0.25", "1\t201\t4000\t0", "3\t1\t200\t1"))
  expect_error(tavrin_read_allelic(allelic, apart), paste0(
    "r4.tsv: none of the 4 SNPs of ", allelic, " lies in one of its intervals: the copy ",
    "ratios must be of the same sample and genome build as the allelic counts (first SNP 1:150)"),
    fixed = TRUE)
})

test_that("the loci table reads with logOR or with allele counts", {
  tsv <- write_text("loci.tsv.gz", c("chrom\tpos\tlogR\tlogOR\tstate",
                                     "chr1\t100\t0.1\t0.3\t1", "chr1\t200\t\tNA\t1",
                                     "chr2\t5\t-0.2\t\t2"))
  loci <- tavrin_read_loci(tsv)
  expect_identical(as.list(loci), list(chrom = c("chr1", "chr1", "chr2"), pos = c(100, 200, 5),
                                       logR = c(0.1, NA, -0.2), logOR = c(0.3, NA, NA)))
  expect_s3_class(loci, "tavrin_loci")
  # no normal to tell the sex from: only a stated one, which the fit reads
  expect_null(attr(loci, "sex"))
  expect_identical(attr(tavrin_read_loci(tsv, sex = "female"), "sex"), "female")
  expect_error(tavrin_read_loci(tsv, sex = "auto"), "'sex' must be", fixed = TRUE)
  counts <- write_text("counts.tsv", c("chrom\tpos\tlogR\tref_count\talt_count",
                                       "1\t100\t0.1\t7\t3", "1\t200\t0\tNA\tNA",
                                       "1\t300\t0.2\t5\t5"))
  loci <- tavrin_read_loci(counts)
  expect_identical(loci$logOR, c(log(7.5 / 3.5)^2, NA, 0))
  expect_identical(loci$logR, c(0.1, 0, 0.2))
  # a file name is a name only, never a command
  odd <- in_dir("cat $(touch pwned) x.tsv")
  file.copy(counts, odd)
  old <- setwd(read_dir); on.exit(setwd(old))
  expect_identical(tavrin_read_loci(basename(odd))$logOR, loci$logOR)
  expect_false(file.exists(file.path(read_dir, "pwned")))
})

test_that("a bad file is an error naming the file, the line or column and what was expected", {
  hdr <- "chrom\tpos\tlogR\tlogOR"
  long <- c(hdr, sprintf("1\t%d\t0.1\t0.2", 1:3000))
  long[2501] <- "1\t2500\t0.1"
  zipped <- c(hdr, "1\t10\t0.1\t0.2", "1\t20\t0.1\t0.2\t0.3")
  cases <- list(
    list("comma.tsv", c("chrom,pos,logR,logOR", "1,10,0.1,0.2"),
         "comma.tsv, line 1: the header is comma-separated; a loci table must be tab-separated"),
    list("nocol.tsv", c("chrom\tpos\tlogR", "1\t10\t0.1"),
         "nocol.tsv, line 1: the header lacks the column logOR"),
    list("text.tsv", c(hdr, "1\t10\t0.1\t0.2", "1\t20\tx1\t0.2"),
         "text.tsv, line 3: column logR must be a number, found \"x1\""),
    list("empty.tsv", character(0), "empty.tsv: the file is empty"),
    list("header.tsv", hdr, "header.tsv: has a header but no data lines"),
    list("few.tsv", c(hdr, "1\t10\t0.1\t0.2", "1\t20\t0.1", "1\t30\t0.1\t0.2"),
         "few.tsv, line 3: expected 4 tab-separated fields as in the header, found 3"),
    list("many.tsv", c(hdr, "1\t10\t0.1\t0.2", "1\t20\t0.1\t0.3\t9", "1\t30\t0.1\t0.2"),
         "many.tsv, line 3: expected 4 tab-separated fields as in the header, found 5"),
    list("trailing.tsv", c(hdr, "1\t10\t0.1\t0.2\t", "1\t20\t0.1\t0.2\t"),
         "trailing.tsv, line 2: expected 4 tab-separated fields as in the header, found 5 (the last one empty: a trailing tab?)"),
    list("blank.tsv", c(hdr, "1\t10\t0.1\t0.2", "", "1\t30\t0.1\t0.2"),
         "blank.tsv, line 3: the line is empty"),
    list("deep.tsv", long, "deep.tsv, line 2501: expected 4 tab-separated fields as in the header, found 3"),
    list("zipped.tsv.gz", zipped, "zipped.tsv.gz, line 3: expected 4 tab-separated fields"),
    list("nochrom.tsv", c(hdr, "1\t10\t0.1\t0.2", "\t20\t0.1\t0.2"),
         "nochrom.tsv, line 3: column chrom is empty"),
    list("badpos.tsv", c(hdr, "1\t10.5\t0.1\t0.2"),
         "badpos.tsv, line 2: column pos must be a whole position >= 1, found \"10.5\""))
  for (case in cases) {
    path <- write_text(case[[1]], case[[2]])
    if (case[[1]] == "empty.tsv") file.create(path)
    err <- tryCatch(tavrin_read_loci(path), error = identity)
    expect_s3_class(err, "tavrin_read_error")
    expect_true(startsWith(conditionMessage(err), file.path(read_dir, case[[3]])),
                label = conditionMessage(err))
  }

  pile_hdr <- "Chromosome,Position,Ref,Alt,File1R,File1A,File1E,File1D,File2R,File2A,File2E,File2D"
  pile_cases <- list(
    list(c("Chromosome,Position,Ref,Alt,File1R,File1A,File2R", "1,1,A,C,1,1,1"),
         "line 1: the header lacks the column File2A; a snp-pileup CSV needs"),
    list(c(pile_hdr, "1,1,A,C,5,5,0,0,5,,0,0"), "line 2: column File2A is missing a value"),
    list(c(pile_hdr, "1,1,A,C,5,5,0,0,5,-2,0,0"), "line 2: column File2A must be a read count"),
    list(c("@HD", "@SQ"), "has only @ header lines"))
  for (case in pile_cases) {
    path <- write_text("pileup.csv", case[[1]])
    reader <- if (startsWith(case[[1]][1], "@"))
      function(p) tavrin_read_allelic(p, p) else tavrin_read_pileup
    expect_error(reader(path), case[[2]], fixed = TRUE)
  }
  expect_error(tavrin_read_loci(in_dir("absent.tsv")), "absent.tsv: file not found", fixed = TRUE)
  expect_error(tavrin_read_loci(read_dir), "is a directory, not a file", fixed = TRUE)
  broken <- in_dir("broken.tsv.gz")
  writeBin(c(as.raw(c(0x1f, 0x8b)), as.raw(1:40)), broken)
  expect_error(tavrin_read_loci(broken), "broken.tsv.gz: cannot be decompressed as gzip", fixed = TRUE)
  # decompressed copies are removed, after errors too
  expect_identical(list.files(tempdir(), pattern = "^tavrin-read-"), character(0))
})

test_that("a gzip file cut short or damaged is refused; whole ones of every layout read in full", {
  sim <- tavrin_simulate(3000, tavrin_states(2), reads = TRUE, seed = 1, nchrom = 2)
  whole <- in_dir("whole.csv.gz")
  tavrin_write_pileup(sim, whole)
  bytes <- readBin(whole, "raw", file.size(whole))
  n <- length(bytes)
  full <- tavrin_read_pileup(whole)
  expect_identical(nrow(full), 3000L)
  flip <- function(at) { b <- bytes; b[at] <- xor(b[at], as.raw(0x5a)); b }
  damaged <- list(
    cut_at_line_end = bytes[1:10390],   # read as 1,500 loci before the check
    cut_half = bytes[1:(n %/% 2)],
    no_trailer = bytes[1:(n - 8)],
    half_trailer = bytes[1:(n - 3)],
    bad_crc = flip(n - 6),
    bad_length = flip(n - 2),
    bad_data = flip(n %/% 2),
    junk_after = c(bytes, charToRaw("1,5,A,C,1,1,0,0,1,1,0,0\n")))
  for (case in names(damaged)) {
    path <- in_dir(paste0(case, ".csv.gz"))
    writeBin(damaged[[case]], path)
    err <- tryCatch(tavrin_read_pileup(path), error = identity)
    expect_s3_class(err, "tavrin_read_error")
    expect_match(conditionMessage(err), paste0(path, ": is truncated or corrupt: "),
                 fixed = TRUE, label = case)
  }

  # many members, concatenated files and BGZF read the same as one member
  plain <- in_dir("whole.csv")
  tavrin_write_pileup(sim, plain)
  lines <- readLines(plain)
  layouts <- list(members = write_gzip_members(lines, in_dir("members.csv.gz"), per = 700),
                  bgzf = write_bgzf(lines, in_dir("bgzf.csv.gz"), per = 400))
  for (path in layouts) expect_identical(tavrin_read_pileup(path), full)
  cat2 <- in_dir("cat.csv.gz")
  writeBin(c(gzip_member(paste0(lines[1:1001], "\n", collapse = "")),
             gzip_member(paste0(lines[-(1:1001)], "\n", collapse = ""))), cat2)
  expect_identical(tavrin_read_pileup(cat2), full)
  # a BGZF file cut at a block boundary is whole gzip, but lacks its end block
  write_bgzf(lines[1:2001], in_dir("bgzf-cut.csv.gz"), per = 400, eof = FALSE)
  expect_error(tavrin_read_pileup(in_dir("bgzf-cut.csv.gz")),
               "is truncated or corrupt: the BGZF end-of-file block is missing", fixed = TRUE)

  # other compressions are refused by their first bytes, whole or cut: a
  # bzip2 file cut inside its second stream would read as its first
  packed <- function(open, text) {
    f <- tempfile(); con <- open(f, "w"); writeLines(text, con); close(con)
    on.exit(unlink(f)); readBin(f, "raw", file.size(f))
  }
  second <- packed(bzfile, lines[-(1:1001)])
  other <- list(
    bzip2 = packed(bzfile, lines),
    bzip2 = c(packed(bzfile, lines[1:1001]), second[seq_len(length(second) %/% 2)]),
    xz = packed(xzfile, lines),
    zstd = c(as.raw(c(0x28, 0xb5, 0x2f, 0xfd)), bytes[-(1:4)]),
    zip = c(charToRaw("PK"), as.raw(c(3, 4)), bytes[-(1:4)]))
  ext <- c(bzip2 = "bz2", xz = "xz", zstd = "zst", zip = "zip")
  for (i in seq_along(other)) {
    path <- in_dir(sprintf("packed%d.csv.%s", i, ext[[names(other)[i]]]))
    writeBin(other[[i]], path)
    expect_error(tavrin_read_pileup(path), sprintf(
      "%s: is %s-compressed; the readers take plain or gzip-compressed files", path,
      names(other)[i]), fixed = TRUE)
  }
  expect_identical(list.files(tempdir(), pattern = "^tavrin-read-"), character(0))
})

test_that("values a reader would misread are refused with the file and line, or read as meant", {
  sim <- tavrin_simulate(40, tavrin_states(2), reads = TRUE, seed = 2, nchrom = 2)
  plain <- in_dir("small.csv")
  tavrin_write_pileup(sim, plain)
  lines <- readLines(plain)
  ref <- tavrin_read_pileup(plain)
  # chromosome names in double quotes under an unquoted header are the names
  quoted <- lines
  quoted[-1] <- sub("^([^,]*),", "\"\\1\",", quoted[-1])
  expect_identical(tavrin_read_pileup(write_text("quoted.csv", quoted)), ref)
  # R's write.csv() quotes the header and the text columns too
  utils::write.csv(utils::read.csv(plain, colClasses = c(Chromosome = "character")),
                   in_dir("r-written.csv"), row.names = FALSE)
  expect_true(startsWith(readLines(in_dir("r-written.csv"), n = 1L), "\"Chromosome\","))
  expect_identical(tavrin_read_pileup(in_dir("r-written.csv")), ref)
  stray <- replace(lines, 4, sub("^([^,]*),", "\\1\",", lines[4]))
  expect_error(tavrin_read_pileup(write_text("stray.csv", stray)),
               "stray.csv, line 4: column Chromosome must be a chromosome name, found 1\"",
               fixed = TRUE)

  hdr <- "chrom\tpos\tlogR\tlogOR"
  cases <- list(
    list(c(hdr, "1\t10\tTRUE\t0.2", "1\t20\tFALSE\t0.1"),
         "line 2: column logR must be a number, found \"TRUE\""),
    list(c(hdr, "1\t10\t0.1\t0.2", "1\t20\t0.3\t-1e9"),
         "line 3: column logOR must be a squared log odds ratio (a number >= 0) or missing, found \"-1e+09\""),
    list(c(hdr, "1\t10\t0.1\t0.2", "1\t20\t0.3\tNaN"),
         "line 3: column logOR must be a squared log odds ratio"),
    # as.double() reads hexadecimal: "0x20" was position 32
    list(c(hdr, "1\t10\t0.1\t0.2", "1\t0x20\t0.3\t0.1"),
         "line 3: column pos must be a number, found \"0x20\""),
    list(c("chrom\tpos\tlogR\tref_count\talt_count", "1\t10\t0.1\t3\t4", "1\t20\t0.1\tNA\tTRUE"),
         "line 3: column alt_count must be a number, found \"TRUE\""))
  for (case in cases) {
    path <- write_text("values.tsv", case[[1]])
    expect_error(tavrin_read_loci(path), paste0(path, ", ", case[[2]]), fixed = TRUE)
  }
})

test_that("a UTF-8 byte-order mark and CRLF read the same in every locale; UTF-16 is refused", {
  sim <- tavrin_simulate(40, tavrin_states(2), reads = TRUE, seed = 2, nchrom = 2)
  plain <- list(pileup = in_dir("p.csv"), loci = in_dir("l.tsv"), vcf = in_dir("v.vcf"))
  tavrin_write_pileup(sim, plain$pileup)
  utils::write.table(sim[c("chrom", "pos", "logR", "logOR")], plain$loci, sep = "\t",
                     quote = FALSE, row.names = FALSE)
  write_test_vcf(sim, plain$vcf)
  readers <- list(pileup = tavrin_read_pileup, loci = tavrin_read_loci, vcf = tavrin_read_vcf)
  old <- Sys.getlocale("LC_CTYPE")
  on.exit(Sys.setlocale("LC_CTYPE", old), add = TRUE)
  for (form in names(plain)) {
    ref <- readers[[form]](plain[[form]])
    marked <- sub("(\\.[a-z]+)$", "-bom\\1", plain[[form]])
    writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)),
               charToRaw(paste0(readLines(plain[[form]]), "\r\n", collapse = ""))), marked)
    for (locale in c("C", old)) {
      Sys.setlocale("LC_CTYPE", locale)
      expect_identical(readers[[form]](marked), ref, label = paste(form, locale))
    }
  }
  # UTF-16, as Excel saves "Unicode Text", is refused by its byte-order mark
  text <- paste0(readLines(plain$loci), "\r\n", collapse = "")
  utf16 <- c(as.raw(c(0xff, 0xfe)), iconv(text, "UTF-8", "UTF-16LE", toRaw = TRUE)[[1L]])
  writeBin(utf16, in_dir("utf16.tsv"))
  gz <- gzfile(in_dir("utf16.tsv.gz"), "wb"); writeBin(utf16, gz); close(gz)
  for (path in in_dir(c("utf16.tsv", "utf16.tsv.gz")))
    expect_error(tavrin_read_loci(path), paste0(
      path, ": is UTF-16 text; the readers take ASCII or UTF-8 text"), fixed = TRUE)
})

test_that("a chromosome is named one way in an input and in the files of one sample", {
  sim <- tavrin_simulate(600, tavrin_states(2), reads = TRUE, seed = 3, nchrom = 2)
  mixed <- sim
  mixed$chrom[mixed$chrom == "1"][c(FALSE, TRUE)] <- "chr1"
  tavrin_write_pileup(mixed, in_dir("mixed.csv"))
  expect_error(tavrin_read_pileup(in_dir("mixed.csv")), paste0(
    "mixed.csv: column Chromosome names one chromosome two ways: \"1\" (first at line 2) ",
    "and \"chr1\" (first at line 3); use one naming for every locus"), fixed = TRUE)

  files <- in_dir(c("t.tsv", "cr.tsv", "n.tsv"))
  tavrin_write_allelic(sim, files[1], files[2], files[3], interval_width = 1e5)
  expect_identical(nrow(tavrin_read_allelic(files[1], files[2], files[3])), 600L)
  prefixed <- function(name) {
    x <- readLines(name)
    data <- grepl("^[12]\t", x)
    x[data] <- paste0("chr", x[data])
    write_text(paste0("chr-", basename(name)), x)
  }
  expect_error(tavrin_read_allelic(files[1], prefixed(files[2])), paste0(
    "chr-cr.tsv: names chromosome \"chr1\", which ", files[1], " names \"1\" (and 1 more); ",
    "the two files must name the chromosomes the same way"), fixed = TRUE)
  expect_error(tavrin_read_allelic(files[1], files[2], prefixed(files[3])),
               "chr-n.tsv: names chromosome \"chr1\", which", fixed = TRUE)

  # the normal's counts at other positions (one base off) call no SNP
  # heterozygous; some SNPs missing from the normal are counted
  normal <- readLines(files[3])
  data <- grep("^[12]\t", normal)
  fields <- strsplit(normal[data], "\t", fixed = TRUE)
  shifted <- normal
  shifted[data] <- vapply(fields, function(f) paste(c(f[1], as.numeric(f[2]) + 1, f[-(1:2)]),
                                                    collapse = "\t"), "")
  expect_error(tavrin_read_allelic(files[1], files[2], write_text("shift.tsv", shifted)),
               paste0("shift.tsv: has none of the SNPs (contig and position) of ", files[1]),
               fixed = TRUE)
  # the tumour's file, or a copy of it, as the normal's
  for (twin in c(files[1], write_text("copy.tsv", readLines(files[1]))))
    expect_error(tavrin_read_allelic(files[1], files[2], twin), paste0(
      twin, ": holds the same allelic counts as ", files[1], " at every SNP"), fixed = TRUE)
  short <- write_text("short.tsv", normal[-data[1:7]])
  expect_message(part <- tavrin_read_allelic(files[1], files[2], short, interval_logR = "every"),
                 paste0("short.tsv: 7 of the 600 SNPs of ", files[1], " are not in the normal's"),
                 fixed = TRUE)
  whole <- tavrin_read_allelic(files[1], files[2], files[3], interval_logR = "every")
  expect_identical(part$het, replace(whole$het, 1:7, FALSE))
})

test_that("human chromosomes named by RefSeq or GenBank accession take the kind and order of the chromosome", {
  # name, the kind it must get, the UCSC name of the chromosome it stands
  # for (NA: none, it keeps today's kind and ranks after the chromosomes)
  cases <- matrix(ncol = 3, byrow = TRUE, c(
    "NC_000001.11", "autosome", "chr1",  "NC_000001.10", "autosome", "chr1",
    "NC_000022.11", "autosome", "chr22",
    "NC_000023.11", "X", "chrX",         "NC_000023.10", "X", "chrX",
    "NC_000024.10", "Y", "chrY",         "NC_000024.9", "Y", "chrY",
    "NC_012920.1", "M", "chrM",          "NC_000023", "X", "chrX",
    "CM000663.2", "autosome", "chr1",    "CM000684.1", "autosome", "chr22",
    "CM000685.2", "X", "chrX",           "CM000685.1", "X", "chrX",
    "CM000686.2", "Y", "chrY",           "J01415.2", "M", "chrM",
    # look-alikes: the mouse's chromosome 1, malformed accessions, EBV
    "NC_000067.6", "other", NA,          "NC_00023.11", "other", NA,
    "NC_000023.11.1", "other", NA,       "NC_000023.v11", "other", NA,
    "chrNC_000023.11", "other", NA,      "CM000687.1", "other", NA,
    "NC_007605.1", "contig", NA))
  acc <- cases[, 1]
  expect_identical(Tavrin:::chrom_kind(acc), cases[, 2])
  human <- !is.na(cases[, 3])
  expect_identical(Tavrin:::chrom_rank(acc[human]), Tavrin:::chrom_rank(cases[human, 3]))
  # the others rank after chromosome M, in order of first appearance
  rank <- Tavrin:::chrom_rank(acc)
  expect_true(all(rank[!human] > Tavrin:::chrom_rank("chrM")))
  expect_identical(rank[!human], sort(rank[!human]))
  genome <- c("NC_000067.6", "NC_012920.1", "NC_000024.10", "NC_000023.11", "NC_000002.12",
              "NC_000001.11", "NC_00023.11")
  expect_identical(Tavrin:::genome_order(genome, rep(1, 7)), c(6L, 5L, 4L, 3L, 2L, 1L, 7L))
  # an accession and the UCSC name of one chromosome are two names of it
  expect_error(prepare_loci(c(0.1, 0.2, 0.3), chrom = c("chr1", "chrX", "NC_000023.11"),
                            pos = 1:3, verbose = FALSE),
               "'chrom' names one chromosome two ways: \"chrX\"", fixed = TRUE)
})

test_that("a male sample's X, Y and MT named by RefSeq accession are fitted as their UCSC-named copy", {
  s <- sim_reads
  s$chrom <- c("1" = "chr1", "2" = "chrX", "3" = "chrY")[s$chrom]
  male <- s$chrom != "chr1"                    # one X: homozygous in the normal
  s$normal_ref[male] <- s$normal_depth[male]
  s$normal_alt[male] <- 0L
  mt <- s[1:30, ]
  mt$chrom <- "chrM"
  mt$ref_count <- 40L * mt$ref_count; mt$alt_count <- 0L
  mt$normal_ref <- 40L * mt$normal_ref + 500L; mt$normal_alt <- 0L
  s <- rbind(s, mt)
  refseq <- c(chr1 = "NC_000001.11", chrX = "NC_000023.11", chrY = "NC_000024.10",
              chrM = "NC_012920.1")
  tavrin_write_pileup(s, in_dir("ucsc.csv"))
  s$chrom <- unname(refseq[s$chrom])
  tavrin_write_pileup(s, in_dir("refseq.csv"))
  said <- function(expr) {
    msgs <- character()
    value <- withCallingHandlers(expr, message = function(m) {
      msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
    list(value = value, msgs = msgs)
  }
  a <- said(tavrin_read_pileup(in_dir("ucsc.csv")))
  b <- said(tavrin_read_pileup(in_dir("refseq.csv")))
  expect_identical(attr(a$value, "sex"), "male")
  expect_identical(attr(b$value, "sex"), "male")
  expect_identical(b$msgs, a$msgs)
  # the names as given; MT's reads outside the library sizes: the same logR
  expect_identical(b$value$chrom, unname(refseq[a$value$chrom]))
  expect_identical(b$value$logR, a$value$logR)
  pa <- said(prepare_loci(a$value))
  pb <- said(prepare_loci(b$value))
  expect_identical(pb$value$index, pa$value$index)
  expect_identical(unique(pa$value$data$chrom), "chr1")
  expect_identical(pb$value$data$chrom, unname(refseq[pa$value$data$chrom]))
  expect_identical(pb$value$data$logR, pa$value$data$logR)
  expect_identical(pb$value$report$dropped_chrom,
                   stats::setNames(pa$value$report$dropped_chrom,
                                   refseq[names(pa$value$report$dropped_chrom)]))
  rename <- function(x) { for (k in names(refseq)) x <- gsub(k, refseq[[k]], x, fixed = TRUE); x }
  expect_identical(pb$msgs, rename(pa$msgs))
  expect_match(pb$msgs, "(1000 on NC_000024.10; 30 on NC_012920.1)", fixed = TRUE,
               all = FALSE)
})

test_that("a CNVkit bin of log2 -20 (no coverage) is a missing copy ratio, with a message", {
  allelic <- write_text("a20.tsv", c(
    "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\tREF_NUCLEOTIDE\tALT_NUCLEOTIDE",
    "1\t150\t10\t12\tA\tC", "1\t350\t8\t9\tA\tC", "1\t550\t11\t9\tA\tC",
    "2\t150\t9\t10\tG\tT", "2\t350\t12\t12\tG\tT"))
  bins <- c("1\t100\t200\t0.25", "1\t300\t400\t-20", "1\t500\t600\t-0.5",
            "1\t700\t800\t-20", "2\t100\t200\t0.1", "2\t300\t400\t-21.5", "2\t500\t600\t0.3")
  cnr <- function(name, log2) {
    x <- strsplit(bins, "\t", fixed = TRUE)
    write_text(name, c("chromosome\tstart\tend\tgene\tdepth\tlog2\tweight",
                       mapply(function(f, v) paste(c(f[1:3], "-", "1", v, "1"), collapse = "\t"),
                              x, log2)))
  }
  given <- vapply(strsplit(bins, "\t", fixed = TRUE), `[`, "", 4L)
  clean <- replace(given, given %in% c("-20", "-21.5"), c("0.7", "-0.9", "1.1"))
  ref <- suppressMessages(tavrin_read_allelic(allelic, cnr("clean.cnr", clean),
                                              min_tumour_depth = 10))
  said <- function(expr) {
    msgs <- character()
    value <- withCallingHandlers(expr, message = function(m) {
      msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
    list(value = value, msgs = msgs)
  }
  read <- said(tavrin_read_allelic(allelic, cnr("null.cnr", given), min_tumour_depth = 10))
  loci <- read$value
  expect_match(read$msgs, paste0(
    in_dir("null.cnr"), ": 3 of the 7 bins have a log2 of -20 or less, CNVkit's value for a ",
    "bin without coverage (no reads): their copy ratio is missing (NA) and they are left ",
    "out (first at line 3)"), fixed = TRUE, all = FALSE)
  expect_identical(loci$chrom, ref$chrom)
  expect_identical(loci$pos, ref$pos)
  empty <- loci$pos %in% c(350, 750)    # in the -20 and -21.5 bins
  expect_identical(sum(empty), 3L)
  expect_true(all(is.na(loci$logR[empty])))
  expect_identical(loci$logR[!empty], ref$logR[!empty])
  expect_identical(loci[names(loci) != "logR"], ref[names(ref) != "logR"])
  # the fit leaves them out as it does any missing logR, and says so
  expect_message(p <- prepare_loci(loci), paste0(
    "3 of 7 loci have no logR (NA) and are left out, 2 of them with a logOR that is left ",
    "out with them"), fixed = TRUE)
  expect_identical(p$data$logR, ref$logR[!empty])
  expect_identical(p$index, which(!empty))
  # another layout's values are read as they are: a logR of -20 there is data
  gatk <- write_text("r20.tsv", c("CONTIG\tSTART\tEND\tLOG2_COPY_RATIO",
                                  sub("\t([0-9]+)0\t", "\t\\11\t", bins)))
  read <- said(tavrin_read_allelic(allelic, gatk, min_tumour_depth = 10))
  as_given <- read$value
  expect_false(any(grepl("CNVkit", read$msgs, fixed = TRUE)))
  expect_identical(as_given$pos, loci$pos)
  expect_identical(as_given$logR[empty], c(-20, -20, -21.5))
  expect_identical(as_given$logR[!empty], loci$logR[!empty])
})

test_that("the writers need read counts", {
  expect_error(tavrin_write_pileup(tavrin_simulate(10, tavrin_states(2), seed = 1), in_dir("x.csv")),
               "'sim' must have the read counts of tavrin_simulate(reads = TRUE)", fixed = TRUE)
})

unlink(read_dir, recursive = TRUE)
