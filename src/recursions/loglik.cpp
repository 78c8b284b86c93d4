// placeholder
#include "recursions/recursions.h"

namespace tavrin {
void hes_logL1(int*, int*, double*, double*, double*, double*, double*, double*, int*, double*, double*, int*, double*) { fail("not implemented"); }
}  // namespace tavrin
