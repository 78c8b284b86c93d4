// placeholder
#include "model/mystr.h"

namespace tavrin {
void set_parms(const double*, mystr*) { fail("not implemented"); }
void get_logR_mean(int, int, double, double, double, const double*, const double*, double*) { fail("not implemented"); }
void get_logOR_mean(int, int, double, double, const double*, const double*, const double*, const double*, double*) { fail("not implemented"); }
void print_parms(const mystr*) { fail("not implemented"); }
void logVec(const double*, int, double*) { fail("not implemented"); }
}  // namespace tavrin
