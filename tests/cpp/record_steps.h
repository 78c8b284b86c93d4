// The EM record's steps one at a time, for tests that run a step on a
// record of their own: each call makes the storage that the EM driver
// keeps for a whole fit (the emission table, the transposed transition
// matrix, the objective's store) and runs the library's step on it.
#ifndef TAVRIN_TEST_RECORD_STEPS_H
#define TAVRIN_TEST_RECORD_STEPS_H

#include "model/mystr.h"

namespace tavrin {

// get_a1d on a table of locus 0 only (all that it reads).
double get_a1d(mystr* m, dVec out);
// get_akh_ca on a table filled for the record's current parameters.
void get_akh_ca(mystr* m);
// get_bkh_cb, likewise.
void get_bkh_cb(mystr* m);
// posterior_step, likewise (nloci >= 2 for the table to be filled).
void posterior_step(mystr* m);
// call_optim on a store of its own.
void call_optim(mystr* m);

}  // namespace tavrin

#endif
