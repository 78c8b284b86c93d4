// Scaled backward recursion.
//
// b_k[i] = beta_k(i) / sum_s beta_k(s), with beta_k(i) the likelihood of the
// observations at loci k+1 .. N-1 given state i at locus k.  cb[N-1] = 1/S
// and cb[k] = 1 / (sum of the unscaled row at k), so that
// cb[k] * ... * cb[N-1] = 1 / sum_s beta_k(s).  The observation of locus 0
// never enters.  The record's pass and the export run the same steps
// (steps.h).
#include "recursions/recursions.h"
#include "recursions/steps.h"

namespace tavrin {

void get_bkh_cb(mystr* m, const EmissionTable& E, double* trans_t) {
  if (m->debug) console("Begin: get_bkh_cb\n");
  const int N = m->nloci;
  const int S = m->nstates;
  // Nothing to store without a locus.
  if (N >= 1) {
    // trans may have been rebuilt since the last pass.
    transposeMat(m->trans, S, S, trans_t);
    const BackwardScratch w = backward_scratch(m);
    backward_rows(E, trans_t, N, S, w.row, w.weighted, w.next,
                  backward_values(m), m->cb);
    m->cb_last = m->cb[N - 1];
  }
  if (m->debug) console("End: get_bkh_cb\n");
}

void bkh_cb_run(int* N_, int* S_, double* df_half, double* t_const,
                double* gamma_df_half, double* logR_div, double* df1_half,
                double* inv_logOR_var, double* ncp, double* logOR,
                double* logR, int* flag, double* logR_mean, double* trans,
                int* status, double* bkh, double* cb) {
  *status = -1;
  const int N = *N_;
  const int S = *S_;
  if (N < 1) fail("bkh_cb: N must be at least 1");
  if (S < 1) fail("bkh_cb: S must be at least 1");

  const EmissionConsts c = emission_consts(*logR_div, *df_half, *df1_half,
                                           *gamma_df_half, *t_const, *inv_logOR_var);

  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  OwnedDVec trans_t = OwnedDVec::sized(static_cast<std::size_t>(S) * static_cast<std::size_t>(S), 0);
  transposeMat(T, S, S, trans_t);
  OwnedDVec cur(S, 0);
  OwnedDVec weighted(S, 0);
  OwnedDVec next(S, 0);

  EmissionTable E(N, S, thread_count());
  E.fill(c, logR, logOR, flag, logR_mean, ncp);
  backward_rows(E, trans_t, N, S, cur.get(), weighted.get(), next.get(), bkh, cb);

  T.reset();
  cur.reset();
  weighted.reset();
  next.reset();
  *status = 0;
}

}  // namespace tavrin
