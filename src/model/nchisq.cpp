// The shared non-central chi-square kernel: its Poisson tables, the
// session's verdict and the self-check behind it (nchisq.h).
#include "model/nchisq.h"

#include <cstring>

namespace tavrin {

namespace {

// Poisson factors kept per level: imax spans wider than this (x from tiny
// to huge at a large ncp) are rare, and their far end is computed per call.
constexpr int kMaxSpan = 4096;

// The session's verdict: 0 not yet settled, 1 the kernel serves, 2 R's
// function serves.  Settled on the calling thread before any worker of
// the first evaluation starts.
std::atomic<int> session_state{0};

// A deterministic stream of uniform numbers in [0, 1), the same on every
// platform (no library distribution in between).
struct Lcg {
  std::uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// Levels and x values of the grid part of the self-check: the fit's
// range, ncp 0 (the central density), imax 0, densities near the ncp = 1000 switch of R's mid == 0
// case, mid near and below the smallest double (x around 1400-1500 at a
// small ncp), and tiny and huge x.
const double kCheckNcp[] = {0,   1e-300, 1e-20, 1e-9, 1e-4, 0.01, 0.1,  0.5,  1,
                            1.7, 2,      3,     5,    8,    13,   20,   30,   50,
                            80,  120,    200,   500,  999,  1000, 1001, 5000, 1e5};
const double kCheckX[] = {1e-300, 1e-100, 1e-20, 1e-9, 1e-6, 1e-3, 0.01, 0.1, 0.3, 0.5,
                          1,      1.5,    2,     3,    5,    7,    10,   15,  20,  30,
                          50,     75,     100,   150,  200,  300,  500,  1000, 1300, 1400,
                          1420,   1440,   1460,  1480, 1500, 2000, 1e4,  1e5};
constexpr int kCheckNcpCount = sizeof kCheckNcp / sizeof kCheckNcp[0];
constexpr int kCheckXCount = sizeof kCheckX / sizeof kCheckX[0];

// imax changes where 1 + 4*ncp*x crosses (4m + 3)^2, i.e. ncp*x =
// (2m + 1)(2m + 2); there the first ratio of the upper tail is exactly 1.
// Two doubles either side of each crossing, at three ncp.
const double kBoundaryM[] = {0, 1, 2, 5, 10, 50, 200, 3000};
const double kBoundaryNcp[] = {0.5, 3, 40};
constexpr int kBoundaryMCount = sizeof kBoundaryM / sizeof kBoundaryM[0];
constexpr int kBoundaryNcpCount = sizeof kBoundaryNcp / sizeof kBoundaryNcp[0];
constexpr int kBoundarySteps = 5;  // -2 .. +2 ulps
constexpr int kRandomCount = 1000;

bool differs(double a, double b) { return std::memcmp(&a, &b, sizeof a) != 0; }

// Counts the differences of one prepared evaluation: every x against
// every level, one memo per x, plain and log form.
long compare_block(const double* ncp, int nlev, const double* xs, int nx,
                   double (*reference)(double, double, double, int)) {
  double lo = 0, hi = 0;
  for (int j = 0; j < nx; j++) {
    if (!(xs[j] > 0.0 && xs[j] <= DBL_MAX)) continue;
    if (lo == 0 || xs[j] < lo) lo = xs[j];
    if (xs[j] > hi) hi = xs[j];
  }
  NchisqLevels levels;
  levels.prepare_forced(ncp, nlev, lo, hi);
  const int cap = nlev;
  std::vector<std::int32_t> keys(static_cast<std::size_t>(cap));
  std::vector<double> vals(static_cast<std::size_t>(cap));
  long bad = 0;
  for (int form = 0; form < 2; form++) {
    for (int j = 0; j < nx; j++) {
      double mx = 0.0;
      int count = 0;
      ChiMemo memo{&mx, &count, keys.data(), vals.data(), cap};
      for (int l = 0; l < nlev; l++) {
        const double k = form ? levels.log_density(xs[j], l, memo) : levels.density(xs[j], l, memo);
        if (differs(k, reference(xs[j], 1.0, ncp[l], form))) bad++;
      }
    }
  }
  // The same values a row at a time (the series two at a time), with a
  // fresh memo per x; the levels in reverse, so that each pairs with
  // other partners than in order.
  std::vector<int> ls(static_cast<std::size_t>(nlev));
  for (int l = 0; l < nlev; l++) ls[static_cast<std::size_t>(l)] = nlev - 1 - l;
  std::vector<double> row(static_cast<std::size_t>(nlev));
  for (int form = 0; form < 2; form++) {
    for (int j = 0; j < nx; j++) {
      double mx = 0.0;
      int count = 0;
      ChiMemo memo{&mx, &count, keys.data(), vals.data(), cap};
      if (form)
        levels.log_densities(xs[j], memo, ls.data(), nlev, row.data());
      else
        levels.densities(xs[j], memo, ls.data(), nlev, row.data());
      for (int l = 0; l < nlev; l++)
        if (differs(row[static_cast<std::size_t>(l)], reference(xs[j], 1.0, ncp[l], form))) bad++;
    }
  }
  return bad;
}

}  // namespace

long nchisq_selfcheck_size() {
  return 4L * (static_cast<long>(kCheckNcpCount) * kCheckXCount +
               static_cast<long>(kBoundaryMCount) * kBoundaryNcpCount * kBoundarySteps +
               kRandomCount);
}

long nchisq_selfcheck(double (*reference)(double, double, double, int)) {
  long bad = compare_block(kCheckNcp, kCheckNcpCount, kCheckX, kCheckXCount, reference);
  for (int c = 0; c < kBoundaryNcpCount; c++) {
    const double ncp = kBoundaryNcp[c];
    for (int b = 0; b < kBoundaryMCount; b++) {
      const double m = kBoundaryM[b];
      double x = (2 * m + 1) * (2 * m + 2) / ncp;
      double xs[kBoundarySteps];
      x = std::nextafter(std::nextafter(x, 0.0), 0.0);
      for (int s = 0; s < kBoundarySteps; s++) {
        xs[s] = x;
        x = std::nextafter(x, DBL_MAX);
      }
      bad += compare_block(&ncp, 1, xs, kBoundarySteps, reference);
    }
  }
  // Log-uniform pairs over the fit's domain: x in [1e-12, 1e4], ncp in
  // [1e-6, 1e3].
  Lcg g{20260101};
  for (int r = 0; r < kRandomCount; r++) {
    const double x = std::pow(10.0, -12 + 16 * g.next());
    const double ncp = std::pow(10.0, -6 + 9 * g.next());
    bad += compare_block(&ncp, 1, &x, 1, reference);
  }
  return bad;
}

namespace {

void settle(double (*reference)(double, double, double, int)) {
  const long bad = nchisq_selfcheck(reference);
  session_state.store(bad == 0 ? 1 : 2, std::memory_order_release);
  if (bad != 0)
    console("Tavrin: R's non-central chi-square density differs from the library's kernel "
            "at %ld of %ld check points; R's own function serves this session\n",
            bad, nchisq_selfcheck_size());
}

}  // namespace

#ifdef TAVRIN_NCHISQ_WIDE
bool nchisq_wide_vectors() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

namespace {

// Eight series at once, in two passes.
//
// The long double chain of a series is cheap once its length is known: what
// costs is deciding, term by term, whether to go on, with a branch that
// settles only when the chain reaches it.  So a first pass follows each
// series in double precision, one series per lane of a 512-bit vector,
// with the ratios R's code forms, and decides there where each tail stops;
// the ratios are kept.  The second pass runs each long double chain over
// the kept ratios for its known number of terms, two chains side by side.
//
// The double chain td_j = td_{j-1} * q_j differs from the long double one
// by a relative error below (j + 1) * 2^-52 while the terms stay normal
// doubles, and its running sum by less than 2 (j + 1) * 2^-52.  A stopping
// test is taken as decided only where the double values clear its
// threshold by a relative margin of (8j + 16) * 2^-52, far beyond both;
// a series with any test inside the margin, with a tail longer than
// kGroupTerms, or whose terms leave [1e-290, 1e290] goes to nchisq_series
// instead.  Along each tail the ratios fall (q_j decreases in j), so the
// terms rise and then fall, and the first and last term and the sum bound
// every term: the range is checked on those.  The sums are then those of
// nchisq_series, bit for bit.
constexpr int kGroupTerms = 64;

struct alignas(64) GroupRatios {
  double up[kGroupTerms][8];
  double low[kGroupTerms][8];
  int n_up[8], n_low[8];
  bool decided[8];
};

__attribute__((target("avx512f"))) void group_lengths(const NchisqSeriesArgs* a, int n,
                                                      GroupRatios& G) {
  alignas(64) double mid[8], imax[8], dfmid[8], x2[8];
  for (int l = 0; l < 8; l++) {
    const NchisqSeriesArgs& s = a[l < n ? l : 0];
    mid[l] = s.mid;
    imax[l] = s.imax;
    dfmid[l] = s.dfmid;
    x2[l] = s.x2;
  }
  const __m512d vmid = _mm512_load_pd(mid), vimax = _mm512_load_pd(imax);
  const __m512d vdfmid = _mm512_load_pd(dfmid), vx2 = _mm512_load_pd(x2);
  const __m512d one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0);
  const __m512d eps = _mm512_set1_pd(5e-15), rel = _mm512_set1_pd(1e-10);
  const __mmask8 lanes = static_cast<__mmask8>((1u << n) - 1);
  // Lanes not decided, and their number of terms.
  __mmask8 undecided = static_cast<__mmask8>(
      lanes & _mm512_cmp_pd_mask(vmid, _mm512_set1_pd(1e-280), _CMP_LT_OQ));
  __m512i count = _mm512_setzero_si512();

  // Upper tail: on while q >= 1 || term * q > (1 - q) * eps || term > 1e-10 * sum.
  __mmask8 active = static_cast<__mmask8>(lanes & ~undecided);
  __m512d vi = vimax, vdf = vdfmid, td = vmid, sd = vmid;
  int j = 0;
  while (active && j < kGroupTerms) {
    vi = _mm512_add_pd(vi, one);
    const __m512d q = _mm512_div_pd(_mm512_div_pd(vx2, vi), vdf);
    vdf = _mm512_add_pd(vdf, two);
    _mm512_store_pd(G.up[j], q);
    td = _mm512_mul_pd(td, q);
    sd = _mm512_add_pd(sd, td);
    j++;
    const double d = (8 * j + 16) * 0x1p-52;
    const __m512d hi = _mm512_set1_pd(1 + d), lo = _mm512_set1_pd(1 - d);
    const __m512d t = _mm512_mul_pd(_mm512_sub_pd(one, q), eps);
    const __m512d p = _mm512_mul_pd(td, q), s = _mm512_mul_pd(rel, sd);
    const __mmask8 on = _mm512_cmp_pd_mask(q, one, _CMP_GE_OQ) |
                        _mm512_cmp_pd_mask(p, _mm512_mul_pd(t, hi), _CMP_GT_OQ) |
                        _mm512_cmp_pd_mask(td, _mm512_mul_pd(s, hi), _CMP_GT_OQ);
    const __mmask8 off = _mm512_cmp_pd_mask(p, _mm512_mul_pd(t, lo), _CMP_LT_OQ) &
                         _mm512_cmp_pd_mask(td, _mm512_mul_pd(s, lo), _CMP_LT_OQ);
    const __mmask8 ending = static_cast<__mmask8>(active & ~on);
    undecided |= static_cast<__mmask8>(ending & ~off);
    count = _mm512_mask_set1_epi64(count, ending, j);
    active = static_cast<__mmask8>(active & on);
  }
  undecided |= active;
  alignas(64) std::int64_t c[8];
  _mm512_store_si512(reinterpret_cast<__m512i*>(c), count);
  for (int l = 0; l < 8; l++) G.n_up[l] = static_cast<int>(c[l]);

  // Lower tail: while i != 0, stop once q < 1 && term * q <= (1 - q) * eps.
  const __m512d zero = _mm512_setzero_pd();
  active = static_cast<__mmask8>(lanes & ~undecided & _mm512_cmp_pd_mask(vimax, zero, _CMP_NEQ_OQ));
  count = _mm512_setzero_si512();
  vi = vimax;
  vdf = vdfmid;
  td = vmid;
  j = 0;
  while (active && j < kGroupTerms) {
    vdf = _mm512_sub_pd(vdf, two);
    const __m512d q = _mm512_div_pd(_mm512_mul_pd(vi, vdf), vx2);
    vi = _mm512_sub_pd(vi, one);
    _mm512_store_pd(G.low[j], q);
    td = _mm512_mul_pd(td, q);
    j++;
    const double d = (8 * j + 16) * 0x1p-52;
    const __m512d t = _mm512_mul_pd(_mm512_sub_pd(one, q), eps), p = _mm512_mul_pd(td, q);
    const __mmask8 below = _mm512_cmp_pd_mask(q, one, _CMP_LT_OQ);
    const __mmask8 stop =
        below & _mm512_cmp_pd_mask(p, _mm512_mul_pd(t, _mm512_set1_pd(1 - d)), _CMP_LT_OQ);
    const __mmask8 go =
        static_cast<__mmask8>(~below) |
        _mm512_cmp_pd_mask(p, _mm512_mul_pd(t, _mm512_set1_pd(1 + d)), _CMP_GT_OQ);
    const __mmask8 last = _mm512_cmp_pd_mask(vi, zero, _CMP_EQ_OQ);
    const __mmask8 ending = static_cast<__mmask8>(active & (stop | last | ~go));
    undecided |= static_cast<__mmask8>(ending & ~stop & ~last);
    count = _mm512_mask_set1_epi64(count, ending, j);
    active = static_cast<__mmask8>(active & ~ending);
  }
  undecided |= active;
  _mm512_store_si512(reinterpret_cast<__m512i*>(c), count);
  for (int l = 0; l < 8; l++) {
    G.n_low[l] = static_cast<int>(c[l]);
    G.decided[l] = !((undecided >> l) & 1);
  }
}

// The long double chains of lanes la and lb over their kept ratios: R's
// operations in R's order, two chains side by side.  False for a lane whose
// last terms or sum left the range where the double pass is exact.
inline bool in_range(long double first_last, long double last, long double sum) {
  return first_last >= 1e-290L && last >= 1e-290L && sum <= 1e290L;
}

// One tail of two chains over their kept ratios q[j][la] and q[j][lb], na
// and nb terms: side by side while both run, then each alone.
inline void tails_side_by_side(const double (*q)[8], int la, int lb, int na, int nb,
                               long double& ta, long double& sa, long double& tb,
                               long double& sb) {
  int j = 0;
  for (const int m = na < nb ? na : nb; j < m; j++) {
    ta *= q[j][la];
    sa += ta;
    tb *= q[j][lb];
    sb += tb;
  }
  for (int k = j; k < na; k++) {
    ta *= q[k][la];
    sa += ta;
  }
  for (int k = j; k < nb; k++) {
    tb *= q[k][lb];
    sb += tb;
  }
}

void chain_pair(const NchisqSeriesArgs* a, const GroupRatios& G, int la, int lb, double* out,
                bool* ok) {
  long double sa = a[la].mid, ta = sa, sb = a[lb].mid, tb = sb;
  tails_side_by_side(G.up, la, lb, G.n_up[la], G.n_up[lb], ta, sa, tb, sb);
  const long double ea = ta, eb = tb;
  ta = a[la].mid;
  tb = a[lb].mid;
  tails_side_by_side(G.low, la, lb, G.n_low[la], G.n_low[lb], ta, sa, tb, sb);
  out[la] = static_cast<double>(sa);
  out[lb] = static_cast<double>(sb);
  ok[la] = in_range(ea, ta, sa);
  ok[lb] = in_range(eb, tb, sb);
}

}  // namespace

__attribute__((target("avx512f"))) void nchisq_imax_levels(double x, const double* ncp,
                                                           const int* ls, int n, double* imax) {
  // nchisq_imax: ceil((-(2 + df) + sqrt((2 - df)^2 + 4*ncp*x)) / 4) at df = 1,
  // raised to 0 where negative (a -0 stays, as there).
  const __m512d vx = _mm512_set1_pd(x), four = _mm512_set1_pd(4.0), one = _mm512_set1_pd(1.0);
  const __m512d minus3 = _mm512_set1_pd(-3.0), zero = _mm512_setzero_pd();
  for (int j = 0; j < n; j += 8) {
    const int k = n - j < 8 ? n - j : 8;
    const __mmask8 m = static_cast<__mmask8>((1u << k) - 1);
    alignas(32) int id[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t < k; t++) id[t] = ls[j + t];
    const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(id));
    const __m512d c = _mm512_mask_i32gather_pd(zero, m, idx, ncp, 8);
    // (The masked forms, with every lane set, spare GCC's header a warning
    // about the unmasked ones' undefined pass-through operand.)
    const __m512d r = _mm512_mask_sqrt_pd(
        zero, 0xFF, _mm512_add_pd(one, _mm512_mul_pd(_mm512_mul_pd(four, c), vx)));
    __m512d v = _mm512_mask_roundscale_pd(zero, 0xFF,
                                          _mm512_div_pd(_mm512_add_pd(minus3, r), four),
                                          _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, zero, _CMP_LT_OQ), v, zero);
    _mm512_mask_storeu_pd(imax + j, m, v);
  }
}

void nchisq_series_group(const NchisqSeriesArgs* a, int n, double* sums) {
  GroupRatios G;
  group_lengths(a, n, G);
  double out[8];
  bool ok[8];
  int pending = -1;
  for (int l = 0; l < n; l++) {
    ok[l] = false;
    if (!G.decided[l]) continue;
    if (pending < 0) {
      pending = l;
      continue;
    }
    chain_pair(a, G, pending, l, out, ok);
    pending = -1;
  }
  if (pending >= 0) chain_pair(a, G, pending, pending, out, ok);
  for (int l = 0; l < n; l++)
    sums[l] = ok[l] ? out[l] : nchisq_series(a[l].mid, a[l].imax, a[l].dfmid, a[l].x2);
}
#endif

bool nchisq_kernel_active() {
  int s = session_state.load(std::memory_order_acquire);
  if (s == 0) {
    settle(dnchisq);
    s = session_state.load(std::memory_order_acquire);
  }
  return s == 1;
}

void nchisq_reset_session(double (*reference)(double, double, double, int)) {
  session_state.store(0, std::memory_order_release);
  settle(reference);
}

void NchisqLevels::prepare(const double* ncp, int count, const unsigned char* need,
                           double x_lo, double x_hi) {
  prepare_with(ncp, count, need, x_lo, x_hi, nchisq_kernel_active());
#ifdef TAVRIN_KERNEL_AUDIT
  nchisq_audit_prepare(this, ncp, count, need);
#endif
}

void NchisqLevels::prepare_forced(const double* ncp, int count, double x_lo, double x_hi) {
  prepare_with(ncp, count, nullptr, x_lo, x_hi, true);
}

void NchisqLevels::prepare_with(const double* ncp, int count, const unsigned char* need,
                                double x_lo, double x_hi, bool active) {
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  levels_.resize(n);
  ncp_.assign(ncp, ncp + n);
  const bool range = x_lo > 0.0 && x_hi >= x_lo && x_hi <= DBL_MAX;
  std::size_t total = 0;
  for (std::size_t l = 0; l < n; l++) {
    Level& L = levels_[l];
    L.ncp = ncp[l];
    L.ncp2 = 0.5 * ncp[l];
    const bool wanted = active && (need == nullptr || need[l] != 0);
    L.usable = wanted && ncp[l] > 0.0 && ncp[l] <= DBL_MAX;
    L.central = wanted && ncp[l] == 0.0;
    L.lo = 0;
    L.span = 0;
    L.offset = total;
    if (!L.usable || !range) continue;
    // imax grows with x (every operation of nchisq_imax is monotone), so
    // [imax(x_lo), imax(x_hi)] holds the imax of every locus.
    const double a = nchisq_imax(x_lo, L.ncp);
    const double b = nchisq_imax(x_hi, L.ncp);
    if (!(a <= kNchisqImaxLimit)) continue;
    const int lo = static_cast<int>(a);
    const int hi = b <= kNchisqImaxLimit ? static_cast<int>(b) : static_cast<int>(kNchisqImaxLimit);
    L.lo = lo;
    L.span = hi - lo + 1 < kMaxSpan ? hi - lo + 1 : kMaxSpan;
    total += static_cast<std::size_t>(L.span);
  }
  if (total > pois_capacity_) {
    pois_.reset(new std::atomic<std::uint64_t>[total]);
    pois_capacity_ = total;
  }
  for (std::size_t k = 0; k < total; k++) pois_[k].store(kUnfilled, std::memory_order_relaxed);
}

}  // namespace tavrin
