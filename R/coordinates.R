# The library's coordinates: natural parameters from and to its working ones.

# Natural-scale parameters from the library's working ones.
natural_parameters <- function(p) {
  purity <- 1 / (exp(p[2]) + 1)
  avg <- 2^p[1]
  c(purity = purity, ploidy = (avg - 2 * (1 - purity)) / purity, avg_copy_number = avg,
    clonal_prop = 1 / (exp(p[3]) + 1), logR_var = exp(p[4]), logOR_var = exp(p[5]),
    df = p[6])
}

# The library's marker of a missing logOR: anything below -999999998.
missing_logOR <- -1e9
