// Parameter optimisation: the M-step objective, its central-difference
// gradient and the variable-metric minimiser.
#ifndef TAVRIN_OPTIM_OPTIM_H
#define TAVRIN_OPTIM_OPTIM_H

#include "model/mystr.h"
#include "optim/objective.h"

namespace tavrin {

// Minimiser interface: objective(x) and gradient(x, g), with a context.
typedef double (*optim_fn)(double* x, void* context);
typedef void (*optim_gr)(double* x, double* g, void* context);

// A line-search trial: objective(x) as optim_fn gives it, except that it
// may stop short, setting *cut, once it has shown that the value exceeds
// `reject_above` or is not finite (the trial is then rejected whatever
// the value); *cut false means the value returned is the objective's.
typedef double (*optim_trial)(double* x, double reject_above, bool* cut, void* context);

// Returns 1 when the iteration limit was reached, else 0.  With `trial`,
// the line search's trials go to it; a trial it cut short is evaluated in
// full (fn) where the algorithm goes on to use a rejected trial's value
// (a line search that ends on a step too small to move x), so that every
// result is the one without it.
int vmmin(int n, double* x, optim_fn fn, optim_gr gr, void* context,
          double reltol, optim_trial trial = nullptr);

// The EM's M-step on m->parm, with st for the objective's caches (the EM
// allocates it once per fit).
void call_optim(mystr* m, ObjectiveStore& st);

void myoptimC_run(double* p, int* n, double* log_logOR_var_min,
                  double* df_min, double* df_max, int* nloci, int* nstates,
                  int* nclonal, double* logR, double* logOR, int* flags,
                  double* weights, double* tcn, double* tcn_parent,
                  double* cnA, double* cnB, double* cnA_parent,
                  double* cnB_parent, double* reltol, int* fail);

}  // namespace tavrin

#endif
