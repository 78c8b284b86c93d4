// The two users of the minimiser: the EM's M-step (call_optim), which maps
// the bounded parameters to unconstrained coordinates and back, and the
// stand-alone export, which works in optimiser coordinates throughout.
//
// Optimiser coordinates of the bounded entries:
//   parm[5] = sqrt((df - df_min) / (df_max - df)),  df in [df_min, df_max)
//   parm[4] = sqrt(log_logOR_var - log_logOR_var_min)
// and back: df = c^2/(1 + c^2) * (df_max - df_min) + df_min,
//           log_logOR_var = c^2 + log_logOR_var_min.
#include <cmath>

#include "frame/arrays.h"
#include "frame/host.h"
#include "frame/threads.h"
#include "optim/objective.h"
#include "optim/optim.h"

namespace tavrin {

namespace {

// The EM record's data, weights pzks1 (locus-major) and byte flags, and
// the objective's store.  The minimiser's evaluations keep their pieces;
// the gradient, taken at the point just evaluated, reuses them.
struct EmProblem {
  const mystr* m;
  ObjectiveStore* st;
};

double em_objective(double* x, void* context) {
  const EmProblem* p = static_cast<const EmProblem*>(context);
  const mystr* m = p->m;
  return get_negQ_keep(x, m->log_logOR_var_min, m->df_min, m->df_max,
                       m->nloci, m->nstates, m->nclonal, m->logR, m->logOR,
                       m->logOR_flag, m->pzks1, m->tcn, m->tcn_parent, m->cnA,
                       m->cnB, m->cnA_parent, m->cnB_parent, m->work1,
                       m->work2, *p->st);
}

void em_gradient(double* x, double* g, void* context) {
  const EmProblem* p = static_cast<const EmProblem*>(context);
  const mystr* m = p->m;
  get_negQ_grad_reuse(x, m->log_logOR_var_min, m->df_min, m->df_max,
                      m->nloci, m->nstates, m->nclonal, m->logR, m->logOR,
                      m->logOR_flag, m->pzks1, m->tcn, m->tcn_parent, m->cnA,
                      m->cnB, m->cnA_parent, m->cnB_parent, m->work1,
                      m->work2, g, *p->st);
}

// The stand-alone export's data: int flags, a dMat of weights per locus,
// and the number of leading entries that are optimised.
struct StandaloneProblem {
  int n;
  double log_logOR_var_min, df_min, df_max;
  int nloci, nstates, nclonal;
  const double* logR;
  const double* logOR;
  const int* flags;
  dMat weights;
  const double* tcn;
  const double* tcn_parent;
  const double* cnA;
  const double* cnB;
  const double* cnA_parent;
  const double* cnB_parent;
  double* mean_work;
  double* ncp_work;
  ObjectiveStore* st;
};

double standalone_objective(double* x, void* context) {
  const StandaloneProblem* p = static_cast<const StandaloneProblem*>(context);
  return get_negQ2_keep(x, p->log_logOR_var_min, p->df_min, p->df_max,
                        p->nloci, p->nstates, p->nclonal, p->logR, p->logOR,
                        p->flags, p->weights, p->tcn, p->tcn_parent, p->cnA,
                        p->cnB, p->cnA_parent, p->cnB_parent, p->mean_work,
                        p->ncp_work, *p->st);
}

void standalone_gradient(double* x, double* g, void* context) {
  const StandaloneProblem* p = static_cast<const StandaloneProblem*>(context);
  get_negQ2_grad_reuse(x, p->n, p->log_logOR_var_min, p->df_min, p->df_max,
                       p->nloci, p->nstates, p->nclonal, p->logR, p->logOR,
                       p->flags, p->weights, p->tcn, p->tcn_parent, p->cnA,
                       p->cnB, p->cnA_parent, p->cnB_parent, p->mean_work,
                       p->ncp_work, g, *p->st);
}

}  // namespace

void call_optim(mystr* m) {
  ObjectiveStore st(m->nloci, m->nstates, thread_count(), nullptr);
  call_optim(m, st);
}

void call_optim(mystr* m, ObjectiveStore& st) {
  if (m->debug) console("Begin: call_optim\n");
  // Whatever the store held belongs to another M-step (or its logR cache
  // storage was lent to the emission table in between).
  st.invalidate();
  EmProblem problem{m, &st};
  double* parm = m->parm;
  parm[5] = std::sqrt((parm[5] - m->df_min) / (m->df_max - parm[5]));
  parm[4] = std::sqrt(parm[4] - m->log_logOR_var_min);

  const int failed = vmmin(6, parm, em_objective, em_gradient, &problem, m->reltol);

  const double c5sq = parm[5] * parm[5];
  parm[5] = c5sq / (1.0 + c5sq) * (m->df_max - m->df_min) + m->df_min;
  parm[4] = parm[4] * parm[4] + m->log_logOR_var_min;
  if (m->debug) console("End: call_optim\n");
  if (failed == 1) fail("optimizer did not converge");
}

void myoptimC_run(double* p, int* n, double* log_logOR_var_min,
                  double* df_min, double* df_max, int* nloci, int* nstates,
                  int* nclonal, double* logR, double* logOR, int* flags,
                  double* weights, double* tcn, double* tcn_parent,
                  double* cnA, double* cnB, double* cnA_parent,
                  double* cnB_parent, double* reltol, int* fail_flag) {
  *fail_flag = -1;
  StandaloneProblem prob;
  prob.n = *n;
  prob.log_logOR_var_min = *log_logOR_var_min;
  prob.df_min = *df_min;
  prob.df_max = *df_max;
  prob.nloci = *nloci;
  prob.nstates = *nstates;
  prob.nclonal = *nclonal;
  const double tol = *reltol;
  // The sizes say how far every array reaches: check them before any is
  // touched.  p holds six entries, so at most six are optimised.
  if (prob.n < 0 || prob.n > 6) fail("n must lie between 0 and 6");
  if (prob.nloci < 1) fail("nloci must be at least 1");
  if (prob.nstates < 1) fail("nstates must be at least 1");
  if (prob.nclonal < 0 || prob.nclonal > prob.nstates)
    fail("nclonal must lie between 0 and nstates");

  OwnedDVec mean_work(prob.nstates, 0);
  OwnedDVec ncp_work(prob.nstates, 0);
  OwnedDMat weight_rows(prob.nloci, prob.nstates, 0);
  copyVecToMat(weights, prob.nloci, prob.nstates, weight_rows);

  prob.logR = logR;
  prob.logOR = logOR;
  prob.flags = flags;
  prob.weights = weight_rows;
  prob.tcn = tcn;
  prob.tcn_parent = tcn_parent;
  prob.cnA = cnA;
  prob.cnB = cnB;
  prob.cnA_parent = cnA_parent;
  prob.cnB_parent = cnB_parent;
  prob.mean_work = mean_work;
  prob.ncp_work = ncp_work;
  ObjectiveStore st(prob.nloci, prob.nstates, thread_count(), nullptr);
  prob.st = &st;

  const int failed = vmmin(prob.n, p, standalone_objective,
                           standalone_gradient, &prob, tol);

  mean_work.reset();
  ncp_work.reset();
  weight_rows.reset();
  *fail_flag = failed;
}

}  // namespace tavrin
