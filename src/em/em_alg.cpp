// placeholder
#include "em/em.h"
#include "frame/host.h"

namespace tavrin {
void EM_alg_run(int*, double*, double*, double*, double*, double*, double*, double*, double*, double*, void*, void*, double*, double*, double*, double*, double*, int*, int*, double*, double*, double*, double*, double*) { fail("not implemented"); }
}  // namespace tavrin
