// The emission weights of every locus under one set of model quantities.
//
// The forward pass, the backward pass that follows it and the expected
// transition counts all evaluate e_s(k) with the same observations, levels
// and constants, so the weights are computed once, into a locus-by-state
// table (e_s(k) at s + k*nstates), and read by all three.  Each weight is
// the product of emission.h: t * g where the logOR is present, t alone
// where it is missing.  Within a locus, t is evaluated once per distinct
// expected logR and g once per distinct non-centrality, and every state of
// a level takes that value: the same operations on the same inputs.
//
// The loci are independent, so the table is filled in parallel; each
// chunk of loci has scratch of its own, allocated with the table.
#ifndef TAVRIN_MODEL_EMISSION_TABLE_H
#define TAVRIN_MODEL_EMISSION_TABLE_H

#include <cstddef>
#include <vector>

#include "frame/arrays.h"
#include "frame/threads.h"
#include "model/emission.h"
#include "model/levels.h"

namespace tavrin {

// Loci per thread below which a density pass stays on fewer threads.
inline std::size_t locus_share(int nstates) {
  const std::size_t pairs = 8192;
  const std::size_t s = nstates > 0 ? static_cast<std::size_t>(nstates) : 1;
  return min_share(pairs / s > 0 ? pairs / s : 1);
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
                 static_cast<std::size_t>(threads_)) {}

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
    double* E = weights_.get();
    double* scratch = scratch_.data();
    parallel_chunks(threads_, static_cast<std::size_t>(nloci_), locus_share(S),
                    [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      double* t = scratch + chunk * 2 * uS;
      double* g = t + uS;
      for (std::size_t k = begin; k < end; k++) {
        interrupt_point(chunk, k - begin);
        const double x = logR[k];
        double* e = E + k * uS;
        for (int l = 0; l < R.count; l++) t[l] = logR_factor(c, x, R.value[l]);
        if (flag[k] == 0) {
          for (int s = 0; s < S; s++) e[s] = t[R.of_state[s]];
        } else {
          const double y = logOR[k];
          for (int l = 0; l < O.count; l++) g[l] = logOR_factor(c, y, O.value[l]);
          for (int s = 0; s < S; s++) e[s] = t[R.of_state[s]] * g[O.of_state[s]];
        }
      }
    });
  }

 private:
  int nloci_ = 0;
  int nstates_ = 0;
  int threads_ = 1;
  OwnedDVec weights_;
  std::vector<double> level_values_;
  std::vector<int> level_of_;
  mutable std::vector<double> scratch_;
};

}  // namespace tavrin

#endif
