// Transition structure: the state layout, the block transition matrix and
// the re-estimation of the transition parameters.
//
// State layout: nclonal clonal states first, then nsub subclonal states per
// clonal state; the t-th subclonal state of clonal state i is
// sub(i, t) = nclonal + i*nsub + t.  The group of clonal state i is i with
// its subclonal states.  nstates = nclonal*(1+nsub).
#ifndef TAVRIN_TRANSITIONS_TRANSITIONS_H
#define TAVRIN_TRANSITIONS_TRANSITIONS_H

#include "model/mystr.h"

namespace tavrin {

inline int sub_state(int nclonal, int nsub, int i, int t) {
  return nclonal + i * nsub + t;
}

void build_transMat(dMat trans, int nclonal, int nsub, dMat clonal_trans,
                    const double* blockProb, const double* sub_weight,
                    int nstates);
void get_blockProb(dMat counts, int nstates, int nclonal, double* blockProb);
void get_clonalTrans(dMat counts, int nstates, int nclonal, int nsub,
                     dMat clonal_trans);

double sum_pzks1Vec(const double* v, int from, int to, int n);
void get_hatp0(mystr* m);

void locFunc_hatp0_run(int* N, int* nstates, int* nclonal, int* nsub,
                       double* logR_div, double* inv_logOR_var, double* f,
                       double* ncp, double* df_half, double* t_const,
                       double* gamma_df_half, double* df1_half,
                       double* logOR, double* logR, int* flag, double* A,
                       double* B, double* mu, double* v, double* post,
                       int* status, double* init, double* trans,
                       double* clonal, double* blockProb,
                       double* sub_weight);

}  // namespace tavrin

#endif
