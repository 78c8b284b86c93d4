// The block transition matrix, the count-based estimates, get_hatp0 and the
// size checks of locFunc_hatp0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_host.h"
#include "transitions/transitions.h"

using namespace tavrin;

namespace {

// Checks the transition-matrix code on small cases, many worked by hand and compared exactly,
// going from the building blocks up to get_hatp0 and locFunc_hatp0. States are laid out with the
// clonal ones first, then one group of nsub subclonal states per clonal parent, so a consistent
// size is nclonal * (1 + nsub). get_hatp0 re-estimates the block and clonal probabilities, then
// the weights and initial distribution, and the matrix it leaves must match build_transMat on
// those results. Outputs are often prefilled with NaN, 42 or 7 so that a missing or unwanted write
// shows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

OwnedDMat filled(int nrow, int ncol, double value) {
  OwnedDMat M(nrow, ncol, 0);
  for (int r = 0; r < nrow; r++)
    for (int c = 0; c < ncol; c++) M[r][c] = value;
  return M;
}

OwnedDMat from_rows(const std::vector<std::vector<double>>& rows) {
  // The first row sets the column count, so later rows must be at least as long; an empty list
  // gives a 0 by 0 matrix.
  const int nr = (int)rows.size(), nc = nr ? (int)rows[0].size() : 0;
  OwnedDMat M(nr, nc, 0);
  for (int r = 0; r < nr; r++)
    for (int c = 0; c < nc; c++) M[r][c] = rows[r][c];
  return M;
}

OwnedDMat random_counts(int n, unsigned seed) {
  std::mt19937 gen(seed);
  // The lower bound keeps each count positive, so no row or block total used as a divisor can be
  // zero.
  std::uniform_real_distribution<double> unif(0.05, 3.0);
  OwnedDMat X(n, n, 0);
  for (int r = 0; r < n; r++)
    for (int c = 0; c < n; c++) X[r][c] = unif(gen);
  return X;
}

// Adds left to right from 0.0; exact comparisons elsewhere depend on that order.
double row_sum(const double* row, int n) {
  double s = 0.0;
  for (int j = 0; j < n; j++) s += row[j];
  return s;
}

// Only Error is turned into text. Another exception type passes through and fails the test, and a
// normal return gives the marker string.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

// ------------------------------------------------------------ build_transMat

TEST(BuildTransMat, FourStateTableWithStaleEntriesOverwritten) {
  OwnedDMat K = from_rows({{0.6, 0.4}, {0.3, 0.7}});
  const double b[4] = {0.9, 0.1, 0.2, 0.8};
  const double w[2] = {0.75, 0.5};  // deliberately not 1: shows where w enters
  // NaN compares unequal to everything, so an entry that build_transMat skipped fails.
  OwnedDMat T = filled(4, 4, kNaN);
  build_transMat(T, 2, 1, K, b, w, 4);
  // States 2 and 3 are the subclonal states of parents 0 and 1. The weight applies on entering a
  // group from outside and not on staying put: T[2][2] = 0.6 * 0.8 = 0.48, while T[2][3] = 0.4 *
  // 0.8 * 0.5 = 0.16. The factors are multiplied in the order the exact comparison needs.
  const double expected[4][4] = {
      {K[0][0] * b[0], K[0][1] * b[0], K[0][0] * b[1] * w[0], K[0][1] * b[1] * w[1]},
      {K[1][0] * b[0], K[1][1] * b[0], K[1][0] * b[1] * w[0], K[1][1] * b[1] * w[1]},
      {K[0][0] * b[2], K[0][1] * b[2], K[0][0] * b[3], K[0][1] * b[3] * w[1]},
      {K[1][0] * b[2], K[1][1] * b[2], K[1][0] * b[3] * w[0], K[1][1] * b[3]}};
  for (int h = 0; h < 4; h++)
    for (int s = 0; s < 4; s++) EXPECT_EQ(T[h][s], expected[h][s]) << h << "," << s;
}

TEST(BuildTransMat, OneClonalStateTwoSubclonal) {
  OwnedDMat K = from_rows({{0.9}});
  const double b[4] = {0.7, 0.3, 0.4, 0.6};
  const double w[2] = {0.25, 0.75};
  OwnedDMat T = filled(3, 3, 5.0);
  build_transMat(T, 1, 2, K, b, w, 3);
  const double k = K[0][0];
  // Siblings under one parent never exchange directly: a subclonal state keeps the whole 0.9 * 0.6
  // = 0.54 and the other gets 0.
  const double expected[3][3] = {{k * b[0], k * b[1] * w[0], k * b[1] * w[1]},
                                 {k * b[2], k * b[3], 0.0},
                                 {k * b[2], 0.0, k * b[3]}};
  for (int h = 0; h < 3; h++)
    for (int s = 0; s < 3; s++) EXPECT_EQ(T[h][s], expected[h][s]) << h << "," << s;
}

TEST(BuildTransMat, NoSubclonalStatesReadsNoWeight) {
  OwnedDMat K = from_rows({{0.6, 0.3, 0.1}, {0.2, 0.5, 0.3}, {0.1, 0.1, 0.8}});
  // Using b[2] or b[3] would spread NaN into the result, and the null weights must not be read.
  // Rows sum to 0.95 here, because the 0.05 has no state to go to.
  const double b[4] = {0.95, 0.05, kNaN, kNaN};
  OwnedDMat T = filled(3, 3, -1.0);
  build_transMat(T, 3, 0, K, b, nullptr, 3);
  for (int h = 0; h < 3; h++)
    for (int s = 0; s < 3; s++) EXPECT_EQ(T[h][s], K[h][s] * b[0]);
}

TEST(BuildTransMat, RowsSumToOneOnlyForProperParameters) {
  const int nclonal = 3, nsub = 2, n = 9;
  OwnedDMat K = from_rows({{0.5, 0.3, 0.2}, {0.1, 0.6, 0.3}, {0.25, 0.25, 0.5}});
  const double b[4] = {0.8, 0.2, 0.35, 0.65};
  // The weights of parent i start at i * nsub, so parent 1 owns entries 2 and 3.
  const double w[6] = {0.4, 0.6, 0.5, 0.5, 0.9, 0.1};
  OwnedDMat T(n, n, 0);
  build_transMat(T, nclonal, nsub, K, b, w, n);
  for (int h = 0; h < n; h++) EXPECT_NEAR(row_sum(T[h], n), 1.0, 1e-15) << h;

  // Weights of parent 1 summing to 1.5: every row that can enter parent 1's
  // subclonal states from outside its group is off, nothing renormalises.
  const double w_bad[6] = {0.4, 0.6, 1.0, 0.5, 0.9, 0.1};
  build_transMat(T, nclonal, nsub, K, b, w_bad, n);
  for (int h = 0; h < n; h++) {
    // Parent 1's subclonal states are 3 + 1 * 2 + t, that is 5 and 6. Staying there uses no
    // weight, so these rows are unaffected.
    const bool own_group_of_1 = (h == 5 || h == 6);
    if (own_group_of_1)
      EXPECT_NEAR(row_sum(T[h], n), 1.0, 1e-15) << h;
    else
      EXPECT_GT(std::fabs(row_sum(T[h], n) - 1.0), 1e-3) << h;
  }
}

// ------------------------------------------------ get_blockProb / get_clonalTrans

TEST(CountEstimates, HandMadeFourStateCounts) {
  // States 0, 1 clonal; 2 = sub(0, 0), 3 = sub(1, 0).  Integer counts make
  // every sum exact, so the quotients are known to the last bit.
  OwnedDMat X = from_rows({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  double bp[4] = {kNaN, kNaN, kNaN, kNaN};
  get_blockProb(X, 4, 2, bp);
  // Moves from clonal to subclonal are 3 + 4 + 7 + 8 = 22 of the 36 counts in rows 0 and 1. The
  // staying probability is expected as a complement, not as its own quotient.
  EXPECT_EQ(bp[1], 22.0 / 36.0);
  EXPECT_EQ(bp[0], 1.0 - 22.0 / 36.0);
  // For the subclonal rows the quotient is the move back to clonal, 9 + 10 + 13 + 14 = 46 of 100,
  // and bp[3] is the complement.
  EXPECT_EQ(bp[2], 46.0 / 100.0);
  EXPECT_EQ(bp[3], 1.0 - 46.0 / 100.0);

  OwnedDMat K = filled(2, 2, kNaN);
  get_clonalTrans(X, 4, 2, 1, K);
  EXPECT_EQ(K[0][0], 24.0 / 52.0);  // X00 + X02 + X20 + X22 over rows 0, 2
  EXPECT_EQ(K[0][1], 28.0 / 52.0);
  // Row 1 pools states 1 and 3 in both directions: 5 + 7 + 13 + 15 = 40 over row totals 26 + 58 =
  // 84.
  EXPECT_EQ(K[1][0], 40.0 / 84.0);
  EXPECT_EQ(K[1][1], 44.0 / 84.0);
}

TEST(CountEstimates, ZeroMovesBetweenBlocks) {
  // No subclonal state moves to a clonal one, no clonal state to a
  // subclonal one.
  OwnedDMat X = from_rows({{4, 1, 0, 0}, {2, 3, 0, 0}, {0, 0, 5, 1}, {0, 0, 2, 2}});
  double bp[4];
  get_blockProb(X, 4, 2, bp);
  EXPECT_EQ(bp[0], 1.0);
  EXPECT_EQ(bp[1], 0.0);
  EXPECT_EQ(bp[2], 0.0);
  EXPECT_EQ(bp[3], 1.0);
}

TEST(CountEstimates, ClonalBlockOnlyGivesRowNormalisedCounts) {
  const int nclonal = 2, nsub = 2, n = 6;
  OwnedDMat X = filled(n, n, 0.0);
  // The subclonal counts are all zero, so pooling the groups adds nothing and row 0 reduces to 3 /
  // 4.
  X[0][0] = 3; X[0][1] = 1; X[1][0] = 0.5; X[1][1] = 1.5;
  OwnedDMat K(nclonal, nclonal, 0);
  get_clonalTrans(X, n, nclonal, nsub, K);
  EXPECT_EQ(K[0][0], 3.0 / 4.0);
  EXPECT_EQ(K[0][1], 1.0 / 4.0);
  EXPECT_EQ(K[1][0], 0.5 / 2.0);
  EXPECT_EQ(K[1][1], 1.5 / 2.0);

  // nsub = 0: the same row normalisation over the whole matrix.
  OwnedDMat Y = from_rows({{1, 2, 5}, {3, 3, 2}, {0.5, 0.25, 0.25}});
  OwnedDMat K3(3, 3, 0);
  get_clonalTrans(Y, 3, 3, 0, K3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(K3[i][j], Y[i][j] / row_sum(Y[i], 3));
}

TEST(CountEstimates, RandomCountsGiveRowsSummingToOne) {
  const int nclonal = 3, nsub = 2, n = 9;
  OwnedDMat X = random_counts(n, 11);
  OwnedDMat K(nclonal, nclonal, 0);
  get_clonalTrans(X, n, nclonal, nsub, K);
  for (int i = 0; i < nclonal; i++) EXPECT_NEAR(row_sum(K[i], nclonal), 1.0, 1e-15);
  double bp[4];
  get_blockProb(X, n, nclonal, bp);
  EXPECT_GT(bp[1], 0.0);
  EXPECT_GT(bp[2], 0.0);
  // Doubles just below 1 are about 1.1e-16 apart, so this tolerance in effect demands exactly 1.
  EXPECT_NEAR(bp[0] + bp[1], 1.0, 1e-16);
  EXPECT_NEAR(bp[2] + bp[3], 1.0, 1e-16);
}

// ---------------------------------------------------------------- sum_pzks1Vec

TEST(SumPzks1Vec, RangesAndRangeCheck) {
  const double v[4] = {0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(sum_pzks1Vec(v, 0, 3, 4), ((0.1 + 0.2) + 0.3) + 0.4);
  // Both bounds are inclusive, so 2..2 is one element.
  EXPECT_EQ(sum_pzks1Vec(v, 2, 2, 4), 0.3);
  EXPECT_EQ(sum_pzks1Vec(v, 3, 2, 4), 0.0);  // empty range
  // Each bound must be below the length even when the range is empty: 3..2 gives 0, but 4..3 is
  // refused.
  struct { int from, to; } bad[] = {{0, 4}, {4, 3}, {4, 4}, {5, 2}};
  for (auto c : bad)
    EXPECT_EQ(message_of([&] { sum_pzks1Vec(v, c.from, c.to, 4); }),
              "INTERNAL CODING ERROR in sum_pzks1Vec")
        << c.from << ".." << c.to;
}

// ------------------------------------------------------------------ get_hatp0

namespace {

// A record set up as the EM export sets it up (mystr_alloc), one locus,
// with random expected counts in pzzks2, the caller's transition matrices
// (by rows) and estimates filled with 42 so that writes show.
struct HatRecord {
  int nclonal, nsub, n;
  std::vector<double> clonal_rows, trans_rows;
  std::vector<double> p, blockProb, sub_weight, init_prob;
  mystr m{};
  mystr_buffers buf;
  dMat X, clonal, trans;  // the record's pzzks2, clonal_trans and trans

  // Members initialise in declaration order, so nclonal, nsub and n must stay declared ahead of
  // the vectors sized from them.
  HatRecord(int nclonal_, int nsub_, unsigned seed)
      : nclonal(nclonal_), nsub(nsub_), n(nclonal_ * (1 + nsub_)),
        clonal_rows(static_cast<size_t>(nclonal) * nclonal, 42.0),
        trans_rows(static_cast<size_t>(n) * n, 42.0), p(n), blockProb(4, 42.0),
        sub_weight(nclonal * nsub + 1, 42.0), init_prob(n, 42.0) {
    std::mt19937 gen(seed + 1);
    std::uniform_real_distribution<double> unif(0.01, 1.0);
    for (double& x : p) x = unif(gen);  // need not sum to 1
    m.nloci = 1;
    m.nclonal = nclonal;
    m.nsub = nsub;
    m.nstates = n;
    mystr_alloc(&m, buf, clonal_rows.data(), trans_rows.data());
    const OwnedDMat counts = random_counts(n, seed);
    // The counts are copied into the record's own table because the matrix they come from dies
    // with the constructor.
    for (int h = 0; h < n; h++)
      for (int s = 0; s < n; s++) m.pzzks2[h][s] = counts[h][s];
    m.pzks1 = p.data();
    m.blockProb = blockProb.data();
    m.sub_weight = sub_weight.data();
    m.init_prob = init_prob.data();
    // These views share the record's storage, so a test that edits X changes what get_hatp0 reads.
    X = m.pzzks2;
    clonal = m.clonal_trans;
    trans = m.trans;
  }
};

}  // namespace

TEST(GetHatp0, EstimatesAreDistributionsAndTransIsRebuilt) {
  for (auto shape : {std::pair<int, int>{2, 2}, {3, 1}, {2, 3}}) {
    HatRecord r(shape.first, shape.second, 7);
    get_hatp0(&r.m);
    const int nclonal = r.nclonal, nsub = r.nsub, n = r.n;
    SCOPED_TRACE(testing::Message() << nclonal << " x " << nsub);
    EXPECT_NEAR(r.blockProb[0] + r.blockProb[1], 1.0, 1e-15);
    EXPECT_NEAR(r.blockProb[2] + r.blockProb[3], 1.0, 1e-15);
    for (int i = 0; i < nclonal; i++) {
      EXPECT_NEAR(row_sum(r.clonal[i], nclonal), 1.0, 1e-15);
      EXPECT_NEAR(row_sum(&r.sub_weight[i * nsub], nsub), 1.0, 1e-15);
    }
    EXPECT_NEAR(row_sum(r.init_prob.data(), n), 1.0, 1e-15);
    EXPECT_EQ(r.sub_weight[nclonal * nsub], 42.0);  // nothing past the weights

    // Rebuilding from the estimates and demanding equality shows that trans was made from the new
    // values and not from the 42s passed in.
    OwnedDMat rebuilt(n, n, 0);
    build_transMat(rebuilt, nclonal, nsub, r.clonal, r.blockProb.data(),
                   r.sub_weight.data(), n);
    for (int h = 0; h < n; h++) {
      EXPECT_NEAR(row_sum(r.trans[h], n), 1.0, 1e-14);
      for (int s = 0; s < n; s++) EXPECT_EQ(r.trans[h][s], rebuilt[h][s]);
    }
  }
}

TEST(GetHatp0, OneClonalStateFollowsItsFormulas) {
  HatRecord r(1, 2, 3);
  get_hatp0(&r.m);
  const double* p = r.p.data();
  dMat X = r.X;
  // o_t is empty (0.0); each sum in its stated order.
  double a[2];
  // With one parent, the moves into subclonal state t are a single count. The added 0.0 mirrors a
  // sum started at zero, and the parentheses below fix the rounding order.
  for (int t = 0; t < 2; t++) a[t] = 0.0 + X[0][1 + t];
  const double sum_a = (0.0 + a[0]) + a[1];
  // D totals the moves and first-locus posteriors of the group, so the weights sum to 1: a = (1,
  // 2) with p = 0.5 and 0.5 gives D = 4 and weights 0.375 and 0.625.
  const double D = (0.0 + sum_a) + ((0.0 + p[1]) + p[2]);
  for (int t = 0; t < 2; t++) EXPECT_EQ(r.sub_weight[t], ((a[t] + p[1 + t]) + 0.0) / D);

  // Since p need not sum to 1, Z normalises it. The group share g is 1 up to rounding but stays in
  // the formula, as dropping it could change the last bit.
  const double Z = ((0.0 + p[0]) + p[1]) + p[2];
  const double g = (p[0] + ((0.0 + p[1]) + p[2])) / Z;
  const double pc = (0.0 + p[0]) / Z, ps = ((0.0 + p[1]) + p[2]) / Z;
  EXPECT_EQ(r.init_prob[0], g * pc);
  for (int t = 0; t < 2; t++) EXPECT_EQ(r.init_prob[1 + t], r.sub_weight[t] * (g * ps));
  EXPECT_NEAR(r.clonal[0][0], 1.0, 1e-15);  // a single group takes every move
}

TEST(GetHatp0, ClonalOnlyCountsLeaveWeightsProportionalToFirstPosteriors) {
  HatRecord r(2, 2, 5);
  // Only the clonal 2 by 2 block survives, so no transition count supports any subclonal state.
  for (int h = 0; h < r.n; h++)
    for (int s = 0; s < r.n; s++)
      if (h >= 2 || s >= 2) r.X[h][s] = 0.0;
  get_hatp0(&r.m);
  for (int i = 0; i < 2; i++) {
    // Parent i's posteriors start at state 2 + 2 * i. With the counts gone they alone set the
    // weights: 0.2 and 0.6 would give 0.25 and 0.75.
    const double* pp = &r.p[2 + 2 * i];
    const double D = ((0.0 + 0.0) + 0.0) + ((0.0 + pp[0]) + pp[1]);
    for (int t = 0; t < 2; t++) EXPECT_EQ(r.sub_weight[2 * i + t], pp[t] / D);
  }
}

TEST(GetHatp0, NoSubclonalStatesStopsAfterBlockAndClonalEstimates) {
  HatRecord r(2, 0, 9);
  // The error comes partway through, so the caller's arrays are left partly updated; the checks
  // below pin down which ones.
  EXPECT_EQ(message_of([&] { get_hatp0(&r.m); }), "INTERNAL CODING ERROR in sum_pzks1Vec");
  // blockProb and the clonal matrix are already re-estimated ...
  EXPECT_EQ(r.blockProb[0], 1.0);
  EXPECT_EQ(r.blockProb[1], 0.0);
  EXPECT_TRUE(std::isnan(r.blockProb[2]));  // no subclonal block: 0/0
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(r.clonal[i][j], r.X[i][j] / (0.0 + r.X[i][0] + r.X[i][1]));
  // ... the weights, the initial distribution and the matrix are not.
  EXPECT_EQ(r.sub_weight[0], 42.0);
  for (int s = 0; s < 2; s++) {
    EXPECT_EQ(r.init_prob[s], 42.0);
    for (int h = 0; h < 2; h++) EXPECT_EQ(r.trans[h][s], 42.0);
  }
}

TEST(GetHatp0, InconsistentSizesAreRefusedBeforeAnyWrite) {
  HatRecord r(2, 1, 4);
  // Changed after allocation, so the buffers still fit four states and only the record's stated
  // sizes disagree.
  r.m.nstates = 3;  // 2*(1+1) = 4 states in the layout
  EXPECT_NE(message_of([&] { get_hatp0(&r.m); }), "<no error>");
  EXPECT_EQ(r.blockProb[0], 42.0);
  EXPECT_EQ(r.clonal[0][0], 42.0);
  EXPECT_EQ(r.init_prob[0], 42.0);
}

TEST(GetHatp0, TraceLinesOnlyWithDebug) {
  test_host::take_console();
  HatRecord r(2, 1, 2);
  get_hatp0(&r.m);
  EXPECT_EQ(test_host::take_console(), "");
  r.m.debug = 1;
  get_hatp0(&r.m);
  EXPECT_EQ(test_host::take_console(), "Begin: get_hatp0\nEnd: get_hatp0\n");
}

// ------------------------------------------------- locFunc_hatp0 size checks

TEST(LocFuncHatp0, InconsistentSizesLeaveStatusAndOutputsUntouched) {
  // The first two cases have N below 2 with otherwise matching sizes. {3, 0, 0, 1} meets nstates =
  // nclonal * (1 + nsub) as 0 = 0 and must be refused for having no states. The others break that
  // equation, for example 4 * 2 = 8 against 4.
  struct Case { int N, nstates, nclonal, nsub; } cases[] = {
      {1, 4, 2, 1}, {0, 4, 2, 1}, {3, 4, -2, -2}, {3, 2, 2, -1}, {3, 0, 0, 1},
      {3, 5, 2, 1}, {3, 3, 2, 1}, {3, 4, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.N << " " << c.nstates << " " << c.nclonal << " " << c.nsub);
    // One input vector serves every double array argument, while each output has its own, so a
    // stray write can be traced to its array.
    std::vector<double> in(64, 0.5), init(64, 7.0), trans(64, 7.0), clonal(64, 7.0),
        bp(8, 7.0), w(64, 7.0);
    std::vector<int> flag(64, 1);
    int N = c.N, ns = c.nstates, nc = c.nclonal, nsub = c.nsub, status = 123;
    double k = 1.0;
    EXPECT_NE(message_of([&] {
                locFunc_hatp0_run(&N, &ns, &nc, &nsub, &k, &k, in.data(), in.data(), &k, &k,
                                  &k, &k, in.data(), in.data(), flag.data(), in.data(),
                                  in.data(), in.data(), in.data(), in.data(), &status,
                                  init.data(), trans.data(), clonal.data(), bp.data(),
                                  w.data());
              }),
              "<no error>");
    // Status does change, from 123 to -1, although the call throws; only the result arrays must
    // keep their 7.0.
    EXPECT_EQ(status, -1);
    for (double x : init) EXPECT_EQ(x, 7.0);
    for (double x : trans) EXPECT_EQ(x, 7.0);
    for (double x : clonal) EXPECT_EQ(x, 7.0);
    for (double x : bp) EXPECT_EQ(x, 7.0);
    for (double x : w) EXPECT_EQ(x, 7.0);
  }
}
