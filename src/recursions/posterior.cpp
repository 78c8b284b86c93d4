// Posterior expectations from the scaled forward and backward passes.
//
// With a_k, b_k the scaled forward and backward rows, ca, cb their scale
// factors and L the sum of the last forward row, the posteriors are
//   P(s at k)            = a_k(s) * b_k(s) * exp(A[k+1] - B[k]) / L,
//   P(h at k, s at k+1)  = a_k(h) * T(h, s) * e_s(k+1) * b_{k+1}(s)
//                          * exp(A[k+1] - B[k+1]) / L,
// where A and B are reverse cumulative sums of log ca and log cb: the
// products of up to N scale factors enter only as exp of a difference of
// two such sums, never multiplied out.  At the last locus b = cb[N-1] = 1/n
// cancels against the cb[N-1] inside the scale.
#include <cmath>
#include <cstddef>

#include "recursions/recursions.h"

namespace tavrin {

void reverseCumSum(const double* x, int n, double* out) {
  if (out == x) fail("INTERNAL CODING ERROR in reverseCumSum");
  if (n < 1) return;
  // The tail sums come from the total by subtracting the leading terms,
  // not by summing from the end.
  double total = 0.0;
  for (int k = 0; k < n; k++) total += x[k];
  out[0] = total;
  for (int k = 0; k < n - 1; k++) out[k + 1] = out[k] - x[k];
}

// ---------------------------------------------------- expected counts

void count_emission_row(const EmissionConsts& c, double x, double y,
                        bool present, const double* logR_mean,
                        const double* ncp, const double* b, int nstates,
                        double* eb) {
  for (int s = 0; s < nstates; s++)
    eb[s] = emission_weight(c, x, y, present, logR_mean[s], ncp[s]) * b[s];
}

void add_pair_counts(dMat X, dMat T, int nstates, double f, const double* a,
                     const double* eb) {
  for (int h = 0; h < nstates; h++) {
    double* row = X[h];
    const double* trow = T[h];
    for (int s = 0; s < nstates; s++) row[s] += trow[s] * f * a[h] * eb[s];
  }
}

void add_last_pair_counts(dMat X, dMat T, int nstates, const double* a,
                          const double* v) {
  for (int h = 0; h < nstates; h++) {
    double* row = X[h];
    const double* trow = T[h];
    for (int s = 0; s < nstates; s++) row[s] += trow[s] * a[h] * v[s];
  }
}

void accumulate_counts(dMat X, dMat T, int nloci, int nstates,
                       const EmissionConsts& c, const double* logR,
                       const double* logOR, const unsigned char* flag,
                       const double* logR_mean, const double* ncp, dMat fwd,
                       dMat bwd, const double* f, const double* v,
                       double* eb) {
  for (int k = 0; k + 2 < nloci; k++) {
    if ((k & kInterruptStride) == 0) check_interrupt();
    count_emission_row(c, logR[k + 1], logOR[k + 1], flag[k + 1] != 0,
                       logR_mean, ncp, bwd[k + 1], nstates, eb);
    add_pair_counts(X, T, nstates, f[k], fwd[k], eb);
  }
  add_last_pair_counts(X, T, nstates, fwd[nloci - 2], v);
}

// ---------------------------------------------------- the EM record

void get_pzzks2(mystr* m) {
  if (m->debug != 0) console("Begin: get_pzzks2\n");
  const int N = m->nloci, n = m->nstates;
  // The last pair reads the forward row of locus N-2.
  if (N < 2) fail("get_pzzks2: the expected counts need at least two loci");

  for (int h = 0; h < n; h++)
    for (int s = 0; s < n; s++) m->pzzks2[h][s] = 0.0;
  fill_ncp(m->logOR_mean, m->inv_logOR_var, n, m->ncp);

  const double L = m->akh_last_sum;
  const double* A = m->revcum_log_ca;
  const double* B = m->revcum_log_cb;
  for (int k = 0; k + 2 < N; k++)
    m->pair_scale[k] = std::exp(A[k + 2] - B[k + 1]) * (m->ca[k + 1] / L);

  const EmissionConsts c = emission_consts(m);
  const int last = N - 1;
  double* v = m->work3;
  for (int j = 0; j < n; j++)
    v[j] = m->ca[last] *
           emission_weight(c, m->logR[last], m->logOR[last],
                           m->logOR_flag[last] != 0, m->logR_mean[j],
                           m->ncp[j]) /
           L;

  // Locus-by-state arrays read as one row per locus.
  RowView fwd(m->akh, N, n);
  RowView bwd(m->pzks1, N, n);
  accumulate_counts(m->pzzks2, m->trans, N, n, c, m->logR, m->logOR,
                    m->logOR_flag, m->logR_mean, m->ncp, fwd, bwd,
                    m->pair_scale, v, m->work2);
  if (m->debug != 0) console("End: get_pzzks2\n");
}

void get_pzks1(mystr* m) {
  if (m->debug != 0) console("Begin: get_pzks1\n");
  const int N = m->nloci, n = m->nstates;
  const double L = m->akh_last_sum;
  const double* A = m->revcum_log_ca;
  const double* B = m->revcum_log_cb;
  double* post = m->pzks1;
  const double* akh = m->akh;

  if (N >= 1) {
    const std::size_t base = (std::size_t)(N - 1) * (std::size_t)n;
    for (int s = 0; s < n; s++)
      post[base + s] = akh[base + s] * post[base + s] / (m->cb_last * L);
  }
  for (int k = 0; k + 1 < N; k++) {
    const double scale = std::exp(A[k + 1] - B[k]) / L;
    const std::size_t base = (std::size_t)k * (std::size_t)n;
    for (int s = 0; s < n; s++)
      post[base + s] = akh[base + s] * post[base + s] * scale;
  }
  if (m->debug != 0) console("End: get_pzks1\n");
}

}  // namespace tavrin
