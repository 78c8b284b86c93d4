// Hidden Markov recursions: the scaled forward and backward passes, the
// log-likelihood, the posterior state probabilities and the expected
// transition counts.
#ifndef TAVRIN_RECURSIONS_RECURSIONS_H
#define TAVRIN_RECURSIONS_RECURSIONS_H

#include "model/emission_table.h"
#include "model/mystr.h"

namespace tavrin {

// ---- exports (argument lists as the host passes them)
void hes_logL1(int* N, int* S, double* p, double* logR_mean,
               double* logOR_mean, double* pi, double* logOR, double* logR,
               int* flag, double* init, double* trans, int* status,
               double* loglike);

void akh_ca_run(int* N, int* S, void* a3, void* a4, double* df_half,
                void* a6, double* df1_half, double* gamma_df_half,
                double* t_const, double* logR_div, double* inv_logOR_var,
                double* ncp, double* logOR, double* logR, int* flag,
                double* logR_mean, double* first_row, double* trans,
                double* ca0, int* status, double* akh, double* ca);

void bkh_cb_run(int* N, int* S, double* df_half, double* t_const,
                double* gamma_df_half, double* logR_div, double* df1_half,
                double* inv_logOR_var, double* ncp, double* logOR,
                double* logR, int* flag, double* logR_mean, double* trans,
                int* status, double* bkh, double* cb);

// ---- the EM record's passes
//
// The EM driver keeps one emission table for the call: get_a1d fills it for
// the current parameters (fill_record_emissions, with the record's ncp),
// and get_akh_ca, the next get_bkh_cb and posterior_step read it.  trans_t
// is scratch for the transposed transition matrix (nstates^2 doubles).
void fill_record_emissions(const mystr* m, EmissionTable& E);
double get_a1d(mystr* m, dVec out, EmissionTable& E);
void get_akh_ca(mystr* m, const EmissionTable& E);
void get_bkh_cb(mystr* m, const EmissionTable& E, double* trans_t);

// out[0] = sum of x; out[k+1] = out[k] - x[k].  out must differ from x.
void reverseCumSum(const double* x, int n, double* out);

// The posterior expectations of one EM iteration, after get_bkh_cb: the
// reverse cumulative sums of log ca and (cb replaced by its logs) of log cb,
// then get_pzzks2 (expected counts into pzzks2, from the backward values in
// pzks1) and get_pzks1 (the posteriors, in place in pzks1), each traced.
// The counts raise an error with fewer than two loci.
void posterior_step(mystr* m, const EmissionTable& E);

// ---- expected transition counts, shared by get_pzzks2 and locFunc_hatp0
//
// For the pairs (k, k+1), k = 0 .. nloci-3, and then the last pair:
//   X[h][s] += T[h][s] * f[k] * a_k[h] * eb_{k+1}[s],
//   X[h][s] += T[h][s] * a_{nloci-2}[h] * v[s],
// with eb_{k+1}[s] = e_s(k+1) * b_{k+1}[s] (emission weight times backward
// value).  a_k and b_k are rows of nstates values (fwd[k], bwd[k]); X is
// added to, not cleared.  Needs nloci >= 2.

// The whole accumulation, with the weights e_s(k) of E (row k) and fwd[k],
// bwd[k] the rows of locus k.  Chunks of rows of X run in parallel on
// E.threads() threads, with E's scratch.
void accumulate_counts(dMat X, dMat T, int nloci, int nstates,
                       const EmissionTable& E, dMat fwd, dMat bwd,
                       const double* f, const double* v);

}  // namespace tavrin

#endif
