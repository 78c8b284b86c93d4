// Log-likelihood of one model setting by a scaled forward pass.
//
// The caller supplies the expected levels of every state, the initial
// distribution, the transition matrix and p = (.., .., log logR_var,
// log logOR_var, df); the density constants are derived from them
// (loglik_emission_consts, model/emission.h):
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
  const EmissionConsts c = loglik_emission_consts(p[2], p[3], p[4], *pi_);

  OwnedDVec ncp(S, 0);
  OwnedDVec row(S, 0);
  OwnedDVec pred(S, 0);
  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  fill_ncp(logOR_mean, c.inv_logOR_var, S, ncp);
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
