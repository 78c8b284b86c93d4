# The .C argument list of every export, in the library's order and named by
# what each argument is: the one place that knows the layout.  A builder's
# formals are its export's arguments in the library's order (the ones the
# library does not read among them, as 0); the builders only coerce types
# (the int arguments to integer, the rest to double) and check nothing, so
# the wrappers check first and the hostile-input tests can pass wrong sizes
# on purpose.  Output arguments get zero-filled buffers of the sizes the
# other arguments describe unless the caller passes its own.  call_export()
# makes the call; its result is the same list, named, with the library's
# writes in it.

call_export <- function(name, args) {
  do.call(.C, c(list(name), args, list(NAOK = TRUE, PACKAGE = "Tavrin")))
}

# A zero-filled buffer of n doubles (n computed in double, never below 0).
out_buffer <- function(n) double(max(0, as.double(n)))

# The caller's buffer x, or a zero-filled one of n doubles.
or_buffer <- function(x, n) if (is.null(x)) out_buffer(n) else x

# The arguments of a builder from its frame, named and in the order of its
# formals: those named in `ints` as integer, the rest as double.
lay_out <- function(frame, builder, ints) {
  names <- names(formals(builder))
  out <- lapply(names, function(nm) {
    x <- get(nm, envir = frame, inherits = FALSE)
    if (nm %in% ints) as.integer(x) else as.double(x)
  })
  names(out) <- names
  out
}

args_EM_alg <- function(iparm, dparm, logR, logOR, cnA, cnA_parent, cnB,
                        cnB_parent, tcn, tcn_parent, unused11 = 0, unused12 = 0,
                        clonal_trans, blockProb, sub_weight, init_prob,
                        parm = double(6), converged = 0L, conv_iter = 0L,
                        logR_mean = NULL, logOR_mean = NULL, value22 = 0,
                        post = NULL, trans = NULL) {
  # clonal_trans: on entry from i to j at j + i*nclonal; on return
  # column-major.  value22: written as 0.0 by every call that returns.
  nstates <- as.double(iparm[3L])
  nloci <- as.double(iparm[4L])
  logR_mean <- or_buffer(logR_mean, nstates)
  logOR_mean <- or_buffer(logOR_mean, nstates)
  # state s at locus k at s + k*nstates
  post <- or_buffer(post, nstates * nloci)
  # from h to s at s + h*nstates
  trans <- or_buffer(trans, nstates * nstates)
  lay_out(environment(), args_EM_alg, c("iparm", "converged", "conv_iter"))
}

# trans: from i to j at i + j*S.
args_hes_logL1 <- function(N, S, p, logR_mean, logOR_mean, pi, logOR, logR,
                           flag, init_prob, trans, status = -1L, loglike = 0) {
  lay_out(environment(), args_hes_logL1, c("N", "S", "flag", "status"))
}

# trans: from i to j at i + j*S; akh: state s at locus k at s + k*S.
args_akh_ca <- function(N, S, unused3 = 0, unused4 = 0, df_half, unused6 = 0,
                        df1_half, gamma_df_half, t_const, logR_div,
                        inv_logOR_var, ncp, logOR, logR, flag, logR_mean,
                        first_row, trans, ca0, status = -1L, akh = NULL,
                        ca = NULL) {
  akh <- or_buffer(akh, as.double(S) * N)
  ca <- or_buffer(ca, N)
  lay_out(environment(), args_akh_ca, c("N", "S", "flag", "status"))
}

# The same layouts as args_akh_ca.
args_bkh_cb <- function(N, S, df_half, t_const, gamma_df_half, logR_div,
                        df1_half, inv_logOR_var, ncp, logOR, logR, flag,
                        logR_mean, trans, status = -1L, bkh = NULL, cb = NULL) {
  bkh <- or_buffer(bkh, as.double(S) * N)
  cb <- or_buffer(cb, N)
  lay_out(environment(), args_bkh_cb, c("N", "S", "flag", "status"))
}

# A, B: locus k, state s at k + s*N; trans: from h to s at h + s*nstates,
# read and rewritten; clonal_trans: from i to j at i + j*nclonal.
args_locFunc_hatp0 <- function(N, nstates, nclonal, nsub, logR_div,
                               inv_logOR_var, f, ncp, df_half, t_const,
                               gamma_df_half, df1_half, logOR, logR, flag, A,
                               B, logR_mean, v, post, status = -1L,
                               init_prob = NULL, trans, clonal_trans = NULL,
                               blockProb = double(4), sub_weight = NULL) {
  nclonal_d <- as.double(nclonal)
  init_prob <- or_buffer(init_prob, nstates)
  clonal_trans <- or_buffer(clonal_trans, nclonal_d * nclonal_d)
  sub_weight <- or_buffer(sub_weight, nclonal_d * nsub)
  lay_out(environment(), args_locFunc_hatp0,
          c("N", "nstates", "nclonal", "nsub", "flag", "status"))
}

# weights: locus k, state s at k + s*nloci.
args_myoptimC <- function(p, n, log_logOR_var_min, df_min, df_max, nloci,
                          nstates, nclonal, logR, logOR, flag, weights, tcn,
                          tcn_parent, cnA, cnB, cnA_parent, cnB_parent, reltol,
                          fail = -1L) {
  lay_out(environment(), args_myoptimC, c("n", "nloci", "nstates", "nclonal", "flag", "fail"))
}
