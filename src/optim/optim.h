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

// Returns 1 when the iteration limit was reached, else 0.
int vmmin(int n, double* x, optim_fn fn, optim_gr gr, void* context,
          double reltol);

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
