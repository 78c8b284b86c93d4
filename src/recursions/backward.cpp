// placeholder
#include "recursions/recursions.h"

namespace tavrin {
void bkh_cb_run(int*, int*, double*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*, double*, int*, double*, double*) { fail("not implemented"); }
void get_bkh_cb(mystr*) { fail("not implemented"); }
}  // namespace tavrin
