// placeholder
#include "optim/optim.h"

namespace tavrin {
int vmmin(int, double*, optim_fn, optim_gr, void*, double) { fail("not implemented"); }
}  // namespace tavrin
