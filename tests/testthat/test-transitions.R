# locFunc_hatp0 against an independent reading of its formulas in R.  Every
# sum is a left-to-right accumulation from 0 (Reduce), never sum(), whose
# long-double accumulator rounds differently.

acc <- function(x) Reduce(`+`, as.vector(x), 0)
# Sum over the rows of M, first row first, each row left to right.
acc_rows <- function(M) acc(t(M))

ref_locfunc <- function(nclonal, nsub, logR, logOR, flag, A, B, post, f, v,
                        trans, ncp, logR_mean, logR_div, inv_logOR_var,
                        df_half, t_const, gamma_df_half, df1_half) {
  N <- length(logR)
  ns <- nclonal * (1 + nsub)
  clon <- seq_len(nclonal)
  subs <- function(i) nclonal + (i - 1) * nsub + seq_len(nsub)  # i counted from 1
  byrow <- function(x) matrix(x, ns, ns, byrow = TRUE)

  X <- matrix(0, ns, ns)
  for (j in seq_len(max(N - 2, 0))) {   # pair (j-1, j) of 0-based loci
    k <- j + 1                          # the later locus, 1-based
    e <- if (flag[k] != 0) dchisq(logOR[k] * inv_logOR_var, 1, ncp = ncp) * inv_logOR_var
         else rep(1, ns)
    eb <- e * (t_const / (((logR[k] - logR_mean)^2 / logR_div + df_half)^df1_half *
                            gamma_df_half)) * B[k, ]
    X <- X + trans * f[j] * A[j, ] * byrow(eb)
  }
  X <- X + trans * A[N - 1, ] * byrow(v)

  sc <- if (nsub > 0) (nclonal + 1):ns else integer(0)
  cs <- acc_rows(X[clon, sc, drop = FALSE])
  ca <- acc_rows(X[clon, , drop = FALSE])
  s2c <- acc_rows(X[sc, clon, drop = FALSE])
  sa <- acc_rows(X[sc, , drop = FALSE])
  bp <- numeric(4)
  bp[2] <- cs / ca; bp[1] <- 1 - bp[2]; bp[3] <- s2c / sa; bp[4] <- 1 - bp[3]

  K <- matrix(0, nclonal, nclonal)
  for (i in clon) {
    den <- acc(X[i, ]) + acc_rows(X[subs(i), , drop = FALSE])
    for (j in clon)
      K[i, j] <- (X[i, j] + acc(X[i, subs(j)]) + acc(X[subs(i), j]) +
                  acc_rows(X[subs(i), subs(j), drop = FALSE])) / den
  }

  p <- post[1, ]
  w <- numeric(nclonal * nsub)
  for (i in clon) {
    others <- setdiff(sc, subs(i))
    a <- o <- nt <- numeric(nsub)
    for (t in seq_len(nsub)) {
      st <- subs(i)[t]
      a[t] <- acc(X[clon, st]); o[t] <- acc(X[others, st])
      nt[t] <- a[t] + p[st] + o[t]
    }
    D <- acc(o) + acc(a) + acc(p[subs(i)])
    w[(i - 1) * nsub + seq_len(nsub)] <- nt / D
  }
  Z <- acc(p)
  g <- vapply(clon, function(i) (p[i] + acc(p[subs(i)])) / Z, 0)
  pc <- acc(p[clon]) / Z
  ps <- acc(p[sc]) / Z
  init <- numeric(ns)
  init[clon] <- g * pc
  for (i in clon) init[subs(i)] <- w[(i - 1) * nsub + seq_len(nsub)] * (g[i] * ps)

  Tn <- matrix(0, ns, ns)
  for (i in clon) {
    for (j in clon) {
      Tn[i, j] <- K[i, j] * bp[1]
      Tn[i, subs(j)] <- K[i, j] * bp[2] * w[(j - 1) * nsub + seq_len(nsub)]
    }
    for (r in subs(i)) {
      Tn[r, clon] <- K[i, ] * bp[3]
      for (j in setdiff(clon, i))
        Tn[r, subs(j)] <- K[i, j] * bp[4] * w[(j - 1) * nsub + seq_len(nsub)]
      Tn[r, r] <- K[i, i] * bp[4]
    }
  }
  list(init_prob = init, trans = Tn, clonal_trans = K, blockProb = bp,
       sub_weight = w, status = 0L)
}

# A random but fixed problem; df = 5, logR variance 0.3, logOR variance 0.2.
make_problem <- function(N, nclonal, nsub, seed) {
  set.seed(seed)
  ns <- nclonal * (1 + nsub)
  rowstoch <- function(n) { M <- matrix(runif(n * n, 0.05, 1), n); M / rowSums(M) }
  list(nclonal = nclonal, nsub = nsub,
       logR = runif(N, -1, 1), logOR = runif(N, 0, 3),
       flag = rep(1L, N),
       A = matrix(runif(N * ns), N, ns), B = matrix(runif(N * ns), N, ns),
       post = matrix(runif(N * ns), N, ns),
       f = runif(max(N - 2, 1), 0.5, 2), v = runif(ns),
       trans = rowstoch(ns), ncp = runif(ns, 0, 2), logR_mean = runif(ns, -1, 1),
       logR_div = 2 * 0.3, inv_logOR_var = 1 / 0.2, df_half = 2.5,
       t_const = 2.5^2.5 * gamma(3) / sqrt(6.283185307179586 * 0.3),
       gamma_df_half = gamma(2.5), df1_half = 3)
}

run_wrapper <- function(pr) do.call(locFunc_hatp0, pr)

test_that("locFunc_hatp0 follows the count and re-estimation formulas", {
  cases <- list(c(N = 2, nclonal = 2, nsub = 1), c(N = 3, nclonal = 2, nsub = 1),
                c(N = 3, nclonal = 1, nsub = 2), c(N = 5, nclonal = 3, nsub = 2))
  for (cs in cases) {
    pr <- make_problem(cs[["N"]], cs[["nclonal"]], cs[["nsub"]], 10 + cs[["N"]])
    if (cs[["N"]] >= 5) pr$flag[3] <- 0L
    got <- run_wrapper(pr)
    info <- paste(names(cs), cs, collapse = " ")
    expect_bitwise(got, do.call(ref_locfunc, pr), info = info)
    ns <- cs[["nclonal"]] * (1 + cs[["nsub"]])
    expect_equal(dim(got$trans), c(ns, ns), info = info)
    expect_equal(rowSums(got$trans), rep(1, ns), tolerance = 1e-14, info = info)
    expect_equal(sum(got$init_prob), 1, tolerance = 1e-14, info = info)
  }
})

test_that("a locus without a logOR contributes no logOR factor", {
  pr <- make_problem(4, 2, 1, 3)
  pr$flag[2:3] <- c(0L, 1L)
  base <- run_wrapper(pr)
  expect_bitwise(base, do.call(ref_locfunc, pr))
  pr$logOR[2] <- NaN
  expect_bitwise(run_wrapper(pr), base)
  pr$flag[3] <- 0L
  expect_false(identical(run_wrapper(pr)$trans, base$trans))
})

test_that("nsub = 0 runs through: clonal-only estimates", {
  pr <- make_problem(3, 3, 0, 4)
  got <- run_wrapper(pr)
  expect_identical(got$status, 0L)
  expect_bitwise(got, do.call(ref_locfunc, pr))
  expect_bitwise(got$init_prob, pr$post[1, ] / acc(pr$post[1, ]))
  expect_bitwise(got$blockProb[1:2], c(1, 0))
  expect_true(all(is.nan(got$blockProb[3:4])))  # no subclonal block: 0/0
  expect_bitwise(got$trans, got$clonal_trans * 1)
  expect_identical(got$sub_weight, numeric(0))
})

test_that("values outside the loci that are read have no effect", {
  N <- 5
  pr <- make_problem(N, 2, 1, 6)
  base <- run_wrapper(pr)
  pr$A[N, ] <- NaN
  pr$B[c(1, N), ] <- NaN
  pr$post[-1, ] <- NaN
  pr$logR[c(1, N)] <- NaN
  pr$logOR[c(1, N)] <- NaN
  pr$flag[c(1, N)] <- 0L
  pr$f <- c(pr$f[1:(N - 2)], NaN, NaN)
  expect_bitwise(run_wrapper(pr), base)
})

test_that("the wrapper checks every length before calling the library", {
  pr <- make_problem(3, 2, 1, 8)
  bad <- list(
    list(nclonal = 0), list(nclonal = 1.5), list(nsub = -1), list(logR = 0.1),
    list(logOR = 1:2), list(flag = c(1, NA, 1)), list(flag = 1),
    list(A = matrix(0, 3, 3)), list(B = matrix(0, 4, 3)), list(post = 1:5),
    list(A = matrix(0, 4, 3)), list(f = numeric(0)), list(v = 1:3),
    list(trans = diag(3)), list(ncp = 1), list(logR_mean = 1:5),
    list(logR_div = 1:2), list(df1_half = numeric(0)))
  for (b in bad) expect_error(do.call(locFunc_hatp0, modifyList(pr, b)),
                              names(b), info = names(b))
})

test_that("the library refuses inconsistent sizes from a raw call", {
  pr <- make_problem(3, 2, 1, 9)
  raw <- function(N, nstates, nclonal, nsub)
    call_export("locFunc_hatp0", do.call(args_locFunc_hatp0, c(
      list(N = N, nstates = nstates, nclonal = nclonal, nsub = nsub),
      pr[setdiff(names(pr), c("nclonal", "nsub"))],
      # the buffers of 2 clonal states with 1 subclone each, whatever the sizes
      list(init_prob = double(4), clonal_trans = double(4), sub_weight = double(2)))))
  expect_identical(raw(3, 4, 2, 1)$status, 0L)
  expect_error(raw(1, 4, 2, 1), "at least 2")
  expect_error(raw(3, 5, 2, 1), "nclonal\\*\\(1\\+nsub\\)")
  expect_error(raw(3, 4, -2, -3), "negative")
  expect_error(raw(3, 0, 0, 0), "at least 1")
})
