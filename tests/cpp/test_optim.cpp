#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "frame/arrays.h"
#include "frame/threads.h"
#include "model/mystr.h"
#include "optim/objective.h"
#include "optim/optim.h"
#include "record_steps.h"
#include "test_host.h"

extern "C" double Rf_dt(double, double, int);
extern "C" double Rf_dnchisq(double, double, double, int);

using namespace tavrin;

namespace {

// A small problem: 3 clonal and 2 subclonal states, 7 loci, two of them
// without a logOR observation.  The export's int flags are any non-zero
// value where the byte flag is set.
struct Problem {
  int nloci = 7, nstates = 5, nclonal = 3;
  double log_logOR_var_min = -6, df_min = 2, df_max = 30;
  std::vector<double> tcn{2, 3, 1, 4, 2}, tcn_parent{3, 1};
  std::vector<double> cnA{1, 2, 1, 3, 1}, cnB{1, 1, 0, 1, 1};
  std::vector<double> cnA_parent{2, 1}, cnB_parent{1, 0};
  std::vector<double> logR, logOR, flat_weights;
  std::vector<unsigned char> byte_flags;
  std::vector<int> int_flags;
  std::vector<double> mean_work, ncp_work;

  Problem() : mean_work(5), ncp_work(5) {
    for (int i = 0; i < nloci; i++) {
      logR.push_back(0.3 * std::sin(1.7 * i) + 0.1);
      const double c = 1.0 + std::cos(2.3 * i);
      logOR.push_back(0.2 * c * c + 0.01);
      const int flag = (i % 3 == 1) ? 0 : 1;
      byte_flags.push_back(static_cast<unsigned char>(flag));
      int_flags.push_back(flag ? (i % 2 ? 7 : -3) : 0);
      double sum = 0;
      for (int k = 0; k < nstates; k++) {
        const double s = std::sin(0.9 * i + 1.3 * k);
        sum += 0.2 + s * s;
      }
      for (int k = 0; k < nstates; k++) {
        const double s = std::sin(0.9 * i + 1.3 * k);
        flat_weights.push_back((0.2 + s * s) / sum);
      }
    }
  }
  ObjectiveData data() {
    return objective_data(log_logOR_var_min, df_min, df_max, nloci, nstates, nclonal,
                          logR.data(), logOR.data(), byte_flags.data(),
                          flat_weights.data(), tcn.data(), tcn_parent.data(),
                          cnA.data(), cnB.data(), cnA_parent.data(),
                          cnB_parent.data(), mean_work.data(), ncp_work.data());
  }
  // Each evaluation on a store of its own.
  double negQ(const double* x) {
    ObjectiveStore st(nloci, nstates, thread_count(), nullptr);
    return negQ_value(x, data(), st, false);
  }
  void grad(double* x, int n, double* g) {
    ObjectiveStore st(nloci, nstates, thread_count(), nullptr);
    negQ_gradient(x, n, data(), st, g);
  }
  // The same quantity from R's t and non-central chi-square log densities.
  double negQ_from_densities(const double* x) {
    const double sigma2 = std::exp(x[3]);
    const double lambda = x[4] * x[4] + log_logOR_var_min;
    const double rho = std::exp(-lambda);
    const double nu = df_min + (df_max - df_min) * x[5] * x[5] / (1 + x[5] * x[5]);
    std::vector<double> mean(nstates), lor(nstates);
    get_logR_mean(nstates, nclonal, x[0], x[1], x[2], tcn.data(),
                  tcn_parent.data(), mean.data());
    get_logOR_mean(nstates, nclonal, x[1], x[2], cnA.data(), cnB.data(),
                   cnA_parent.data(), cnB_parent.data(), lor.data());
    double S = 0;
    for (int i = 0; i < nloci; i++)
      for (int k = 0; k < nstates; k++) {
        double lt = Rf_dt((logR[i] - mean[k]) / std::sqrt(sigma2), nu, 1) -
                    0.5 * std::log(sigma2);
        if (byte_flags[i])
          lt += Rf_dnchisq(logOR[i] * rho, 1, lor[k] * lor[k] * rho, 1) + std::log(rho);
        S += flat_weights[k + i * nstates] * lt;
      }
    return -S;
  }
};

const double kStart[6] = {0.9, -0.4, 0.6, std::log(0.08), 1.1, 0.7};

// The small problem's states over nloci loci: logR along a sine, logOR
// logOR_low + 0.1 * (i % 7) with every fourth locus unflagged, and weights
// even over the states (flat) or uneven by locus.
Problem many_loci(int nloci, double logOR_low, bool flat) {
  Problem P;
  P.nloci = nloci;
  P.logR.clear(); P.logOR.clear(); P.flat_weights.clear();
  P.byte_flags.clear();
  for (int i = 0; i < P.nloci; i++) {
    P.logR.push_back(0.4 * std::sin(0.37 * i));
    P.logOR.push_back(logOR_low + 0.1 * (i % 7));
    P.byte_flags.push_back(i % 4 != 0);
    double sum = 0;
    for (int k = 0; k < P.nstates; k++) sum += 1.0 + k * (i % 3);
    for (int k = 0; k < P.nstates; k++)
      P.flat_weights.push_back(flat ? 0.2 : (1.0 + k * (i % 3)) / sum);
  }
  return P;
}

}  // namespace

TEST(Objective, MatchesTheDensitiesOfTheEmissionModel) {
  Problem P;
  std::vector<std::vector<double>> points = {
      {kStart, kStart + 6}, {0.2, 1.0, -1.5, -1.0, 0.3, 4.0}, {1.4, -2, 2, -3, 2.0, 0.0}};
  for (auto& x : points) {
    const double ref = P.negQ_from_densities(x.data());
    // dt() and the log-gamma form of the constant round differently.
    EXPECT_NEAR(P.negQ(x.data()), ref, 1e-12 * std::fabs(ref));
  }
}

TEST(Objective, GradientsAreCentralDifferencesAndRestoreX) {
  Problem P;
  double x[6];
  std::memcpy(x, kStart, sizeof x);
  double g[6] = {-1, -1, -1, -1, -1, -1};
  P.grad(x, 6, g);
  for (int j = 0; j < 6; j++) EXPECT_TRUE(same_bits(x[j], kStart[j])) << j;
  // n = 3: three entries written, the other three untouched.
  double g3[6] = {-1, -1, -1, -1, -1, -1};
  P.grad(x, 3, g3);
  for (int j = 0; j < 3; j++) EXPECT_TRUE(same_bits(g3[j], g[j])) << j;
  for (int j = 3; j < 6; j++) EXPECT_EQ(g3[j], -1.0) << j;
  // Each gradient entry is the central difference of the objective.
  double xp[6], xm[6];
  std::memcpy(xp, kStart, sizeof xp);
  std::memcpy(xm, kStart, sizeof xm);
  xp[4] = kStart[4] + 0.001;
  xm[4] = kStart[4] - 0.001;
  EXPECT_TRUE(same_bits(g[4], (P.negQ(xp) - P.negQ(xm)) / 0.002));
}

TEST(Objective, TheStoresReusedPiecesGiveTheSameBits) {
  Problem P;
  double x[6], g[6];
  std::memcpy(x, kStart, sizeof x);
  const double f = P.negQ(x);
  P.grad(x, 6, g);

  // The minimiser's pattern on one store: a keeping evaluation, then the
  // gradient from its pieces, then a plain evaluation elsewhere; each is
  // the value of a fresh store.
  ObjectiveStore st(P.nloci, P.nstates, 1, nullptr);
  const ObjectiveData d = P.data();
  EXPECT_TRUE(same_bits(negQ_value(x, d, st, true), f));
  double g_kept[6];
  negQ_gradient(x, 6, d, st, g_kept);
  for (int j = 0; j < 6; j++) EXPECT_TRUE(same_bits(g_kept[j], g[j])) << j;
  const double y[6] = {0.2, 1.0, -1.5, -1.0, 0.3, 4.0};
  EXPECT_TRUE(same_bits(negQ_value(y, d, st, false), P.negQ(y)));
}

TEST(Objective, LargeBlocksMatchTheDensities) {
  // More loci than one block of the buffered sum holds.
  Problem P = many_loci(2000, 0.05, true);
  EXPECT_NEAR(P.negQ(kStart), P.negQ_from_densities(kStart),
              1e-11 * std::fabs(P.negQ(kStart)));
}

TEST(Objective, TheDensityBoundHoldsForRsDensity) {
  // R's log density (the series, and its central approximation where the
  // middle term underflows) never exceeds the bound, over x from tiny to
  // huge and ncp from 0 to beyond the switch to the approximation.
  const double xs[] = {1e-300, 1e-30, 1e-12, 1e-6, 1e-3, 0.01, 0.1, 0.5, 1, 1.5, 2, 3,
                       5, 10, 30, 100, 1e3, 1e4, 1e6, 1e10};
  const double ncps[] = {0, 1e-12, 1e-3, 0.1, 0.5, 1, 2, 5, 10, 30, 100, 500, 999, 1001,
                         5e3, 1e5, 1e7};
  for (double x : xs)
    for (double ncp : ncps)
      EXPECT_LE(Rf_dnchisq(x, 1, ncp, 1), log_dnchisq_bound(x)) << x << " " << ncp;
  EXPECT_EQ(log_dnchisq_bound(0.0), HUGE_VAL);
  EXPECT_EQ(log_dnchisq_bound(-1.0), HUGE_VAL);
  EXPECT_EQ(log_dnchisq_bound(std::nan("")), HUGE_VAL);
}

TEST(Objective, ATrialIsCutShortOnlyWhenItIsRejected) {
  // Many loci (pieces of the pass to stop after), one thread and several.
  Problem P = many_loci(5000, 1e-12, false);
  const ObjectiveData d = P.data();
  const std::vector<std::vector<double>> points = {
      {kStart, kStart + 6}, {0.2, 1.0, -1.5, -1.0, 0.3, 4.0}, {1.4, -2, 2, -3, 2.0, 0.0},
      {0.9, -0.4, 0.6, -12.0, 0.0, 0.0}, {0.9, -0.4, 0.6, 6.0, 3.0, 30.0}};
  int cuts = 0;
  for (int threads : {1, 4}) {
    for (const auto& x : points) {
      ObjectiveStore fresh(P.nloci, P.nstates, threads, nullptr);
      const double f = negQ_value(x.data(), d, fresh, false);
      const double n = P.nloci;
      for (double thr : {f - 1e6 * n, f - 10 * n, f - 1.0, f - 1e-6, f, f + 1e-6, f + n}) {
        ObjectiveStore st(P.nloci, P.nstates, threads, nullptr);
        bool cut = true;
        const double v = negQ_value(x.data(), d, st, true, thr, &cut);
        if (cut) {
          cuts++;
          EXPECT_FALSE(std::isfinite(f) && f <= thr) << threads << " " << thr - f;
        } else {
          EXPECT_TRUE(same_bits(v, f));
        }
        // the store then serves the gradient as after any evaluation
        if (!cut) {
          double g1[6], g2[6], y[6];
          std::memcpy(y, x.data(), sizeof y);
          negQ_gradient(y, 6, d, st, g1);
          ObjectiveStore again(P.nloci, P.nstates, threads, nullptr);
          negQ_value(x.data(), d, again, true);
          negQ_gradient(y, 6, d, again, g2);
          for (int j = 0; j < 6; j++) EXPECT_TRUE(same_bits(g1[j], g2[j]));
        }
      }
    }
  }
  // the far thresholds are cut short
  EXPECT_GE(cuts, 2 * 5);
}

TEST(Objective, LociSharingTheirObservationsGiveTheSameBitsPerClass) {
  // Read-count-like data: 11 distinct logR and 7 distinct logOR (some 0,
  // where R's function serves) over 600 loci, every fourth unflagged.
  Problem P = many_loci(600, 0.05, false);
  for (int i = 0; i < P.nloci; i++) {
    P.logR[i] = 0.05 * (i % 11) - 0.2;
    if (i % 13 == 5) P.logOR[i] = 0.0;
  }
  const ObjectiveData d = P.data();
  const double y[6] = {0.2, 1.0, -1.5, -1.0, 0.3, 4.0};
  // The minimiser's pattern on one store: a kept evaluation and its
  // gradient, an evaluation elsewhere, a kept one there and its gradient
  // (from the rows the first left), a trial cut short, a trial kept.
  auto run = [&](int mode, int threads, std::vector<double>* out, bool* active) {
    ObjectiveStore st(P.nloci, P.nstates, threads, nullptr);
    st.class_mode = mode;
    double x[6], g[6];
    std::memcpy(x, kStart, sizeof x);
    out->push_back(negQ_value(x, d, st, true));
    negQ_gradient(x, 6, d, st, g);
    out->insert(out->end(), g, g + 6);
    out->push_back(negQ_value(y, d, st, false));
    std::memcpy(x, y, sizeof x);
    out->push_back(negQ_value(x, d, st, true));
    negQ_gradient(x, 6, d, st, g);
    out->insert(out->end(), g, g + 6);
    bool cut = false;
    const double far = negQ_value(kStart, d, st, true, (*out)[0] - 1e6, &cut);
    out->push_back(cut ? 1.0 : far);
    out->push_back(negQ_value(kStart, d, st, true, (*out)[0] + 1.0, &cut));
    out->push_back(cut ? 1.0 : 0.0);
    negQ_gradient(x, 6, d, st, g);
    out->insert(out->end(), g, g + 6);
    *active = st.r_classes.active && st.o_classes.active;
  };
  std::vector<double> ref;
  bool active = true;
  run(0, 1, &ref, &active);
  EXPECT_FALSE(active);
  EXPECT_EQ(ref[ref.size() - 7], 0.0);  // the last trial is accepted
  for (int threads : {1, 4})
    for (int mode : {-1, 1}) {
      std::vector<double> got;
      run(mode, threads, &got, &active);
      EXPECT_TRUE(active) << mode << " " << threads;
      ASSERT_EQ(got.size(), ref.size());
      for (std::size_t j = 0; j < ref.size(); j++)
        EXPECT_TRUE(same_bits(got[j], ref[j])) << mode << " " << threads << " " << j;
    }
  // Distinct observations stay per locus where classes do not pay.
  Problem distinct;
  ObjectiveStore st(distinct.nloci, distinct.nstates, 1, nullptr);
  negQ_value(kStart, distinct.data(), st, false);
  EXPECT_FALSE(st.r_classes.active || st.o_classes.active);
}

TEST(Objective, ZeroWeightsAndMissingLogOR) {
  Problem P;
  // Flags off: the logOR values play no part, even impossible ones.
  std::fill(P.byte_flags.begin(), P.byte_flags.end(), 0);
  const double no_logOR = P.negQ(kStart);
  for (double& o : P.logOR) o = -1e9;
  P.logOR[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(same_bits(P.negQ(kStart), no_logOR));
  // All weights zero: nothing is summed but zeros.
  Problem Z;
  std::fill(Z.flat_weights.begin(), Z.flat_weights.end(), 0.0);
  EXPECT_EQ(Z.negQ(kStart), 0.0);
}

TEST(Objective, BoundedCoordinatesAreEvenAndMapToTheirBounds) {
  Problem P;
  double x[6];
  std::memcpy(x, kStart, sizeof x);
  const double f = P.negQ(x);
  x[4] = -kStart[4];
  EXPECT_TRUE(same_bits(P.negQ(x), f));
  x[5] = -kStart[5];
  EXPECT_TRUE(same_bits(P.negQ(x), f));

  // x[5] = 0 is df_min whatever df_max; df_max = df_min pins nu for any x[5].
  std::memcpy(x, kStart, sizeof x);
  x[5] = 0;
  P.df_min = 3; P.df_max = 10;
  const double at_min = P.negQ(x);
  x[5] = 0.7;
  P.df_max = 3;
  EXPECT_TRUE(same_bits(P.negQ(x), at_min));
  // A very large x[5] approaches df_max.
  x[5] = 1e10;
  P.df_max = 10;
  const double near_max = P.negQ(x);
  x[5] = 0;
  P.df_min = 10;
  EXPECT_NEAR(near_max, P.negQ(x), 1e-13 * std::fabs(near_max));

  // x[4] = 0 is the bound itself: 0 + (-2) == 1*1 + (-3).
  std::memcpy(x, kStart, sizeof x);
  P.df_min = 2; P.df_max = 30;
  x[4] = 0;
  P.log_logOR_var_min = -2;
  const double at_bound = P.negQ(x);
  x[4] = 1;
  P.log_logOR_var_min = -3;
  EXPECT_TRUE(same_bits(P.negQ(x), at_bound));
}

TEST(Objective, LogORVarianceBoundBelowLn1e300IsAnError) {
  Problem P;
  double x[6];
  std::memcpy(x, kStart, sizeof x);
  x[4] = 0;
  P.log_logOR_var_min = -700;
  try {
    P.negQ(x);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "ERROR: set bounds on parm[5]");
  }
  x[4] = 3.2;  // lambda = 10.24 - 700 > ln(1e-300)
  EXPECT_NO_THROW(P.negQ(x));
  x[4] = 0;
  P.log_logOR_var_min = -690;
  EXPECT_NO_THROW(P.negQ(x));
}

// ------------------------------------------------------------- vmmin

namespace {

// A function of the minimiser's tests, with its calls recorded.
struct TestFunction {
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g;
  int n;
  std::vector<std::vector<double>> f_points, g_points;
  std::vector<std::vector<double>> gradients;
  int max_calls = 100000;  // a runaway line search fails instead of hanging
};

double tf_fn(double* x, void* c) {
  TestFunction* t = static_cast<TestFunction*>(c);
  t->f_points.emplace_back(x, x + t->n);
  if (static_cast<int>(t->f_points.size()) > t->max_calls) throw Error("runaway");
  return t->f(x);
}

void tf_gr(double* x, double* g, void* c) {
  TestFunction* t = static_cast<TestFunction*>(c);
  t->g_points.emplace_back(x, x + t->n);
  t->g(x, g);
  t->gradients.emplace_back(g, g + t->n);
}

int run(TestFunction& t, double* x, double reltol) {
  const int failed = vmmin(t.n, x, tf_fn, tf_gr, &t, reltol);
  test_host::release_transient();
  return failed;
}

}  // namespace

namespace {

// A trial that cuts short every trial the line search rejects (so that
// every cut the minimiser can meet happens), counting them.
int cut_trials = 0;
double tf_trial(double* x, double reject_above, bool* cut, void* c) {
  TestFunction* t = static_cast<TestFunction*>(c);
  const double f = t->f(x);
  *cut = !(std::isfinite(f) && f <= reject_above);
  if (*cut) {
    cut_trials++;
    return 17.0;  // no value of f: the minimiser must not use it
  }
  t->f_points.emplace_back(x, x + t->n);
  return f;
}

}  // namespace

TEST(Vmmin, TrialsCutShortChangeNothing) {
  // The same points, the same gradients and the same end, with every
  // rejected trial cut short; where a line search ends on a step too small
  // to move x after a cut trial, the minimiser evaluates that trial.
  std::vector<TestFunction> fs(3);
  fs[0].n = 2;
  fs[0].f = [](const double* x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
  };
  fs[0].g = [](const double* x, double* g) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
  };
  fs[1].n = 1;  // a kink: the line searches end on steps too small to move
  fs[1].f = [](const double* x) { return std::fabs(x[0] - 0.3) + 1e-3 * x[0] * x[0]; };
  fs[1].g = [](const double* x, double* g) {
    g[0] = (x[0] > 0.3 ? 1.0 : -1.0) + 2e-3 * x[0];
  };
  fs[2].n = 2;  // infinite away from a disc
  fs[2].f = [](const double* x) {
    const double r = x[0] * x[0] + x[1] * x[1];
    return r < 4 ? (x[0] - 1) * (x[0] - 1) + 3 * x[1] * x[1] : HUGE_VAL;
  };
  fs[2].g = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 1);
    g[1] = 6 * x[1];
  };
  const double starts[3][2] = {{-1.2, 1.0}, {5.0, 0.0}, {-1.9, 0.5}};
  int recomputed = 0;
  for (int c = 0; c < 3; c++) {
    TestFunction plain = fs[c], cut = fs[c];
    double x1[2] = {starts[c][0], starts[c][1]}, x2[2] = {starts[c][0], starts[c][1]};
    const int f1 = run(plain, x1, 1e-10);
    cut_trials = 0;
    // fn records the start and the cut trials evaluated again
    const int f2 = vmmin(cut.n, x2, tf_fn, tf_gr, &cut, 1e-10, tf_trial);
    test_host::release_transient();
    EXPECT_EQ(f1, f2) << c;
    for (int i = 0; i < plain.n; i++) EXPECT_TRUE(same_bits(x1[i], x2[i])) << c << " " << i;
    ASSERT_EQ(plain.g_points.size(), cut.g_points.size()) << c;
    for (std::size_t k = 0; k < plain.g_points.size(); k++)
      for (int i = 0; i < plain.n; i++)
        EXPECT_TRUE(same_bits(plain.g_points[k][i], cut.g_points[k][i])) << c << " " << k;
    EXPECT_GT(cut_trials, 0) << c;
    // the evaluations with a value are the plain run's, less the cut
    // trials, plus the cut trials evaluated again
    const long extra = static_cast<long>(cut.f_points.size()) -
                       (static_cast<long>(plain.f_points.size()) - cut_trials);
    EXPECT_GE(extra, 0) << c;
    recomputed += static_cast<int>(extra);
  }
  EXPECT_GT(recomputed, 0);
}

TEST(Vmmin, QuadraticAndRosenbrock) {
  TestFunction q;
  q.n = 2;
  q.f = [](const double* x) {
    return (x[0] - 1) * (x[0] - 1) + 10 * (x[1] + 2) * (x[1] + 2);
  };
  q.g = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 1);
    g[1] = 20 * (x[1] + 2);
  };
  double x[2] = {4, 3};
  EXPECT_EQ(run(q, x, 1e-10), 0);
  EXPECT_NEAR(x[0], 1, 1e-6);
  EXPECT_NEAR(x[1], -2, 1e-6);

  // R's optim(c(-1.2, 1), fr, grr, method = "BFGS") takes 110 function and
  // 43 gradient evaluations and ends on these bits.
  TestFunction r;
  r.n = 2;
  r.f = [](const double* x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * (a * a) + b * b;
  };
  r.g = [](const double* x, double* g) {
    const double a = x[1] - x[0] * x[0];
    g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
    g[1] = 200 * a;
  };
  double y[2] = {-1.2, 1};
  EXPECT_EQ(run(r, y, 1.490116119384765625e-8), 0);  // R's default reltol
  EXPECT_EQ(r.f_points.size(), 110u);
  EXPECT_EQ(r.g_points.size(), 43u);
  EXPECT_TRUE(same_bits(y[0], 0x1.ffffffe569d58p-1));
  EXPECT_TRUE(same_bits(y[1], 0x1.ffffffcab8615p-1));
}

TEST(Vmmin, IterationLimitIsTheNinetyNinthAcceptedStep) {
  // f = -min(x, top) from x = 0 takes unit steps up to top, one accepted
  // step per gradient, then finds no descent.
  for (int top : {98, 99, 150}) {
    TestFunction t;
    t.n = 1;
    t.f = [top](const double* x) { return -std::fmin(x[0], top); };
    t.g = [top](const double* x, double* g) { g[0] = x[0] < top ? -1.0 : 0.0; };
    double x[1] = {0};
    const int failed = run(t, x, 1e-8);
    const int steps = static_cast<int>(t.g_points.size()) - 1;
    if (top == 98) {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(steps, 98);
      EXPECT_EQ(x[0], 98.0);
    } else {
      EXPECT_EQ(failed, 1) << top;
      EXPECT_EQ(steps, 99) << top;
      EXPECT_EQ(x[0], 99.0) << top;
    }
  }
}

TEST(Vmmin, RestartsFromSteepestDescentAfter2nPlus1Steps) {
  // A strictly convex function without a minimum: every step updates H
  // (y's > 0) and the run goes on for many steps.
  TestFunction t;
  t.n = 2;
  t.f = [](const double* x) { return std::exp(x[0]) + 2 * std::exp(0.5 * x[1]); };
  t.g = [](const double* x, double* g) {
    g[0] = std::exp(x[0]);
    g[1] = std::exp(0.5 * x[1]);
  };
  double x[2] = {0.5, 1};
  run(t, x, 1e-15);
  ASSERT_GE(t.g_points.size(), 13u);
  // The first trial point after gradient j is x_j - g_j exactly when the
  // pass starts from the identity: after gradients 1, 6, 11 (n = 2).
  size_t next_f = 1;  // f_points[0] is the initial value
  for (size_t j = 0; j < 12; j++) {
    const auto& xj = t.g_points[j];
    const auto& gj = t.gradients[j];
    const auto& trial = t.f_points[next_f];
    const bool identity = same_bits(trial[0], -gj[0] * 1.0 + xj[0]) &&
                          same_bits(trial[1], -gj[1] * 1.0 + xj[1]);
    EXPECT_EQ(identity, j % 5 == 0) << "gradient " << j + 1;
    // Move on to the first evaluation after the next gradient.
    while (next_f < t.f_points.size() && t.f_points[next_f] != t.g_points[j + 1])
      next_f++;
    next_f++;
  }
}

TEST(Vmmin, StartsThatEndAtOnce) {
  // Each run ends after its first evaluation, returns 0 and leaves x as
  // given (or, where a step is lost in x + 10, holding that step).
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::function<double(const double*)> f;
    std::function<void(const double*, double*)> g;
    std::vector<double> x, expected;
    const char* console;
  };
  const Case cases[] = {
      {"n = 0", [](const double*) { return 1.0; }, [](const double*, double*) {},
       {}, {}, ""},
      // Exactly zero gradient: gp = 0 is no descent.
      {"zero gradient", [](const double*) { return 2.0; },
       [](const double*, double* g) { g[0] = g[1] = 0.0; }, {1, 2}, {1, 2}, ""},
      // An infinite gradient entry gives an infinite direction, along which
      // the line search could never end: no descent direction.
      {"infinite direction", [](const double* x) { return x[0] * x[0] + x[1] * x[1]; },
       [inf](const double* x, double* g) {
         g[0] = 2 * x[0];
         g[1] = x[0] < 0.5 ? inf : 2 * x[1];
       },
       {0.25, 1}, {0.25, 1}, ""},
      {"step lost in x + 10", [](const double* x) { return x[0]; },
       [](const double*, double* g) { g[0] = 1e-17; }, {0}, {-1e-17}, ""},
      // A non-finite start is reported without a newline and the NaN
      // gradient ends the run.
      {"non-finite start", [nan](const double*) { return nan; },
       [nan](const double*, double* g) { g[0] = g[1] = nan; }, {1, 2}, {1, 2},
       "initial value in 'vmmin' is not finite"},
  };
  test_host::take_console();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestFunction t;
    t.n = static_cast<int>(c.x.size());
    t.f = c.f;
    t.g = c.g;
    std::vector<double> x = c.x;
    x.push_back(5);  // one past the last entry: never touched
    EXPECT_EQ(run(t, x.data(), 1e-8), 0);
    EXPECT_EQ(t.f_points.size(), 1u);
    for (size_t j = 0; j < c.expected.size(); j++) EXPECT_EQ(x[j], c.expected[j]) << j;
    EXPECT_EQ(x.back(), 5.0);
    EXPECT_EQ(test_host::take_console(), c.console);
  }

  // An infinite direction after a few good steps (H updated, then reset,
  // then stop).
  TestFunction u;
  u.n = 1;
  u.f = [](const double* x) { return (x[0] - 3) * (x[0] - 3); };
  u.g = [inf](const double* x, double* g) { g[0] = x[0] > 2 ? -inf : 2 * (x[0] - 3); };
  double z[1] = {0};
  EXPECT_EQ(run(u, z, 1e-8), 0);
  EXPECT_GT(z[0], 2.0);
}

TEST(Vmmin, LooksForInterruptsAndUnwinds) {
  TestFunction t;
  t.n = 1;
  t.f = [](const double* x) { return std::cosh(x[0] - 1); };
  t.g = [](const double* x, double* g) { g[0] = std::sinh(x[0] - 1); };
  double x[1] = {3};
  test_host::interrupt_calls = 0;
  run(t, x, 1e-12);
  const int checks = test_host::interrupt_calls;
  EXPECT_GE(checks, static_cast<int>(t.g_points.size()));
  test_host::interrupt_calls = 0;
  test_host::interrupt_after = checks / 2;
  double y[1] = {3};
  EXPECT_THROW(vmmin(1, y, tf_fn, tf_gr, &t, 1e-12), Error);
  test_host::interrupt_after = -1;
  test_host::interrupt_calls = 0;
  test_host::release_transient();
}

// --------------------------------------------------- the two callers

namespace {

// An EM record over the problem's data, set up as the EM export sets it up
// (mystr_alloc), with weights pzks1 = the flat ones.
struct EmRecord {
  Problem& P;
  mystr m{};
  mystr_buffers buf;
  std::vector<double> parm, trans_rows;
  explicit EmRecord(Problem& p, const std::vector<double>& start)
      : P(p), parm(start), trans_rows(static_cast<size_t>(p.nstates) * p.nstates) {
    m.nloci = P.nloci;
    m.nstates = P.nstates;
    m.nclonal = P.nclonal;
    // No transition matrix is read here: the clonal view may share it.
    mystr_alloc(&m, buf, trans_rows.data(), trans_rows.data());
    for (int i = 0; i < P.nloci; i++) m.logOR_flag[i] = P.byte_flags[i];
    m.tcn = P.tcn.data();
    m.tcn_parent = P.tcn_parent.data();
    m.cnA = P.cnA.data();
    m.cnB = P.cnB.data();
    m.cnA_parent = P.cnA_parent.data();
    m.cnB_parent = P.cnB_parent.data();
    m.log_logOR_var_min = P.log_logOR_var_min;
    m.df_min = P.df_min;
    m.df_max = P.df_max;
    m.logR = P.logR.data();
    m.logOR = P.logOR.data();
    m.pzks1 = P.flat_weights.data();
    m.parm = parm.data();
  }
};

// The export on the same data, from the EM's parameters in optimiser
// coordinates; returns the point mapped back to natural values.
std::vector<double> export_run(Problem& P, const std::vector<double>& natural,
                               double reltol, int* fail_out) {
  std::vector<double> p(natural);
  p[5] = std::sqrt((p[5] - P.df_min) / (P.df_max - p[5]));
  p[4] = std::sqrt(p[4] - P.log_logOR_var_min);
  std::vector<double> colmajor(static_cast<size_t>(P.nloci) * P.nstates);
  for (int i = 0; i < P.nloci; i++)
    for (int k = 0; k < P.nstates; k++)
      colmajor[i + k * P.nloci] = P.flat_weights[k + i * P.nstates];
  int n = 6, nloci = P.nloci, nstates = P.nstates, nclonal = P.nclonal;
  double lmin = P.log_logOR_var_min, dmin = P.df_min, dmax = P.df_max;
  myoptimC_run(p.data(), &n, &lmin, &dmin, &dmax, &nloci, &nstates, &nclonal,
               P.logR.data(), P.logOR.data(), P.int_flags.data(),
               colmajor.data(), P.tcn.data(), P.tcn_parent.data(),
               P.cnA.data(), P.cnB.data(), P.cnA_parent.data(),
               P.cnB_parent.data(), &reltol, fail_out);
  test_host::release_transient();
  const double c = p[5] * p[5];
  p[5] = c / (1 + c) * (P.df_max - P.df_min) + P.df_min;
  p[4] = p[4] * p[4] + P.log_logOR_var_min;
  return p;
}

bool same_vector(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

const std::vector<double> kNatural = {0.9, -0.4, 0.6, std::log(0.08), -2.5, 6.0};

}  // namespace

TEST(CallOptim, IsTheExportsMinimisationInMappedCoordinates) {
  Problem P;
  EmRecord R(P, kNatural);
  R.m.reltol = 1e-8;
  R.m.debug = 1;
  test_host::take_console();
  call_optim(&R.m);
  test_host::release_transient();
  EXPECT_EQ(test_host::take_console(), "Begin: call_optim\nEnd: call_optim\n");
  int fail = -1;
  EXPECT_TRUE(same_vector(R.parm, export_run(P, kNatural, 1e-8, &fail)));
  EXPECT_EQ(fail, 0);
}

TEST(CallOptim, IterationLimitIsAnErrorAfterTheBackMapping) {
  // reltol = 0 keeps this problem stepping until the limit.
  Problem P;
  int fail = -1;
  const std::vector<double> expected = export_run(P, kNatural, 0.0, &fail);
  ASSERT_EQ(fail, 1);
  EmRecord R(P, kNatural);
  R.m.reltol = 0.0;
  R.m.debug = 1;
  test_host::take_console();
  try {
    call_optim(&R.m);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "optimizer did not converge");
  }
  test_host::release_transient();
  EXPECT_EQ(test_host::take_console(), "Begin: call_optim\nEnd: call_optim\n");
  EXPECT_TRUE(same_vector(R.parm, expected));
}

TEST(CallOptim, BoundsMapToZeroAndBackExactly) {
  Problem P;
  std::fill(P.flat_weights.begin(), P.flat_weights.end(), 0.0);
  std::vector<double> start = kNatural;
  start[4] = P.log_logOR_var_min;
  start[5] = P.df_min;
  EmRecord R(P, start);
  R.m.reltol = 1e-8;
  call_optim(&R.m);
  test_host::release_transient();
  EXPECT_TRUE(same_vector(R.parm, start));
  EXPECT_EQ(test_host::take_console(), "");
}

TEST(MyoptimC, RefusesImpossibleSizesBeforeWriting) {
  Problem P;
  struct Case { int n, nloci, nstates, nclonal; };
  const Case cases[] = {{7, 7, 5, 3}, {-1, 7, 5, 3}, {6, 0, 5, 3},
                        {6, 7, 0, 0}, {6, 7, 5, 6}, {6, 7, 5, -1}};
  for (const Case& c : cases) {
    double p[6];
    std::memcpy(p, kStart, sizeof p);
    Case v = c;
    double lmin = -6, dmin = 2, dmax = 30, tol = 1e-8;
    int fail = 99;
    EXPECT_THROW(myoptimC_run(p, &v.n, &lmin, &dmin, &dmax, &v.nloci,
                              &v.nstates, &v.nclonal, P.logR.data(),
                              P.logOR.data(), P.int_flags.data(),
                              P.flat_weights.data(), P.tcn.data(),
                              P.tcn_parent.data(), P.cnA.data(), P.cnB.data(),
                              P.cnA_parent.data(), P.cnB_parent.data(), &tol,
                              &fail),
                 Error);
    EXPECT_EQ(fail, -1);
    for (int j = 0; j < 6; j++) EXPECT_EQ(p[j], kStart[j]);
  }
}
