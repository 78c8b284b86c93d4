// Emission weight of a state at a locus.
//
//   logR factor   t = t_const / (pow(z, df1_half) * gamma_df_half),
//                 z = (x - logR_mean)^2 / logR_div + df_half,
//   a Student-t density with df degrees of freedom, location logR_mean and
//   scale sqrt(logR_var) when logR_div = 2*logR_var and t_const =
//   (df/2)^(df/2) * Gamma((df+1)/2) / sqrt(2*pi*logR_var);
//
//   logOR factor  g = inv_logOR_var * dnchisq(y * inv_logOR_var, 1, ncp, 0)
//                 where the locus has a logOR observation, else 1;
//
//   weight        e = t * g   (t alone where the logOR is missing).
//
// There is no floor and no cap: a zero or non-finite weight is returned as
// it comes.  Every recursion evaluates the weights through this header; each
// caller derives the constants the way its own interface says.
#ifndef TAVRIN_MODEL_EMISSION_H
#define TAVRIN_MODEL_EMISSION_H

#include <cmath>

#include "frame/host.h"

namespace tavrin {

struct EmissionConsts {
  double logR_div;       // divisor of the squared logR deviation (2*logR_var)
  double df_half;        // df/2
  double df1_half;       // (df+1)/2
  double gamma_df_half;  // Gamma(df/2)
  double t_const;        // (df/2)^(df/2) * Gamma((df+1)/2) / sqrt(2*pi*logR_var)
  double inv_logOR_var;  // 1/logOR_var
};

inline double logR_factor(const EmissionConsts& c, double x, double mean) {
  const double d = x - mean;
  const double z = d * d / c.logR_div + c.df_half;
  return c.t_const / (std::pow(z, c.df1_half) * c.gamma_df_half);
}

inline double logOR_factor(const EmissionConsts& c, double y, double ncp) {
  return c.inv_logOR_var * dnchisq(y * c.inv_logOR_var, 1.0, ncp, 0);
}

inline double emission_weight(const EmissionConsts& c, double x, double y,
                              bool present, double mean, double ncp) {
  const double t = logR_factor(c, x, mean);
  if (!present) return t;
  const double g = logOR_factor(c, y, ncp);
  return t * g;
}

// ncp[s] = logOR_mean[s]^2 * inv_logOR_var for s < nstates.
inline void fill_ncp(const double* logOR_mean, double inv_logOR_var,
                     int nstates, double* ncp) {
  for (int s = 0; s < nstates; s++)
    ncp[s] = logOR_mean[s] * logOR_mean[s] * inv_logOR_var;
}

}  // namespace tavrin

#endif
