// Hidden Markov recursions: the scaled forward and backward passes, the
// log-likelihood, the posterior state probabilities and the expected
// transition counts.
#ifndef TAVRIN_RECURSIONS_RECURSIONS_H
#define TAVRIN_RECURSIONS_RECURSIONS_H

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
double get_a1d(mystr* m, dVec out);
void get_akh_ca(mystr* m);
void get_bkh_cb(mystr* m);

// out[0] = sum of x; out[k+1] = out[k] - x[k].  out must differ from x.
void reverseCumSum(const double* x, int n, double* out);
void get_pzzks2(mystr* m);
void get_pzks1(mystr* m);

// ---- expected transition counts, shared by get_pzzks2 and locFunc_hatp0
//
// For the pairs (k, k+1), k = 0 .. nloci-3, and then the last pair:
//   X[h][s] += T[h][s] * f[k] * a_k[h] * eb_{k+1}[s],
//   X[h][s] += T[h][s] * a_{nloci-2}[h] * v[s],
// with eb_{k+1}[s] = e_s(k+1) * b_{k+1}[s] (emission weight times backward
// value).  a_k and b_k are rows of nstates values (fwd[k], bwd[k]); X is
// added to, not cleared.  Needs nloci >= 2.

// eb[s] = e_s * b[s] for one locus with observations x, y and the logOR
// presence flag; ncp and logR_mean per state.
void count_emission_row(const EmissionConsts& c, double x, double y,
                        bool present, const double* logR_mean,
                        const double* ncp, const double* b, int nstates,
                        double* eb);
// X[h][s] += T[h][s] * f * a[h] * eb[s] for every (h, s).
void add_pair_counts(dMat X, dMat T, int nstates, double f, const double* a,
                     const double* eb);
// X[h][s] += T[h][s] * a[h] * v[s] for every (h, s).
void add_last_pair_counts(dMat X, dMat T, int nstates, const double* a,
                          const double* v);
// The whole accumulation; eb is scratch of nstates doubles.
void accumulate_counts(dMat X, dMat T, int nloci, int nstates,
                       const EmissionConsts& c, const double* logR,
                       const double* logOR, const unsigned char* flag,
                       const double* logR_mean, const double* ncp, dMat fwd,
                       dMat bwd, const double* f, const double* v,
                       double* eb);

}  // namespace tavrin

#endif
