// Posterior state probabilities and expected transition counts, checked
// against brute force over all state paths of tiny models, and the
// identity of the EM's counts with those of locFunc_hatp0.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "record_steps.h"
#include "recursions/recursions.h"
#include "test_host.h"
#include "transitions/transitions.h"

using namespace tavrin;

namespace {

// A record set up as the EM export sets it up (mystr_alloc), with emission
// constants, observations and a random transition matrix filled in, and
// forward/backward values computed here by a plain reading of the scaled
// recursions.
struct PostModel {
  // These four are declared ahead of the vectors because members are initialised in declaration
  // order and the vector sizes are computed from them. n counts the clonal states plus nsub
  // subclonal states for each, so 1 x 2 gives 3 states and 2 x 1 gives 4.
  int N, nclonal, nsub, n;
  // m holds raw pointers into several of these vectors, so they must not be resized once the
  // constructor has run. sub_weight has one element more than nclonal * nsub, which keeps it
  // non-empty when nsub is 0.
  std::vector<double> logR, logOR, logR_mean, logOR_mean, init, pzks1,
      trans_rows, clonal_rows, blockProb, sub_weight, emis;
  std::vector<unsigned char> flag;
  mystr m{};
  mystr_buffers buf;
  // The record's own buffers, by name.
  double *ncp, *akh, *ca, *log_ca, *cb, *revA, *revB;
  dMat trans, pzzks2, clonal;

  PostModel(int N_, int nclonal_, int nsub_, unsigned seed)
      : N(N_), nclonal(nclonal_), nsub(nsub_), n(nclonal_ * (1 + nsub_)),
        logR(N), logOR(N), logR_mean(n), logOR_mean(n), init(n),
        pzks1((size_t)n * N), trans_rows((size_t)n * n),
        clonal_rows((size_t)nclonal * nclonal), blockProb{0.9, 0.1, 0.3, 0.7},
        sub_weight(nclonal * nsub + 1), emis((size_t)n * N), flag(N, 1) {
    // The dimensions go into m first, since mystr_alloc is given no sizes of its own. The pointers
    // copied below it are meaningful only after that call.
    m.nloci = N;
    m.nclonal = nclonal;
    m.nsub = nsub;
    m.nstates = n;
    mystr_alloc(&m, buf, clonal_rows.data(), trans_rows.data());
    ncp = m.ncp;
    akh = m.akh;
    ca = m.ca;
    log_ca = m.log_ca;
    cb = m.cb;
    revA = m.revcum_log_ca;
    revB = m.revcum_log_cb;
    trans = m.trans;
    pzzks2 = m.pzzks2;
    clonal = m.clonal_trans;

    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    for (int k = 0; k < N; k++) {
      logR[k] = 2.0 * unif(gen) - 1.0;
      logOR[k] = 3.0 * unif(gen);
    }
    if (N >= 3) flag[1] = 0;  // one pair without a logOR factor
    for (int s = 0; s < n; s++) {
      logR_mean[s] = 2.0 * unif(gen) - 1.0;
      logOR_mean[s] = unif(gen);
    }
    // The offsets 0.1 and 0.05 keep each initial and transition probability above zero before the
    // rows are scaled to sum to 1, so no state path is ruled out unless a test zeroes an entry
    // itself.
    double z = 0.0;
    for (int s = 0; s < n; s++) z += (init[s] = 0.1 + unif(gen));
    for (int s = 0; s < n; s++) init[s] /= z;
    for (int h = 0; h < n; h++) {
      double r = 0.0;
      for (int s = 0; s < n; s++) r += (trans[h][s] = 0.05 + unif(gen));
      for (int s = 0; s < n; s++) trans[h][s] /= r;
    }

    for (int k = 0; k < N; k++) m.logOR_flag[k] = flag[k];
    // These constants are set by hand rather than through set_parms and must stay consistent: df =
    // 5 gives df_half = 2.5 and df1_half = 3, and the variance 0.3 appears again inside t_const.
    m.logR_var = 0.3;
    m.df = 5.0;
    m.df_half = 2.5;
    m.df1_half = 3.0;
    m.gamma_df_half = gammafn(2.5);
    m.t_const = std::pow(2.5, 2.5) * gammafn(3.0) / std::sqrt(6.283185307179586 * 0.3);
    m.inv_logOR_var = 1.0 / 0.2;
    m.logR_mean = logR_mean.data();
    m.logOR_mean = logOR_mean.data();
    m.logR = logR.data();
    m.logOR = logOR.data();
    m.init_prob = init.data();
    m.blockProb = blockProb.data();
    m.sub_weight = sub_weight.data();
    m.pzks1 = pzks1.data();
  }

  double e(int k, int s) const { return emis[(size_t)k * n + s]; }

  // Must run before posterior_step and after any edit to trans, because the scaled rows are
  // computed from the transition matrix as it stands. It leaves normalised forward rows in akh and
  // normalised backward rows in pzks1.
  void forward_backward() {
    // ncp has to be filled first, as the emission weights below read it for each state.
    fill_ncp(logOR_mean.data(), m.inv_logOR_var, n, ncp);
    const EmissionConsts c = emission_consts(&m);
    for (int k = 0; k < N; k++)
      for (int s = 0; s < n; s++)
        emis[(size_t)k * n + s] = emission_weight(c, logR[k], logOR[k], flag[k] != 0,
                                                  logR_mean[s], ncp[s]);
    std::vector<double> u(n);
    for (int k = 0; k < N; k++) {
      double total = 0.0;
      for (int j = 0; j < n; j++) {
        double pred = 0.0;
        if (k == 0) {
          pred = init[j];
        } else {
          for (int i = 0; i < n; i++) pred += akh[(size_t)(k - 1) * n + i] * trans[i][j];
        }
        u[j] = e(k, j) * pred;
        total += u[j];
      }
      // total is the probability of locus k's data given the earlier loci, as the previous forward
      // row already sums to 1. The product of the totals is therefore the same likelihood that
      // brute_force sums over paths.
      ca[k] = 1.0 / total;
      for (int j = 0; j < n; j++) akh[(size_t)k * n + j] = u[j] * ca[k];
    }
    m.akh_last_sum = 0.0;
    for (int j = 0; j < n; j++) m.akh_last_sum += akh[(size_t)(N - 1) * n + j];
    for (int k = 0; k < N; k++) log_ca[k] = std::log(ca[k]);

    // The backward recursion starts from 1/n instead of 1, so the last row sums to 1 like the rows
    // scaled below. Backward rows have their own scale cb, not ca, so forward times backward is
    // only proportional to a posterior: at the last locus with n = 3 the products sum to 1/3.
    cb[N - 1] = 1.0 / n;
    for (int s = 0; s < n; s++) pzks1[(size_t)(N - 1) * n + s] = 1.0 / n;
    for (int k = N - 2; k >= 0; k--) {
      double total = 0.0;
      for (int i = 0; i < n; i++) {
        double v = 0.0;
        for (int j = 0; j < n; j++) v += trans[i][j] * e(k + 1, j) * pzks1[(size_t)(k + 1) * n + j];
        u[i] = v;
        total += v;
      }
      cb[k] = 1.0 / total;
      for (int i = 0; i < n; i++) pzks1[(size_t)k * n + i] = u[i] * cb[k];
    }
    m.cb_last = cb[N - 1];
  }


  // Brute force: marginal posteriors (N x n) and summed pair posteriors.
  void brute_force(std::vector<double>& marg, std::vector<double>& pairs) const {
    marg.assign((size_t)N * n, 0.0);
    pairs.assign((size_t)n * n, 0.0);
    std::vector<int> z(N, 0);
    double total = 0.0;
    std::vector<double> w_marg((size_t)N * n, 0.0), w_pairs((size_t)n * n, 0.0);
    for (;;) {
      // The joint weight of one path is built from unscaled factors, so neither ca nor cb can
      // influence the reference result.
      double w = init[z[0]] * e(0, z[0]);
      for (int k = 1; k < N; k++) w *= trans[z[k - 1]][z[k]] * e(k, z[k]);
      total += w;
      for (int k = 0; k < N; k++) w_marg[(size_t)k * n + z[k]] += w;
      for (int k = 0; k + 1 < N; k++) w_pairs[(size_t)z[k] * n + z[k + 1]] += w;
      // Advances z like an odometer with z[0] fastest: for n = 3, N = 2 it goes (0,0), (1,0),
      // (2,0), (0,1) and so on. From (2,2) both digits wrap to 0, k reaches N and the loop ends
      // after n^N paths.
      int k = 0;
      while (k < N && ++z[k] == n) z[k++] = 0;
      if (k == N) break;
    }
    for (size_t i = 0; i < marg.size(); i++) marg[i] = w_marg[i] / total;
    for (size_t i = 0; i < pairs.size(); i++) pairs[i] = w_pairs[i] / total;
  }
};

}  // namespace

TEST(ReverseCumSum, SubtractsLeadingTermsFromTheTotal) {
  const double x[3] = {1, 2, 3};
  double out[3] = {0, 0, 0};
  reverseCumSum(x, 3, out);
  EXPECT_EQ(out[0], 6.0);
  EXPECT_EQ(out[1], 5.0);
  EXPECT_EQ(out[2], 3.0);
  // (0.1+0.2)+0.3 minus 0.1 is not the sum 0.2+0.3 from the end.
  const double y[3] = {0.1, 0.2, 0.3};
  reverseCumSum(y, 3, out);
  // Exact equality pins the order of operations: total first, then subtraction. This gives
  // 0.5000000000000001, where summing from the end gives 0.5.
  EXPECT_EQ(out[1], ((0.0 + 0.1 + 0.2) + 0.3) - 0.1);
  reverseCumSum(y, 1, out);
  EXPECT_EQ(out[0], 0.1);
  double untouched = -7.0;
  reverseCumSum(y, 0, &untouched);
  EXPECT_EQ(untouched, -7.0);

  // Output over input has to be refused: storing the total 3 in element 0 would make the next step
  // 3 - 3 = 0 instead of 3 - 1 = 2.
  double same[2] = {1, 2};
  try {
    reverseCumSum(same, 2, same);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "INTERNAL CODING ERROR in reverseCumSum");
  }
}

TEST(Posterior, MatchesBruteForceOverAllPaths) {
  // Sizes stay tiny because the reference visits n^N paths: 9, 27, 81 and 256 here. N = 2 covers
  // the case where the last pair is the only one.
  struct Case { int N, nclonal, nsub; } cases[] = {{2, 1, 2}, {3, 1, 2}, {4, 1, 2}, {4, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " " << c.nclonal << "x" << c.nsub);
    PostModel pm(c.N, c.nclonal, c.nsub, 100 + c.N);
    pm.forward_backward();
    // posterior_step must replace old counts, not add to them; a surviving 99 would fail the
    // comparison below.
    for (int h = 0; h < pm.n; h++)
      for (int s = 0; s < pm.n; s++) pm.pzzks2[h][s] = 99.0;  // stale
    posterior_step(&pm.m);
    std::vector<double> marg, pairs;
    pm.brute_force(marg, pairs);
    const int N = pm.N, n = pm.n;
    for (int k = 0; k < N; k++) {
      double sum = 0.0;
      for (int s = 0; s < n; s++) {
        EXPECT_NEAR(pm.pzks1[(size_t)k * n + s], marg[(size_t)k * n + s], 1e-12) << k << "," << s;
        sum += pm.pzks1[(size_t)k * n + s];
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << k;
    }
    double total = 0.0;
    for (int h = 0; h < n; h++)
      for (int s = 0; s < n; s++) {
        EXPECT_NEAR(pm.pzzks2[h][s], pairs[(size_t)h * n + s], 1e-12) << h << "," << s;
        total += pm.pzzks2[h][s];
      }
    // Each of the N - 1 adjacent pairs contributes posteriors summing to 1, so N = 4 gives a total
    // of 3.
    EXPECT_NEAR(total, N - 1.0, 1e-12);
  }
}

TEST(Posterior, ZeroTransitionGivesExactlyZeroCount) {
  PostModel pm(4, 1, 2, 17);
  // The zeros go in before forward_backward so that both recursions see them. The rows no longer
  // sum to 1, which does no harm here because the scaling renormalises.
  pm.trans[0][1] = 0.0;
  pm.trans[2][0] = 0.0;
  pm.forward_backward();
  posterior_step(&pm.m);
  EXPECT_EQ(pm.pzzks2[0][1], 0.0);
  EXPECT_EQ(pm.pzzks2[2][0], 0.0);
  EXPECT_GT(pm.pzzks2[0][2], 0.0);
}

TEST(Posterior, TraceLinesAndTooFewLoci) {
  PostModel pm(3, 1, 1, 5);
  pm.forward_backward();
  pm.m.debug = 1;
  // Empties the console first, so the comparison sees this call's output alone. The expected order
  // matters too: pair counts need the backward values in pzks1, which the marginal step then
  // overwrites.
  test_host::take_console();
  posterior_step(&pm.m);
  EXPECT_EQ(test_host::take_console(),
            "Begin: get_pzzks2\nEnd: get_pzzks2\nBegin: get_pzks1\nEnd: get_pzks1\n");
  pm.m.debug = 0;
  pm.m.nloci = 1;  // the last pair would read the forward row of locus -1
  EXPECT_THROW(posterior_step(&pm.m), Error);
}

// locFunc_hatp0 given the per-pair factors and last-pair vector that
// posterior_step derives must re-estimate exactly what get_hatp0 does from
// pzzks2: both run the same count kernel.
TEST(Posterior, LocFuncCountsAreTheEmCounts) {
  for (int N : {2, 3, 6}) {
    SCOPED_TRACE(testing::Message() << "N=" << N);
    PostModel pm(N, 2, 1, 40 + N);
    const int n = pm.n, nclonal = pm.nclonal;
    pm.forward_backward();
    std::vector<double> bkh = pm.pzks1;  // the posteriors overwrite the backward values
    posterior_step(&pm.m);

    // Host layouts: (k, s) at k + s*N, (h -> s) at h + s*n.
    std::vector<double> A((size_t)N * n), B((size_t)N * n), post((size_t)N * n),
        T((size_t)n * n);
    // Transposes from locus rows to locus columns: with N = 3 and n = 4, locus 1 and state 2 move
    // from index 6 to index 7.
    for (int k = 0; k < N; k++)
      for (int s = 0; s < n; s++) {
        A[k + (size_t)s * N] = pm.akh[(size_t)k * n + s];
        B[k + (size_t)s * N] = bkh[(size_t)k * n + s];
        post[k + (size_t)s * N] = pm.pzks1[(size_t)k * n + s];
      }
    // T is both input and output of locFunc_hatp0_run. It must take the old transitions now, since
    // get_hatp0 replaces pm.trans.
    for (int h = 0; h < n; h++)
      for (int s = 0; s < n; s++) T[h + (size_t)s * n] = pm.trans[h][s];
    std::vector<int> flag(pm.flag.begin(), pm.flag.end());
    // Taken after posterior_step, which derives the pair factors and the last-pair vector, and
    // copied so that the second estimate works from its own inputs.
    std::vector<double> v(last_pair_vector(&pm.m), last_pair_vector(&pm.m) + n), f(pm.m.pair_scale, pm.m.pair_scale + N),
        ncp(pm.ncp, pm.ncp + n);

    // Writes its estimates through m's pointers, so pm.init, pm.blockProb and pm.sub_weight hold
    // the new values when compared below.
    get_hatp0(&pm.m);

    // status starts at a nonzero value, so the later check for 0 shows that the call really set
    // it.
    int Ni = N, ns = n, nc = nclonal, nsub = pm.nsub, status = 9;
    double logR_div = 2.0 * pm.m.logR_var, inv_logOR_var = pm.m.inv_logOR_var,
           df_half = pm.m.df_half, t_const = pm.m.t_const,
           gamma_df_half = pm.m.gamma_df_half, df1_half = pm.m.df1_half;
    std::vector<double> init(n), clonal((size_t)nclonal * nclonal), bp(4), w(nclonal * pm.nsub);
    locFunc_hatp0_run(&Ni, &ns, &nc, &nsub, &logR_div, &inv_logOR_var, f.data(), ncp.data(),
                      &df_half, &t_const, &gamma_df_half, &df1_half, pm.logOR.data(), pm.logR.data(), flag.data(), A.data(),
                      B.data(), pm.logR_mean.data(), v.data(), post.data(), &status,
                      init.data(), T.data(), clonal.data(), bp.data(), w.data());
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(bp[i], pm.blockProb[i]) << i;
    // Bounded by w, which lacks the spare last element of pm.sub_weight.
    for (size_t i = 0; i < w.size(); i++) EXPECT_EQ(w[i], pm.sub_weight[i]) << i;
    for (int s = 0; s < n; s++) EXPECT_EQ(init[s], pm.init[s]) << s;
    for (int i = 0; i < nclonal; i++)
      for (int j = 0; j < nclonal; j++)
        EXPECT_EQ(clonal[i + (size_t)j * nclonal], pm.clonal[i][j]) << i << "," << j;
    for (int h = 0; h < n; h++)
      for (int s = 0; s < n; s++) EXPECT_EQ(T[h + (size_t)s * n], pm.trans[h][s]) << h << "," << s;
  }
}
