// The EM driver.
#ifndef TAVRIN_EM_EM_H
#define TAVRIN_EM_EM_H

namespace tavrin {

void EM_alg_run(int* iparm, double* dparm, double* logR, double* logOR,
                double* cnA, double* cnA_parent, double* cnB,
                double* cnB_parent, double* tcn, double* tcn_parent,
                void* a11, void* a12, double* clonal_trans, double* blockProb,
                double* sub_weight, double* init_prob, double* parm,
                int* converged, int* conv_iter, double* logR_mean,
                double* logOR_mean, double* a22, double* pzks1,
                double* trans);

}  // namespace tavrin

#endif
