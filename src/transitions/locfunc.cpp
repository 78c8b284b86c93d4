// Transition re-estimation on caller-supplied quantities.
//
// The expected counts are the EM's accumulation (recursions.h,
// accumulate_counts) with the per-pair factor f and the last-pair vector v
// taken from the caller; the estimates are those of get_hatp0, with plain
// range sums (an empty range sums to 0, so nsub = 0 runs through).
//
// Host layouts are column-major: (locus k, state s) at k + s*N, the
// transition matrix (h -> s) at h + s*nstates, the clonal matrix (i -> j)
// at i + j*nclonal.  The six emission constants arrive one by one, as
// arguments 5 and 6 (c5 = logR_div, c6 = inv_logOR_var) and 9 to 12 (c9 =
// df_half, c10 = t_const, c11 = gamma_df_half, c12 = df1_half), and are
// taken as passed, like those of the recursions' exports.
#include <cstddef>

#include "recursions/recursions.h"
#include "transitions/reestimate.h"
#include "transitions/transitions.h"

namespace tavrin {

void locFunc_hatp0_run(int* N_, int* nstates_, int* nclonal_, int* nsub_,
                       double* logR_div, double* inv_logOR_var, double* f,
                       double* ncp, double* df_half, double* t_const,
                       double* gamma_df_half, double* df1_half,
                       double* logOR, double* logR, int* flag, double* A,
                       double* B, double* mu, double* v, double* post,
                       int* status, double* init, double* trans,
                       double* clonal, double* blockProb,
                       double* sub_weight) {
  *status = -1;
  const int N = *N_, nstates = *nstates_, nclonal = *nclonal_, nsub = *nsub_;

  // The sizes decide how far every array is read and written: refuse
  // anything inconsistent before touching one.
  if (N < 2) fail("locFunc_hatp0: N must be at least 2");
  if (nclonal < 0 || nsub < 0)
    fail("locFunc_hatp0: nclonal and nsub must not be negative");
  if (nstates < 1) fail("locFunc_hatp0: nstates must be at least 1");
  if ((long long)nclonal * (1 + (long long)nsub) != nstates)
    fail("locFunc_hatp0: nstates must equal nclonal*(1+nsub)");

  OwnedDMat fwd(N, nstates, 0), bwd(N, nstates, 0), P(N, nstates, 0);
  OwnedDMat T(nstates, nstates, 0);
  copyVecToMat(A, N, nstates, fwd);
  copyVecToMat(B, N, nstates, bwd);
  copyVecToMat(post, N, nstates, P);
  copyVecToMat(trans, nstates, nstates, T);
  OwnedDMat X(nstates, nstates, 1);
  OwnedDMat K(nclonal, nclonal, 0);
  const EmissionConsts c = emission_consts(*logR_div, *df_half, *df1_half,
                                           *gamma_df_half, *t_const, *inv_logOR_var);

  // Only the weights of loci 1 .. N-2 enter the counts.
  EmissionTable E(N, nstates, thread_count());
  E.fill(c, logR, logOR, flag, mu, ncp);
  accumulate_counts(X, T, N, nstates, E, fwd, bwd, f, v);

  get_blockProb(X, nstates, nclonal, blockProb);
  get_clonalTrans(X, nstates, nclonal, nsub, K);
  OwnedDVec group_mass(nclonal, 0);
  reestimate_weights_init(X, P[0], nclonal, nsub, nstates, false, sub_weight,
                          init, group_mass);
  build_transMat(T, nclonal, nsub, K, blockProb, sub_weight, nstates);

  const std::size_t ns = (std::size_t)nstates, nc = (std::size_t)nclonal;
  for (int s = 0; s < nstates; s++)
    for (int h = 0; h < nstates; h++) trans[h + s * ns] = T[h][s];
  for (int j = 0; j < nclonal; j++)
    for (int i = 0; i < nclonal; i++) clonal[i + j * nc] = K[i][j];

  *status = 0;
}

}  // namespace tavrin
