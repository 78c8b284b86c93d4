// The EM state record and the model parameters.
//
// mystr is the working state of one EM fit: sizes and switches, settings,
// the model quantities derived from parm, views of the caller's arrays and
// the buffers of the forward-backward pass.  It is a plain standard-layout
// record (the exported get_hatp0 takes its address); the buffers it points
// to are owned by a separate mystr_buffers object so that an error path
// releases them by unwinding.
#ifndef TAVRIN_MODEL_MYSTR_H
#define TAVRIN_MODEL_MYSTR_H

#include <type_traits>

#include "frame/arrays.h"
#include "model/emission.h"

namespace tavrin {

struct mystr {
  int nloci;
  int nclonal;
  int nsub;
  int nstates;
  int maxiter;
  int print_level;
  unsigned char* logOR_flag;  // owned, nloci: 1 where the logOR is present
  int converged;
  int conv_iter;
  int debug;
  double* tcn;         // view, nstates
  double* tcn_parent;  // view, nstates - nclonal
  double* cnA;         // view, nstates
  double* cnB;         // view, nstates
  double* cnA_parent;  // view, nstates - nclonal
  double* cnB_parent;  // view, nstates - nclonal
  // dparm[0] .. dparm[14] land in purity .. reltol, in this order.
  double purity;
  double purity_par;
  double logR_var;
  double log_logR_var;
  double log2_ploidy;
  double logOR_var;
  double log_logOR_var;
  double clonal_par;
  double log_logOR_var_min;
  double df_min;
  double df_max;
  double df;
  double tol_loglike;
  double tol_parm;
  double reltol;
  // Density constants (set_parms).
  double df_half;
  double df_half_pow;
  double df1_half;
  double gamma_df_half;
  double gamma_df1_half;
  double inv_sqrt_2pi_logR_var;
  double t_const;
  double inv_logOR_var;
  dVec logR_mean;   // view (argument 20), nstates
  dVec logOR_mean;  // view (argument 21), nstates
  dVec parm;        // view (argument 17), 6
  dVec parm_old;    // owned, 6
  dVec a1d;         // owned, nstates
  double a1d_sum;
  double* logR;       // view, nloci
  double* logOR;      // view, nloci
  double* init_prob;  // view (argument 16), nstates
  dVec ncp;           // owned, nstates: the emission table's non-centralities
  dVec akh;           // owned, nstates*nloci, state s at locus k at s + k*nstates
  dVec ca;            // owned, nloci
  dVec log_ca;        // owned, nloci
  dMat trans;         // row view over argument 24 (row h at h*nstates)
  dMat clonal_trans;  // row view over argument 13 (row i at i*nclonal)
  double* blockProb;   // view (argument 14), 4
  double* sub_weight;  // view (argument 15), nclonal*nsub
  double akh_last_sum;
  double loglike_init;
  dVec cb;  // owned, nloci
  double cb_last;
  // view (argument 23), nstates*nloci, locus-by-state: the scaled backward
  // rows from get_bkh_cb until posterior_step, the posteriors after it
  // (backward_values / posteriors below).
  double* pzks1;
  dMat pzzks2;    // owned, nstates x nstates
  dVec work1;     // owned scratch, nstates each: lent to one step at a
  dVec work2;     // time under the names below
  dVec work3;
  dVec revcum_log_ca;  // owned, nloci
  dVec revcum_log_cb;  // owned, nloci
  dVec pair_scale;     // owned, nloci
};

static_assert(std::is_standard_layout<mystr>::value,
              "mystr is handed to native callers by address");

// Owner of every buffer that set-up allocates for a record.  Declaring the
// members in this order makes an unwinding error release them; release()
// frees them in the tear-down order of a normal call.
struct mystr_buffers {
  RowView clonal_trans;
  RowView trans;
  OwnedDVec a1d, ncp, akh, ca, log_ca, cb;
  OwnedDMat pzzks2;
  OwnedDVec work1, work2, work3, revcum_log_ca, revcum_log_cb, pair_scale;
  OwnedBytes logOR_flag;
  OwnedDVec parm_old;

  void release() {
    clonal_trans.reset();
    trans.reset();
    a1d.reset();
    ncp.reset();
    akh.reset();
    ca.reset();
    log_ca.reset();
    cb.reset();
    parm_old.reset();
    logOR_flag.reset();
    pzzks2.reset();
    work1.reset();
    work2.reset();
    work3.reset();
    revcum_log_ca.reset();
    revcum_log_cb.reset();
    pair_scale.reset();
  }
};

// Set-up of a record whose sizes (nloci, nstates, nclonal) are in place:
// allocates every buffer the record owns into buf, zero-filled, points the
// record at them, and views the caller's clonal matrix and full transition
// matrix by rows (clonal_trans_rows: row i at i*nclonal; trans_rows: row h
// at h*nstates).  The EM export and the tests set records up through it.
void mystr_alloc(mystr* m, mystr_buffers& buf, double* clonal_trans_rows,
                 double* trans_rows);

// ------------------------------------------------- the scratch vectors
//
// work1, work2 and work3 (nstates doubles each) serve one step at a time:
// each step writes every entry it reads, and no step reads what another
// left, except where named here.  The steps take them under these names.

// get_akh_ca: the current forward row a_k and the predicted row a_{k-1} T.
struct ForwardScratch {
  double* row;
  double* pred;
};
inline ForwardScratch forward_scratch(const mystr* m) {
  return ForwardScratch{m->work1, m->work2};
}

// get_bkh_cb: the current backward row b_{k+1}, its emission-weighted copy
// and the new unscaled row T w.
struct BackwardScratch {
  double* row;
  double* weighted;
  double* next;
};
inline BackwardScratch backward_scratch(const mystr* m) {
  return BackwardScratch{m->work1, m->work3, m->work2};
}

// posterior_step: the last pair's vector v[j] = ca[N-1] * e_j(N-1) / L.
// It stays in place until the next step that takes work3 (the next
// backward pass), for a caller that re-estimates from the same counts.
inline double* last_pair_vector(const mystr* m) { return m->work3; }

// get_hatp0: the group masses of the initial distribution (nclonal).
inline double* group_mass(const mystr* m) { return m->work1; }

// call_optim: the trial expected logR and non-centralities of the
// objective's last evaluation.
struct TrialScratch {
  double* mean;
  double* ncp;
};
inline TrialScratch trial_scratch(const mystr* m) {
  return TrialScratch{m->work1, m->work2};
}

// pzks1 in its two phases: the scaled backward rows b_k (written by
// get_bkh_cb, read by the expected counts), then, in place, the posterior
// state probabilities (written by posterior_step, read by get_hatp0 and
// the M-step as weights).  posterior_step reads the first phase before it
// writes the second.
inline double* backward_values(const mystr* m) { return m->pzks1; }
inline double* posteriors(const mystr* m) { return m->pzks1; }

// The emission constants of the record, with the logR divisor 2*logR_var
// (the record's derivation: emission.h).
inline EmissionConsts emission_consts(const mystr* m) {
  return emission_consts(2.0 * m->logR_var, m->df_half, m->df1_half,
                         m->gamma_df_half, m->t_const, m->inv_logOR_var);
}

// ------------------------------------------------- parameters and levels
//
// parm = (log2_ploidy, purity_par, clonal_par, log_logR_var, log_logOR_var,
// df).  purity p = 1/(exp(purity_par)+1), clonal proportion
// q = 1/(exp(clonal_par)+1).

// Copies parm into the record and derives the density constants and the
// expected levels (logR_mean, logOR_mean).
void set_parms(const double* parm, mystr* m);

// Expected logR of every state: clonal T = (tcn-2)*p + 2; subclonal
// T = (tcn - tcn_parent)*q*p + ((tcn_parent-2)*p + 2); out = ln(T)/ln 2 -
// log2_ploidy.
void get_logR_mean(int nstates, int nclonal, double log2_ploidy,
                   double purity_par, double clonal_par, const double* tcn,
                   const double* tcn_parent, double* out);

// Expected logOR of every state: L(A) - L(B) with the floored logarithm L.
void get_logOR_mean(int nstates, int nclonal, double purity_par,
                    double clonal_par, const double* cnA, const double* cnB,
                    const double* cnA_parent, const double* cnB_parent,
                    double* out);

// Prints the natural-scale parameters (traced).
void print_parms(const mystr* m);

// dst[i] = ln(src[i]); dst may be src.
void logVec(const double* src, int n, double* dst);

}  // namespace tavrin

#endif
