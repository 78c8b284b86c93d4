// The emission weights of every locus under one set of model quantities.
//
// The forward pass, the backward pass that follows it and the expected
// transition counts all evaluate e_s(k) with the same observations, levels
// and constants, so the weights are computed once, into a locus-by-state
// table (e_s(k) at s + k*nstates), and read by all three.  Each weight is
// the product of emission.h: t * g where the logOR is present, t alone
// where it is missing.  Within a locus, t is evaluated once per distinct
// expected logR and g once per distinct non-centrality, and every state of
// a level takes that value: the same operations on the same inputs.  The
// density in g comes from the shared kernel of nchisq.h (R's bits): the
// Poisson factors of its middle terms are shared by all loci of the fill,
// the chi-square factors by all levels of a locus.  Where loci share the
// bits of their logR (or logOR) often enough, t (or g) is computed once per
// class of equal bits (model/classes.h) and each locus takes its class's
// values.
//
// The loci are independent, so the table is filled in parallel; each
// chunk of loci has scratch of its own, allocated with the table.
#ifndef TAVRIN_MODEL_EMISSION_TABLE_H
#define TAVRIN_MODEL_EMISSION_TABLE_H

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/arrays.h"
#include "frame/threads.h"
#include "model/classes.h"
#include "model/emission.h"
#include "model/levels.h"
#include "model/nchisq.h"

namespace tavrin {

// Loci per thread below which a density pass stays on fewer threads.
inline std::size_t locus_share(int nstates) {
  const std::size_t pairs = 8192;
  const std::size_t s = nstates > 0 ? static_cast<std::size_t>(nstates) : 1;
  return min_share(pairs / s > 0 ? pairs / s : 1);
}

// What one density of a class's row costs, in terms: a logarithm of the
// logR piece, a series of the non-central chi-square of the logOR piece.
constexpr std::size_t kLogCost = 8;
constexpr std::size_t kSeriesCost = 50;

// Rows per thread below which a pass over classes stays on fewer threads,
// for rows that cost about `cost` terms each.  A class's row holds its
// densities, far more than a locus's terms, so the rows are shared out in
// smaller ranges than loci: with locus_share a pass over a thousand
// classes of logOR would run on five threads.
inline std::size_t row_share(int nstates, std::size_t cost) {
  const std::size_t s = nstates > 0 ? static_cast<std::size_t>(nstates) : 1;
  const std::size_t cells = locus_share(nstates) * s;
  if (cost < 1) cost = 1;
  return cells / cost > 0 ? cells / cost : 1;
}

class EmissionTable {
 public:
  EmissionTable() = default;
  // Room for nloci x nstates weights and for `threads` chunks of scratch.
  EmissionTable(int nloci, int nstates, int threads)
      : nloci_(nloci), nstates_(nstates), threads_(threads < 1 ? 1 : threads),
        weights_(OwnedDVec::sized(static_cast<std::size_t>(nloci) *
                                      static_cast<std::size_t>(nstates), 0)),
        level_values_(2 * static_cast<std::size_t>(nstates)),
        level_of_(2 * static_cast<std::size_t>(nstates)),
        scratch_(2 * static_cast<std::size_t>(nstates) *
                 static_cast<std::size_t>(threads_)),
        memo_x_(static_cast<std::size_t>(threads_), 0.0),
        memo_count_(static_cast<std::size_t>(threads_), 0),
        memo_imax_(static_cast<std::size_t>(nstates > 0 ? nstates : 0) *
                   static_cast<std::size_t>(threads_)),
        memo_value_(memo_imax_.size()) {}

  // The weights of locus k (nstates values).
  const double* row(int k) const {
    return weights_.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(nstates_);
  }
  double* data() const { return weights_.get(); }
  int threads() const { return threads_; }
  // 2*nstates doubles of scratch for chunk c < threads(): free for other
  // passes over the same loci once fill has returned.
  double* scratch(std::size_t c) const {
    return scratch_.data() + c * 2 * static_cast<std::size_t>(nstates_);
  }

  // Fills the weights of loci [0, nloci).  flag[k] non-zero: logOR present.
  template <class Flag>
  void fill(const EmissionConsts& c, const double* logR, const double* logOR,
            const Flag* flag, const double* logR_mean, const double* ncp) {
    const int S = nstates_;
    const std::size_t uS = static_cast<std::size_t>(S);
    LevelTable R{0, level_values_.data(), level_of_.data()};
    LevelTable O{0, level_values_.data() + uS, level_of_.data() + uS};
    R.build(logR_mean, S);
    O.build(ncp, S);
    prepare_densities(c, logOR, flag, O);
    group(logR, logOR, flag);
    // Per class, the factors of every class first.
    const bool r_cls = r_classes_.active;
    const bool o_cls = o_classes_.active;
    if (r_cls) {
      const double* value = r_classes_.value.data();
      double* rows = r_rows_.data();
      parallel_for(threads_, r_classes_.count(), row_share(S, kLogCost * static_cast<std::size_t>(R.count)),
                   [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; j++) logR_factors(c, value[j], R, rows + j * uS);
      });
    }
    if (o_cls) {
      const double* value = o_classes_.value.data();
      double* rows = o_rows_.data();
      parallel_chunks(threads_, o_classes_.count(), row_share(S, kSeriesCost * static_cast<std::size_t>(O.count)),
                      [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        ChiMemo memo = chunk_memo(chunk);
        for (std::size_t j = begin; j < end; j++)
          logOR_factors(c, value[j], O, memo, rows + j * uS);
      });
    }
    const double* r_rows = r_rows_.data();
    const double* o_rows = o_rows_.data();
    const int* r_class = r_classes_.of_locus.data();
    const int* o_class = o_classes_.of_locus.data();
    double* E = weights_.get();
    double* scratch = scratch_.data();
    parallel_chunks(threads_, static_cast<std::size_t>(nloci_), locus_share(S),
                    [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      double* t_row = scratch + chunk * 2 * uS;
      double* g_row = t_row + uS;
      ChiMemo memo = chunk_memo(chunk);
      for (std::size_t k = begin; k < end; k++) {
        interrupt_point(chunk, k - begin);
        double* e = E + k * uS;
        const double* t = t_row;
        if (r_cls) {
          t = r_rows + static_cast<std::size_t>(r_class[k]) * uS;
        } else {
          logR_factors(c, logR[k], R, t_row);
        }
        if (flag[k] == 0) {
          for (int s = 0; s < S; s++) e[s] = t[R.of_state[s]];
        } else {
          const double* g = g_row;
          if (o_cls) {
            g = o_rows + static_cast<std::size_t>(o_class[k]) * uS;
          } else {
            logOR_factors(c, logOR[k], O, memo, g_row);
          }
          for (int s = 0; s < S; s++) e[s] = t[R.of_state[s]] * g[O.of_state[s]];
        }
      }
    });
  }

  // Whether the factors are computed per class of equal observations
  // (-1: where it pays; 0 never; 1 always; the weights are the same).
  void set_class_mode(int mode) {
    class_mode_ = mode;
    r_classes_.of = o_classes_.of = nullptr;
  }

 private:
  // The chi-square memo of chunk c (one x at a time).
  ChiMemo chunk_memo(std::size_t c) {
    const std::size_t at = c * static_cast<std::size_t>(nstates_);
    return ChiMemo{&memo_x_[c], &memo_count_[c], memo_imax_.data() + at, memo_value_.data() + at,
                   nstates_};
  }

  // t of every level for logR x, and g of every level for logOR y (g =
  // inv_logOR_var * dnchisq(y * inv_logOR_var, 1, ncp, 0), as
  // logOR_factor forms it).
  static void logR_factors(const EmissionConsts& c, double x, const LevelTable& R, double* t) {
    for (int l = 0; l < R.count; l++) t[l] = logR_factor(c, x, R.value[l]);
  }
  void logOR_factors(const EmissionConsts& c, double y, const LevelTable& O, ChiMemo& memo,
                     double* g) const {
    const double xo = y * c.inv_logOR_var;
    nchisq_.densities(xo, memo, all_levels_.data(), O.count, g);
    for (int l = 0; l < O.count; l++) g[l] = c.inv_logOR_var * g[l];
  }

  // The kernel's levels for this fill, with the x range of its loci: x =
  // y * inv_logOR_var grows with y, so the smallest and largest positive
  // finite logOR give it.
  template <class Flag>
  void prepare_densities(const EmissionConsts& c, const double* logOR, const Flag* flag,
                         const LevelTable& O) {
    double y_lo = 0.0, y_hi = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nloci_); k++) {
      const double y = logOR[k];
      if (flag[k] == 0 || !(y > 0.0 && y <= DBL_MAX)) continue;
      if (y_lo == 0.0 || y < y_lo) y_lo = y;
      if (y > y_hi) y_hi = y;
    }
    const double inv = c.inv_logOR_var;
    const bool positive = inv > 0.0 && inv <= DBL_MAX;
    nchisq_.prepare(O.value, O.count, nullptr, positive ? y_lo * inv : 0.0,
                    positive ? y_hi * inv : 0.0);
    all_levels_.resize(static_cast<std::size_t>(O.count));
    for (int l = 0; l < O.count; l++) all_levels_[static_cast<std::size_t>(l)] = l;
  }

  // The classes of the data of the last fill (rebuilt when it changes)
  // and a row of factors per class.
  template <class Flag>
  void group(const double* logR, const double* logOR, const Flag* flag) {
    const std::size_t uS = static_cast<std::size_t>(nstates_);
    if (r_classes_.of != logR) {
      r_classes_.build(logR, static_cast<const Flag*>(nullptr), nloci_, class_mode_);
      r_rows_.assign(r_classes_.active ? r_classes_.count() * uS : 0, 0.0);
    }
    if (o_classes_.of != logOR || o_flags_of_ != static_cast<const void*>(flag)) {
      o_flags_of_ = flag;
      o_classes_.build(logOR, flag, nloci_, class_mode_);
      o_rows_.assign(o_classes_.active ? o_classes_.count() * uS : 0, 0.0);
    }
  }

  int class_mode_ = -1;
  LocusClasses r_classes_, o_classes_;
  const void* o_flags_of_ = nullptr;
  std::vector<double> r_rows_, o_rows_;
  int nloci_ = 0;
  int nstates_ = 0;
  int threads_ = 1;
  OwnedDVec weights_;
  std::vector<double> level_values_;
  std::vector<int> level_of_;
  mutable std::vector<double> scratch_;
  NchisqLevels nchisq_;
  std::vector<int> all_levels_;  // 0 .. O.count - 1, the levels of a row
  // One chi-square memo per chunk (it holds the factors of one x at a time).
  std::vector<double> memo_x_;
  std::vector<int> memo_count_;
  std::vector<std::int32_t> memo_imax_;
  std::vector<double> memo_value_;
};

}  // namespace tavrin

#endif
