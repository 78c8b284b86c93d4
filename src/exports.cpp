// The library's fourteen exported symbols, with C linkage.
//
// The host finds them by name (.C("C_EM_alg", ..., PACKAGE = "Tavrin")); no
// routine is registered.  Each model export runs its body through the host
// boundary, so that a C++ error unwinds every frame before R's error call.
// Everything else in the library is hidden (tavrin.map, -fvisibility=hidden).
#include <cstdio>

#include "em/em.h"
#include "frame/boundary.h"
#include "frame/diagnostics.h"
#include "optim/optim.h"
#include "recursions/recursions.h"
#include "transitions/transitions.h"

#define TAVRIN_EXPORT extern "C" __attribute__((visibility("default")))

using tavrin::dMat;
using tavrin::dVec;
using tavrin::run_export;

TAVRIN_EXPORT void C_EM_alg(int* iparm, double* dparm, double* logR,
                            double* logOR, double* cnA, double* cnA_parent,
                            double* cnB, double* cnB_parent, double* tcn,
                            double* tcn_parent, void* a11, void* a12,
                            double* clonal_trans, double* blockProb,
                            double* sub_weight, double* init_prob,
                            double* parm, int* converged, int* conv_iter,
                            double* logR_mean, double* logOR_mean,
                            double* a22, double* pzks1, double* trans) {
  run_export([&] {
    tavrin::EM_alg_run(iparm, dparm, logR, logOR, cnA, cnA_parent, cnB,
                       cnB_parent, tcn, tcn_parent, a11, a12, clonal_trans,
                       blockProb, sub_weight, init_prob, parm, converged,
                       conv_iter, logR_mean, logOR_mean, a22, pzks1, trans);
  });
}

TAVRIN_EXPORT void C_hes_logL1(int* N, int* S, double* p, double* logR_mean,
                               double* logOR_mean, double* pi, double* logOR,
                               double* logR, int* flag, double* init,
                               double* trans, int* status, double* loglike) {
  run_export([&] {
    tavrin::hes_logL1(N, S, p, logR_mean, logOR_mean, pi, logOR, logR, flag,
                      init, trans, status, loglike);
  });
}

TAVRIN_EXPORT void akh_ca(int* N, int* S, void* a3, void* a4, double* df_half,
                          void* a6, double* df1_half, double* gamma_df_half,
                          double* t_const, double* logR_div,
                          double* inv_logOR_var, double* ncp, double* logOR,
                          double* logR, int* flag, double* logR_mean,
                          double* first_row, double* trans, double* ca0,
                          int* status, double* akh, double* ca) {
  run_export([&] {
    tavrin::akh_ca_run(N, S, a3, a4, df_half, a6, df1_half, gamma_df_half,
                       t_const, logR_div, inv_logOR_var, ncp, logOR, logR,
                       flag, logR_mean, first_row, trans, ca0, status, akh,
                       ca);
  });
}

TAVRIN_EXPORT void bkh_cb(int* N, int* S, double* df_half, double* t_const,
                          double* gamma_df_half, double* logR_div,
                          double* df1_half, double* inv_logOR_var,
                          double* ncp, double* logOR, double* logR,
                          int* flag, double* logR_mean, double* trans,
                          int* status, double* bkh, double* cb) {
  run_export([&] {
    tavrin::bkh_cb_run(N, S, df_half, t_const, gamma_df_half, logR_div,
                       df1_half, inv_logOR_var, ncp, logOR, logR, flag,
                       logR_mean, trans, status, bkh, cb);
  });
}

TAVRIN_EXPORT void get_hatp0(tavrin::mystr* m) {
  run_export([&] { tavrin::get_hatp0(m); });
}

TAVRIN_EXPORT void locFunc_hatp0(int* N, int* nstates, int* nclonal,
                                 int* nsub, double* c5, double* c6, double* f,
                                 double* ncp, double* c9, double* c10,
                                 double* c11, double* c12, double* logOR,
                                 double* logR, int* flag, double* A,
                                 double* B, double* mu, double* v,
                                 double* post, int* status, double* init,
                                 double* trans, double* clonal,
                                 double* blockProb, double* sub_weight) {
  run_export([&] {
    tavrin::locFunc_hatp0_run(N, nstates, nclonal, nsub, c5, c6, f, ncp, c9,
                              c10, c11, c12, logOR, logR, flag, A, B, mu, v,
                              post, status, init, trans, clonal, blockProb,
                              sub_weight);
  });
}

TAVRIN_EXPORT void C_myoptimC(double* p, int* n, double* log_logOR_var_min,
                              double* df_min, double* df_max, int* nloci,
                              int* nstates, int* nclonal, double* logR,
                              double* logOR, int* flags, double* weights,
                              double* tcn, double* tcn_parent, double* cnA,
                              double* cnB, double* cnA_parent,
                              double* cnB_parent, double* reltol, int* fail) {
  run_export([&] {
    tavrin::myoptimC_run(p, n, log_logOR_var_min, df_min, df_max, nloci,
                         nstates, nclonal, logR, logOR, flags, weights, tcn,
                         tcn_parent, cnA, cnB, cnA_parent, cnB_parent, reltol,
                         fail);
  });
}

// The utilities take their values directly; they neither allocate nor fail.

TAVRIN_EXPORT void setVecToVal(dVec v, int n, double val) {
  tavrin::set_vec_to_val(v, n, val);
}

TAVRIN_EXPORT void setMatToVal(dMat m, int nrow, int ncol, double val) {
  tavrin::set_mat_to_val(m, nrow, ncol, val);
}

TAVRIN_EXPORT void print_dVec(dVec v, int n, int ncol, const char* title) {
  tavrin::print_dvec(v, n, ncol, title);
}

TAVRIN_EXPORT void print_dMat(dMat m, int nrow, int ncol, const char* title) {
  tavrin::print_dmat(m, nrow, ncol, title);
}

TAVRIN_EXPORT void print_sumAbsVec(dVec v, int n) {
  tavrin::print_sum_abs_vec(v, n);
}

TAVRIN_EXPORT void print_sumAbsMat(dMat m, int nrow, int ncol) {
  tavrin::print_sum_abs_mat(m, nrow, ncol);
}

TAVRIN_EXPORT void writeVec(std::FILE* f, dVec v, int n, int ncol) {
  tavrin::write_vec(f, v, n, ncol);
}
