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

void get_bkh_cb(mystr* m) {
  if (m->debug) console("Begin: get_bkh_cb\n");
  const int N = m->nloci;
  const int S = m->nstates;
  // Nothing to store without a locus.
  if (N >= 1) {
    fill_ncp(m->logOR_mean, m->inv_logOR_var, S, m->ncp);
    EmissionInputs<unsigned char> in;
    in.consts = emission_consts(m);
    in.logR = m->logR;
    in.logOR = m->logOR;
    in.flag = m->logOR_flag;
    in.logR_mean = m->logR_mean;
    in.ncp = m->ncp;
    in.nstates = S;
    backward_rows(in, m->trans, N, m->work1, m->work3, m->work2, m->pzks1,
                  m->cb);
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

  EmissionInputs<int> in;
  in.consts.df_half = *df_half;
  in.consts.t_const = *t_const;
  in.consts.gamma_df_half = *gamma_df_half;
  in.consts.logR_div = *logR_div;
  in.consts.df1_half = *df1_half;
  in.consts.inv_logOR_var = *inv_logOR_var;
  in.logR = logR;
  in.logOR = logOR;
  in.flag = flag;
  in.logR_mean = logR_mean;
  in.ncp = ncp;
  in.nstates = S;

  OwnedDMat T(S, S, 0);
  copyVecToMat(trans, S, S, T);
  OwnedDVec cur(S, 0);
  OwnedDVec weighted(S, 0);
  OwnedDVec next(S, 0);

  backward_rows(in, T.get(), N, cur.get(), weighted.get(), next.get(), bkh, cb);

  T.reset();
  cur.reset();
  weighted.reset();
  next.reset();
  *status = 0;
}

}  // namespace tavrin
