// The shared non-central chi-square kernel against R's Rf_dnchisq, bit for
// bit: boundaries of its algorithm, its shared factors, its self-check and
// the session's fallback.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "model/emission.h"
#include "model/emission_table.h"
#include "model/nchisq.h"
#include "test_host.h"
#include "x_range.h"

extern "C" double Rf_dnchisq(double, double, double, int);
extern "C" double Rf_dpois(double, double, int);
extern "C" double Rf_dpois_raw(double, double, int);
extern "C" double Rf_dchisq(double, double, int);

using namespace tavrin;

namespace {

bool bitwise(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One evaluation as the library runs it: the levels prepared over the x
// range of the loci, one memo per locus; both forms checked.
void expect_block_matches_r(const std::vector<double>& ncp, const std::vector<double>& xs,
                            int capacity, const std::string& label) {
  double lo = 0, hi = 0;
  for (double x : xs) widen_x_range(x, lo, hi);
  NchisqLevels levels;
  levels.prepare(ncp.data(), static_cast<int>(ncp.size()), nullptr, lo, hi);
  std::vector<std::int32_t> keys(static_cast<std::size_t>(capacity));
  std::vector<double> vals(static_cast<std::size_t>(capacity));
  double mx = 0;
  int count = 0;
  ChiMemo memo{&mx, &count, keys.data(), vals.data(), capacity};
  for (double x : xs)
    for (std::size_t l = 0; l < ncp.size(); l++) {
      const int li = static_cast<int>(l);
      const double p = levels.density(x, li, memo), r = Rf_dnchisq(x, 1, ncp[l], 0);
      const double q = levels.log_density(x, li, memo), s = Rf_dnchisq(x, 1, ncp[l], 1);
      EXPECT_TRUE(bitwise(p, r)) << label << ": x = " << x << ", ncp = " << ncp[l] << ": " << p
                                 << " vs " << r;
      EXPECT_TRUE(bitwise(q, s)) << label << " (log): x = " << x << ", ncp = " << ncp[l]
                                 << ": " << q << " vs " << s;
    }
  // A row at a time: every level of one x in one call, the series two at
  // a time.
  std::vector<int> ls(ncp.size());
  for (std::size_t l = 0; l < ncp.size(); l++) ls[l] = static_cast<int>(l);
  std::vector<double> p(ncp.size()), q(ncp.size());
  for (double x : xs) {
    levels.densities(x, memo, ls.data(), static_cast<int>(ls.size()), p.data());
    levels.log_densities(x, memo, ls.data(), static_cast<int>(ls.size()), q.data());
    for (std::size_t l = 0; l < ncp.size(); l++) {
      EXPECT_TRUE(bitwise(p[l], Rf_dnchisq(x, 1, ncp[l], 0)))
          << label << " (row): x = " << x << ", ncp = " << ncp[l];
      EXPECT_TRUE(bitwise(q[l], Rf_dnchisq(x, 1, ncp[l], 1)))
          << label << " (row, log): x = " << x << ", ncp = " << ncp[l];
    }
  }
}

std::vector<double> ulps_around(double v, int k) {
  std::vector<double> out;
  double x = v;
  for (int i = 0; i < k; i++) x = std::nextafter(x, 0.0);
  for (int i = 0; i < 2 * k + 1; i++) {
    out.push_back(x);
    x = std::nextafter(x, DBL_MAX);
  }
  return out;
}

// R's algorithm with one change each: what an R built another way would
// compute.  The self-check must tell every one of them from the kernel.
enum class Mutant { DoubleSum, Eps1e15, NoLowerTail };

template <Mutant M>
double mutant_dnchisq(double x, double df, double ncp, int give_log) {
  if (!(x > 0 && x <= DBL_MAX && ncp > 0 && ncp <= DBL_MAX))
    return Rf_dnchisq(x, df, ncp, give_log);
  const double ncp2 = 0.5 * ncp;
  double imax = std::ceil((-(2 + df) + std::sqrt((2 - df) * (2 - df) + 4 * ncp * x)) / 4);
  if (imax < 0) imax = 0;
  const double dfmid = df + 2 * imax;
  const double mid = Rf_dpois_raw(imax, ncp2, 0) * Rf_dchisq(x, dfmid, 0);
  if (mid == 0) return Rf_dnchisq(x, df, ncp, give_log);
  typedef typename std::conditional<M == Mutant::DoubleSum, double, long double>::type acc;
  const double eps = M == Mutant::Eps1e15 ? 1e-15 : 5e-15;
  acc sum = mid, term = mid;
  double d = dfmid, i = imax, q;
  const double x2 = x * ncp2;
  do {
    i++;
    q = x2 / i / d;
    d += 2;
    term *= q;
    sum += term;
  } while (q >= 1 || term * q > (1 - q) * eps || term > 1e-10 * sum);
  if (M != Mutant::NoLowerTail) {
    term = mid;
    d = dfmid;
    i = imax;
    while (i != 0) {
      d -= 2;
      q = i * d / x2;
      i--;
      term *= q;
      sum += term;
      if (q < 1 && term * q <= (1 - q) * eps) break;
    }
  }
  const double v = static_cast<double>(sum);
  return give_log ? std::log(v) : v;
}

}  // namespace

TEST(Nchisq, BoundariesOfTheAlgorithmGiveRsBits) {
  const std::vector<double> ncp_levels = {1e-300, 1e-9, 0.01, 0.5, 1, 3, 8, 30, 120, 200, 999, 1000.5, 5000};
  struct Case {
    const char* what;
    std::vector<double> xs;
  };
  std::vector<Case> cases = {
      {"imax 0 (ncp*x <= 2)", {1e-12, 1e-3, 0.05, 0.3}},
      {"x tiny", {4.9e-324, 1e-310, DBL_MIN, 1e-300, 1e-100, 1e-9}},
      {"the fit's range", {0.2, 0.9, 1.7, 4, 11, 27, 63, 150, 200}},
      {"mid near and below the smallest double", {1300, 1400, 1420, 1440, 1460, 1480, 1500}},
      {"x large", {5e3, 1e4, 1e5, 1e7, 1e300, DBL_MAX}},
      {"special values", {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}},
  };
  for (const Case& c : cases) expect_block_matches_r(ncp_levels, c.xs, 64, c.what);
  // Special non-centralities, against the same loci.
  expect_block_matches_r({0.0, -0.0, -2.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), DBL_MAX, 4.9e-324},
                         {1e-5, 0.7, 30}, 8, "special ncp");
}

TEST(Nchisq, ImaxCrossingsAndRatiosNearOne) {
  // imax changes where ncp*x = (2m+1)(2m+2); there the first ratio of the
  // upper tail is 1.  Four doubles either side.
  for (double ncp : {0.25, 2.0, 7.5, 60.0, 190.0})
    for (double m : {0.0, 1.0, 3.0, 12.0, 77.0, 400.0})
      expect_block_matches_r({ncp}, ulps_around((2 * m + 1) * (2 * m + 2) / ncp, 4), 4,
                             "imax crossing m = " + std::to_string(m));
}

TEST(Nchisq, SharedFactorsKeepRsBitsAcrossEvaluations) {
  // A memo kept per locus, as the objective keeps it: an evaluation that
  // moves the levels but not x reuses the locus' chi-square factors, one
  // that moves x starts afresh; a memo of capacity 1 keeps only its first.
  // The levels object is kept too, as the objective keeps it, through
  // levels that move, change places or go, over ranges of x that move.
  const std::vector<double> xs = {0.03, 0.8, 2.5, 9, 40, 150};
  std::vector<std::vector<double>> evaluations = {
      {0.4, 2, 6, 20, 55}, {0.4004, 2.002, 6.006, 20.02, 55.05}, {0.4, 2, 6, 20, 55},
      {0.4, 2, 6, 20, 55}, {2, 0.4, 55}, {0.4, 2, 6, 20, 55, 120}};
  for (int capacity : {1, 3, 16}) {
    ChiCache cache(xs.size(), capacity);
    NchisqLevels levels;
    for (double scale : {1.0, 1.0, 1.3, 0.5}) {
      for (const auto& ncp : evaluations) {
        levels.prepare(ncp.data(), static_cast<int>(ncp.size()), nullptr, xs.front() * scale,
                       xs.back() * scale);
        for (std::size_t i = 0; i < xs.size(); i++) {
          ChiMemo memo = cache.row(i);
          const double x = xs[i] * scale;
          for (std::size_t l = 0; l < ncp.size(); l++)
            ASSERT_TRUE(bitwise(levels.log_density(x, static_cast<int>(l), memo),
                                Rf_dnchisq(x, 1, ncp[l], 1)))
                << "capacity " << capacity << ", x = " << x << ", ncp = " << ncp[l];
          ASSERT_LE(*memo.count, capacity);
        }
      }
    }
  }
}

TEST(Nchisq, AWrongRangeOrAnUnpreparedLevelCostsTimeNotBits) {
  // Poisson tables prepared for x in [1, 2] serve x far outside; a level
  // left out of the preparation goes to R's function.
  const std::vector<double> ncp = {0.7, 15, 180};
  const unsigned char need[] = {1, 0, 1};
  NchisqLevels levels;
  levels.prepare(ncp.data(), 3, need, 1.0, 2.0);
  std::vector<std::int32_t> keys(3);
  std::vector<double> vals(3);
  double mx = 0;
  int count = 0;
  ChiMemo memo{&mx, &count, keys.data(), vals.data(), 3};
  for (double x : {1e-6, 0.5, 1.5, 3.0, 80.0, 900.0})
    for (int l = 0; l < 3; l++)
      EXPECT_TRUE(bitwise(levels.density(x, l, memo), Rf_dnchisq(x, 1, ncp[l], 0)))
          << "x = " << x << ", ncp = " << ncp[l];
}

// Two series side by side give each one's own bits, whichever ends first
// and however many blocks of ratios each takes (imax 0 to 5000: tails of 0
// to a few hundred terms), with the ratios formed two or eight at a time.
TEST(Nchisq, SeriesTwoAtATimeGiveEachSeriesItsOwnBits) {
  std::uint64_t state = 7;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
  };
  auto draw = [&]() {
    const double x = std::pow(10.0, -8 + 12 * uniform());
    const double ncp = std::pow(10.0, -3 + 7 * uniform());
    const double imax = nchisq_imax(x, ncp);
    return NchisqSeriesArgs{std::pow(10.0, -300 * uniform()), imax, 1 + 2 * imax, x * 0.5 * ncp};
  };
  long checked = 0, long_tails = 0;
  for (int r = 0; r < 20000; r++) {
    const NchisqSeriesArgs a = draw(), b = draw();
    if (!(a.imax <= 5000 && b.imax <= 5000)) continue;
    const double ra = nchisq_series(a.mid, a.imax, a.dfmid, a.x2);
    const double rb = nchisq_series(b.mid, b.imax, b.dfmid, b.x2);
    double pa, pb;
    nchisq_series_pair_with<nchisq_upper8, nchisq_lower8>(a, b, &pa, &pb);
    ASSERT_TRUE(bitwise(pa, ra) && bitwise(pb, rb)) << "imax " << a.imax << ", " << b.imax;
    nchisq_series_pair(a, b, &pa, &pb);
    ASSERT_TRUE(bitwise(pa, ra) && bitwise(pb, rb)) << "imax " << a.imax << ", " << b.imax;
#ifdef TAVRIN_NCHISQ_WIDE
    if (nchisq_wide_vectors()) {
      nchisq_series_pair_wide(a, b, &pa, &pb);
      ASSERT_TRUE(bitwise(pa, ra) && bitwise(pb, rb)) << "imax " << a.imax << ", " << b.imax;
    }
#endif
    checked++;
    if (a.imax > 200 || b.imax > 200) long_tails++;
  }
  EXPECT_GT(checked, 10000);
  EXPECT_GT(long_tails, 500);
}

#ifdef TAVRIN_NCHISQ_WIDE
// Eight series at once give each its own bits: groups of 1 to 8 drawn over
// the same range (tails too long for a group, terms below the double
// range, ratios near 1 at the boundaries of imax), and groups of one
// row's levels, as the objective forms them.
TEST(Nchisq, SeriesEightAtATimeGiveEachSeriesItsOwnBits) {
  if (!nchisq_wide_vectors()) GTEST_SKIP() << "no 512-bit vectors";
  std::uint64_t state = 11;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
  };
  auto args = [](double x, double ncp, double mid) {
    const double imax = nchisq_imax(x, ncp);
    return NchisqSeriesArgs{mid, imax, 1 + 2 * imax, x * 0.5 * ncp};
  };
  long checked = 0;
  auto check = [&](const NchisqSeriesArgs* a, int n) {
    double sums[8];
    nchisq_series_group(a, n, sums);
    for (int l = 0; l < n; l++) {
      const double r = nchisq_series(a[l].mid, a[l].imax, a[l].dfmid, a[l].x2);
      ASSERT_TRUE(bitwise(sums[l], r)) << "imax " << a[l].imax << ", x2 " << a[l].x2
                                       << ", mid " << a[l].mid << ", lane " << l << " of " << n;
      checked++;
    }
  };
  NchisqSeriesArgs a[8];
  for (int r = 0; r < 40000; r++) {
    const int n = 1 + r % 8;
    for (int l = 0; l < n; l++) {
      do {
        const double x = std::pow(10.0, -8 + 12 * uniform());
        const double ncp = std::pow(10.0, -3 + 7 * uniform());
        a[l] = args(x, ncp, r % 2 ? std::pow(10.0, -300 * uniform()) : 0.01 + uniform());
      } while (!(a[l].imax <= 5000));
    }
    check(a, n);
  }
  // One x, the levels of a fit (ncp 0.05 to 60), mid as the density has it.
  for (int r = 0; r < 5000; r++) {
    const double x = std::pow(10.0, -3 + 5 * uniform());
    for (int l = 0; l < 8; l++) {
      const double ncp = 0.05 * std::pow(1.2, 5 * l + r % 5);
      const double imax = nchisq_imax(x, ncp);
      a[l] = args(x, ncp, dpois_raw(imax, 0.5 * ncp, 0) * dchisq(x, 1 + 2 * imax, 0));
    }
    check(a, 8);
  }
  // Where imax steps up the first ratio of the upper tail is 1.
  for (double m : {0.0, 1.0, 2.0, 5.0, 10.0, 40.0}) {
    const double ncp = 3;
    double x = std::nextafter(std::nextafter((2 * m + 1) * (2 * m + 2) / ncp, 0.0), 0.0);
    for (int l = 0; l < 5; l++, x = std::nextafter(x, DBL_MAX)) a[l] = args(x, ncp, 0.1);
    check(a, 5);
  }
  EXPECT_GT(checked, 200000);
}
#endif

TEST(Nchisq, PoissonFactorIsRsPoissonProbability) {
  // dnchisq takes its Poisson factor from dpois_raw; for a whole imax,
  // dpois gives the same bits (the kernel calls dpois_raw, as R does).
  for (double lambda : {1e-300, 1e-8, 0.3, 1.0, 7.25, 64.0, 500.0, 1e5})
    for (double i : {0.0, 1.0, 2.0, 5.0, 17.0, 100.0, 4096.0, 1048576.0})
      EXPECT_TRUE(bitwise(Rf_dpois(i, lambda, 0), Rf_dpois_raw(i, lambda, 0)))
          << "imax " << i << ", lambda " << lambda;
}

TEST(Nchisq, SelfCheckAgreesWithRAndCatchesAnRBuiltOtherwise) {
  EXPECT_EQ(nchisq_selfcheck(Rf_dnchisq), 0);
  EXPECT_GT(nchisq_selfcheck_size(), 4000);
  EXPECT_GT(nchisq_selfcheck(mutant_dnchisq<Mutant::DoubleSum>), 0) << "double sums";
  EXPECT_GT(nchisq_selfcheck(mutant_dnchisq<Mutant::Eps1e15>), 0) << "eps 1e-15";
  EXPECT_GT(nchisq_selfcheck(mutant_dnchisq<Mutant::NoLowerTail>), 0) << "no lower tail";
}

TEST(Nchisq, FailedSelfCheckHandsTheSessionToRAndSaysSoOnce) {
  // A small emission table with present and missing logOR values.
  const int N = 7, S = 4;
  const double logR[N] = {0.1, -0.3, 0.5, 0.0, 1.2, -0.8, 0.2};
  const double logOR[N] = {0.02, 1.5, -1e9, 7.0, 0.4, 30.0, 1e-7};
  const int flag[N] = {1, 1, 0, 1, 1, 1, 1};
  const double logR_mean[S] = {-0.4, 0.0, 0.3, 0.6};
  const double logOR_mean[S] = {0.0, 0.5, 1.2, 0.5};
  EmissionConsts c;
  c.logR_div = 0.3;
  c.df_half = 2.5;
  c.df1_half = 3.0;
  c.gamma_df_half = std::tgamma(2.5);
  c.t_const = 0.9;
  c.inv_logOR_var = 1 / 0.07;
  double ncp[S];
  fill_ncp(logOR_mean, c.inv_logOR_var, S, ncp);
  auto table_matches_reference = [&] {
    EmissionTable E(N, S, 1);
    E.fill(c, logR, logOR, flag, logR_mean, ncp);
    for (int k = 0; k < N; k++)
      for (int s = 0; s < S; s++)
        if (!bitwise(E.row(k)[s], emission_weight(c, logR[k], logOR[k], flag[k] != 0,
                                                  logR_mean[s], ncp[s])))
          return false;
    return true;
  };

  test_host::take_console();
  nchisq_reset_session(mutant_dnchisq<Mutant::DoubleSum>);
  EXPECT_FALSE(nchisq_kernel_active());
  EXPECT_TRUE(table_matches_reference());
  EXPECT_TRUE(table_matches_reference());
  const std::string said = test_host::take_console();
  EXPECT_NE(said.find("R's own function serves this session"), std::string::npos) << said;
  EXPECT_EQ(said.find("serves", said.find("serves") + 1), std::string::npos) << "said twice: " << said;

  nchisq_reset_session(Rf_dnchisq);
  EXPECT_TRUE(nchisq_kernel_active());
  EXPECT_TRUE(table_matches_reference());
  EXPECT_EQ(test_host::take_console(), "");
}
