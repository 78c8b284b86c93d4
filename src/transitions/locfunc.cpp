// placeholder
#include "transitions/transitions.h"

namespace tavrin {
void locFunc_hatp0_run(int*, int*, int*, int*, double*, double*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*, double*, double*, double*, double*, int*, double*, double*, double*, double*, double*) { fail("not implemented"); }
}  // namespace tavrin
