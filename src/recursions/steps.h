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
// Each step first evaluates the emission row of its locus (emission_row),
// then combines it with the propagated row.  The callers differ only in
// where the constants, the non-centralities and the logOR flags come from:
// the record keeps its flags as bytes, the exports take the caller's ints,
// so the observation view is a template on the flag type.
#ifndef TAVRIN_RECURSIONS_STEPS_H
#define TAVRIN_RECURSIONS_STEPS_H

#include <cstddef>

#include "frame/arrays.h"
#include "model/emission.h"

namespace tavrin {

// The observations and per-state quantities that the emission weights of
// one pass read.  Flag is unsigned char (record) or int (exports); a flag
// counts as set when it is non-zero.
template <class Flag>
struct EmissionInputs {
  EmissionConsts consts;
  const double* logR;       // nloci
  const double* logOR;      // nloci
  const Flag* flag;         // nloci
  const double* logR_mean;  // nstates
  const double* ncp;        // nstates
  int nstates;
};

// e[j] = e_j(k) for j < nstates.
template <class Flag>
inline void emission_row(const EmissionInputs<Flag>& in, int k, double* e) {
  const double x = in.logR[k];
  const double y = in.logOR[k];
  const bool present = in.flag[k] != 0;
  for (int j = 0; j < in.nstates; j++)
    e[j] = emission_weight(in.consts, x, y, present, in.logR_mean[j], in.ncp[j]);
}

// Unscaled first row: out[s] = init[s] * e_s(0); returns the sum of out.
template <class Flag>
inline double first_row(const EmissionInputs<Flag>& in, const double* init,
                        double* out) {
  emission_row(in, 0, out);
  double sum = 0.0;
  for (int s = 0; s < in.nstates; s++) {
    out[s] = init[s] * out[s];
    sum = sum + out[s];
  }
  return sum;
}

// One forward step to locus k.  On entry row holds a_{k-1}; on return it
// holds a_k and the scale factor c_k is returned.  pred is scratch.  The
// emission row is evaluated into row once pred no longer needs it.
template <class Flag>
inline double forward_step(const EmissionInputs<Flag>& in, dMat trans, int k,
                           double* row, double* pred) {
  const int S = in.nstates;
  vecTimesMat(row, trans, S, S, pred);
  emission_row(in, k, row);
  double total = 0.0;
  for (int j = 0; j < S; j++) {
    row[j] = row[j] * pred[j];
    total = total + row[j];
  }
  const double c = 1.0 / total;
  for (int j = 0; j < S; j++) row[j] = row[j] * c;
  return c;
}

// Forward rows of loci 1 .. N-1 from a_0 in row: a_k goes to
// akh[k*S .. k*S+S-1] and c_k to ca[k].
template <class Flag>
inline void forward_rows(const EmissionInputs<Flag>& in, dMat trans, int N,
                         double* row, double* pred, double* akh, double* ca) {
  const int S = in.nstates;
  for (int k = 1; k < N; k++) {
    // A pass over many loci takes seconds: look for an interrupt on the way.
    if ((k & kInterruptStride) == 0) check_interrupt();
    ca[k] = forward_step(in, trans, k, row, pred);
    double* out = akh + static_cast<std::size_t>(k) * static_cast<std::size_t>(S);
    for (int j = 0; j < S; j++) out[j] = row[j];
  }
}

// One backward step from locus k+1 to locus k.  On entry cur holds b_{k+1};
// on return it holds b_k and the scale factor cb_k is returned.  weighted
// and next are scratch (the emission-weighted row and the unscaled row).
template <class Flag>
inline double backward_step(const EmissionInputs<Flag>& in, dMat trans, int k,
                            double* cur, double* weighted, double* next) {
  const int S = in.nstates;
  emission_row(in, k + 1, weighted);
  for (int j = 0; j < S; j++) weighted[j] = weighted[j] * cur[j];
  matTimesVec(weighted, trans, S, S, next);
  double sum = 0.0;
  for (int i = 0; i < S; i++) sum = sum + next[i];
  const double c = 1.0 / sum;
  for (int i = 0; i < S; i++) cur[i] = next[i] * c;
  return c;
}

// The whole backward recursion: b_{N-1} = 1/S everywhere with cb[N-1] = 1/S,
// then loci N-2 down to 0.  b_k goes to bkh[k*S .. k*S+S-1], cb_k to cb[k].
// Needs N >= 1.
template <class Flag>
inline void backward_rows(const EmissionInputs<Flag>& in, dMat trans, int N,
                          double* cur, double* weighted, double* next,
                          double* bkh, double* cb) {
  const int S = in.nstates;
  const std::size_t uS = static_cast<std::size_t>(S);
  const double u = 1.0 / static_cast<double>(S);
  cb[N - 1] = u;
  double* last = bkh + static_cast<std::size_t>(N - 1) * uS;
  for (int s = 0; s < S; s++) {
    last[s] = u;
    cur[s] = u;
  }
  for (int k = N - 2; k >= 0; k--) {
    if ((k & kInterruptStride) == 0) check_interrupt();
    cb[k] = backward_step(in, trans, k, cur, weighted, next);
    double* out = bkh + static_cast<std::size_t>(k) * uS;
    for (int i = 0; i < S; i++) out[i] = cur[i];
  }
}

}  // namespace tavrin

#endif
