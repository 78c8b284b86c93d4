// The EM record's forward and backward passes against the exports' code
// path on the same inputs, their trace lines, and the exports' size checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/mystr.h"
#include "record_steps.h"
#include "model/emission_table.h"
#include "recursions/recursions.h"
#include "test_host.h"

using namespace tavrin;

namespace {

// Compares the stored bytes, so 0.0 and -0.0 count as different and a NaN equals an identical NaN;
// == would decide both the other way. n counts doubles, not bytes.
bool same_bits(const double* a, const double* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// A record set up as the EM export sets it up (mystr_alloc): nclonal = S
// clonal states, levels from set_parms, the transition matrix by rows.
struct RecordFixture {
  int N, S;
  // These vectors own the storage that m points into, so they must keep their size once the
  // constructor has taken their addresses, and m is usable only while the fixture lives.
  std::vector<double> logR, logOR, tcn, cnA, cnB, init, trans_rows, pzks1;
  std::vector<double> parm{0.2, -0.4, 0.0, std::log(0.15), std::log(0.25), 4.5};
  std::vector<double> logR_mean, logOR_mean;
  std::vector<unsigned char> flag;
  mystr m{};
  mystr_buffers buf;

  RecordFixture(int N_, int S_) : N(N_), S(S_) {
    for (int k = 0; k < N; k++) {
      logR.push_back(0.3 * std::sin(1.7 * k + 0.2));
      // Every third locus (k = 2, 5, ...) has flag 0 and a logOR of -1e9, a value far from the
      // others, so that a pass using it despite the flag would stand out. With N = 1 or 2 no locus
      // is flagged out.
      logOR.push_back(k % 3 == 2 ? -1e9 : 0.2 + 0.15 * k);
      flag.push_back(k % 3 == 2 ? 0 : 1);
    }
    for (int s = 0; s < S; s++) {
      tcn.push_back(1.0 + s);
      // Integer division splits the total so that cnA + cnB = tcn: s = 0 gives 1 + 0, s = 1 gives
      // 1 + 1, s = 2 gives 2 + 1.
      cnA.push_back(s / 2 + 1.0);
      cnB.push_back(s - s / 2 + 0.0);
      // The weights 1..S are not normalized (they sum to 6 for S = 3); the tests hand the same
      // ones to the record and to the export.
      init.push_back(1.0 + s);
    }
    // Each row sums to 1: for S = 3 it holds 0.7 once and 0.3 / 2 = 0.15 twice. The inner
    // conditional keeps the divisor at 1 when S = 1.
    for (int i = 0; i < S; i++)
      for (int j = 0; j < S; j++) trans_rows.push_back(i == j ? 0.7 : 0.3 / (S - 1 > 0 ? S - 1 : 1));
    // With a single state the diagonal 0.7 would be the whole row, so it is raised to 1.
    if (S == 1) trans_rows[0] = 1.0;
    logR_mean.assign(S, 0.0);
    logOR_mean.assign(S, 0.0);
    pzks1.assign(static_cast<size_t>(N) * S, 0.0);
    // The sizes go in before mystr_alloc, which gets them only through the record. The flags
    // follow it, because logOR_flag has no storage from the fixture.
    m.nloci = N; m.nstates = S; m.nclonal = S; m.nsub = 0;
    // No clonal matrix is read here: its view may share the full matrix.
    mystr_alloc(&m, buf, trans_rows.data(), trans_rows.data());
    for (int k = 0; k < N; k++) m.logOR_flag[k] = flag[k];
    m.tcn = tcn.data(); m.cnA = cnA.data(); m.cnB = cnB.data();
    m.logR_mean = logR_mean.data(); m.logOR_mean = logOR_mean.data();
    m.logR = logR.data(); m.logOR = logOR.data(); m.init_prob = init.data();
    m.pzks1 = pzks1.data();
    // Runs last, once the pointers to the copy numbers and to the level vectors are in place.
    set_parms(parm.data(), &m);
  }

  // The transition matrix as the exports take it: (i, j) at i + j*S.
  std::vector<double> trans_colmajor() const {
    std::vector<double> t(static_cast<size_t>(S) * S);
    // For S = 3, entry (0, 1) moves from index 1 by rows to index 3 by columns.
    for (int i = 0; i < S; i++)
      for (int j = 0; j < S; j++) t[i + j * S] = trans_rows[i * S + j];
    return t;
  }
  std::vector<int> int_flags() const { return std::vector<int>(flag.begin(), flag.end()); }
  std::vector<double> export_ncp() const {
    std::vector<double> v(S);
    fill_ncp(logOR_mean.data(), m.inv_logOR_var, S, v.data());
    return v;
  }
};

struct Size { int N, S; };
// The edges are a single locus, where no step between loci takes place, and a single state.
const Size kSizes[] = {{1, 1}, {1, 3}, {4, 1}, {2, 2}, {6, 3}, {7, 4}};

}  // namespace

TEST(Forward, RecordPassEqualsExportBitForBit) {
  for (const Size& sz : kSizes) {
    SCOPED_TRACE("N = " + std::to_string(sz.N) + ", S = " + std::to_string(sz.S));
    RecordFixture f(sz.N, sz.S);
    // The first locus comes before get_akh_ca: its weights and their sum start the forward pass,
    // and the export's inputs below are derived from them.
    f.m.a1d_sum = get_a1d(&f.m, f.m.a1d);
    get_akh_ca(&f.m);

    // 99 is neither success nor refusal, so a status of 0 afterwards shows that the export set it.
    int N = f.N, S = f.S, status = 99;
    double df_half = f.m.df_half, df1_half = f.m.df1_half, gdh = f.m.gamma_df_half;
    double t_const = f.m.t_const, div = 2.0 * f.m.logR_var, inv = f.m.inv_logOR_var;
    double ca0 = 1.0 / f.m.a1d_sum, unread = 0.0;
    std::vector<double> first(S), ncp = f.export_ncp(), trans = f.trans_colmajor();
    // Multiplies by the reciprocal instead of dividing by the sum: the two can round differently,
    // and the comparison below is bit for bit.
    for (int s = 0; s < S; s++) first[s] = f.m.a1d[s] * ca0;
    std::vector<int> flags = f.int_flags();
    std::vector<double> akh(static_cast<size_t>(N) * S, -1.0), ca(N, -1.0);
    akh_ca_run(&N, &S, &unread, &unread, &df_half, &unread, &df1_half, &gdh,
               &t_const, &div, &inv, ncp.data(), f.logOR.data(), f.logR.data(),
               flags.data(), f.logR_mean.data(), first.data(), trans.data(),
               &ca0, &status, akh.data(), ca.data());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(same_bits(akh.data(), f.m.akh, akh.size()));
    EXPECT_TRUE(same_bits(ca.data(), f.m.ca, ca.size()));
    EXPECT_TRUE(same_bits(ncp.data(), f.m.ncp, S));

    double last = 0.0;
    // Adds the last locus's row in state order, since the exact comparison below depends on the
    // order of the additions.
    for (int s = 0; s < S; s++) last += akh[static_cast<size_t>(N - 1) * S + s];
    EXPECT_EQ(f.m.akh_last_sum, last);
    EXPECT_NEAR(f.m.akh_last_sum, 1.0, 1e-14);
  }
}

TEST(Forward, RecordLogLikelihoodAgreesWithLogL1) {
  RecordFixture f(7, 3);
  f.m.a1d_sum = get_a1d(&f.m, f.m.a1d);
  get_akh_ca(&f.m);
  double sum_log_ca = 0.0;
  for (int k = 0; k < f.N; k++) sum_log_ca += std::log(f.m.ca[k]);
  // Each ca is the reciprocal of a locus's normalizing sum, so the log-likelihood is minus the sum
  // of their logs, plus the log of what the last row still sums to. Scales of 2 and 4 with a last
  // sum of 1 would give -log 8.
  const double record_ll = std::log(f.m.akh_last_sum) - sum_log_ca;

  // The export derives its own constants (by other roundings): close only.
  int N = f.N, S = f.S, status = 99;
  // Entries 3 to 5 of the record's parameters sit at 2 to 4 here; the levels are passed separately
  // as the two mean vectors.
  double p[5] = {0, 0, f.parm[3], f.parm[4], f.parm[5]};
  double pi = 3.141592653589793, loglike = 0.0;
  std::vector<double> trans = f.trans_colmajor();
  std::vector<int> flags = f.int_flags();
  hes_logL1(&N, &S, p, f.logR_mean.data(), f.logOR_mean.data(), &pi,
            f.logOR.data(), f.logR.data(), flags.data(), f.init.data(),
            trans.data(), &status, &loglike);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(loglike, record_ll, 1e-12 * std::fabs(record_ll));
}

TEST(Backward, RecordPassEqualsExportBitForBit) {
  for (const Size& sz : kSizes) {
    SCOPED_TRACE("N = " + std::to_string(sz.N) + ", S = " + std::to_string(sz.S));
    RecordFixture f(sz.N, sz.S);
    // Needs no forward pass first. The record's backward rows land in pzks1, which is why the
    // export's bkh is compared with that vector.
    get_bkh_cb(&f.m);

    int N = f.N, S = f.S, status = 99;
    double df_half = f.m.df_half, df1_half = f.m.df1_half, gdh = f.m.gamma_df_half;
    double t_const = f.m.t_const, div = 2.0 * f.m.logR_var, inv = f.m.inv_logOR_var;
    std::vector<double> ncp = f.export_ncp(), trans = f.trans_colmajor();
    std::vector<int> flags = f.int_flags();
    std::vector<double> bkh(static_cast<size_t>(N) * S, -1.0), cb(N, -1.0);
    bkh_cb_run(&N, &S, &df_half, &t_const, &gdh, &div, &df1_half, &inv,
               ncp.data(), f.logOR.data(), f.logR.data(), flags.data(),
               f.logR_mean.data(), trans.data(), &status, bkh.data(), cb.data());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(same_bits(bkh.data(), f.pzks1.data(), bkh.size()));
    EXPECT_TRUE(same_bits(cb.data(), f.m.cb, cb.size()));
    EXPECT_TRUE(same_bits(ncp.data(), f.m.ncp, S));
    // The recursion starts from equal weights at the last locus, so its scale is exactly 1 / S,
    // 0.25 for four states.
    EXPECT_EQ(f.m.cb_last, 1.0 / S);
    EXPECT_EQ(cb[N - 1], 1.0 / S);
  }
}

TEST(Recursions, RecordPassesTraceOnlyUnderDebug) {
  RecordFixture f(3, 2);
  // Drops whatever earlier tests left on the console, so that the next take sees this test's
  // output alone.
  test_host::take_console();
  f.m.debug = 0;
  f.m.a1d_sum = get_a1d(&f.m, f.m.a1d);
  get_akh_ca(&f.m);
  get_bkh_cb(&f.m);
  EXPECT_EQ(test_host::take_console(), "");

  // Copies the 3 x 2 values, because the traced run below writes to the same buffer.
  std::vector<double> akh_quiet(f.m.akh, f.m.akh + 6);
  f.m.debug = 1;
  f.m.a1d_sum = get_a1d(&f.m, f.m.a1d);
  get_akh_ca(&f.m);
  get_bkh_cb(&f.m);
  EXPECT_EQ(test_host::take_console(),
            "Begin: get_a1d\nEnd: get_a1d\n"
            "Begin: get_akh_ca\nEnd: get_akh_ca\n"
            "Begin: get_bkh_cb\nEnd: get_bkh_cb\n");
  EXPECT_TRUE(same_bits(akh_quiet.data(), f.m.akh, 6));
}

TEST(Recursions, ExportsRejectEmptySizesBeforeWriting) {
  RecordFixture f(2, 2);
  std::vector<double> trans = f.trans_colmajor(), ncp = f.export_ncp();
  std::vector<int> flags = f.int_flags();
  double x = 0.5, out[4] = {7, 7, 7, 7}, out2[2] = {7, 7}, pi = 3.14;
  double p[5] = {0, 0, 0, 0, 4};
  // Just one size is bad in each pair, so the expected message can name it: {0, 2} blames N, {2,
  // -4} blames S.
  const Size bad[] = {{0, 2}, {2, 0}, {-1, 2}, {2, -4}};
  for (const Size& sz : bad) {
    SCOPED_TRACE("N = " + std::to_string(sz.N) + ", S = " + std::to_string(sz.S));
    int N = sz.N, S = sz.S, status = 99;
    const std::string which = sz.N < 1 ? "N" : "S";
    // Each export raises its own message and leaves its status at -1.
    auto expect_refused = [&](const std::string& name, const std::function<void()>& call) {
      // Reset for each call, as the previous refusal left -1 in the shared status and would hide
      // an export that did not set it.
      status = 99;
      try {
        call();
        // Records the failure without leaving the lambda, so the status check still runs.
        ADD_FAILURE() << name << " ran";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), name + ": " + which + " must be at least 1");
      }
      EXPECT_EQ(status, -1) << name;
    };
    expect_refused("akh_ca", [&] {
      akh_ca_run(&N, &S, &x, &x, &x, &x, &x, &x, &x, &x, &x, ncp.data(),
                 f.logOR.data(), f.logR.data(), flags.data(), f.logR_mean.data(),
                 f.init.data(), trans.data(), &x, &status, out, out2);
    });
    expect_refused("bkh_cb", [&] {
      bkh_cb_run(&N, &S, &x, &x, &x, &x, &x, &x, ncp.data(), f.logOR.data(),
                 f.logR.data(), flags.data(), f.logR_mean.data(), trans.data(),
                 &status, out, out2);
    });
    expect_refused("C_hes_logL1", [&] {
      hes_logL1(&N, &S, p, f.logR_mean.data(), f.logOR_mean.data(), &pi,
                f.logOR.data(), f.logR.data(), flags.data(), f.init.data(),
                trans.data(), &status, out);
    });
    // The three exports share these buffers, so one look after all of them shows whether any wrote
    // before refusing.
    for (double v : out) EXPECT_EQ(v, 7.0);
    for (double v : out2) EXPECT_EQ(v, 7.0);
  }
  EXPECT_EQ(test_host::take_console(), "");
}

TEST(EmissionTable, LociSharingTheirObservationsGiveTheSameWeightsPerClass) {
  // 5 distinct logR and 4 distinct logOR (one of them 0, where R's own
  // function serves) over 400 loci; every fifth without a logOR.
  const int N = 400, S = 6;
  std::vector<double> logR, logOR;
  std::vector<int> flag;
  for (int k = 0; k < N; k++) {
    logR.push_back(0.1 * (k % 5) - 0.2);
    // Both 1 and -2 mark a locus that has a logOR: k = 0 gets -2, k = 1 gets 1, k = 3 gets 0.
    flag.push_back(k % 5 == 3 ? 0 : (k % 2 ? 1 : -2));
    logOR.push_back(flag.back() == 0 ? -1e9 : (k % 9 == 4 ? 0.0 : 0.05 + 0.2 * (k % 3)));
  }
  // Means and ncp values repeat across states, but no (mean, ncp) pair does: states 0 and 3 share
  // mean 0.0 with ncp 0.0 and 2.5.
  const std::vector<double> mean{0.0, -0.3, 0.2, 0.0, 0.4, -0.3};
  const std::vector<double> ncp{0.0, 2.5, 0.7, 2.5, 9.0, 0.0};
  const EmissionConsts c = loglik_emission_consts(std::log(0.05), std::log(0.2), 6.0, M_PI);
  auto table = [&](int mode, int threads) {
    EmissionTable E(N, S, threads);
    E.set_class_mode(mode);
    E.fill(c, logR.data(), logOR.data(), flag.data(), mean.data(), ncp.data());
    // a second fill on the same data reads the classes kept from the first
    E.fill(c, logR.data(), logOR.data(), flag.data(), mean.data(), ncp.data());
    // Copies the weights out, since E is destroyed when the lambda returns.
    return std::vector<double>(E.data(), E.data() + static_cast<size_t>(N) * S);
  };
  // Mode 0 on one thread is the reference; modes -1 and 1, on 1 and 4 threads, must reproduce all
  // 400 x 6 = 2400 values.
  const std::vector<double> ref = table(0, 1);
  for (int threads : {1, 4})
    for (int mode : {-1, 1}) EXPECT_TRUE(same_bits(table(mode, threads).data(), ref.data(), ref.size()));
}
