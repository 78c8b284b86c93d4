// The loci of one observation (logR or logOR) grouped by its bits.
//
// A density at a locus depends on the locus only through its observation,
// so loci whose observation has the same bits have the same density under
// every state.  Read counts give few distinct observations (a few thousand
// logOR values, however many loci), and a pass that computes the densities
// once per class and lets every locus read its class's row does a
// fraction of the work, with the same bits.  Where the classes are many
// (continuous data) they do not pay, and a pass computes per locus.
#ifndef TAVRIN_MODEL_CLASSES_H
#define TAVRIN_MODEL_CLASSES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/levels.h"

namespace tavrin {

struct LocusClasses {
  const double* of = nullptr;   // the observations they were built from
  bool active = false;          // the densities are computed per class
  std::vector<int> of_locus;    // locus -> its class, -1 where not flagged
  std::vector<double> value;    // class -> its observation

  std::size_t count() const { return value.size(); }

  // Classes of v[i] over the loci with flags[i] != 0 (every locus where
  // flags is null), numbered in order of first appearance.  mode -1: per
  // class where there are at most three classes for every four loci; 0:
  // never; 1: always (a test's choice; the densities are the same either
  // way).  A pass per class computes every class's densities before it
  // reads any, where a pass per locus can stop part-way (a rejected trial
  // of the M-step), so a few repeated values do not pay.
  template <class Flag>
  void build(const double* v, const Flag* flags, int n, int mode) {
    of = v;
    active = false;
    value.clear();
    of_locus.clear();
    if (mode == 0 || n <= 0) {
      release();
      return;
    }
    const std::size_t N = static_cast<std::size_t>(n);
    std::size_t members = 0;
    for (std::size_t i = 0; i < N; i++)
      if (flags == nullptr || flags[i] != 0) members++;
    // More classes than this and they do not pay (three quarters).
    const std::size_t most = mode == 1 ? members : members / 4 * 3 + members % 4 * 3 / 4;
    // Open addressing on the bits, at most half full.
    std::size_t slots = 16;
    unsigned log2_slots = 4;
    while (slots < 2 * most + 2) {
      slots *= 2;
      log2_slots++;
    }
    std::vector<std::uint64_t> key(slots, 0);
    std::vector<int> cls(slots, -1);
    const unsigned shift = 64u - log2_slots;
    of_locus.assign(N, -1);
    for (std::size_t i = 0; i < N; i++) {
      if (flags != nullptr && flags[i] == 0) continue;
      const std::uint64_t b = double_bits(v[i]);
      std::size_t h = static_cast<std::size_t>((b * 0x9E3779B97F4A7C15ULL) >> shift);
      while (cls[h] >= 0 && key[h] != b) h = (h + 1) & (slots - 1);
      if (cls[h] < 0) {
        if (mode != 1 && value.size() >= most) {
          release();
          return;
        }
        key[h] = b;
        cls[h] = static_cast<int>(value.size());
        value.push_back(v[i]);
      }
      of_locus[i] = cls[h];
    }
    active = true;
  }

 private:
  void release() {
    value.clear();
    of_locus.clear();
    value.shrink_to_fit();
    of_locus.shrink_to_fit();
  }
};

}  // namespace tavrin

#endif
