// The non-central chi-square density with one degree of freedom, with R's
// bits, and its costly middle term shared between calls.
//
//   f(x; ncp) = sum_{i >= 0} P(i; ncp/2) * dchisq(x; 1 + 2i),   x > 0, ncp > 0
//
// R's dnchisq sums this series outward from its largest term, i = imax,
//   imax = ceil((-3 + sqrt(1 + 4*ncp*x)) / 4)   (raised to 0 if negative),
//   mid  = P(imax; ncp/2) * dchisq(x; 1 + 2*imax),
// the Poisson probability and the central density being R's own
// (Rf_dpois_raw, Rf_dchisq).  The terms on either side follow from mid by
// ratios q, multiplied up and summed in long double until they stop
// mattering (relative size 5e-15); the sum is rounded to double.
//
// mid costs two thirds of a call, and its two factors depend on the state
// only through ncp and on the locus only through x.  So here the Poisson
// factor is computed once per (ncp, imax) and shared by every locus of an
// evaluation (NchisqLevels), the chi-square factor once per (x, imax) and
// shared by every state of a locus (ChiMemo, which a caller may also keep
// between evaluations that leave x unchanged), and the two tails are run
// with every operation, type and order of R's code: the result is R's
// double, bit for bit.
//
// At ncp == 0 R's function returns the central density dchisq(x; 1),
// which is the memo's factor of imax 0 (the log form is R's dchisq in its
// log form).  Where mid underflows to 0, R gives 0 in plain form for
// ncp <= 1000, and otherwise (the log form, or ncp > 1000) the central
// approximation dchisq(x*c, (1 + ncp)*c), c = (1 + ncp) / (1 + 2*ncp), the
// fit's far states in log form; the kernel returns the same, except the
// plain form above 1000, which it leaves to R.  Everything else goes to
// R's own function: x not positive and finite, ncp negative or not finite,
// imax beyond kNchisqImaxLimit, x*ncp/2 not a normal number, mid infinite
// or NaN.
// Before the first use in a session a self-check compares the kernel with
// R's function bitwise on a fixed set of arguments (boundaries of imax,
// ratios near 1, tiny mid, tiny and large x); if any differs, an R built
// another way is running and R's function serves every call of the
// session (said once on the console).
//
// All of it is pure numerics: safe on any thread, except prepare(), which
// runs the self-check and may print, and so belongs to the calling thread.
#ifndef TAVRIN_MODEL_NCHISQ_H
#define TAVRIN_MODEL_NCHISQ_H

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The 512-bit variant below: GCC and Clang on x86-64, not on Windows, where
// the compilers do not align the stack for such vectors.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32) && \
    !defined(TAVRIN_NCHISQ_NO_WIDE)
#define TAVRIN_NCHISQ_WIDE 1
#include <immintrin.h>
#endif

#include "frame/host.h"

namespace tavrin {

#ifdef TAVRIN_KERNEL_AUDIT
// Builds with this macro (the kernel check only) see every preparation of
// levels and every density returned: level l of the last preparation on
// this object, via_kernel false where R's function computed it.
class NchisqLevels;
void nchisq_audit_prepare(const NchisqLevels* levels, const double* ncp, int count,
                          const unsigned char* need);
void nchisq_audit(const NchisqLevels* levels, double x, int l, double ncp, int give_log,
                  double value, bool via_kernel);
#endif

// Above this imax R's function is used (the tails grow like sqrt(imax)).
constexpr double kNchisqImaxLimit = 1048576.0;

// imax of R's dnchisq for df = 1, written as R writes it (df = 1 folds to
// the same operations: -(2+df) is -3 and (2-df)^2 is 1, both exact).
inline double nchisq_imax(double x, double ncp) {
  const double df = 1.0;
  double imax = std::ceil((-(2 + df) + std::sqrt((2 - df) * (2 - df) + 4 * ncp * x)) / 4);
  if (imax < 0) imax = 0;
  return imax;
}

// The arguments of one series (see nchisq_series) and a block of its
// ratios with their stopping thresholds.
struct NchisqSeriesArgs {
  double mid, imax, dfmid, x2;
};

struct alignas(64) NchisqRatios8 {
  double q[8];
  double t[8];
};

// Ratios j0+1 .. j0+8 and their thresholds, with the lanes of R's running
// i and df (whole numbers, exact): upper i = imax + j, df = dfmid + 2(j-1),
// q = x2 / i / df; lower i = imax - j + 1, df = dfmid - 2j, q = i * df / x2.
#if defined(__SSE2__)
inline void nchisq_upper8(const NchisqSeriesArgs& a, int j0, NchisqRatios8& r) {
  const __m128d vx2 = _mm_set1_pd(a.x2), one = _mm_set1_pd(1.0), veps = _mm_set1_pd(5e-15);
  const __m128d two = _mm_set1_pd(2.0), four = _mm_set1_pd(4.0);
  __m128d vi = _mm_set_pd(a.imax + (j0 + 2), a.imax + (j0 + 1));
  __m128d vd = _mm_set_pd(a.dfmid + 2 * (j0 + 1), a.dfmid + 2 * j0);
  for (int k = 0; k < 8; k += 2) {
    const __m128d q = _mm_div_pd(_mm_div_pd(vx2, vi), vd);
    _mm_store_pd(r.q + k, q);
    _mm_store_pd(r.t + k, _mm_mul_pd(_mm_sub_pd(one, q), veps));
    vi = _mm_add_pd(vi, two);
    vd = _mm_add_pd(vd, four);
  }
}
inline void nchisq_lower8(const NchisqSeriesArgs& a, int j0, NchisqRatios8& r) {
  const __m128d vx2 = _mm_set1_pd(a.x2), one = _mm_set1_pd(1.0), veps = _mm_set1_pd(5e-15);
  const __m128d two = _mm_set1_pd(2.0), four = _mm_set1_pd(4.0);
  __m128d vi = _mm_set_pd(a.imax - (j0 + 1), a.imax - j0);
  __m128d vd = _mm_set_pd(a.dfmid - 2 * (j0 + 2), a.dfmid - 2 * (j0 + 1));
  for (int k = 0; k < 8; k += 2) {
    const __m128d q = _mm_div_pd(_mm_mul_pd(vi, vd), vx2);
    _mm_store_pd(r.q + k, q);
    _mm_store_pd(r.t + k, _mm_mul_pd(_mm_sub_pd(one, q), veps));
    vi = _mm_sub_pd(vi, two);
    vd = _mm_sub_pd(vd, four);
  }
}
#else
inline void nchisq_upper8(const NchisqSeriesArgs& a, int j0, NchisqRatios8& r) {
  for (int k = 0; k < 8; k++) {
    const double i = a.imax + (j0 + k + 1), df = a.dfmid + 2 * (j0 + k);
    r.q[k] = a.x2 / i / df;
    r.t[k] = (1 - r.q[k]) * 5e-15;
  }
}
inline void nchisq_lower8(const NchisqSeriesArgs& a, int j0, NchisqRatios8& r) {
  for (int k = 0; k < 8; k++) {
    const double i = a.imax - (j0 + k), df = a.dfmid - 2 * (j0 + k + 1);
    r.q[k] = i * df / a.x2;
    r.t[k] = (1 - r.q[k]) * 5e-15;
  }
}
#endif

// The series of R's dnchisq from its middle term mid = term imax (dfmid =
// 1 + 2*imax, x2 = x * ncp/2): the upper tail, then the lower, each term
// the previous one times q; running sum and terms in long double, every
// other quantity in double, as in R.
//
// The ratios depend only on their index: the j-th of the upper tail is
// q = x2 / (imax + j) / (dfmid + 2(j - 1)), the j-th of the lower tail
// q = (imax - j + 1) * (dfmid - 2j) / x2, where R's running i and df hold
// these whole numbers exactly (imax is at most 2^20).  So they are formed
// ahead eight at a time, two lanes at a time with SSE2 (the same correctly
// rounded operations as one at a time), together with the double
// (1 - q) * eps of each stopping test; the loops then take them in R's
// order and stop where R stops, and what was formed beyond the stop is
// never used.  Formed ahead, a ratio and its threshold are ready long
// before the long double chain reaches them, so the branch that leaves a
// loop (mispredicted once per tail) is settled as soon as the chain's last
// term is.
inline double nchisq_series(double mid, double imax, double dfmid, double x2) {
  const NchisqSeriesArgs a{mid, imax, dfmid, x2};
  long double sum = mid;
  long double term = mid;
  NchisqRatios8 r;
  for (int j0 = 0;; j0 += 8) {
    nchisq_upper8(a, j0, r);
    int k = 0;
    for (; k < 8; k++) {
      const double q = r.q[k];
      term *= q;
      sum += term;
      if (!(q >= 1 || term * q > r.t[k] || term > 1e-10 * sum)) break;
    }
    if (k < 8) break;
  }
  term = mid;
  double i = imax;
  for (int j0 = 0; i != 0; j0 += 8) {
    nchisq_lower8(a, j0, r);
    bool stop = false;
    for (int k = 0; k < 8 && i != 0; k++) {
      const double q = r.q[k];
      i--;
      term *= q;
      sum += term;
      if (q < 1 && term * q <= r.t[k]) {
        stop = true;
        break;
      }
    }
    if (stop) break;
  }
  return static_cast<double>(sum);
}

// Two series at once.  One series is a chain of long double products, each
// term waiting on the one before, so one at a time most of the unit waits;
// two chains side by side fill it.  Each keeps every operation and its
// order of nchisq_series (and so R's bits); they only share the loop.  The
// ratios are formed as for one series, per series, as the chain reaches
// them.
//
// The two chains; Upper and Lower form the ratios.  Always inlined, so that
// in the wide variant below the ratios are formed inside the function
// built for the wide vectors (a call would also spill the chains).
#if defined(__GNUC__)
#define TAVRIN_NCHISQ_INLINE __attribute__((always_inline)) inline
#else
#define TAVRIN_NCHISQ_INLINE inline
#endif
template <void (*Upper)(const NchisqSeriesArgs&, int, NchisqRatios8&),
          void (*Lower)(const NchisqSeriesArgs&, int, NchisqRatios8&)>
TAVRIN_NCHISQ_INLINE void nchisq_series_pair_with(const NchisqSeriesArgs& a,
                                                                   const NchisqSeriesArgs& b,
                                                                   double* sum_a, double* sum_b) {
  long double sa = a.mid, ta = a.mid, sb = b.mid, tb = b.mid;
  NchisqRatios8 A, B;
  bool on_a = true, on_b = true;
  for (int j0 = 0; on_a || on_b; j0 += 8) {
    if (on_a) Upper(a, j0, A);
    if (on_b) Upper(b, j0, B);
    for (int k = 0; k < 8; k++) {
      if (on_a) {
        const double q = A.q[k];
        ta *= q;
        sa += ta;
        on_a = q >= 1 || ta * q > A.t[k] || ta > 1e-10 * sa;
      }
      if (on_b) {
        const double q = B.q[k];
        tb *= q;
        sb += tb;
        on_b = q >= 1 || tb * q > B.t[k] || tb > 1e-10 * sb;
      }
    }
  }
  ta = a.mid;
  tb = b.mid;
  double ia = a.imax, ib = b.imax;
  on_a = ia != 0;
  on_b = ib != 0;
  for (int j0 = 0; on_a || on_b; j0 += 8) {
    if (on_a) Lower(a, j0, A);
    if (on_b) Lower(b, j0, B);
    for (int k = 0; k < 8; k++) {
      if (on_a) {
        const double q = A.q[k];
        ia--;
        ta *= q;
        sa += ta;
        on_a = ia != 0 && !(q < 1 && ta * q <= A.t[k]);
      }
      if (on_b) {
        const double q = B.q[k];
        ib--;
        tb *= q;
        sb += tb;
        on_b = ib != 0 && !(q < 1 && tb * q <= B.t[k]);
      }
    }
  }
  *sum_a = static_cast<double>(sa);
  *sum_b = static_cast<double>(sb);
}

// Where the processor has 512-bit vectors, a ratio block is one division
// pair of eight lanes instead of four of two: the same correctly rounded
// operations on the same operands, so the same bits.  Chosen at run time.
#ifdef TAVRIN_NCHISQ_WIDE
__attribute__((target("avx512f"))) inline void nchisq_upper8_wide(const NchisqSeriesArgs& a,
                                                                   int j0, NchisqRatios8& r) {
  const __m512d j = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(j0)),
                                  _mm512_set_pd(8, 7, 6, 5, 4, 3, 2, 1));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d vi = _mm512_add_pd(_mm512_set1_pd(a.imax), j);
  const __m512d vd = _mm512_add_pd(_mm512_set1_pd(a.dfmid),
                                   _mm512_add_pd(_mm512_sub_pd(j, one), _mm512_sub_pd(j, one)));
  const __m512d q = _mm512_div_pd(_mm512_div_pd(_mm512_set1_pd(a.x2), vi), vd);
  _mm512_storeu_pd(r.q, q);
  _mm512_storeu_pd(r.t, _mm512_mul_pd(_mm512_sub_pd(one, q), _mm512_set1_pd(5e-15)));
}
__attribute__((target("avx512f"))) inline void nchisq_lower8_wide(const NchisqSeriesArgs& a,
                                                                   int j0, NchisqRatios8& r) {
  const __m512d j = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(j0)),
                                  _mm512_set_pd(8, 7, 6, 5, 4, 3, 2, 1));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d vi = _mm512_add_pd(_mm512_sub_pd(_mm512_set1_pd(a.imax), j), one);
  const __m512d vd = _mm512_sub_pd(_mm512_set1_pd(a.dfmid), _mm512_add_pd(j, j));
  const __m512d q = _mm512_div_pd(_mm512_mul_pd(vi, vd), _mm512_set1_pd(a.x2));
  _mm512_storeu_pd(r.q, q);
  _mm512_storeu_pd(r.t, _mm512_mul_pd(_mm512_sub_pd(one, q), _mm512_set1_pd(5e-15)));
}
__attribute__((target("avx512f"))) inline void nchisq_series_pair_wide(
    const NchisqSeriesArgs& a, const NchisqSeriesArgs& b, double* sum_a, double* sum_b) {
  nchisq_series_pair_with<nchisq_upper8_wide, nchisq_lower8_wide>(a, b, sum_a, sum_b);
}
// Whether this processor (and its system) has them; settled once.
bool nchisq_wide_vectors();

// Series a[0 .. n), n from 1 to 8, at once: sums[l] is nchisq_series of
// a[l], bit for bit.  Where the processor has 512-bit vectors only
// (nchisq.cpp).
void nchisq_series_group(const NchisqSeriesArgs* a, int n, double* sums);

// imax[j] = nchisq_imax(x, ncp[ls[j]]) for j < n, eight at a time, bit for
// bit (the same correctly rounded operations; only 512-bit vectors).
void nchisq_imax_levels(double x, const double* ncp, const int* ls, int n, double* imax);
#endif

inline void nchisq_series_pair(const NchisqSeriesArgs& a, const NchisqSeriesArgs& b,
                               double* sum_a, double* sum_b) {
#ifdef TAVRIN_NCHISQ_WIDE
  static const bool wide = nchisq_wide_vectors();
  if (wide) {
    nchisq_series_pair_wide(a, b, sum_a, sum_b);
    return;
  }
#endif
  nchisq_series_pair_with<nchisq_upper8, nchisq_lower8>(a, b, sum_a, sum_b);
}

// Whether the kernel serves this session.  The first call runs the
// self-check (and prints once if it fails): call it on the calling thread.
bool nchisq_kernel_active();

// The self-check itself: the number of its arguments (plain and log form)
// where the kernel differs bitwise from reference(x, 1, ncp, give_log).
// The session uses reference = R's dnchisq; other references are for the
// tests (a kernel check must fail against an R built another way).
long nchisq_selfcheck(double (*reference)(double, double, double, int));
// The number of arguments the self-check compares.
long nchisq_selfcheck_size();

// Tests only: forget the session's verdict and settle it again against
// `reference` (printing as the first use would).
void nchisq_reset_session(double (*reference)(double, double, double, int));

// The chi-square factors dchisq(x; 1 + 2*imax) of one locus: up to
// `capacity` (imax, value) pairs that belong to the value *x.  A memo is a
// view; its storage is the caller's (a row of a ChiCache, or scratch).
struct ChiMemo {
  double* x;
  int* count;
  std::int32_t* imax;
  double* value;
  int capacity;

  // Makes the memo hold factors of xv: those it holds stay if they belong
  // to the same bits, otherwise it is emptied.
  void bind(double xv) {
    if (std::memcmp(x, &xv, sizeof xv) != 0) {
      *x = xv;
      *count = 0;
    }
  }

  // The factor of imax m (== imax_d) for the bound x: the memo's, or R's
  // dchisq(x, 1 + 2*imax), kept while there is room.
  double factor(int m, double imax_d) {
    const int n = *count;
    // Each imax is held once.  The scan runs over all n without an early
    // exit: n is the same for the levels of a row, so its branch is
    // predicted, where an exit at the match's varying place would not be.
    int at = -1;
    for (int j = 0; j < n; j++) at = imax[j] == m ? j : at;
    if (at >= 0) return value[at];
    const double dfmid = 1 + 2 * imax_d;
    const double v = dchisq(*x, dfmid, 0);
    if (n < capacity) {
      imax[n] = m;
      value[n] = v;
      *count = n + 1;
    }
    return v;
  }
};

// Storage for one ChiMemo per locus.
class ChiCache {
 public:
  ChiCache() = default;
  ChiCache(std::size_t nloci, int capacity)
      : capacity_(capacity < 1 ? 1 : capacity), x_(nloci, 0.0), count_(nloci, 0),
        imax_(nloci * static_cast<std::size_t>(capacity_), 0),
        value_(nloci * static_cast<std::size_t>(capacity_), 0.0) {
    // No locus holds a factor yet; count 0 makes any x bits harmless.
  }
  ChiMemo row(std::size_t i) {
    const std::size_t at = i * static_cast<std::size_t>(capacity_);
    return ChiMemo{&x_[i], &count_[i], &imax_[at], &value_[at], capacity_};
  }
  int capacity() const { return capacity_; }
  // Bytes held (for the memory statement of the benchmark).
  std::size_t bytes() const {
    return x_.size() * (sizeof(double) + sizeof(int)) +
           imax_.size() * (sizeof(std::int32_t) + sizeof(double));
  }

 private:
  int capacity_ = 1;
  std::vector<double> x_;
  std::vector<int> count_;
  std::vector<std::int32_t> imax_;
  std::vector<double> value_;
};

// The levels (non-centralities) of one evaluation and their Poisson
// factors.  prepare() on the calling thread; density() and log_density()
// from any thread, any number at once.
class NchisqLevels {
 public:
  NchisqLevels() = default;

  // Levels ncp[0 .. count) for loci whose x lie in [x_lo, x_hi] (the
  // smallest and largest positive finite x to come; an empty or wrong
  // range costs time, never bits).  Levels with need[l] == 0 are not
  // prepared (need == nullptr: all are).  Calling thread only.
  void prepare(const double* ncp, int count, const unsigned char* need, double x_lo,
               double x_hi);
  // The same with the kernel serving whatever the session's verdict (the
  // self-check, which settles that verdict, and the kernel check).
  void prepare_forced(const double* ncp, int count, double x_lo, double x_hi);

  // dnchisq(x, 1, ncp[l], 0) and dnchisq(x, 1, ncp[l], 1), memo bound to x.
  double density(double x, int l, ChiMemo& memo) const { return audited(x, l, memo, 0); }
  double log_density(double x, int l, ChiMemo& memo) const { return audited(x, l, memo, 1); }
  // The same for the levels ls[0 .. n) at one x, into out[ls[j]]: every
  // value as density() or log_density() gives it, the series run two at a
  // time.
  void densities(double x, ChiMemo& memo, const int* ls, int n, double* out) const {
    row(x, memo, 0, ls, n, out);
  }
  void log_densities(double x, ChiMemo& memo, const int* ls, int n, double* out) const {
    row(x, memo, 1, ls, n, out);
  }

 private:
  struct Level {
    double ncp;
    double ncp2;         // 0.5 * ncp
    bool usable;         // kernel active, 0 < ncp < inf
    bool central;        // kernel active, ncp == 0
    int lo;              // Poisson factors of imax lo .. lo + span - 1
    int span;
    std::size_t offset;  // into pois_
  };

  void prepare_with(const double* ncp, int count, const unsigned char* need, double x_lo,
                    double x_hi, bool active);

  // R's function, where the kernel does not serve.
  static double fallback(double x, double ncp, int give_log, bool* by_kernel) {
    *by_kernel = false;
    return dnchisq(x, 1.0, ncp, give_log);
  }

  // R's value where mid underflows: its central density dchisq(x*c, nl*c),
  // nl = df + ncp, c = nl / (nl + ncp), with df = 1 written as R writes df.
  static double central_approximation(double x, double ncp, int give_log) {
    const double df = 1.0;
    const double nl = df + ncp, ic = nl / (nl + ncp);
    return dchisq(x * ic, nl * ic, give_log);
  }

  double audited(double x, int l, ChiMemo& memo, int give_log) const {
    bool by_kernel = true;
    const double v = eval(x, l, memo, give_log, &by_kernel);
#ifdef TAVRIN_KERNEL_AUDIT
    nchisq_audit(this, x, l, levels_[static_cast<std::size_t>(l)].ncp, give_log, v, by_kernel);
#endif
    return v;
  }

  // P(imax; ncp2), from the table when imax lies in it.  A table entry is
  // filled by the first thread that needs it; several may race to fill
  // it, with the same bits.
  double poisson(const Level& L, int m, double imax_d) const {
    const int k = m - L.lo;
    if (k < 0 || k >= L.span) return dpois_raw(imax_d, L.ncp2, 0);
    std::atomic<std::uint64_t>& slot = pois_[L.offset + static_cast<std::size_t>(k)];
    std::uint64_t b = slot.load(std::memory_order_relaxed);
    if (b != kUnfilled) {
      double v;
      std::memcpy(&v, &b, sizeof v);
      return v;
    }
    const double v = dpois_raw(imax_d, L.ncp2, 0);
    std::memcpy(&b, &v, sizeof b);
    slot.store(b, std::memory_order_relaxed);
    return v;
  }

  // Everything of a density but its series: true with the series' arguments
  // in *a where the series gives it, else false with the density in *v.
  bool begin(double x, int l, ChiMemo& memo, int give_log, bool* by_kernel, double* v,
             NchisqSeriesArgs* a) const {
    return begin_at(x, l, nchisq_imax(x, levels_[static_cast<std::size_t>(l)].ncp), memo,
                    give_log, by_kernel, v, a);
  }
  // The same with imax = nchisq_imax(x, ncp of level l) given.
  bool begin_at(double x, int l, double imax, ChiMemo& memo, int give_log, bool* by_kernel,
                double* v, NchisqSeriesArgs* a) const {
    const Level& L = levels_[static_cast<std::size_t>(l)];
    // Not NaN, positive and finite (written so that NaN fails).
    if (!(x > 0.0 && x <= DBL_MAX)) return done(fallback(x, L.ncp, give_log, by_kernel), v);
    if (L.central) {
      if (give_log) return done(dchisq(x, 1.0, 1), v);
      memo.bind(x);
      return done(memo.factor(0, 0.0), v);
    }
    if (!L.usable) return done(fallback(x, L.ncp, give_log, by_kernel), v);
    if (!(imax <= kNchisqImaxLimit)) return done(fallback(x, L.ncp, give_log, by_kernel), v);
    const double x2 = x * L.ncp2;
    if (!(x2 >= DBL_MIN && x2 <= DBL_MAX)) return done(fallback(x, L.ncp, give_log, by_kernel), v);
    const int m = static_cast<int>(imax);
    memo.bind(x);
    const double mid = poisson(L, m, imax) * memo.factor(m, imax);
    if (mid == 0.0) {
      if (give_log) return done(central_approximation(x, L.ncp, 1), v);
      if (L.ncp <= 1000.0) return done(0.0, v);
      return done(fallback(x, L.ncp, give_log, by_kernel), v);
    }
    if (!(mid > 0.0 && mid <= DBL_MAX)) return done(fallback(x, L.ncp, give_log, by_kernel), v);
    *a = NchisqSeriesArgs{mid, imax, 1 + 2 * imax, x2};
    return true;
  }
  static bool done(double value, double* v) {
    *v = value;
    return false;
  }

  double eval(double x, int l, ChiMemo& memo, int give_log, bool* by_kernel) const {
    double v;
    NchisqSeriesArgs a;
    if (!begin(x, l, memo, give_log, by_kernel, &v, &a)) return v;
    const double sum = nchisq_series(a.mid, a.imax, a.dfmid, a.x2);
    return give_log ? std::log(sum) : sum;
  }

  void row(double x, ChiMemo& memo, int give_log, const int* ls, int n, double* out) const {
#ifdef TAVRIN_NCHISQ_WIDE
    static const bool wide = nchisq_wide_vectors();
    if (wide) {
      row_grouped(x, memo, give_log, ls, n, out);
      return;
    }
#endif
    // Series waiting for a partner: their arguments and levels.
    NchisqSeriesArgs wait[2];
    int wait_l[2];
    int waiting = 0;
    for (int j = 0; j < n; j++) {
      const int l = ls[j];
      bool by_kernel = true;
      double v;
      if (!begin(x, l, memo, give_log, &by_kernel, &v, &wait[waiting])) {
        finish(x, l, give_log, v, by_kernel, out);
        continue;
      }
      wait_l[waiting++] = l;
      if (waiting == 2) {
        double sa, sb;
        nchisq_series_pair(wait[0], wait[1], &sa, &sb);
        finish(x, wait_l[0], give_log, give_log ? std::log(sa) : sa, true, out);
        finish(x, wait_l[1], give_log, give_log ? std::log(sb) : sb, true, out);
        waiting = 0;
      }
    }
    if (waiting) {
      const NchisqSeriesArgs& a = wait[0];
      const double sum = nchisq_series(a.mid, a.imax, a.dfmid, a.x2);
      finish(x, wait_l[0], give_log, give_log ? std::log(sum) : sum, true, out);
    }
  }
#ifdef TAVRIN_NCHISQ_WIDE
  // The same with the series eight at a time (a remainder of one or two
  // as one series or a pair).
  void row_grouped(double x, ChiMemo& memo, int give_log, const int* ls, int n,
                   double* out) const {
    NchisqSeriesArgs wait[8];
    int wait_l[8];
    double sums[8];
    double imax[kImaxBlock];
    int waiting = 0;
    for (int j = 0; j < n; j++) {
      const int l = ls[j];
      // The levels' imax a block at a time, ahead of their use.
      if (j % kImaxBlock == 0)
        nchisq_imax_levels(x, ncp_.data(), ls + j, n - j < kImaxBlock ? n - j : kImaxBlock, imax);
      bool by_kernel = true;
      double v;
      if (!begin_at(x, l, imax[j % kImaxBlock], memo, give_log, &by_kernel, &v, &wait[waiting])) {
        finish(x, l, give_log, v, by_kernel, out);
        continue;
      }
      wait_l[waiting++] = l;
      if (waiting == 8) {
        nchisq_series_group(wait, 8, sums);
        for (int k = 0; k < 8; k++)
          finish(x, wait_l[k], give_log, give_log ? std::log(sums[k]) : sums[k], true, out);
        waiting = 0;
      }
    }
    if (waiting == 1) {
      sums[0] = nchisq_series(wait[0].mid, wait[0].imax, wait[0].dfmid, wait[0].x2);
    } else if (waiting == 2) {
      nchisq_series_pair_wide(wait[0], wait[1], &sums[0], &sums[1]);
    } else if (waiting > 2) {
      nchisq_series_group(wait, waiting, sums);
    }
    for (int k = 0; k < waiting; k++)
      finish(x, wait_l[k], give_log, give_log ? std::log(sums[k]) : sums[k], true, out);
  }
#endif
  void finish(double x, int l, int give_log, double v, bool by_kernel, double* out) const {
#ifdef TAVRIN_KERNEL_AUDIT
    nchisq_audit(this, x, l, levels_[static_cast<std::size_t>(l)].ncp, give_log, v, by_kernel);
#else
    (void)x;
    (void)give_log;
    (void)by_kernel;
#endif
    out[l] = v;
  }

  static constexpr std::uint64_t kUnfilled = 0x7ff8dead0000beefULL;  // a NaN no density returns

  std::vector<Level> levels_;
  std::vector<double> ncp_;  // the levels' ncp, for the imax of a row
  static constexpr int kImaxBlock = 64;
  std::unique_ptr<std::atomic<std::uint64_t>[]> pois_;
  std::size_t pois_capacity_ = 0;
};

}  // namespace tavrin

#endif
