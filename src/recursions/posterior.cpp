// placeholder
#include "recursions/recursions.h"

namespace tavrin {
void reverseCumSum(const double*, int, double*) { fail("not implemented"); }
void get_pzzks2(mystr*) { fail("not implemented"); }
void get_pzks1(mystr*) { fail("not implemented"); }
}  // namespace tavrin
