// The steps of the scaled forward and backward recursions, shared by the EM
// record's passes and the stand-alone exports.
//
// Forward, locus k >= 1:   pred = a_{k-1} T,  u_j = e_j(k) * pred_j,
//                          c_k = 1 / sum_j u_j,  a_k = u * c_k.
// Backward, locus k < N-1: w_j = e_j(k+1) * b_{k+1}[j],  v = T w,
//                          cb_k = 1 / sum_i v_i,  b_k = v * cb_k.
// Every sum starts at 0.0 and adds in increasing state order.  Nothing is
// tested for finiteness: a row of zero weights gives an infinite scale and
// NaN rows from there on, as the arithmetic has it.
//
// The emission weights come from an EmissionTable filled beforehand (in
// parallel over the loci); the chains over the loci themselves are serial.
// The backward product reads the transposed transition matrix (Tt[j*S + i]
// = T[i][j]), so that its sums advance side by side over contiguous memory.
#ifndef TAVRIN_RECURSIONS_STEPS_H
#define TAVRIN_RECURSIONS_STEPS_H

#include <cstddef>

#include "frame/arrays.h"
#include "model/emission_table.h"

namespace tavrin {

// Unscaled first row: out[s] = init[s] * e_s(0); returns the sum of out.
inline double first_row(const double* e0, const double* init, int S,
                        double* out) {
  double sum = 0.0;
  for (int s = 0; s < S; s++) {
    out[s] = init[s] * e0[s];
    sum = sum + out[s];
  }
  return sum;
}

// One forward step with the weights e of its locus.  On entry row holds
// a_{k-1}; on return it holds a_k and the scale factor c_k is returned.
// pred is scratch.
inline double forward_step(dMat trans, const double* e, int S, double* row,
                           double* pred) {
  vecTimesMat(row, trans, S, S, pred);
  double total = 0.0;
  for (int j = 0; j < S; j++) {
    row[j] = e[j] * pred[j];
    total = total + row[j];
  }
  const double c = 1.0 / total;
  for (int j = 0; j < S; j++) row[j] = row[j] * c;
  return c;
}

// Forward rows of loci 1 .. N-1 from a_0 in row: a_k goes to
// akh[k*S .. k*S+S-1] and c_k to ca[k].
inline void forward_rows(const EmissionTable& E, dMat trans, int N, int S,
                         double* row, double* pred, double* akh, double* ca) {
  for (int k = 1; k < N; k++) {
    // A pass over many loci takes seconds: look for an interrupt on the way.
    interrupt_point(0, static_cast<std::size_t>(k));
    ca[k] = forward_step(trans, E.row(k), S, row, pred);
    double* out = akh + static_cast<std::size_t>(k) * static_cast<std::size_t>(S);
    for (int j = 0; j < S; j++) out[j] = row[j];
  }
}

// One backward step with the weights e of locus k+1.  On entry cur holds
// b_{k+1}; on return it holds b_k and the scale factor cb_k is returned.
// weighted and next are scratch.
inline double backward_step(const double* trans_t, const double* e, int S,
                            double* cur, double* weighted, double* next) {
  for (int j = 0; j < S; j++) weighted[j] = e[j] * cur[j];
  matTimesVecT(weighted, trans_t, S, S, next);
  double sum = 0.0;
  for (int i = 0; i < S; i++) sum = sum + next[i];
  const double c = 1.0 / sum;
  for (int i = 0; i < S; i++) cur[i] = next[i] * c;
  return c;
}

// The whole backward recursion: b_{N-1} = 1/S everywhere with cb[N-1] = 1/S,
// then loci N-2 down to 0.  b_k goes to bkh[k*S .. k*S+S-1], cb_k to cb[k].
// Needs N >= 1.
inline void backward_rows(const EmissionTable& E, const double* trans_t, int N,
                          int S, double* cur, double* weighted, double* next,
                          double* bkh, double* cb) {
  const std::size_t uS = static_cast<std::size_t>(S);
  const double u = 1.0 / static_cast<double>(S);
  cb[N - 1] = u;
  double* last = bkh + static_cast<std::size_t>(N - 1) * uS;
  for (int s = 0; s < S; s++) {
    last[s] = u;
    cur[s] = u;
  }
  for (int k = N - 2; k >= 0; k--) {
    interrupt_point(0, static_cast<std::size_t>(k));
    cb[k] = backward_step(trans_t, E.row(k + 1), S, cur, weighted, next);
    double* out = bkh + static_cast<std::size_t>(k) * uS;
    for (int i = 0; i < S; i++) out[i] = cur[i];
  }
}

}  // namespace tavrin

#endif
