# The .C argument list of every export, in the library's order and named by
# what each argument is: the one place that knows the layout.  The builders
# only coerce types (int arguments to integer, the rest to double); they
# check nothing, so the wrappers check first and the hostile-input tests can
# pass wrong sizes on purpose.  Output arguments get zero-filled buffers of
# the sizes the other arguments describe unless the caller passes its own.
# call_export() makes the call; its result is the same list, named, with the
# library's writes in it.

call_export <- function(name, args) {
  do.call(.C, c(list(name), args, list(NAOK = TRUE, PACKAGE = "Tavrin")))
}

# A zero-filled buffer of n doubles (n computed in double, never below 0).
out_buffer <- function(n) double(max(0, as.double(n)))

# The caller's buffer x as doubles, or a zero-filled one of n doubles.
or_buffer <- function(x, n) as.double(if (is.null(x)) out_buffer(n) else x)

args_EM_alg <- function(iparm, dparm, logR, logOR, cnA, cnA_parent, cnB,
                        cnB_parent, tcn, tcn_parent, clonal_trans, blockProb,
                        sub_weight, init_prob, parm = double(6),
                        converged = 0L, conv_iter = 0L, logR_mean = NULL,
                        logOR_mean = NULL, value22 = 0, post = NULL,
                        trans = NULL) {
  nstates <- as.double(iparm[3L])
  nloci <- as.double(iparm[4L])
  list(iparm = as.integer(iparm), dparm = as.double(dparm),
       logR = as.double(logR), logOR = as.double(logOR),
       cnA = as.double(cnA), cnA_parent = as.double(cnA_parent),
       cnB = as.double(cnB), cnB_parent = as.double(cnB_parent),
       tcn = as.double(tcn), tcn_parent = as.double(tcn_parent),
       unused11 = 0, unused12 = 0,
       # on entry from i to j at j + i*nclonal; on return column-major
       clonal_trans = as.double(clonal_trans),
       blockProb = as.double(blockProb), sub_weight = as.double(sub_weight),
       init_prob = as.double(init_prob), parm = as.double(parm),
       converged = as.integer(converged), conv_iter = as.integer(conv_iter),
       logR_mean = or_buffer(logR_mean, nstates),
       logOR_mean = or_buffer(logOR_mean, nstates),
       # written as 0.0 by every call that returns
       value22 = as.double(value22),
       # state s at locus k at s + k*nstates
       post = or_buffer(post, nstates * nloci),
       # from h to s at s + h*nstates
       trans = or_buffer(trans, nstates * nstates))
}

args_hes_logL1 <- function(N, S, p, logR_mean, logOR_mean, pi, logOR, logR,
                           flag, init_prob, trans, status = -1L, loglike = 0) {
  list(N = as.integer(N), S = as.integer(S), p = as.double(p),
       logR_mean = as.double(logR_mean), logOR_mean = as.double(logOR_mean),
       pi = as.double(pi), logOR = as.double(logOR), logR = as.double(logR),
       flag = as.integer(flag), init_prob = as.double(init_prob),
       # from i to j at i + j*S
       trans = as.double(trans), status = as.integer(status),
       loglike = as.double(loglike))
}

args_akh_ca <- function(N, S, df_half, df1_half, gamma_df_half, t_const,
                        logR_div, inv_logOR_var, ncp, logOR, logR, flag,
                        logR_mean, first_row, trans, ca0, status = -1L,
                        akh = NULL, ca = NULL) {
  list(N = as.integer(N), S = as.integer(S), unused3 = 0, unused4 = 0,
       df_half = as.double(df_half), unused6 = 0,
       df1_half = as.double(df1_half), gamma_df_half = as.double(gamma_df_half),
       t_const = as.double(t_const), logR_div = as.double(logR_div),
       inv_logOR_var = as.double(inv_logOR_var), ncp = as.double(ncp),
       logOR = as.double(logOR), logR = as.double(logR),
       flag = as.integer(flag), logR_mean = as.double(logR_mean),
       first_row = as.double(first_row),
       # from i to j at i + j*S
       trans = as.double(trans), ca0 = as.double(ca0),
       status = as.integer(status),
       # state s at locus k at s + k*S
       akh = or_buffer(akh, as.double(S) * N),
       ca = or_buffer(ca, N))
}

args_bkh_cb <- function(N, S, df_half, t_const, gamma_df_half, logR_div,
                        df1_half, inv_logOR_var, ncp, logOR, logR, flag,
                        logR_mean, trans, status = -1L, bkh = NULL, cb = NULL) {
  list(N = as.integer(N), S = as.integer(S), df_half = as.double(df_half),
       t_const = as.double(t_const), gamma_df_half = as.double(gamma_df_half),
       logR_div = as.double(logR_div), df1_half = as.double(df1_half),
       inv_logOR_var = as.double(inv_logOR_var), ncp = as.double(ncp),
       logOR = as.double(logOR), logR = as.double(logR),
       flag = as.integer(flag), logR_mean = as.double(logR_mean),
       trans = as.double(trans), status = as.integer(status),
       bkh = or_buffer(bkh, as.double(S) * N),
       cb = or_buffer(cb, N))
}

args_locFunc_hatp0 <- function(N, nstates, nclonal, nsub, logR_div,
                               inv_logOR_var, f, ncp, df_half, t_const,
                               gamma_df_half, df1_half, logOR, logR, flag, A,
                               B, logR_mean, v, post, trans, status = -1L,
                               init_prob = NULL, clonal_trans = NULL,
                               blockProb = double(4), sub_weight = NULL) {
  nclonal_d <- as.double(nclonal)
  list(N = as.integer(N), nstates = as.integer(nstates),
       nclonal = as.integer(nclonal), nsub = as.integer(nsub),
       logR_div = as.double(logR_div), inv_logOR_var = as.double(inv_logOR_var),
       f = as.double(f), ncp = as.double(ncp), df_half = as.double(df_half),
       t_const = as.double(t_const), gamma_df_half = as.double(gamma_df_half),
       df1_half = as.double(df1_half), logOR = as.double(logOR),
       logR = as.double(logR), flag = as.integer(flag),
       # locus k, state s at k + s*N
       A = as.double(A), B = as.double(B), logR_mean = as.double(logR_mean),
       v = as.double(v), post = as.double(post), status = as.integer(status),
       init_prob = or_buffer(init_prob, nstates),
       # from h to s at h + s*nstates, read and rewritten
       trans = as.double(trans),
       # from i to j at i + j*nclonal
       clonal_trans = or_buffer(clonal_trans, nclonal_d * nclonal_d),
       blockProb = as.double(blockProb),
       sub_weight = or_buffer(sub_weight, nclonal_d * nsub))
}

args_myoptimC <- function(p, n, log_logOR_var_min, df_min, df_max, nloci,
                          nstates, nclonal, logR, logOR, flag, weights, tcn,
                          tcn_parent, cnA, cnB, cnA_parent, cnB_parent, reltol,
                          fail = -1L) {
  list(p = as.double(p), n = as.integer(n),
       log_logOR_var_min = as.double(log_logOR_var_min),
       df_min = as.double(df_min), df_max = as.double(df_max),
       nloci = as.integer(nloci), nstates = as.integer(nstates),
       nclonal = as.integer(nclonal), logR = as.double(logR),
       logOR = as.double(logOR), flag = as.integer(flag),
       # locus k, state s at k + s*nloci
       weights = as.double(weights), tcn = as.double(tcn),
       tcn_parent = as.double(tcn_parent), cnA = as.double(cnA),
       cnB = as.double(cnB), cnA_parent = as.double(cnA_parent),
       cnB_parent = as.double(cnB_parent), reltol = as.double(reltol),
       fail = as.integer(fail))
}
