// placeholder
#include "optim/optim.h"

namespace tavrin {
void call_optim(mystr*) { fail("not implemented"); }
void myoptimC_run(double*, int*, double*, double*, double*, int*, int*, int*, double*, double*, int*, double*, double*, double*, double*, double*, double*, double*, double*, int*) { fail("not implemented"); }
}  // namespace tavrin
