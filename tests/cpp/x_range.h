// The x range over which the density kernel's levels are prepared for a
// block of evaluations, as the library finds it: the smallest and largest
// positive finite x (both 0 while there is none).  Shared by the kernel's
// unit tests and tools/kernel-check.
#ifndef TAVRIN_TEST_X_RANGE_H
#define TAVRIN_TEST_X_RANGE_H

#include <cfloat>

inline void widen_x_range(double x, double& lo, double& hi) {
  if (!(x > 0 && x <= DBL_MAX)) return;
  if (lo == 0 || x < lo) lo = x;
  if (x > hi) hi = x;
}

#endif
