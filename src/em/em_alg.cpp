// The EM fit of the copy-number hidden Markov model.
//
// One call: set up the record, build the full transition matrix, take the
// log-likelihood of the starting parameters, iterate (backward pass,
// posterior expectations, transition re-estimation, M-step, forward pass,
// convergence test) and write the results back.  The record views the
// caller's arrays, so most results are in place as soon as a step has run;
// only the flags, the iteration number, the scalar output and the
// transposed clonal matrix are written at the end.
//
// An error ends the call where it is raised: no results and no tear-down
// trace, but every owned buffer is released while the exception unwinds.
#include <cmath>
#include <cstddef>

#include "em/em.h"
#include "frame/arrays.h"
#include "frame/host.h"
#include "frame/threads.h"
#include "model/mystr.h"
#include "optim/optim.h"
#include "recursions/recursions.h"
#include "transitions/transitions.h"

namespace tavrin {

namespace {

inline void trace(const mystr* m, const char* what, const char* name) {
  if (m->debug) console("%s: %s\n", what, name);
}

// log-likelihood = log(akh_last_sum) - sum_k log_ca[k], after log_ca has
// been filled from the scale factors of the last forward pass.
double forward_loglike(mystr* m) {
  logVec(m->ca, m->nloci, m->log_ca);
  double sum = 0.0;
  for (int k = 0; k < m->nloci; k++) sum += m->log_ca[k];
  return std::log(m->akh_last_sum) - sum;
}

// Storage of the fast paths, allocated once per call: the emission table
// (filled by each forward pass, read by it, by the next backward pass and
// by the expected counts; lent to the M-step objective as its logR cache
// while it is not needed), the transposed transition matrix and the
// objective's store.
struct FitWork {
  EmissionTable emissions;
  OwnedDVec trans_t;
  ObjectiveStore objective;
  FitWork(int nloci, int nstates, int threads)
      : emissions(nloci, nstates, threads),
        trans_t(OwnedDVec::sized(static_cast<std::size_t>(nstates) * static_cast<std::size_t>(nstates), 0)),
        objective(nloci, nstates, threads, emissions.data()) {}
};

void forward_pass(mystr* m, FitWork& w) {
  m->a1d_sum = get_a1d(m, m->a1d, w.emissions);
  get_akh_ca(m, w.emissions);
}

// The sizes arrive unchecked through .C; a call whose sizes disagree with
// each other would make the steps write past the caller's arrays.
void check_sizes(const int* iparm) {
  const int nclonal = iparm[0], nsub = iparm[1], nstates = iparm[2];
  const int nloci = iparm[3], maxiter = iparm[4];
  if (nclonal < 1) fail("C_EM_alg: nclonal (iparm[0]) must be at least 1");
  if (nsub < 0) fail("C_EM_alg: nsub (iparm[1]) must not be negative");
  const long long expected =
      static_cast<long long>(nclonal) * (1 + static_cast<long long>(nsub));
  if (static_cast<long long>(nstates) != expected)
    fail("C_EM_alg: nstates (iparm[2]) must equal nclonal*(1+nsub)");
  if (nloci < 1) fail("C_EM_alg: nloci (iparm[3]) must be at least 1");
  if (maxiter >= 1 && nloci < 2)
    fail("C_EM_alg: nloci (iparm[3]) must be at least 2 when maxiter >= 1");
}

// Returns 1 when the test passed.
int checkStop(mystr* m, int iter, double loglike_prev, double loglike) {
  trace(m, "Begin", "checkStop");
  const double loglike_diff = std::fabs(loglike_prev - loglike);
  double max_parm_diff = -1.0;
  for (int p = 0; p < 6; p++) {
    const double d = std::fabs(m->parm_old[p] - m->parm[p]);
    if (d > max_parm_diff) max_parm_diff = d;
  }
  const int passed =
      (loglike_diff < m->tol_loglike) || (max_parm_diff < m->tol_parm);
  if (m->print_level != 0) {
    console("Iter %d loglike = %g loglike diff = %g max parm diff = %g\n",
            iter, loglike, loglike_diff, max_parm_diff);
    if (m->print_level > 1) print_parms(m);
  }
  trace(m, "End", "checkStop");
  return passed;
}

void EM_alg_iter(mystr* m, FitWork& w) {
  double loglike_prev = m->loglike_init;
  int iter = 1;
  for (;;) {
    check_interrupt();

    // E-step on the model of the previous forward pass.
    get_bkh_cb(m, w.emissions, w.trans_t);
    posterior_step(m, w.emissions);

    // M-step: transition quantities, then the six emission parameters.
    get_hatp0(m);
    call_optim(m, w.objective);
    set_parms(m->parm, m);

    forward_pass(m, w);
    const double loglike = forward_loglike(m);
    if (!finite(loglike)) fail("Non-finite log-likelihood");

    if (checkStop(m, iter, loglike_prev, loglike)) {
      m->converged = 1;
      m->conv_iter = iter;
      return;
    }
    for (int p = 0; p < 6; p++) m->parm_old[p] = m->parm[p];
    iter++;
    if (iter > m->maxiter) return;
    loglike_prev = loglike;
  }
}

}  // namespace

void EM_alg_run(int* iparm, double* dparm, double* logR, double* logOR,
                double* cnA, double* cnA_parent, double* cnB,
                double* cnB_parent, double* tcn, double* tcn_parent,
                void* /*a11*/, void* /*a12*/, double* clonal_trans,
                double* blockProb, double* sub_weight, double* init_prob,
                double* parm, int* converged, int* conv_iter,
                double* logR_mean, double* logOR_mean, double* a22,
                double* pzks1, double* trans) {
  check_sizes(iparm);

  mystr rec = mystr();
  mystr* m = &rec;
  mystr_buffers buf;

  // ---- set-up
  m->debug = iparm[6];
  trace(m, "Begin", "mystr_init");
  m->nclonal = iparm[0];
  m->nsub = iparm[1];
  m->nstates = iparm[2];
  m->nloci = iparm[3];
  m->maxiter = iparm[4];
  m->print_level = iparm[5];
  m->purity = dparm[0];
  m->purity_par = dparm[1];
  m->logR_var = dparm[2];
  m->log_logR_var = dparm[3];
  m->log2_ploidy = dparm[4];
  m->logOR_var = dparm[5];
  m->log_logOR_var = dparm[6];
  m->clonal_par = dparm[7];
  m->log_logOR_var_min = dparm[8];
  m->df_min = dparm[9];
  m->df_max = dparm[10];
  m->df = dparm[11];
  m->tol_loglike = dparm[12];
  m->tol_parm = dparm[13];
  m->reltol = dparm[14];
  m->logR = logR;
  m->logOR = logOR;
  m->cnA = cnA;
  m->cnA_parent = cnA_parent;
  m->cnB = cnB;
  m->cnB_parent = cnB_parent;
  m->tcn = tcn;
  m->tcn_parent = tcn_parent;
  m->blockProb = blockProb;
  m->sub_weight = sub_weight;
  m->init_prob = init_prob;
  m->parm = parm;
  m->logR_mean = logR_mean;
  m->logOR_mean = logOR_mean;
  m->pzks1 = pzks1;

  const int N = m->nloci, S = m->nstates, nclonal = m->nclonal;
  mystr_alloc(m, buf, clonal_trans, trans);
  build_transMat(m->trans, nclonal, m->nsub, m->clonal_trans, m->blockProb,
                 m->sub_weight, S);

  // A logOR below -999999998 marks a missing observation; NaN counts as
  // present.
  for (int k = 0; k < N; k++) m->logOR_flag[k] = logOR[k] < -999999998.0 ? 0 : 1;

  parm[0] = dparm[4];
  parm[1] = dparm[1];
  parm[2] = dparm[7];
  parm[3] = dparm[3];
  parm[4] = dparm[6];
  parm[5] = dparm[11];
  set_parms(parm, m);

  for (int p = 0; p < 6; p++) m->parm_old[p] = parm[p];

  m->a1d_sum = 0.0;
  m->akh_last_sum = 0.0;
  m->loglike_init = 0.0;
  m->cb_last = 0.0;
  m->converged = 0;
  m->conv_iter = 0;
  FitWork work(N, S, thread_count());
  trace(m, "End", "mystr_init");

  // ---- initial log-likelihood
  trace(m, "Begin", "EM_alg");
  forward_pass(m, work);
  m->loglike_init = forward_loglike(m);
  if (!finite(m->loglike_init)) fail("Non-finite initial log-likelihood");
  if (m->print_level != 0) {
    trace(m, "Begin", "print_init_loglike");
    console("Initial loglikelihood = %g\n", m->loglike_init);
    if (m->print_level > 1) print_parms(m);
    trace(m, "End", "print_init_loglike");
  }

  trace(m, "Begin", "EM_alg_iter");
  if (m->maxiter >= 1) EM_alg_iter(m, work);
  trace(m, "End", "EM_alg_iter");
  trace(m, "End", "EM_alg");

  // ---- results
  *converged = m->converged;
  *conv_iter = m->conv_iter;
  *a22 = 0.0;
  // The clonal rows lie in argument 13 (row i at i*nclonal); the caller
  // gets the matrix in column-major order, which is the in-place transpose.
  for (int i = 0; i < nclonal; i++) {
    for (int j = i + 1; j < nclonal; j++) {
      const std::size_t a = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nclonal;
      const std::size_t b = static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * nclonal;
      const double tmp = clonal_trans[a];
      clonal_trans[a] = clonal_trans[b];
      clonal_trans[b] = tmp;
    }
  }

  // ---- tear-down
  trace(m, "Begin", "mystr_free");
  buf.release();
  trace(m, "End", "mystr_free");
}

}  // namespace tavrin
