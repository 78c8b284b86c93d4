// Re-estimation of the transition parameters from the expected counts X
// and the first-locus posteriors p.
//
// Subclonal weights: with, for sub(i, t),
//   a_t = sum_{h clonal} X[h][sub(i, t)]               (entries from clonal)
//   o_t = sum_{h subclonal, not of i} X[h][sub(i, t)]   (from other parents)
//   n_t = a_t + p[sub(i, t)] + o_t,
// w[i*nsub + t] = n_t / D_i with D_i = sum_t o_t + sum_t a_t + sum_t p[sub(i, t)].
// Moves within the own group carry no weight in the matrix, so they do not
// count here either.
//
// Initial distribution: group mass g_i = (p[i] + sum_t p[sub(i, t)]) / Z,
// block masses pc, ps (clonal and subclonal share of Z = sum p);
// init[i] = g_i * pc and init[sub(i, t)] = w * (g_i * ps).
//
// Zero denominators (D_i = 0, Z = 0) are not guarded: the quotient is NaN,
// as in the other estimates.
#include "transitions/reestimate.h"
#include "transitions/transitions.h"

namespace tavrin {

namespace {

// Sum of v[from .. to] in increasing index order from 0.0; empty gives 0.
double range_sum(const double* v, int from, int to) {
  double sum = 0.0;
  for (int k = from; k <= to; k++) sum += v[k];
  return sum;
}

double p_range(const double* p, int from, int to, int n, bool checked) {
  return checked ? sum_pzks1Vec(p, from, to, n) : range_sum(p, from, to);
}

}  // namespace

double sum_pzks1Vec(const double* v, int from, int to, int n) {
  if (to > n - 1 || from > n - 1) fail("INTERNAL CODING ERROR in sum_pzks1Vec");
  if (from > to) return 0.0;
  return range_sum(v, from, to);
}

void reestimate_weights_init(dMat X, const double* p, int nclonal, int nsub,
                             int nstates, bool checked_ranges,
                             double* sub_weight, double* init_prob,
                             double* group_mass) {
  for (int i = 0; i < nclonal; i++) {
    const int first = sub_state(nclonal, nsub, i, 0);
    const int last = sub_state(nclonal, nsub, i, nsub - 1);
    // n_t is kept in the weight's own slot until D_i is known; each of the
    // two t-sums adds its terms in increasing t from 0.0.
    double sum_o = 0.0, sum_a = 0.0;
    for (int t = 0; t < nsub; t++) {
      const int st = sub_state(nclonal, nsub, i, t);
      double a = 0.0;
      for (int h = 0; h < nclonal; h++) a += X[h][st];
      double o = 0.0;
      for (int h = nclonal; h < nstates; h++)
        if (h < first || h > last) o += X[h][st];
      sub_weight[i * nsub + t] = a + p[st] + o;
      sum_o += o;
      sum_a += a;
    }
    const double D = sum_o + sum_a + p_range(p, first, last, nstates, checked_ranges);
    for (int t = 0; t < nsub; t++) sub_weight[i * nsub + t] = sub_weight[i * nsub + t] / D;
  }

  const double Z = p_range(p, 0, nstates - 1, nstates, checked_ranges);
  for (int i = 0; i < nclonal; i++) {
    const int first = sub_state(nclonal, nsub, i, 0);
    const int last = sub_state(nclonal, nsub, i, nsub - 1);
    group_mass[i] = (p[i] + p_range(p, first, last, nstates, checked_ranges)) / Z;
  }
  const double pc = p_range(p, 0, nclonal - 1, nstates, checked_ranges) / Z;
  const double ps = p_range(p, nclonal, nstates - 1, nstates, checked_ranges) / Z;

  for (int i = 0; i < nclonal; i++) init_prob[i] = group_mass[i] * pc;
  for (int i = 0; i < nclonal; i++)
    for (int t = 0; t < nsub; t++)
      init_prob[sub_state(nclonal, nsub, i, t)] =
          sub_weight[i * nsub + t] * (group_mass[i] * ps);
}

void get_hatp0(mystr* m) {
  if (m->debug != 0) console("Begin: get_hatp0\n");
  const int nclonal = m->nclonal, nsub = m->nsub, nstates = m->nstates;
  // The record's sizes come from the caller unverified; every index below
  // runs up to nclonal*(1+nsub)-1, so a mismatch would leave the arrays.
  if (nclonal < 1 || nsub < 0 || (long long)nclonal * (1 + nsub) != nstates)
    fail("get_hatp0: nstates must equal nclonal*(1+nsub) with nclonal >= 1 and nsub >= 0");

  get_blockProb(m->pzzks2, nstates, nclonal, m->blockProb);
  get_clonalTrans(m->pzzks2, nstates, nclonal, nsub, m->clonal_trans);
  reestimate_weights_init(m->pzzks2, posteriors(m), nclonal, nsub, nstates,
                          true, m->sub_weight, m->init_prob, group_mass(m));
  build_transMat(m->trans, nclonal, nsub, m->clonal_trans, m->blockProb,
                 m->sub_weight, nstates);
  if (m->debug != 0) console("End: get_hatp0\n");
}

}  // namespace tavrin
