// Log-likelihood of one model setting by a scaled forward pass.
//
// The caller supplies the expected levels of every state, the initial
// distribution, the transition matrix and p = (.., .., log logR_var,
// log logOR_var, df); the density constants are derived here:
//   t_const = (df/2)^(df/2) * Gamma((df+1)/2) * (2*pi*logR_var)^(-1/2),
// with pi the value passed, and the squared logR deviation divided by
// 2*logR_var.  The forward rows are not stored: with c_k the scale factors,
//   loglike = log(sum of the last scaled row) - sum_k log(c_k),
// which is sum_k log(1/c_k) up to rounding.
#include <cmath>

#include "recursions/recursions.h"
#include "recursions/steps.h"

namespace tavrin {

void hes_logL1(int* N_, int* S_, double* p, double* logR_mean,
               double* logOR_mean, double* pi_, double* logOR, double* logR,
               int* flag, double* init, double* trans, int* status,
               double* loglike) {
  *status = -1;
  const int N = *N_;
  const int S = *S_;
  if (N < 1) fail("C_hes_logL1: N must be at least 1");
  if (S < 1) fail("C_hes_logL1: S must be at least 1");
  const double log_logR_var = p[2];
  const double log_logOR_var = p[3];
  const double df = p[4];
  const double pi = *pi_;

  const double logR_var = std::exp(log_logR_var);
  const double inv_logOR_var = std::exp(-log_logOR_var);
  const double df_half = 0.5 * df;
  const double df_half_pow = std::pow(df_half, df_half);
  const double df1_half = (1.0 + df) * 0.5;
  const double gamma_df1_half = gammafn(df1_half);
  const double gamma_df_half = gammafn(df_half);

  EmissionConsts c;
  c.logR_div = 2.0 * logR_var;
  c.df_half = df_half;
  c.df1_half = df1_half;
  c.gamma_df_half = gamma_df_half;
  c.t_const = df_half_pow * gamma_df1_half * std::pow(2.0 * pi * logR_var, -0.5);
  c.inv_logOR_var = inv_logOR_var;

  OwnedDVec ncp(S, 0);
  OwnedDVec row(S, 0);
  OwnedDVec pred(S, 0);
  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  fill_ncp(logOR_mean, inv_logOR_var, S, ncp);
  EmissionTable E(N, S, thread_count());
  E.fill(c, logR, logOR, flag, logR_mean, ncp.get());

  const double sum0 = first_row(E.row(0), init, S, row.get());
  const double c0 = 1.0 / sum0;
  double L = std::log(c0);
  for (int s = 0; s < S; s++) row[s] = row[s] * c0;

  for (int k = 1; k < N; k++) {
    const double ck = forward_step(T.get(), E.row(k), S, row.get(), pred.get());
    L = L + std::log(ck);
  }
  double last = 0.0;
  for (int s = 0; s < S; s++) last = last + row[s];
  *loglike = std::log(last) - L;

  ncp.reset();
  row.reset();
  pred.reset();
  T.reset();
  *status = 0;
}

}  // namespace tavrin
