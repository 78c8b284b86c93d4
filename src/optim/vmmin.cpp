// Variable-metric (BFGS) minimiser with a backtracking line search.
//
// H approximates the inverse Hessian and is kept as its lower triangle; the
// search direction is d = -H g.  Along d the step length starts at 1 and is
// cut by 0.2 until the sufficient-decrease test
//     f <= f_best + (lambda * gp) * 1e-4,   gp = d'g < 0,
// holds, or until the step no longer changes any coordinate (tested as
// x0 + 10 == x + 10).  After an accepted step with s = lambda d and
// y = g_new - g_old, D1 = y's > 0 gives the BFGS update
//     H += ((1 + y'Hy/D1) s s' - s (Hy)' - (Hy) s') / D1,
// and D1 <= 0 resets H to the identity.  H is also reset after more than 2n
// accepted steps since the last reset.  The run ends when a pass that
// starts from a fresh identity finds no descent or no progress; it fails
// once 100 gradients have been taken (the 99th accepted step).
#include <cmath>
#include <cstddef>

#include "frame/arrays.h"
#include "frame/host.h"
#include "optim/optim.h"

namespace tavrin {

namespace {

const double kStepReduction = 0.2;
const double kSufficientDecrease = 1e-4;
const double kChangeOffset = 10.0;
const double kAbsoluteFloor = -1e100;
const int kGradientLimit = 100;

double* work_vector(int n) {
  return static_cast<double*>(
      transient_alloc(static_cast<std::size_t>(n) * sizeof(double)));
}

// A direction that the line search can walk: finite entries, finite gp.
// (An infinite entry would make every trial point infinite and the step
// length would shrink forever.)
bool finite_direction(const double* d, int n, double gp) {
  if (!finite(gp)) return false;
  for (int i = 0; i < n; i++)
    if (!finite(d[i])) return false;
  return true;
}

}  // namespace

int vmmin(int n, double* x, optim_fn fn, optim_gr gr, void* context,
          double reltol, optim_trial trial) {
  if (n < 0) n = 0;
  double* g = work_vector(n);
  double* d = work_vector(n);
  double* x0 = work_vector(n);
  double* y = work_vector(n);
  double* x_cut = work_vector(n);  // the last trial, where it was cut short
  OwnedDMat H_owner = OwnedDMat::lowerTri(n);
  dMat H = H_owner.get();

  double f = fn(x, context);
  if (!finite(f)) console("initial value in 'vmmin' is not finite");
  double f_best = f;
  double f_last = f;
  gr(x, g, context);
  int k = 1;
  int k_reset = 1;
  int same = 0;
  int failed = 0;

  for (;;) {
    check_interrupt();
    if (k_reset == k) {
      for (int i = 0; i < n; i++) {
        for (int j = 0; j < i; j++) H[i][j] = 0.0;
        H[i][i] = 1.0;
      }
    }
    for (int i = 0; i < n; i++) {
      x0[i] = x[i];
      y[i] = g[i];
    }
    for (int i = 0; i < n; i++) {
      double s = 0.0;
      for (int j = 0; j <= i; j++) s -= H[i][j] * g[j];
      for (int j = i + 1; j < n; j++) s -= H[j][i] * g[j];
      d[i] = s;
    }
    double gp = 0.0;
    for (int i = 0; i < n; i++) gp += d[i] * g[i];

    if (gp < 0.0 && finite_direction(d, n, gp)) {
      double lambda = 1.0;
      bool accepted = false;
      bool last_cut = false;  // f_last is not the last trial's value
      do {
        same = 0;
        for (int i = 0; i < n; i++) {
          x[i] = d[i] * lambda + x0[i];
          if (x0[i] + kChangeOffset == x[i] + kChangeOffset) same++;
        }
        if (same < n) {
          check_interrupt();
          const double threshold = f_best + (lambda * gp) * kSufficientDecrease;
          bool cut = false;
          f_last = trial != nullptr ? trial(x, threshold, &cut, context) : fn(x, context);
          accepted = !cut && finite(f_last) && f_last <= threshold;
          last_cut = cut;
          if (cut)
            for (int i = 0; i < n; i++) x_cut[i] = x[i];
          if (!accepted) lambda = kStepReduction * lambda;
        }
      } while (!(same == n || accepted));
      // The step became too small after a trial that was cut short: the
      // tests below take that trial's value.
      if (last_cut) f_last = fn(x_cut, context);

      const bool progress =
          f_last > kAbsoluteFloor &&
          std::fabs(f_last - f_best) > (std::fabs(f_best) + reltol) * reltol;
      if (!progress) {
        same = n;
        f_best = f_last;
      }

      if (same < n) {
        f_best = f_last;
        gr(x, g, context);
        k++;
        double D1 = 0.0;
        for (int i = 0; i < n; i++) {
          d[i] = lambda * d[i];
          y[i] = g[i] - y[i];
          D1 += y[i] * d[i];
        }
        if (D1 > 0.0) {
          double* u = x0;
          double D2 = 0.0;
          for (int i = 0; i < n; i++) {
            double s = 0.0;
            for (int j = 0; j <= i; j++) s += H[i][j] * y[j];
            for (int j = i + 1; j < n; j++) s += H[j][i] * y[j];
            u[i] = s;
            D2 += s * y[i];
          }
          D2 = 1.0 + D2 / D1;
          for (int i = 0; i < n; i++)
            for (int j = 0; j <= i; j++)
              H[i][j] += (D2 * d[i] * d[j] - d[j] * u[i] - d[i] * u[j]) / D1;
        } else {
          k_reset = k;
        }
      } else if (k_reset < k) {
        // No progress from an updated H: retry from steepest descent.
        same = 0;
        k_reset = k;
      }
    } else {
      // Not a descent direction: converged if H was just reset.
      if (k_reset == k) {
        same = n;
      } else {
        same = 0;
        k_reset = k;
      }
    }

    if (k >= kGradientLimit) {
      failed = 1;
      break;
    }
    if (k - k_reset > 2 * n) k_reset = k;
    if (same == n && k_reset == k) break;
  }
  return failed;
}

}  // namespace tavrin
