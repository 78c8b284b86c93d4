// Model parameters and the expected signal levels of every state.
//
// Purity p = 1/(exp(purity_par)+1) and clonal proportion
// q = 1/(exp(clonal_par)+1) fall as their parameters rise.  The expected
// total signal mixes normal cells (copy number 2, weight 1-p), tumour cells
// with the clonal parent's copy number (weight p(1-q)) and, for a subclonal
// state, tumour cells with its own copy number (weight pq).  The expected
// logR is base 2; the expected logOR is a natural logarithm with a floor at
// ln(1e-300) for vanishing allele signals.  No other floor: T <= 0 gives
// -Inf or NaN.
#include <cmath>

#include "model/mystr.h"

namespace tavrin {

namespace {

const double kLn2 = 0.6931471805599453;
const double kLogFloor = -690.7755278982137;  // ln(1e-300)

inline double floored_log(double v) { return v < 1e-300 ? kLogFloor : std::log(v); }

}  // namespace

void get_logR_mean(int nstates, int nclonal, double log2_ploidy,
                   double purity_par, double clonal_par, const double* tcn,
                   const double* tcn_parent, double* out) {
  const double p = 1.0 / (std::exp(purity_par) + 1.0);
  const double q = 1.0 / (std::exp(clonal_par) + 1.0);
  for (int s = 0; s < nclonal; s++) {
    const double T = (tcn[s] - 2.0) * p + 2.0;
    out[s] = std::log(T) / kLn2 - log2_ploidy;
  }
  for (int s = nclonal; s < nstates; s++) {
    const int j = s - nclonal;
    const double T =
        (tcn[s] - tcn_parent[j]) * q * p + ((tcn_parent[j] - 2.0) * p + 2.0);
    out[s] = std::log(T) / kLn2 - log2_ploidy;
  }
}

void get_logOR_mean(int nstates, int nclonal, double purity_par,
                    double clonal_par, const double* cnA, const double* cnB,
                    const double* cnA_parent, const double* cnB_parent,
                    double* out) {
  const double p = 1.0 / (std::exp(purity_par) + 1.0);
  const double q = 1.0 / (std::exp(clonal_par) + 1.0);
  for (int s = 0; s < nclonal; s++) {
    const double A = cnA[s] * p + (1.0 - p);
    const double B = cnB[s] * p + (1.0 - p);
    out[s] = floored_log(A) - floored_log(B);
  }
  for (int s = nclonal; s < nstates; s++) {
    const int j = s - nclonal;
    const double A = (cnA[s] - cnA_parent[j]) * (q * p) + 1.0 + (cnA_parent[j] - 1.0) * p;
    const double B = (cnB[s] - cnB_parent[j]) * (q * p) + 1.0 + (cnB_parent[j] - 1.0) * p;
    out[s] = floored_log(A) - floored_log(B);
  }
}

void set_parms(const double* parm, mystr* m) {
  m->log2_ploidy = parm[0];
  m->purity_par = parm[1];
  m->clonal_par = parm[2];
  m->log_logR_var = parm[3];
  m->log_logOR_var = parm[4];
  m->df = parm[5];

  m->logR_var = std::exp(parm[3]);
  m->logOR_var = std::exp(m->log_logOR_var);
  m->purity = 1.0 / (std::exp(m->purity_par) + 1.0);

  const RecordDensityConsts r = record_density_consts(m->df, m->logR_var, m->logOR_var);
  m->df_half = r.df_half;
  m->df_half_pow = r.df_half_pow;
  m->df1_half = r.df1_half;
  m->gamma_df_half = r.gamma_df_half;
  m->gamma_df1_half = r.gamma_df1_half;
  m->inv_logOR_var = r.inv_logOR_var;
  m->inv_sqrt_2pi_logR_var = r.inv_sqrt_2pi_logR_var;
  m->t_const = r.t_const;

  get_logR_mean(m->nstates, m->nclonal, m->log2_ploidy, m->purity_par,
                m->clonal_par, m->tcn, m->tcn_parent, m->logR_mean);
  get_logOR_mean(m->nstates, m->nclonal, m->purity_par, m->clonal_par, m->cnA,
                 m->cnB, m->cnA_parent, m->cnB_parent, m->logOR_mean);
}

void print_parms(const mystr* m) {
  if (m->debug) console("Begin: print_parms\n");
  console("ploidy  purity  clonal.prop  logR.var  logOR.var  df\n");
  console("%g %g %g %g %g %g\n", std::pow(2.0, m->log2_ploidy), m->purity,
          1.0 / (std::exp(m->clonal_par) + 1.0), m->logR_var, m->logOR_var,
          m->df);
  if (m->debug) console("End: print_parms\n");
}

void logVec(const double* src, int n, double* dst) {
  for (int i = 0; i < n; i++) dst[i] = std::log(src[i]);
}

}  // namespace tavrin
