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
#include <cstddef>

#include "frame/arrays.h"
#include "frame/host.h"
#include "frame/threads.h"
#include "optim/objective.h"
#include "optim/optim.h"

namespace tavrin {

namespace {

// One minimisation: the objective's data, the number of leading entries
// of x that are optimised, and the objective's store.  The minimiser's
// evaluations keep their pieces; the gradient, taken at the point just
// evaluated, reuses them.
struct Problem {
  ObjectiveData d;
  int n;
  ObjectiveStore* st;
};

double problem_value(double* x, void* context) {
  const Problem* p = static_cast<const Problem*>(context);
  return negQ_value(x, p->d, *p->st, true);
}

// A line-search trial: the pass may stop once the trial is shown to be
// rejected.
double problem_trial(double* x, double reject_above, bool* cut, void* context) {
  const Problem* p = static_cast<const Problem*>(context);
  return negQ_value(x, p->d, *p->st, true, reject_above, cut);
}

void problem_gradient(double* x, double* g, void* context) {
  const Problem* p = static_cast<const Problem*>(context);
  negQ_gradient(x, p->n, p->d, *p->st, g);
}

// The EM record's data: the posteriors in pzks1 as weights, the record's
// logOR flags, and its trial scratch for the levels.
ObjectiveData record_data(const mystr* m) {
  const TrialScratch w = trial_scratch(m);
  return objective_data(m->log_logOR_var_min, m->df_min, m->df_max, m->nloci,
                        m->nstates, m->nclonal, m->logR, m->logOR,
                        m->logOR_flag, posteriors(m), m->tcn, m->tcn_parent,
                        m->cnA, m->cnB, m->cnA_parent, m->cnB_parent, w.mean,
                        w.ncp);
}

}  // namespace

void call_optim(mystr* m, ObjectiveStore& st) {
  if (m->debug) console("Begin: call_optim\n");
  // Whatever the store held belongs to another M-step (or its logR cache
  // storage was lent to the emission table in between).
  st.invalidate();
  Problem problem{record_data(m), 6, &st};
  double* parm = m->parm;
  parm[5] = std::sqrt((parm[5] - m->df_min) / (m->df_max - parm[5]));
  parm[4] = std::sqrt(parm[4] - m->log_logOR_var_min);

  const int failed =
      vmmin(6, parm, problem_value, problem_gradient, &problem, m->reltol, problem_trial);

  // The ratio first, then the width: the objective's forward map
  // (trial_consts, model/emission.h) multiplies by the width before it
  // divides.  Both orders are part of the two routines' contracts, and the
  // results are compared bit for bit, so they stay as they are.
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
  const int n_opt = *n;
  const int N = *nloci, S = *nstates, nc = *nclonal;
  const double tol = *reltol;
  // The sizes say how far every array reaches: check them before any is
  // touched.  p holds six entries, so at most six are optimised.
  if (n_opt < 0 || n_opt > 6) fail("n must lie between 0 and 6");
  if (N < 1) fail("nloci must be at least 1");
  if (S < 1) fail("nstates must be at least 1");
  if (nc < 0 || nc > S) fail("nclonal must lie between 0 and nstates");

  // The export's layouts to the objective's: a byte per locus where the int
  // flag is not 0, and the column-major weights (locus i, state k at
  // i + k*nloci) by locus.
  OwnedBytes byte_flags(N);
  for (int i = 0; i < N; i++) byte_flags[i] = flags[i] != 0 ? 1 : 0;
  OwnedDVec locus_weights = OwnedDVec::sized(
      static_cast<std::size_t>(N) * static_cast<std::size_t>(S), 0);
  {
    RowView rows(locus_weights, N, S);
    copyVecToMat(weights, N, S, rows);
  }
  OwnedDVec mean_work(S, 0);
  OwnedDVec ncp_work(S, 0);

  const ObjectiveData d = objective_data(
      *log_logOR_var_min, *df_min, *df_max, N, S, nc, logR, logOR, byte_flags,
      locus_weights, tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent,
      mean_work, ncp_work);
  ObjectiveStore st(N, S, thread_count(), nullptr);
  Problem prob{d, n_opt, &st};

  const int failed = vmmin(prob.n, p, problem_value, problem_gradient, &prob, tol, problem_trial);

  byte_flags.reset();
  locus_weights.reset();
  mean_work.reset();
  ncp_work.reset();
  *fail_flag = failed;
}

}  // namespace tavrin
