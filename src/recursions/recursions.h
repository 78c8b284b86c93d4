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

}  // namespace tavrin

#endif
