// The M-step objective: the negated expected emission log-likelihood under
// the posterior state weights, as a function of the six parameters in
// optimiser coordinates, and its central-difference gradient.
//
//   S = sum_i sum_k w(i,k) * ( K - ln(((y_i - mean_k)^2/sigma2 + nu)/2) * (1+nu)/2
//                              - flag_i * (lambda - ln dnchisq(rho*o_i; 1, ncp_k)) )
//   K = -ln(2 pi sigma2)/2 + ln Gamma((1+nu)/2) - ln Gamma(nu/2) + ln(nu/2)*(nu/2)
//
// which is ln t(y) + flag * ln q(o) with the Student-t and scaled
// non-central chi-square densities of the emission model, evaluated in log
// form straight from the trial parameters.  The result is -S.
//
// Every (locus, state) term is evaluated whatever its weight: a zero weight
// still calls the densities, so a non-finite density shows in the sum.
// The terms of a block of loci are computed into a buffer and then added
// to S one by one in (locus, state) order; the terms are independent of
// each other, so a parallel pass can fill the buffer and keep the sum.
#include "optim/objective.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "frame/host.h"
#include "model/mystr.h"

namespace tavrin {

namespace {

const double kTwoPi = 6.283185307179586;
const double kGradStep = 0.001;
const double kGradSpan = 0.002;
// Terms per block of the buffered sum.
const std::size_t kBlockPairs = 4096;

// Weights at k + i*nstates, one byte flag per locus (the EM's layout).
struct FlatByteLayout {
  const unsigned char* flags;
  const double* weights;
  std::size_t nstates;
  bool has_logOR(int i) const { return flags[i] != 0; }
  const double* weights_of(int i) const {
    return weights + static_cast<std::size_t>(i) * nstates;
  }
};

// Weights in row i of a dMat, one int flag per locus (the export's layout).
struct RowIntLayout {
  const int* flags;
  dMat weights;
  bool has_logOR(int i) const { return flags[i] != 0; }
  const double* weights_of(int i) const { return weights[i]; }
};

struct ObjectiveData {
  double log_logOR_var_min, df_min, df_max;
  int nloci, nstates, nclonal;
  const double* logR;
  const double* logOR;
  const double* tcn;
  const double* tcn_parent;
  const double* cnA;
  const double* cnB;
  const double* cnA_parent;
  const double* cnB_parent;
  double* mean_work;
  double* ncp_work;
};

// The quantities of one trial point that every term shares.
struct TrialPoint {
  double sigma2;    // logR variance
  double lambda;    // log logOR variance
  double rho;       // inverse logOR variance
  double nu;        // degrees of freedom
  double nu1_half;  // (1 + nu) * 0.5
  double K;         // log-density constant of the t distribution
};

// Terms of loci i0 .. i1-1, in (locus, state) order, into terms.
template <class Layout>
void negQ_terms(const ObjectiveData& d, const Layout& layout,
                const TrialPoint& t, int i0, int i1, double* terms) {
  const double* mean = d.mean_work;
  const double* ncp = d.ncp_work;
  for (int i = i0; i < i1; i++) {
    const double y = d.logR[i];
    const double o = d.logOR[i];
    const bool flagged = layout.has_logOR(i);
    const double* w = layout.weights_of(i);
    for (int k = 0; k < d.nstates; k++) {
      const double dev = y - mean[k];
      double T =
          (t.K - std::log((dev * dev / t.sigma2 + t.nu) * 0.5) * t.nu1_half) *
          w[k];
      if (flagged) T = T - w[k] * (t.lambda - dnchisq(t.rho * o, 1.0, ncp[k], 1));
      *terms++ = T;
    }
  }
}

template <class Layout>
double negQ(const double* x, const ObjectiveData& d, const Layout& layout) {
  TrialPoint t;
  t.sigma2 = std::exp(x[3]);
  t.lambda = x[4] * x[4] + d.log_logOR_var_min;
  t.rho = std::exp(-t.lambda);
  const double x5sq = x[5] * x[5];
  t.nu = (d.df_max - d.df_min) * x5sq / (x5sq + 1.0) + d.df_min;
  // rho beyond 1e300 means lambda < ln(1e-300): the bound on the log logOR
  // variance was set too low.
  if (t.rho > 1e300) fail("ERROR: set bounds on parm[5]");

  get_logR_mean(d.nstates, d.nclonal, x[0], x[1], x[2], d.tcn, d.tcn_parent,
                d.mean_work);
  get_logOR_mean(d.nstates, d.nclonal, x[1], x[2], d.cnA, d.cnB,
                 d.cnA_parent, d.cnB_parent, d.ncp_work);
  for (int k = 0; k < d.nstates; k++)
    d.ncp_work[k] = d.ncp_work[k] * d.ncp_work[k] * t.rho;

  // Gamma is taken on this thread only (it may raise an R warning).
  t.nu1_half = (1.0 + t.nu) * 0.5;
  const double nu_half = t.nu * 0.5;
  t.K = -0.5 * std::log(kTwoPi * t.sigma2) + std::log(gammafn(t.nu1_half)) -
        std::log(gammafn(nu_half)) + std::log(nu_half) * nu_half;

  double S = 0.0;
  if (d.nloci > 0 && d.nstates > 0) {
    const std::size_t nstates = static_cast<std::size_t>(d.nstates);
    const int block_loci = static_cast<int>(
        std::min(static_cast<std::size_t>(d.nloci),
                 std::max<std::size_t>(1, kBlockPairs / nstates)));
    std::vector<double> terms(static_cast<std::size_t>(block_loci) * nstates);
    for (int i0 = 0; i0 < d.nloci; i0 += block_loci) {
      // One evaluation over many loci takes seconds: look for an interrupt
      // between blocks.
      check_interrupt();
      const int i1 = std::min(d.nloci, i0 + block_loci);
      negQ_terms(d, layout, t, i0, i1, terms.data());
      const std::size_t count = static_cast<std::size_t>(i1 - i0) * nstates;
      for (std::size_t p = 0; p < count; p++) S = S + terms[p];
    }
  }
  return -S;
}

// Central differences in the first n entries of x, restoring each entry.
template <class Layout>
void negQ_grad(double* x, int n, const ObjectiveData& d,
               const Layout& layout, double* grad) {
  for (int j = 0; j < n; j++) {
    check_interrupt();
    const double v = x[j];
    x[j] = v + kGradStep;
    const double f_plus = negQ(x, d, layout);
    x[j] = v - kGradStep;
    const double f_minus = negQ(x, d, layout);
    x[j] = v;
    grad[j] = (f_plus - f_minus) / kGradSpan;
  }
}

ObjectiveData objective_data(double log_logOR_var_min, double df_min,
                             double df_max, int nloci, int nstates,
                             int nclonal, const double* logR,
                             const double* logOR, const double* tcn,
                             const double* tcn_parent, const double* cnA,
                             const double* cnB, const double* cnA_parent,
                             const double* cnB_parent, double* mean_work,
                             double* ncp_work) {
  ObjectiveData d;
  d.log_logOR_var_min = log_logOR_var_min;
  d.df_min = df_min;
  d.df_max = df_max;
  d.nloci = nloci;
  d.nstates = nstates;
  d.nclonal = nclonal;
  d.logR = logR;
  d.logOR = logOR;
  d.tcn = tcn;
  d.tcn_parent = tcn_parent;
  d.cnA = cnA;
  d.cnB = cnB;
  d.cnA_parent = cnA_parent;
  d.cnB_parent = cnB_parent;
  d.mean_work = mean_work;
  d.ncp_work = ncp_work;
  return d;
}

}  // namespace

double get_negQ(const double* x, double log_logOR_var_min, double df_min,
                double df_max, int nloci, int nstates, int nclonal,
                const double* logR, const double* logOR,
                const unsigned char* flags, const double* weights,
                const double* tcn, const double* tcn_parent,
                const double* cnA, const double* cnB,
                const double* cnA_parent, const double* cnB_parent,
                double* mean_work, double* ncp_work) {
  const ObjectiveData d = objective_data(
      log_logOR_var_min, df_min, df_max, nloci, nstates, nclonal, logR, logOR,
      tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent, mean_work, ncp_work);
  const FlatByteLayout layout{flags, weights,
                              static_cast<std::size_t>(nstates)};
  return negQ(x, d, layout);
}

double get_negQ2(const double* x, double log_logOR_var_min, double df_min,
                 double df_max, int nloci, int nstates, int nclonal,
                 const double* logR, const double* logOR, const int* flags,
                 dMat weights, const double* tcn, const double* tcn_parent,
                 const double* cnA, const double* cnB,
                 const double* cnA_parent, const double* cnB_parent,
                 double* mean_work, double* ncp_work) {
  const ObjectiveData d = objective_data(
      log_logOR_var_min, df_min, df_max, nloci, nstates, nclonal, logR, logOR,
      tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent, mean_work, ncp_work);
  const RowIntLayout layout{flags, weights};
  return negQ(x, d, layout);
}

void get_negQ_grad(double* x, double log_logOR_var_min, double df_min,
                   double df_max, int nloci, int nstates, int nclonal,
                   const double* logR, const double* logOR,
                   const unsigned char* flags, const double* weights,
                   const double* tcn, const double* tcn_parent,
                   const double* cnA, const double* cnB,
                   const double* cnA_parent, const double* cnB_parent,
                   double* mean_work, double* ncp_work, double* grad) {
  const ObjectiveData d = objective_data(
      log_logOR_var_min, df_min, df_max, nloci, nstates, nclonal, logR, logOR,
      tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent, mean_work, ncp_work);
  const FlatByteLayout layout{flags, weights,
                              static_cast<std::size_t>(nstates)};
  negQ_grad(x, 6, d, layout, grad);
}

void get_negQ2_grad(double* x, int n, double log_logOR_var_min, double df_min,
                    double df_max, int nloci, int nstates, int nclonal,
                    const double* logR, const double* logOR, const int* flags,
                    dMat weights, const double* tcn, const double* tcn_parent,
                    const double* cnA, const double* cnB,
                    const double* cnA_parent, const double* cnB_parent,
                    double* mean_work, double* ncp_work, double* grad) {
  const ObjectiveData d = objective_data(
      log_logOR_var_min, df_min, df_max, nloci, nstates, nclonal, logR, logOR,
      tcn, tcn_parent, cnA, cnB, cnA_parent, cnB_parent, mean_work, ncp_work);
  const RowIntLayout layout{flags, weights};
  negQ_grad(x, n, d, layout, grad);
}

}  // namespace tavrin
