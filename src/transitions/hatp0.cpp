// placeholder
#include "transitions/transitions.h"

namespace tavrin {
double sum_pzks1Vec(const double*, int, int, int) { fail("not implemented"); }
void get_hatp0(mystr*) { fail("not implemented"); }
}  // namespace tavrin
