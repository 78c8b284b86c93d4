// Distinct values of a per-state quantity.
//
// States often share an expected level: states with the same total copy
// number share the expected logR, and (a, b) and (b, a) share the
// non-centrality because the expected logOR enters squared.  A density that
// depends on the state only through such a level is the same double for
// every state of the level, so it is computed once per level and reused.
// Levels are told apart by their bits (so -0.0 and 0.0 are two levels, and
// NaNs with different payloads too); equal bits give equal densities.
#ifndef TAVRIN_MODEL_LEVELS_H
#define TAVRIN_MODEL_LEVELS_H

#include <cstdint>
#include <cstring>

namespace tavrin {

inline std::uint64_t double_bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline bool same_bits(double a, double b) { return double_bits(a) == double_bits(b); }

// value[0 .. count-1] are the distinct values in order of first appearance;
// of_state[s] is the level of state s.  The caller provides both arrays
// (nstates entries each), so that no pass allocates.
struct LevelTable {
  int count;
  double* value;
  int* of_state;

  // Quadratic in nstates, which is small next to the loci.
  void build(const double* per_state, int nstates) {
    count = 0;
    for (int s = 0; s < nstates; s++) {
      int l = find(per_state[s]);
      if (l < 0) {
        l = count++;
        value[l] = per_state[s];
      }
      of_state[s] = l;
    }
  }

  // The level holding exactly v, or -1.
  int find(double v) const {
    const std::uint64_t b = double_bits(v);
    for (int l = 0; l < count; l++)
      if (double_bits(value[l]) == b) return l;
    return -1;
  }
};

}  // namespace tavrin

#endif
