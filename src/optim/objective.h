// The M-step objective and its central-difference gradient (internal to
// optim/).
//
// negQ(x) = -sum_i sum_k w(i,k) * (ln t(y_i) + flag_i * ln q(o_i)), with the
// Student-t logR density t (location mean_k, squared scale sigma2 =
// exp(x[3]), nu degrees of freedom) and the scaled non-central chi-square
// logOR density q(o) = rho * dnchisq(rho*o; 1, ncp_k), rho = exp(-lambda).
// x is in optimiser coordinates: lambda = x[4]^2 + log_logOR_var_min and
// nu = (df_max - df_min) * x[5]^2 / (x[5]^2 + 1) + df_min.
//
// Two layouts of the weights and flags, one arithmetic:
//   get_negQ   byte flags, flat weights with w(i,k) at k + i*nstates;
//   get_negQ2  int flags, a dMat with one row of weights per locus.
// mean_work and ncp_work (nstates each) receive the trial expected logR and
// non-centralities of the last evaluation.
#ifndef TAVRIN_OPTIM_OBJECTIVE_H
#define TAVRIN_OPTIM_OBJECTIVE_H

#include "frame/arrays.h"

namespace tavrin {

double get_negQ(const double* x, double log_logOR_var_min, double df_min,
                double df_max, int nloci, int nstates, int nclonal,
                const double* logR, const double* logOR,
                const unsigned char* flags, const double* weights,
                const double* tcn, const double* tcn_parent,
                const double* cnA, const double* cnB,
                const double* cnA_parent, const double* cnB_parent,
                double* mean_work, double* ncp_work);

double get_negQ2(const double* x, double log_logOR_var_min, double df_min,
                 double df_max, int nloci, int nstates, int nclonal,
                 const double* logR, const double* logOR, const int* flags,
                 dMat weights, const double* tcn, const double* tcn_parent,
                 const double* cnA, const double* cnB,
                 const double* cnA_parent, const double* cnB_parent,
                 double* mean_work, double* ncp_work);

// grad[j] = (negQ(x + h e_j) - negQ(x - h e_j)) / 0.002 with h = 0.001, for
// j = 0 .. 5.  x is changed while it works and restored exactly.
void get_negQ_grad(double* x, double log_logOR_var_min, double df_min,
                   double df_max, int nloci, int nstates, int nclonal,
                   const double* logR, const double* logOR,
                   const unsigned char* flags, const double* weights,
                   const double* tcn, const double* tcn_parent,
                   const double* cnA, const double* cnB,
                   const double* cnA_parent, const double* cnB_parent,
                   double* mean_work, double* ncp_work, double* grad);

// The same for the first n entries only; grad[n..] is not written.
void get_negQ2_grad(double* x, int n, double log_logOR_var_min, double df_min,
                    double df_max, int nloci, int nstates, int nclonal,
                    const double* logR, const double* logOR, const int* flags,
                    dMat weights, const double* tcn, const double* tcn_parent,
                    const double* cnA, const double* cnB,
                    const double* cnA_parent, const double* cnB_parent,
                    double* mean_work, double* ncp_work, double* grad);

}  // namespace tavrin

#endif
