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
// caller derives the constants the way its own interface says, and the
// derivations stand together below.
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

inline constexpr double kTwoPi = 6.283185307179586;

// ------------------------------------------------ where the constants come from
//
// Four sources, side by side.  Each keeps the order of arithmetic that its
// caller's interface states, and the orders differ, so the values agree
// only up to rounding: they are not to be merged.
//
//   taken as passed   the stand-alone recursions and locFunc_hatp0 receive
//                     the six constants from their caller (emission_consts);
//   the record        set_parms, from df, logR_var and logOR_var:
//                     df_half = df*0.5, inv_logOR_var = 1/logOR_var,
//                     t_const = df_half_pow * gamma_df1_half * (1/s) with
//                     s = sqrt(2pi*logR_var); the intermediates are record
//                     fields (record_density_consts), and the logR divisor
//                     2*logR_var is formed where the record is read
//                     (mystr.h);
//   the log-likelihood export  from p = (.., .., log logR_var, log logOR_var,
//                     df) and the caller's pi: df_half = 0.5*df,
//                     inv_logOR_var = exp(-log logOR_var), t_const =
//                     df_half_pow * gamma_df1_half * pow(2*pi*logR_var, -0.5)
//                     (loglik_emission_consts);
//   the M-step objective  the log form at a trial point in optimiser
//                     coordinates: no t_const, the constant K of the log
//                     density from the logarithms of the two gamma values
//                     (trial_consts).

inline EmissionConsts emission_consts(double logR_div, double df_half,
                                      double df1_half, double gamma_df_half,
                                      double t_const, double inv_logOR_var) {
  EmissionConsts c;
  c.logR_div = logR_div;
  c.df_half = df_half;
  c.df1_half = df1_half;
  c.gamma_df_half = gamma_df_half;
  c.t_const = t_const;
  c.inv_logOR_var = inv_logOR_var;
  return c;
}

// The record's density constants, every one a field of mystr.
//
// (df/2)^(df/2) overflows once df passes about 286.03, and its product with
// Gamma((df+1)/2) already near df = 177.8: t_const is infinite from there
// on.  gammafn: the calling thread only.
struct RecordDensityConsts {
  double df_half, df_half_pow, df1_half, gamma_df_half, gamma_df1_half;
  double inv_logOR_var, inv_sqrt_2pi_logR_var, t_const;
};

inline RecordDensityConsts record_density_consts(double df, double logR_var,
                                                 double logOR_var) {
  RecordDensityConsts r;
  r.df_half = df * 0.5;
  r.df_half_pow = std::pow(r.df_half, r.df_half);
  r.df1_half = (df + 1.0) * 0.5;
  r.gamma_df_half = gammafn(r.df_half);
  r.gamma_df1_half = gammafn(r.df1_half);
  const double s = std::sqrt(kTwoPi * logR_var);
  r.inv_logOR_var = 1.0 / logOR_var;
  r.inv_sqrt_2pi_logR_var = 1.0 / s;
  r.t_const = r.df_half_pow * r.gamma_df1_half * (1.0 / s);
  return r;
}

// The log-likelihood export's constants, with pi the value it was passed.
inline EmissionConsts loglik_emission_consts(double log_logR_var,
                                             double log_logOR_var, double df,
                                             double pi) {
  const double logR_var = std::exp(log_logR_var);
  const double inv_logOR_var = std::exp(-log_logOR_var);
  const double df_half = 0.5 * df;
  const double df_half_pow = std::pow(df_half, df_half);
  const double df1_half = (1.0 + df) * 0.5;
  const double gamma_df1_half = gammafn(df1_half);
  const double gamma_df_half = gammafn(df_half);
  return emission_consts(2.0 * logR_var, df_half, df1_half, gamma_df_half,
                         df_half_pow * gamma_df1_half * std::pow(2.0 * pi * logR_var, -0.5),
                         inv_logOR_var);
}

// The M-step objective's scalars at a trial point x (optimiser
// coordinates: lambda = x[4]^2 + log_logOR_var_min, nu = (df_max - df_min)
// * x[5]^2 / (x[5]^2 + 1) + df_min, the width times the square before the
// division; the EM's back-mapping of df divides first, myoptim.cpp).
// Raises the bounds error before the gamma function is called.
struct TrialConsts {
  double sigma2;    // logR variance
  double lambda;    // log logOR variance
  double rho;       // inverse logOR variance
  double nu;        // degrees of freedom
  double nu1_half;  // (1 + nu) * 0.5
  double K;         // log-density constant of the t distribution
};

inline TrialConsts trial_consts(const double* x, double log_logOR_var_min,
                                double df_min, double df_max) {
  TrialConsts t;
  t.sigma2 = std::exp(x[3]);
  t.lambda = x[4] * x[4] + log_logOR_var_min;
  t.rho = std::exp(-t.lambda);
  const double x5sq = x[5] * x[5];
  t.nu = (df_max - df_min) * x5sq / (x5sq + 1.0) + df_min;
  // rho beyond 1e300 means lambda < ln(1e-300): the bound on the log logOR
  // variance was set too low.
  if (t.rho > 1e300) fail("ERROR: set bounds on parm[5]");
  t.nu1_half = (1.0 + t.nu) * 0.5;
  const double nu_half = t.nu * 0.5;
  t.K = -0.5 * std::log(kTwoPi * t.sigma2) + std::log(gammafn(t.nu1_half)) -
        std::log(gammafn(nu_half)) + std::log(nu_half) * nu_half;
  return t;
}

// ------------------------------------------------------------ the weights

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
