test_that("tavrin_states lays out clonal states, then each parent's subclonal states", {
  s <- tavrin_states(max_tcn = 2, sub_changes = list(c(1, 0), c(-1, 0)))
  expected <- data.frame(
    state = 1:9,
    label = c("1+0", "2+0", "1+1", "1+0>2+0", "1+0>0+0", "2+0>3+0", "2+0>1+0",
              "1+1>2+1", "1+1>0+1"),
    clonal = rep(c(TRUE, FALSE), c(3, 6)),
    parent = c(1:3, 1L, 1L, 2L, 2L, 3L, 3L),
    cnA = c(1, 2, 1, 2, 0, 3, 1, 2, 0),
    cnB = c(0, 0, 1, 0, 0, 0, 0, 1, 1),
    tcn = c(1, 2, 2, 2, 0, 3, 1, 3, 1),
    cnA_parent = c(NA, NA, NA, 1, 1, 2, 2, 1, 1),
    cnB_parent = c(NA, NA, NA, 0, 0, 0, 0, 1, 1),
    tcn_parent = c(NA, NA, NA, 1, 1, 2, 2, 2, 2),
    stringsAsFactors = FALSE)
  expect_identical(as.data.frame(unclass(s))[names(expected)], expected)
  expect_identical(attr(s, "nclonal"), 3L)
  expect_identical(attr(s, "nsub"), 2L)

  one <- tavrin_states(max_tcn = 0, sub_changes = c(1, 1), min_tcn = 0)
  expect_identical(one$label, c("0+0", "0+0>1+1"))
  expect_identical(attr(one, "nsub"), 1L)

  # the default: tcn 1..4, 8 clonal states, 3 subclonal each
  d <- tavrin_states()
  expect_identical(c(attr(d, "nclonal"), attr(d, "nsub"), nrow(d)), c(8L, 3L, 32L))
  expect_identical(d$label[1:8], c("1+0", "2+0", "1+1", "3+0", "2+1", "4+0", "3+1", "2+2"))
})

test_that("tavrin_states refuses tables the library cannot fit", {
  cases <- list(
    list(list(sub_changes = list()), "'sub_changes' is empty"),
    list(list(sub_changes = list(c(0, -1))),
         "the change c(0, -1) gives a negative copy number for the clonal state 1+0"),
    list(list(max_tcn = 2, sub_changes = list(c(1, 0), c(-1, 0)), min_tcn = 0),
         "the change c(-1, 0) gives a negative copy number for the clonal state 0+0"),
    list(list(sub_changes = list(c(0.5, 0))), "pairs of whole numbers"),
    list(list(sub_changes = list(c(1, 0, 0))), "pairs of whole numbers"),
    list(list(max_tcn = -1), "'max_tcn' must be a single whole number"),
    list(list(max_tcn = 2, min_tcn = 3), "'min_tcn' must not exceed 'max_tcn'"))
  for (case in cases)
    expect_error(do.call(tavrin_states, case[[1]]), case[[2]], fixed = TRUE)
})

test_that("hand-edited state tables are checked before any fit", {
  s <- tavrin_states(max_tcn = 2, sub_changes = list(c(1, 0), c(-1, 0)))
  check <- function(x) Tavrin:::check_states(x)
  expect_identical(attr(check(as.data.frame(s)), "nsub"), 2L)
  cases <- list(
    list(s[-5, ], "every clonal state needs the same number of subclonal states (state 1 has 1, state 2 has 2)"),
    list(s[1:3, ], "no subclonal state"),
    list(s[c(4, 1:3, 5:9), ], "must list all clonal states before the subclonal ones"),
    list(s[c(1:3, 6:7, 4:5, 8:9), ], "grouped by parent"),
    list(transform(s, cnB = replace(cnB, 5, -1), tcn = replace(tcn, 5, -1)),
         "negative copy numbers (state 5)"),
    list(transform(s, tcn = replace(tcn, 2, 3)), "must equal cnA + cnB (state 2)"),
    list(transform(s, cnA_parent = replace(cnA_parent, 6, 1)),
         "'states$cnA_parent' must hold the parent's cnA"),
    list(s[, -4], "lacks the columns parent"),
    list(as.matrix(s), "must be a data frame"),
    list(transform(s, clonal = FALSE), "no clonal state"))
  for (case in cases) expect_error(check(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("focal states add a homozygous deletion and 8-copy amplifications beyond the table", {
  base <- tavrin_states()
  s <- tavrin_states(focal = TRUE)
  nc <- attr(base, "nclonal")
  expect_identical(attr(s, "nfocal"), 3L)
  expect_identical(attr(s, "nclonal"), nc + 3L)
  # the table's clonal states keep their numbers, the focal ones follow
  expect_identical(s$label[seq_len(nc)], base$label[seq_len(nc)])
  expect_identical(s$label[nc + 1:3], c("0+0", "7+1", "8+0"))
  # each with its subclonal states; 0+0 cannot lose a copy and keeps its own
  expect_identical(s$label[s$parent == nc + 1L & !s$clonal], c("0+0>1+0", "0+0>0+1", "0+0>0+0"))
  expect_identical(s$label[s$parent == nc + 2L & !s$clonal], c("7+1>8+1", "7+1>7+2", "7+1>6+1"))
  expect_identical(Tavrin:::check_states(s), s)
  # states the table holds already are not added twice
  expect_identical(attr(tavrin_states(8, list(c(1, 0)), min_tcn = 0, focal = TRUE), "nfocal"), 0L)
  expect_identical(tavrin_states(2, list(c(1, 0)), min_tcn = 0, focal = TRUE)$label[5:6],
                   c("7+1", "8+0"))
  expect_identical(formals(tavrin_fit)$states, quote(tavrin_states(focal = TRUE)))
  expect_error(tavrin_states(focal = NA), "'focal'")
})
