// Model parameters and expected signal levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "model/mystr.h"
#include "test_host.h"

using namespace tavrin;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A record with nclonal clonal states and the given tables.
struct ParmRecord {
  std::vector<double> tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent;
  std::vector<double> logR_mean, logOR_mean;
  mystr m{};
  explicit ParmRecord(int nclonal = 1) {
    tcn = {2}; cnA = {1}; cnB = {1};
    logR_mean.assign(1, 0.0); logOR_mean.assign(1, 0.0);
    m.nstates = 1; m.nclonal = nclonal;
    m.tcn = tcn.data(); m.cnA = cnA.data(); m.cnB = cnB.data();
    m.tcn_parent = nullptr; m.cnA_parent = nullptr; m.cnB_parent = nullptr;
    m.logR_mean = logR_mean.data(); m.logOR_mean = logOR_mean.data();
  }
};

}  // namespace

TEST(Params, HalfPurityAndHalfClonalProportion) {
  // purity_par = clonal_par = 0: p = q = 0.5.  Clonal states first, then
  // subclonal states reading parent entry s - nclonal.
  const double tcn[] = {2, 4, 0, 4, 3};
  const double tcn_parent[] = {2, 3};
  const double cnA[] = {1, 3, 0, 3, 2};
  const double cnB[] = {1, 1, 0, 1, 1};
  const double cnA_parent[] = {1, 2};
  const double cnB_parent[] = {1, 1};
  double logR[5], logOR[5];
  get_logR_mean(5, 3, 1.0, 0.0, 0.0, tcn, tcn_parent, logR);
  get_logOR_mean(5, 3, 0.0, 0.0, cnA, cnB, cnA_parent, cnB_parent, logOR);
  EXPECT_EQ(logR[0], 0.0);  // T = 2 whatever the purity
  EXPECT_EQ(logOR[0], 0.0);  // cnA = cnB
  EXPECT_DOUBLE_EQ(logR[1], std::log2(3.0) - 1.0);   // T = 2*0.5 + 2
  EXPECT_DOUBLE_EQ(logOR[1], std::log(2.0 / 1.0));    // A = 2, B = 1
  EXPECT_DOUBLE_EQ(logR[2], std::log2(1.0) - 1.0);   // T = -2*0.5 + 2
  EXPECT_DOUBLE_EQ(logOR[2], 0.0);                    // A = B = 0.5
  // Subclonal, parent tcn 2: T = 2*0.25 + 2; A = 2*0.25 + 1 + 0, B = 1.
  EXPECT_DOUBLE_EQ(logR[3], std::log2(2.5) - 1.0);
  EXPECT_DOUBLE_EQ(logOR[3], std::log(1.5));
  // Subclonal equal to its parent (tcn 3, cnA 2, cnB 1).
  EXPECT_DOUBLE_EQ(logR[4], std::log2(2.5) - 1.0);
  EXPECT_DOUBLE_EQ(logOR[4], std::log(1.5));
}

TEST(Params, SubclonalStateEqualToItsParent) {
  // nclonal = 0: every state subclonal, state s reads parent entry s.  With
  // the parent's copy numbers the logR is exactly the clonal one and the
  // logOR the clonal one up to rounding, whatever q is.
  const double tcn[] = {0, 1, 2, 3, 5};
  const double cnA[] = {0, 1, 1, 2, 4};
  const double cnB[] = {0, 0, 1, 1, 1};
  for (double clonal_par : {-3.0, 0.0, 0.7, 4.0}) {
    double sub_logR[5], clonal_logR[5], sub_logOR[5], clonal_logOR[5];
    get_logR_mean(5, 0, 0.3, -0.8, clonal_par, tcn, tcn, sub_logR);
    get_logR_mean(5, 5, 0.3, -0.8, clonal_par, tcn, nullptr, clonal_logR);
    get_logOR_mean(5, 0, -0.8, clonal_par, cnA, cnB, cnA, cnB, sub_logOR);
    get_logOR_mean(5, 5, -0.8, clonal_par, cnA, cnB, nullptr, nullptr, clonal_logOR);
    EXPECT_EQ(std::memcmp(sub_logR, clonal_logR, sizeof sub_logR), 0);
    for (int s = 0; s < 5; s++) EXPECT_NEAR(sub_logOR[s], clonal_logOR[s], 1e-15);
  }
}

TEST(Params, FullPurityFloorsTheAlleleLogAndTcnZeroGivesMinusInf) {
  // purity_par = -Inf: p = 1.  cnA = 0 gives A = 0 < 1e-300: floored log.
  const double tcn[] = {0, 1}, cnA[] = {0, 0}, cnB[] = {1, 2};
  double logR[2], logOR[2];
  get_logR_mean(2, 2, 0.0, -kInf, 0.0, tcn, nullptr, logR);
  get_logOR_mean(2, 2, -kInf, 0.0, cnA, cnB, nullptr, nullptr, logOR);
  EXPECT_EQ(logR[0], -kInf);
  EXPECT_EQ(logR[1], 0.0);  // T = (1-2)*1 + 2
  EXPECT_EQ(logOR[0], -690.7755278982137);
  EXPECT_EQ(logOR[1], -690.7755278982137 - std::log(2.0));
  // A NaN copy number fails the floor's comparison and stays NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double cnA_nan[] = {nan, 1};
  get_logOR_mean(2, 2, 0.0, 0.0, cnA_nan, cnB, nullptr, nullptr, logOR);
  EXPECT_TRUE(std::isnan(logOR[0]));
}

TEST(Params, SetParmsDerivesTheDensityConstants) {
  ParmRecord r;
  const double parm[6] = {1.0, 0.4, -0.3, std::log(0.2), std::log(0.35), 4.5};
  set_parms(parm, &r.m);
  EXPECT_EQ(r.m.log2_ploidy, parm[0]);
  EXPECT_EQ(r.m.purity_par, parm[1]);
  EXPECT_EQ(r.m.clonal_par, parm[2]);
  EXPECT_EQ(r.m.log_logR_var, parm[3]);
  EXPECT_EQ(r.m.log_logOR_var, parm[4]);
  EXPECT_EQ(r.m.df, parm[5]);
  EXPECT_EQ(r.m.logR_var, std::exp(parm[3]));
  EXPECT_EQ(r.m.logOR_var, std::exp(parm[4]));
  EXPECT_EQ(r.m.inv_logOR_var, 1.0 / std::exp(parm[4]));
  EXPECT_EQ(r.m.purity, 1.0 / (std::exp(0.4) + 1.0));
  EXPECT_EQ(r.m.df_half, 2.25);
  EXPECT_EQ(r.m.df1_half, 2.75);
  EXPECT_EQ(r.m.df_half_pow, std::pow(2.25, 2.25));
  const double s = std::sqrt(6.283185307179586 * r.m.logR_var);
  EXPECT_EQ(r.m.inv_sqrt_2pi_logR_var, 1.0 / s);
  EXPECT_EQ(r.m.t_const, std::pow(2.25, 2.25) * std::tgamma(2.75) * (1.0 / s));
  EXPECT_EQ(r.logR_mean[0], 0.0);  // tcn 2, log2_ploidy 1
  EXPECT_EQ(r.logOR_mean[0], 0.0);

  // At the mean the logR factor is Gamma((df+1)/2)/(Gamma(df/2)sqrt(pi df v)).
  const double at_mean = logR_factor(emission_consts(&r.m), 0.3, 0.3);
  EXPECT_NEAR(at_mean,
              std::tgamma(2.75) / (std::tgamma(2.25) * std::sqrt(M_PI * 4.5 * 0.2)),
              1e-14);
  const double cauchy[6] = {0, 0, 0, 0, 0, 1.0};
  set_parms(cauchy, &r.m);
  EXPECT_NEAR(logR_factor(emission_consts(&r.m), -1.0, -1.0), 1.0 / M_PI, 1e-15);
}

TEST(Params, DegreesOfFreedomTwoAndTheOverflowOfTheConstants) {
  ParmRecord r;
  double parm[6] = {0, 0, 0, 0, 0, 2.0};
  set_parms(parm, &r.m);
  EXPECT_EQ(r.m.df_half, 1.0);
  EXPECT_EQ(r.m.df_half_pow, 1.0);
  EXPECT_EQ(r.m.df1_half, 1.5);
  EXPECT_EQ(r.m.gamma_df_half, 1.0);

  // (df/2)^(df/2) passes the largest double just above df = 286.03; the
  // product with Gamma((df+1)/2) that starts t_const already does so near
  // df = 177.8, so t_const is infinite from there on.
  parm[5] = 177.0;
  set_parms(parm, &r.m);
  EXPECT_TRUE(std::isfinite(r.m.t_const));
  parm[5] = 178.0;
  set_parms(parm, &r.m);
  EXPECT_TRUE(std::isfinite(r.m.df_half_pow));
  EXPECT_EQ(r.m.t_const, kInf);
  parm[5] = 286.0;
  set_parms(parm, &r.m);
  EXPECT_TRUE(std::isfinite(r.m.df_half_pow));
  parm[5] = 286.1;
  set_parms(parm, &r.m);
  EXPECT_EQ(r.m.df_half_pow, kInf);
  EXPECT_EQ(r.m.t_const, kInf);
}

TEST(Params, PrintParmsOnTheNaturalScale) {
  ParmRecord r;
  const double parm[6] = {1.0, 0.0, 0.0, 0.0, std::log(0.25), 4.0};
  set_parms(parm, &r.m);
  test_host::take_console();
  r.m.debug = 0;
  print_parms(&r.m);
  const std::string body =
      "ploidy  purity  clonal.prop  logR.var  logOR.var  df\n"
      "2 0.5 0.5 1 0.25 4\n";
  EXPECT_EQ(test_host::take_console(), body);
  r.m.debug = 1;
  print_parms(&r.m);
  EXPECT_EQ(test_host::take_console(),
            "Begin: print_parms\n" + body + "End: print_parms\n");
}

TEST(Params, LogVecInPlace) {
  double v[4] = {1.0, 0.0, std::exp(2.0), -1.0};
  logVec(v, 4, v);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], -kInf);
  EXPECT_EQ(v[2], std::log(std::exp(2.0)));
  EXPECT_TRUE(std::isnan(v[3]));
  double w[1] = {5.0};
  logVec(w, 0, w);
  EXPECT_EQ(w[0], 5.0);
}
