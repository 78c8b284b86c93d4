// placeholder
#include "recursions/recursions.h"

namespace tavrin {
void akh_ca_run(int*, int*, void*, void*, double*, void*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*, double*, double*, double*, int*, double*, double*) { fail("not implemented"); }
double get_a1d(mystr*, dVec) { fail("not implemented"); }
void get_akh_ca(mystr*) { fail("not implemented"); }
}  // namespace tavrin
