// The re-estimation steps that get_hatp0 and locFunc_hatp0 share: the
// subclonal weights and the initial distribution from the expected counts
// and the first-locus posteriors.  Internal to transitions/.
#ifndef TAVRIN_TRANSITIONS_REESTIMATE_H
#define TAVRIN_TRANSITIONS_REESTIMATE_H

#include "frame/arrays.h"

namespace tavrin {

// X: expected counts (nstates x nstates); p: first-locus posteriors
// (nstates).  Writes sub_weight (nclonal*nsub), init_prob (nstates) and the
// group masses into group_mass (nclonal).  With checked_ranges the range
// sums over p go through sum_pzks1Vec and its range check (so nsub = 0
// stops with its error before anything is written); without, an empty
// range sums to 0.
void reestimate_weights_init(dMat X, const double* p, int nclonal, int nsub,
                             int nstates, bool checked_ranges,
                             double* sub_weight, double* init_prob,
                             double* group_mass);

}  // namespace tavrin

#endif
