# gzip fixtures made with R's own gzfile(): one member per piece of text,
# and BGZF files (bgzip's layout: blocks that are gzip members with a "BC"
# extra field holding the block size, then an empty end-of-file block).

gzip_member <- function(text) {
  f <- tempfile()
  con <- gzfile(f, "wb")
  writeChar(text, con, eos = NULL)
  close(con)
  on.exit(unlink(f))
  readBin(f, "raw", file.size(f))
}

# Writes `lines` as gzip members of at most `per` lines each.
write_gzip_members <- function(lines, path, per = length(lines)) {
  groups <- split(lines, ceiling(seq_along(lines) / per))
  writeBin(do.call(c, lapply(groups, function(g) gzip_member(paste0(g, "\n", collapse = "")))),
           path)
  path
}

bgzf_eof_block <- as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42,
                           0x43, 0x02, 0, 0x1b, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0))

# One BGZF block from a gzip member of R's (a 10-byte header without flags).
bgzf_block <- function(member) {
  body <- member[-(1:10)]
  size <- length(body) + 18L - 1L
  c(as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43, 0x02, 0)),
    as.raw(c(size %% 256L, size %/% 256L)), body)
}

write_bgzf <- function(lines, path, per = 100L, eof = TRUE) {
  groups <- split(lines, ceiling(seq_along(lines) / per))
  blocks <- lapply(groups, function(g) bgzf_block(gzip_member(paste0(g, "\n", collapse = ""))))
  writeBin(c(do.call(c, blocks), if (eof) bgzf_eof_block), path)
  path
}
