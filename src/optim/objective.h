// The M-step objective and its central-difference gradient (internal to
// optim/).
//
// negQ(x) = -sum_i sum_k w(i,k) * (ln t(y_i) + flag_i * ln q(o_i)), with the
// Student-t logR density t (location mean_k, squared scale sigma2 =
// exp(x[3]), nu degrees of freedom) and the scaled non-central chi-square
// logOR density q(o) = rho * dnchisq(rho*o; 1, ncp_k), rho = exp(-lambda).
// x is in optimiser coordinates: lambda = x[4]^2 + log_logOR_var_min and
// nu = (df_max - df_min) * x[5]^2 / (x[5]^2 + 1) + df_min.
//
// The minimiser's callers (myoptim.cpp) reach it through negQ_value and
// negQ_gradient on a store.
#ifndef TAVRIN_OPTIM_OBJECTIVE_H
#define TAVRIN_OPTIM_OBJECTIVE_H

#include <cstddef>
#include <vector>

#include "frame/arrays.h"
#include "model/classes.h"
#include "model/nchisq.h"

namespace tavrin {

// Working storage of the objective for one minimisation: the reuse caches,
// the level tables, a block of terms and scratch for every chunk of loci.
//
// A term depends on its state only through the state's expected logR (the
// logR piece ln(((y - mean)^2/sigma2 + nu)*0.5), which also depends on
// sigma2 and nu) and through its non-centrality (the logOR piece
// ln dnchisq(rho*o, 1, ncp), which also depends on rho).  Each piece is
// computed once per locus and distinct level.  An evaluation that keeps
// its pieces (the minimiser's own evaluations) leaves them in the caches
// with the levels and scalars they belong to; a later evaluation (the
// gradient's, at x +- h e_j) takes from the caches every piece whose
// inputs are bitwise the same and computes the others.
//
// The logOR pieces that must be computed come from the shared kernel of
// nchisq.h (R's bits), whose chi-square factors depend on the locus only
// through x = rho*o: chi keeps them per row, keyed on the bits of x, so
// that evaluations which leave rho alone (the gradient's steps in the
// purity and the subclonal proportion) take them from there.
//
// Loci whose observation has the same bits have the same pieces.  Read
// counts give few distinct observations (a few thousand logOR values,
// however many loci), so where there are at most three classes of equal
// bits for every four loci (model/classes.h), the pieces are computed once
// per class and every locus reads its class's row; otherwise once per
// locus.  The terms, and the
// order in which they are summed, are the same either way.
//
// The caches hold one row of nstates doubles per class, or per locus.  In
// the per-locus form r_store, when not null, is caller storage of
// nloci*nstates doubles for the logR cache (the EM lends its emission
// table, which is not needed during the M-step); otherwise the store
// allocates its own.  The chi-square cache holds min(nstates, kChiSlots)
// factors per class or locus (12 bytes each, 12 bytes more per row).
struct ObjectiveStore {
  ObjectiveStore(int nloci, int nstates, int threads, double* r_store);

  static constexpr int kChiSlots = 16;

  int nloci, nstates, threads;
  std::size_t piece_loci;   // loci per piece of the ordered sum
  // Whether the pieces are computed per class (-1: where it pays, 0 never,
  // 1 always; a test's choice, the bits are the same).
  int class_mode = -1;
  LocusClasses r_classes, o_classes;
  const unsigned char* o_flags_of = nullptr;  // the flags o_classes were built with
  double* r_lent = nullptr;  // caller storage for the per-locus logR cache
  OwnedDVec own_r;
  double* r_cache = nullptr;  // logR pieces, row i at i*nstates (class or locus)
  OwnedDVec o_cache;          // logOR pieces, the same
  // Per class: the rows of the evaluation in progress, which become the
  // caches when it keeps its pieces.
  OwnedDVec r_rows_a, r_rows_b;
  double* r_fresh = nullptr;
  OwnedDVec o_fresh;
  // Levels and scalars that the cached pieces belong to.
  bool r_valid = false, o_valid = false;
  double r_sigma2 = 0.0, r_nu = 0.0, o_rho = 0.0;
  int r_count = 0, o_count = 0;
  std::vector<double> r_levels, o_levels;
  // Scratch of one evaluation.
  std::vector<double> new_r, new_o;   // its distinct levels
  std::vector<int> r_of, o_of;        // state -> its level
  std::vector<int> r_src, o_src;      // level -> cached column, or -1
  std::vector<double> terms;          // the pieces in flight, piece_loci*nstates terms each
  std::vector<double> rows;           // 2*nstates per chunk
  // The density kernel: the levels of one evaluation, the per-locus
  // chi-square factors, which levels it computes, and the range of the
  // positive finite logOR of the flagged loci (of the data at y_of).
  NchisqLevels nchisq;
  ChiCache chi;
  std::vector<unsigned char> o_need;
  const double* y_of = nullptr;
  double y_lo = 0.0, y_hi = 0.0;
  // A trial's bound on what each piece of loci can add to the sum, and on
  // the size of its terms (see negQ_value), then summed from the end.
  std::vector<double> rest_bound, rest_size;

  // Forget the cached pieces (their storage may be reused in between).
  void invalidate() { r_valid = o_valid = false; }
};

// The objective's inputs: a byte flag per locus (1 where the logOR is
// present), the weights with w(i,k) at k + i*nstates.  mean_work and
// ncp_work (nstates each) receive the trial expected logR and
// non-centralities of the last evaluation.
struct ObjectiveData {
  double log_logOR_var_min, df_min, df_max;
  int nloci, nstates, nclonal;
  const double* logR;
  const double* logOR;
  const unsigned char* flags;
  const double* weights;
  const double* tcn;
  const double* tcn_parent;
  const double* cnA;
  const double* cnB;
  const double* cnA_parent;
  const double* cnB_parent;
  double* mean_work;
  double* ncp_work;
};

inline ObjectiveData objective_data(
    double log_logOR_var_min, double df_min, double df_max, int nloci,
    int nstates, int nclonal, const double* logR, const double* logOR,
    const unsigned char* flags, const double* weights, const double* tcn,
    const double* tcn_parent, const double* cnA, const double* cnB,
    const double* cnA_parent, const double* cnB_parent, double* mean_work,
    double* ncp_work) {
  return ObjectiveData{log_logOR_var_min, df_min, df_max, nloci, nstates,
                       nclonal, logR, logOR, flags, weights, tcn, tcn_parent,
                       cnA, cnB, cnA_parent, cnB_parent, mean_work, ncp_work};
}

// The objective at x, with the pieces of the evaluation computed in
// parallel over the loci and taken from the store where their inputs are
// unchanged.  With keep, the pieces are left in the store for the gradient
// that follows (the minimiser's own evaluations).
//
// With `cut`, a line-search trial that is rejected when the value is not
// finite or exceeds reject_above: the pass stops (and sets *cut) once the
// sum so far plus an upper bound on every remaining term shows that it
// is, and the value returned is then no value of the objective.  Where
// *cut stays false the value is the one without it, bit for bit.
double negQ_value(const double* x, const ObjectiveData& d, ObjectiveStore& st,
                  bool keep, double reject_above = 0.0, bool* cut = nullptr);

// An upper bound on ln dnchisq(x; 1, ncp) as R computes it, for every
// ncp (the series and its central approximation alike); +Inf where x is
// not positive.
double log_dnchisq_bound(double x);

// grad[j] = (negQ(x + h e_j) - negQ(x - h e_j)) / 0.002 with h = 0.001, for
// j = 0 .. n-1; grad[n..] is not written.  x is changed while it works and
// restored exactly.  The evaluations take from the store what the last
// keeping evaluation (at this x) left there, and leave the store as it was.
void negQ_gradient(double* x, int n, const ObjectiveData& d, ObjectiveStore& st,
                   double* grad);

}  // namespace tavrin

#endif
