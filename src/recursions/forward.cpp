// Scaled forward recursion.
//
// a_k[s] = P(state s at locus k | loci 0 .. k), each row scaled to sum 1 by
// ca[k] = 1 / (sum of the unscaled row), so that 1/ca[k] is the likelihood of
// locus k given the loci before it and
//   log-likelihood = log(sum of a_{N-1}) - sum_k log(ca[k]).
// The record's pass starts from init_prob (get_a1d, then get_akh_ca); the
// export starts from a first row and ca[0] that the caller supplies.  Both
// run the same steps (steps.h).
//
// get_a1d fills the record's emission table for the current parameters;
// get_akh_ca, and after it the next backward pass and expected counts,
// read it (the parameters do not change in between).
#include <cstddef>

#include "recursions/recursions.h"
#include "recursions/steps.h"

namespace tavrin {

void fill_record_emissions(const mystr* m, EmissionTable& E) {
  fill_ncp(m->logOR_mean, m->inv_logOR_var, m->nstates, m->ncp);
  E.fill(emission_consts(m), m->logR, m->logOR, m->logOR_flag, m->logR_mean,
         m->ncp);
}

double get_a1d(mystr* m, dVec out, EmissionTable& E) {
  if (m->debug) console("Begin: get_a1d\n");
  double sum = 0.0;
  if (m->nstates >= 1 && m->nloci >= 1) {
    fill_record_emissions(m, E);
    sum = first_row(E.row(0), m->init_prob, m->nstates, out);
  }
  if (m->debug) console("End: get_a1d\n");
  return sum;
}

void get_akh_ca(mystr* m, const EmissionTable& E) {
  if (m->debug) console("Begin: get_akh_ca\n");
  const int N = m->nloci;
  const int S = m->nstates;
  // Nothing to store without a locus; with no state the scale is 1/0.
  if (N >= 1) {
    const ForwardScratch w = forward_scratch(m);
    const double scale = 1.0 / m->a1d_sum;
    m->ca[0] = scale;
    for (int s = 0; s < S; s++) {
      m->akh[s] = m->a1d[s] * scale;
      w.row[s] = m->akh[s];
    }
    forward_rows(E, m->trans, N, S, w.row, w.pred, m->akh, m->ca);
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

  const EmissionConsts c = emission_consts(*logR_div, *df_half, *df1_half,
                                           *gamma_df_half, *t_const, *inv_logOR_var);
  const double c0 = *ca0;

  ca[0] = c0;
  for (int s = 0; s < S; s++) akh[s] = first[s];

  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  OwnedDVec pred(S, 0);
  OwnedDVec row(S, 0);
  for (int s = 0; s < S; s++) row[s] = first[s];

  EmissionTable E(N, S, thread_count());
  E.fill(c, logR, logOR, flag, logR_mean, ncp);
  forward_rows(E, T.get(), N, S, row.get(), pred.get(), akh, ca);

  T.reset();
  pred.reset();
  row.reset();
  *status = 0;
}

}  // namespace tavrin
