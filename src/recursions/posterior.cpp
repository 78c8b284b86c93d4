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
//
// Each element X[h][s] adds its pairs in increasing k, so the rows of X are
// independent: chunks of rows run in parallel, each walking all the pairs
// in order and forming eb_{k+1} for itself.  The innermost loop runs over s
// (contiguous, vectorised).

namespace {

// Rows of nstates values per locus: a flat locus-by-state array or a dMat.
struct FlatRows {
  const double* p;
  std::size_t n;
  const double* operator[](int k) const { return p + static_cast<std::size_t>(k) * n; }
};

template <class Rows>
void accumulate_rows(dMat X, dMat T, int nloci, int nstates,
                     const EmissionTable& E, const Rows& fwd, const Rows& bwd,
                     const double* f, const double* v, int h0, int h1,
                     double* eb, std::size_t chunk) {
  const int S = nstates;
  for (int k = 0; k + 2 < nloci; k++) {
    interrupt_point(chunk, static_cast<std::size_t>(k));
    const double* e = E.row(k + 1);
    const double* b = bwd[k + 1];
    for (int s = 0; s < S; s++) eb[s] = e[s] * b[s];
    const double* a = fwd[k];
    const double fk = f[k];
    for (int h = h0; h < h1; h++) {
      double* __restrict row = X[h];
      const double* __restrict trow = T[h];
      const double ah = a[h];
      for (int s = 0; s < S; s++) row[s] += trow[s] * fk * ah * eb[s];
    }
  }
  const double* a = fwd[nloci - 2];
  for (int h = h0; h < h1; h++) {
    double* __restrict row = X[h];
    const double* __restrict trow = T[h];
    const double ah = a[h];
    for (int s = 0; s < S; s++) row[s] += trow[s] * ah * v[s];
  }
}

template <class Rows>
void accumulate_all(dMat X, dMat T, int nloci, int nstates,
                    const EmissionTable& E, const Rows& fwd, const Rows& bwd,
                    const double* f, const double* v) {
  // A chunk of rows costs nloci*nstates per row.
  const std::size_t per_row = static_cast<std::size_t>(nloci) * static_cast<std::size_t>(nstates);
  const std::size_t share = min_share(per_row >= 65536 ? 1 : 65536 / (per_row + 1) + 1);
  parallel_chunks(E.threads(), static_cast<std::size_t>(nstates), share,
                  [&](std::size_t chunk, std::size_t h0, std::size_t h1) {
    accumulate_rows(X, T, nloci, nstates, E, fwd, bwd, f, v,
                    static_cast<int>(h0), static_cast<int>(h1),
                    E.scratch(chunk), chunk);
  });
}

}  // namespace

void accumulate_counts(dMat X, dMat T, int nloci, int nstates,
                       const EmissionTable& E, dMat fwd, dMat bwd,
                       const double* f, const double* v) {
  accumulate_all(X, T, nloci, nstates, E, fwd, bwd, f, v);
}

// ---------------------------------------------------- the EM record
//
// The counts read the backward rows that the posteriors then overwrite in
// pzks1, so the two run in this order only, inside posterior_step.

namespace {

void get_pzzks2(mystr* m, const EmissionTable& E) {
  if (m->debug != 0) console("Begin: get_pzzks2\n");
  const int N = m->nloci, n = m->nstates;
  // The last pair reads the forward row of locus N-2.
  if (N < 2) fail("get_pzzks2: the expected counts need at least two loci");

  for (int h = 0; h < n; h++)
    for (int s = 0; s < n; s++) m->pzzks2[h][s] = 0.0;

  const double L = m->akh_last_sum;
  const double* A = m->revcum_log_ca;
  const double* B = m->revcum_log_cb;
  for (int k = 0; k + 2 < N; k++)
    m->pair_scale[k] = std::exp(A[k + 2] - B[k + 1]) * (m->ca[k + 1] / L);

  const int last = N - 1;
  double* v = last_pair_vector(m);
  const double* e_last = E.row(last);
  for (int j = 0; j < n; j++) v[j] = m->ca[last] * e_last[j] / L;

  const FlatRows fwd{m->akh, static_cast<std::size_t>(n)};
  const FlatRows bwd{backward_values(m), static_cast<std::size_t>(n)};
  accumulate_all(m->pzzks2, m->trans, N, n, E, fwd, bwd, m->pair_scale, v);
  if (m->debug != 0) console("End: get_pzzks2\n");
}

// In place: the backward value of every (locus, state) times its forward
// value and scale.
void get_pzks1(mystr* m) {
  if (m->debug != 0) console("Begin: get_pzks1\n");
  const int N = m->nloci, n = m->nstates;
  const double L = m->akh_last_sum;
  const double* A = m->revcum_log_ca;
  const double* B = m->revcum_log_cb;
  double* post = posteriors(m);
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

}  // namespace

void posterior_step(mystr* m, const EmissionTable& E) {
  const int N = m->nloci;
  reverseCumSum(m->log_ca, N, m->revcum_log_ca);
  logVec(m->cb, N, m->cb);
  reverseCumSum(m->cb, N, m->revcum_log_cb);
  get_pzzks2(m, E);
  get_pzks1(m);
}

}  // namespace tavrin
