# The library's coordinates: the natural parameters of the model and the
# working parameters of the library's EM, the settings C_EM_alg reads beside
# them, and the constants its other exports take. Everything else in the
# front end works with natural parameters: purity, ploidy (the tumour's),
# subclonal_prop (the subclonal proportion), logR_var, logOR_var and df.

# The EM's working parameters (its result parm, in this order): log2 of the
# average copy number, the purity parameter log((1 - purity) / purity), the
# clonal parameter log((1 - subclonal_prop) / subclonal_prop), log logR_var,
# log logOR_var and df.
working_names <- c("log2_ploidy", "purity_par", "clonal_par", "log_logR_var",
                   "log_logOR_var", "df")

# Working parameters from natural ones (a named vector, or one row of a data
# frame with the six natural columns).
working_parameters <- function(par) {
  p <- par[["purity"]]
  q <- par[["subclonal_prop"]]
  stats::setNames(c(log2(average_copy_number(p, par[["ploidy"]])), log((1 - p) / p),
                    log((1 - q) / q), log(par[["logR_var"]]), log(par[["logOR_var"]]),
                    par[["df"]]), working_names)
}

# Natural-scale parameters from the library's working ones.
natural_parameters <- function(p) {
  purity <- 1 / (exp(p[[2]]) + 1)
  avg <- 2^p[[1]]
  c(purity = purity, ploidy = tumour_ploidy(purity, avg), avg_copy_number = avg,
    subclonal_prop = 1 / (exp(p[[3]]) + 1), logR_var = exp(p[[4]]), logOR_var = exp(p[[5]]),
    df = p[[6]])
}

# The settings of the EM beside its parameters: the bounds of the M-step
# (logOR variance, degrees of freedom) and the convergence tolerances.
library_settings <- function(control, tol_loglike) {
  c(log_logOR_var_min = log(control$logOR_var_min), df_min = control$df_min,
    df_max = control$df_max, tol_loglike = tol_loglike, tol_parm = control$tol_parm,
    reltol = control$reltol)
}

# The 15 doubles C_EM_alg reads: the working parameters p (in the order of
# working_names) and the settings, where the library takes them. Slots 1, 3
# and 6 hold the natural purity and variances, which the library does not
# read.
library_dparm <- function(p, settings) {
  nat <- natural_parameters(p)
  c(nat[["purity"]], p[[2]], nat[["logR_var"]], p[[4]], p[[1]], nat[["logOR_var"]], p[[5]],
    p[[3]], settings[["log_logOR_var_min"]], settings[["df_min"]], settings[["df_max"]],
    p[[6]], settings[["tol_loglike"]], settings[["tol_parm"]], settings[["reltol"]])
}

# The working parameters (in the order of working_names) and the settings
# that a dparm holds.
dparm_working <- function(dparm) dparm[c(5L, 2L, 8L, 4L, 7L, 12L)]
dparm_settings <- function(dparm) {
  c(log_logOR_var_min = dparm[[9]], df_min = dparm[[10]], df_max = dparm[[11]],
    tol_loglike = dparm[[13]], tol_parm = dparm[[14]], reltol = dparm[[15]])
}

# The parameter vector of C_hes_logL1 (its entries 3 to 5 are read) from the
# working parameters.
loglik_parm <- function(p) c(0, 0, p[[4]], p[[5]], p[[6]])

# The density constants the stand-alone recursions (akh_ca, bkh_cb) take,
# from natural parameters, in the arithmetic of the EM's own record.
recursion_constants <- function(par) {
  v <- par[["logR_var"]]
  df <- par[["df"]]
  dfh <- df * 0.5
  df1h <- (df + 1) * 0.5
  list(df_half = dfh, df1_half = df1h, gamma_df_half = gamma(dfh),
       t_const = dfh^dfh * gamma(df1h) * (1 / sqrt(6.283185307179586 * v)),
       logR_div = 2 * v, inv_logOR_var = 1 / par[["logOR_var"]],
       logOR_var = par[["logOR_var"]])
}

# The emission weight of one locus (logR x, logOR y, present or not) in every
# state, as the EM forms the weights of its first locus from those
# constants: the first row the forward recursion continues from.
recursion_weight <- function(rc, x, y, present, logR_mean, ncp) {
  e <- rc$t_const / ((((x - logR_mean)^2) / rc$logR_div + rc$df_half)^rc$df1_half *
                       rc$gamma_df_half)
  if (present) e <- e * stats::dchisq(y / rc$logOR_var, 1, ncp) / rc$logOR_var
  e
}

# The copy-number tables of a state table as C_EM_alg takes them.
states_cn <- function(states) {
  sub <- !states$clonal
  list(cnA = as.double(states$cnA), cnB = as.double(states$cnB),
       tcn = as.double(states$tcn),
       cnA_parent = as.double(states$cnA_parent[sub]),
       cnB_parent = as.double(states$cnB_parent[sub]),
       tcn_parent = as.double(states$tcn_parent[sub]))
}

# The library's marker of a missing logOR: anything below -999999998.
missing_logOR <- -1e9
