// placeholder
#include "transitions/transitions.h"

namespace tavrin {
void build_transMat(dMat, int, int, dMat, const double*, const double*, int) { fail("not implemented"); }
void get_blockProb(dMat, int, int, double*) { fail("not implemented"); }
void get_clonalTrans(dMat, int, int, int, dMat) { fail("not implemented"); }
}  // namespace tavrin
