// The block transition matrix and the two count-based estimates that feed
// it.
//
// With K the clonal matrix, b0..b3 the block probabilities (clonal stay,
// clonal -> subclonal, subclonal -> clonal, subclonal stay) and w the
// subclonal weights:
//
//   clonal i    -> clonal j      K[i][j] * b0
//   clonal i    -> sub(j, u)     K[i][j] * b1 * w[j*nsub + u]
//   sub(i, t)   -> clonal d      K[i][d] * b2
//   sub(i, t)   -> sub(i, t)     K[i][i] * b3        (its own stay, unweighted)
//   sub(i, t)   -> sub(i, u≠t)   0
//   sub(i, t)   -> sub(j≠i, u)   K[i][j] * b3 * w[j*nsub + u]
//
// Nothing is normalised: rows sum to 1 only when K's rows, each parent's
// weights and b0+b1, b2+b3 do.  The estimates divide expected counts by
// expected exits; a block or group without expected exits (the subclonal
// block when nsub = 0) gives 0/0 = NaN, which is left as it comes: any
// substitute value would be a transition probability that no count backs.
#include "transitions/transitions.h"

namespace tavrin {

void build_transMat(dMat trans, int nclonal, int nsub, dMat clonal_trans,
                    const double* blockProb, const double* sub_weight,
                    int nstates) {
  dMat K = clonal_trans;
  const double b0 = blockProb[0], b1 = blockProb[1];
  const double b2 = blockProb[2], b3 = blockProb[3];
  const int nsubstates = nclonal * nsub;

  for (int h = 0; h < nstates; h++)
    for (int s = 0; s < nstates; s++) trans[h][s] = 0.0;

  for (int i = 0; i < nclonal; i++) {
    for (int j = 0; j < nclonal; j++) trans[i][j] = K[i][j] * b0;
    for (int j = 0; j < nclonal; j++)
      for (int u = 0; u < nsub; u++)
        trans[i][sub_state(nclonal, nsub, j, u)] =
            K[i][j] * b1 * sub_weight[j * nsub + u];
  }

  // The nsub rows of one group share everything but the place of their own
  // stay: the subclonal part is assembled in sub_part (column c is state
  // nclonal + c), the clonal part in clonal_part.
  OwnedDMat sub_part(nsub, nsubstates, 0);
  OwnedDVec clonal_part(nclonal, 0);
  for (int i = 0; i < nclonal; i++) {
    for (int t = 0; t < nsub; t++) {
      for (int c = 0; c < nsubstates; c++) sub_part[t][c] = 0.0;
      for (int j = 0; j < nclonal; j++) {
        if (j == i) continue;
        for (int u = 0; u < nsub; u++)
          sub_part[t][j * nsub + u] = K[i][j] * b3 * sub_weight[j * nsub + u];
      }
      sub_part[t][i * nsub + t] = K[i][i] * b3;
    }
    for (int d = 0; d < nclonal; d++) clonal_part[d] = K[i][d] * b2;

    for (int t = 0; t < nsub; t++) {
      double* row = trans[sub_state(nclonal, nsub, i, t)];
      for (int d = 0; d < nclonal; d++) row[d] = clonal_part[d];
      for (int c = 0; c < nsubstates; c++) row[nclonal + c] = sub_part[t][c];
    }
  }
}

void get_blockProb(dMat counts, int nstates, int nclonal, double* blockProb) {
  dMat X = counts;

  double clonal_to_sub = 0.0;
  for (int h = 0; h < nclonal; h++)
    for (int s = nclonal; s < nstates; s++) clonal_to_sub += X[h][s];

  double clonal_out = 0.0;
  for (int h = 0; h < nclonal; h++)
    for (int s = 0; s < nstates; s++) clonal_out += X[h][s];

  double sub_to_clonal = 0.0;
  for (int h = nclonal; h < nstates; h++)
    for (int s = 0; s < nclonal; s++) sub_to_clonal += X[h][s];

  double sub_out = 0.0;
  for (int h = nclonal; h < nstates; h++)
    for (int s = 0; s < nstates; s++) sub_out += X[h][s];

  // The stays are the complements, so each pair sums to 1 by construction.
  blockProb[1] = clonal_to_sub / clonal_out;
  blockProb[0] = 1.0 - blockProb[1];
  blockProb[2] = sub_to_clonal / sub_out;
  blockProb[3] = 1.0 - blockProb[2];
}

void get_clonalTrans(dMat counts, int nstates, int nclonal, int nsub,
                     dMat clonal_trans) {
  dMat X = counts;
  for (int i = 0; i < nclonal; i++) {
    // Expected exits of group i: those of the clonal state, then those of
    // its subclonal states.
    double out_clonal = 0.0;
    for (int s = 0; s < nstates; s++) out_clonal += X[i][s];
    double out_sub = 0.0;
    for (int t = 0; t < nsub; t++) {
      const double* row = X[sub_state(nclonal, nsub, i, t)];
      for (int s = 0; s < nstates; s++) out_sub += row[s];
    }
    const double denominator = out_clonal + out_sub;

    for (int j = 0; j < nclonal; j++) {
      double clonal_to_sub = 0.0;
      for (int u = 0; u < nsub; u++)
        clonal_to_sub += X[i][sub_state(nclonal, nsub, j, u)];
      double sub_to_clonal = 0.0;
      for (int t = 0; t < nsub; t++)
        sub_to_clonal += X[sub_state(nclonal, nsub, i, t)][j];
      double sub_to_sub = 0.0;
      for (int t = 0; t < nsub; t++)
        for (int u = 0; u < nsub; u++)
          sub_to_sub += X[sub_state(nclonal, nsub, i, t)]
                         [sub_state(nclonal, nsub, j, u)];
      const double numerator =
          X[i][j] + clonal_to_sub + sub_to_clonal + sub_to_sub;
      clonal_trans[i][j] = numerator / denominator;
    }
  }
}

}  // namespace tavrin
