// Scaled forward recursion.
//
// a_k[s] = P(state s at locus k | loci 0 .. k), each row scaled to sum 1 by
// ca[k] = 1 / (sum of the unscaled row), so that 1/ca[k] is the likelihood of
// locus k given the loci before it and
//   log-likelihood = log(sum of a_{N-1}) - sum_k log(ca[k]).
// The record's pass starts from init_prob (get_a1d, then get_akh_ca); the
// export starts from a first row and ca[0] that the caller supplies.  Both
// run the same steps (steps.h).
#include <cstddef>

#include "recursions/recursions.h"
#include "recursions/steps.h"

namespace tavrin {

namespace {

EmissionInputs<unsigned char> record_inputs(const mystr* m, const double* ncp) {
  EmissionInputs<unsigned char> in;
  in.consts = emission_consts(m);
  in.logR = m->logR;
  in.logOR = m->logOR;
  in.flag = m->logOR_flag;
  in.logR_mean = m->logR_mean;
  in.ncp = ncp;
  in.nstates = m->nstates;
  return in;
}

}  // namespace

double get_a1d(mystr* m, dVec out) {
  if (m->debug) console("Begin: get_a1d\n");
  double sum = 0.0;
  if (m->nstates >= 1 && m->nloci >= 1) {
    fill_ncp(m->logOR_mean, m->inv_logOR_var, m->nstates, m->ncp);
    sum = first_row(record_inputs(m, m->ncp), m->init_prob, out);
  }
  if (m->debug) console("End: get_a1d\n");
  return sum;
}

void get_akh_ca(mystr* m) {
  if (m->debug) console("Begin: get_akh_ca\n");
  const int N = m->nloci;
  const int S = m->nstates;
  // Nothing to store without a locus; with no state the scale is 1/0.
  if (N >= 1) {
    const double scale = 1.0 / m->a1d_sum;
    m->ca[0] = scale;
    for (int s = 0; s < S; s++) {
      m->akh[s] = m->a1d[s] * scale;
      m->work1[s] = m->akh[s];
    }
    fill_ncp(m->logOR_mean, m->inv_logOR_var, S, m->work3);
    forward_rows(record_inputs(m, m->work3), m->trans, N, m->work1, m->work2,
                 m->akh, m->ca);
    const double* last = m->akh + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(S);
    double sum = 0.0;
    for (int s = 0; s < S; s++) sum = sum + last[s];
    m->akh_last_sum = sum;
  }
  if (m->debug) console("End: get_akh_ca\n");
}

void akh_ca_run(int* N_, int* S_, void*, void*, double* df_half, void*,
                double* df1_half, double* gamma_df_half, double* t_const,
                double* logR_div, double* inv_logOR_var, double* ncp,
                double* logOR, double* logR, int* flag, double* logR_mean,
                double* first, double* trans, double* ca0, int* status,
                double* akh, double* ca) {
  *status = -1;
  const int N = *N_;
  const int S = *S_;
  if (N < 1) fail("akh_ca: N must be at least 1");
  if (S < 1) fail("akh_ca: S must be at least 1");

  EmissionInputs<int> in;
  in.consts.df_half = *df_half;
  in.consts.df1_half = *df1_half;
  in.consts.gamma_df_half = *gamma_df_half;
  in.consts.t_const = *t_const;
  in.consts.logR_div = *logR_div;
  in.consts.inv_logOR_var = *inv_logOR_var;
  in.logR = logR;
  in.logOR = logOR;
  in.flag = flag;
  in.logR_mean = logR_mean;
  in.ncp = ncp;
  in.nstates = S;
  const double c0 = *ca0;

  ca[0] = c0;
  for (int s = 0; s < S; s++) akh[s] = first[s];

  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  OwnedDVec pred(S, 0);
  OwnedDVec row(S, 0);
  for (int s = 0; s < S; s++) row[s] = first[s];

  forward_rows(in, T.get(), N, row.get(), pred.get(), akh, ca);

  T.reset();
  pred.reset();
  row.reset();
  *status = 0;
}

}  // namespace tavrin
