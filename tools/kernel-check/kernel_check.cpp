// make kernel-check: the shared non-central chi-square kernel against R's
// Rf_dnchisq, bit for bit, on
//   1. a sweep of at least 10^8 arguments (x, ncp) over the fit's domain
//      and its edges, each in plain and log form, evaluated the way the
//      library evaluates them (levels prepared over a range of loci, the
//      chi-square factors of a locus shared by its levels);
//   2. every density of the benchmark's EM fits (sizes S, M and L of
//      bench/data.R with the benchmark's iterations), run through the
//      library's own C_EM_alg body.
// The library's sources are built with TAVRIN_KERNEL_AUDIT: every density
// the kernel returns passes through nchisq_audit below, which recomputes it
// with Rf_dnchisq and counts the differences.  The size-M fit runs on one
// thread and its calls are recorded, then replayed twice to time them: all
// through Rf_dnchisq, and through the kernel with its sharing.
//
//   kernel_check <fits dir> [threads] [sweep pairs]
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "em/em.h"
#include "frame/threads.h"
#include "model/nchisq.h"
#include "x_range.h"

extern "C" double Rf_dnchisq(double, double, double, int);

namespace {

bool bitwise(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- counting, one slot per thread

struct Counts {
  long kernel = 0, differ = 0, fallback = 0;
};

std::mutex registry_mu;
std::vector<Counts*> registry;

Counts& my_counts() {
  thread_local Counts* c = nullptr;
  if (c == nullptr) {
    c = new Counts();
    std::lock_guard<std::mutex> lock(registry_mu);
    registry.push_back(c);
  }
  return *c;
}

Counts total_counts() {
  Counts t;
  std::lock_guard<std::mutex> lock(registry_mu);
  for (const Counts* c : registry) {
    t.kernel += c->kernel;
    t.differ += c->differ;
    t.fallback += c->fallback;
  }
  return t;
}

void reset_counts() {
  std::lock_guard<std::mutex> lock(registry_mu);
  for (Counts* c : registry) *c = Counts();
}

std::mutex report_mu;
int reported = 0;

// ---- recording (one thread only)

struct EvalRecord {
  std::size_t first_call;
  std::size_t ncp_at;
  int count;
  int form;
};

bool recording = false;
// Off while the recorded calls are timed.
bool auditing = true;
std::vector<EvalRecord> rec_evals;
std::vector<double> rec_ncp;
std::vector<unsigned char> rec_need;
std::vector<double> rec_x;
std::vector<unsigned char> rec_level;

}  // namespace

namespace tavrin {

void nchisq_audit_prepare(const NchisqLevels*, const double* ncp, int count,
                          const unsigned char* need) {
  if (!recording) return;
  rec_evals.push_back(EvalRecord{rec_x.size(), rec_ncp.size(), count, -1});
  for (int l = 0; l < count; l++) {
    rec_ncp.push_back(ncp[l]);
    rec_need.push_back(need == nullptr ? 1 : need[l]);
  }
}

void nchisq_audit(const NchisqLevels*, double x, int l, double ncp, int give_log, double value,
                  bool via_kernel) {
  if (!auditing) return;
  Counts& c = my_counts();
  if (via_kernel) {
    c.kernel++;
    const double r = Rf_dnchisq(x, 1.0, ncp, give_log);
    if (!bitwise(r, value)) {
      c.differ++;
      std::lock_guard<std::mutex> lock(report_mu);
      if (reported++ < 20)
        std::printf("  DIFFERS: x = %.17g, ncp = %.17g, log = %d: kernel %.17g, R %.17g\n", x,
                    ncp, give_log, value, r);
    }
  } else {
    c.fallback++;
  }
  if (recording) {
    rec_x.push_back(x);
    rec_level.push_back(static_cast<unsigned char>(l));
    rec_evals.back().form = give_log;
  }
}

}  // namespace tavrin

namespace {

using tavrin::ChiMemo;
using tavrin::NchisqLevels;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- 1. the sweep

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) { next(); }
  double next() {  // [0, 1)
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  double log_uniform(double lo, double hi) {
    return std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * next());
  }
  double ulps(double v, int k) {
    for (; k > 0; k--) v = std::nextafter(v, DBL_MAX);
    for (; k < 0; k++) v = std::nextafter(v, 0.0);
    return v;
  }
};

constexpr int kLevels = 8;
constexpr int kLoci = 64;

// The kinds of blocks, by block number: most in the fit's domain.
const char* const kKindNames[] = {"fit domain (x <= 200, ncp 0 and up to 200)",
                                  "wide (x, ncp log-uniform in [1e-300, 1e6])",
                                  "imax crossings (ncp*x = (2m+1)(2m+2) +- 3 ulps)",
                                  "mid near underflow (x in [1000, 3000])",
                                  "ncp near 1000",
                                  "large imax (x, ncp in [1e2, 1e5])"};
constexpr int kKinds = 6;

int kind_of(long block) {
  const long r = block % 64;
  if (r < 40) return 0;
  if (r < 48) return 1;
  if (r < 56) return 2;
  if (r < 60) return 3;
  if (r < 63) return 4;
  return 5;
}

double fit_value(Rng& g, double hi) {
  // Half uniform on (0, hi], half log-uniform on [1e-9, hi].
  return g.next() < 0.5 ? hi * (1.0 - g.next()) : g.log_uniform(1e-9, hi);
}

void make_block(long block, double* ncp, double* xs) {
  Rng g(static_cast<std::uint64_t>(block) + 1);
  switch (kind_of(block)) {
    case 0:
      for (int l = 0; l < kLevels; l++) ncp[l] = fit_value(g, 200);
      // the balanced states of a fit: logOR mean 0
      if (block % 4 == 0) ncp[0] = 0.0;
      for (int j = 0; j < kLoci; j++) xs[j] = fit_value(g, 200);
      break;
    case 1:
      for (int l = 0; l < kLevels; l++) ncp[l] = g.log_uniform(1e-300, 1e6);
      for (int j = 0; j < kLoci; j++) xs[j] = g.log_uniform(1e-300, 1e6);
      break;
    case 2:
      for (int l = 0; l < kLevels; l++) ncp[l] = g.log_uniform(1e-3, 200);
      for (int j = 0; j < kLoci; j++) {
        const double m = std::floor(g.log_uniform(1, 2000)) - 1;
        const double at = ncp[static_cast<int>(g.next() * kLevels)];
        xs[j] = g.ulps((2 * m + 1) * (2 * m + 2) / at, static_cast<int>(g.next() * 7) - 3);
      }
      break;
    case 3:
      for (int l = 0; l < kLevels; l++) ncp[l] = g.log_uniform(1e-6, 1e4);
      for (int j = 0; j < kLoci; j++) xs[j] = 1000 + 2000 * g.next();
      break;
    case 4:
      for (int l = 0; l < kLevels; l++) ncp[l] = 990 + 20 * g.next();
      for (int j = 0; j < kLoci; j++) xs[j] = g.log_uniform(1e-6, 1e4);
      break;
    default:
      for (int l = 0; l < kLevels; l++) ncp[l] = g.log_uniform(1e2, 1e5);
      for (int j = 0; j < kLoci; j++) xs[j] = g.log_uniform(1e2, 1e5);
      break;
  }
}

void sweep_blocks(long first, long end, long stride, std::vector<long>* per_kind) {
  double ncp[kLevels], xs[kLoci];
  std::int32_t keys[kLevels];
  double vals[kLevels];
  for (long b = first; b < end; b += stride) {
    make_block(b, ncp, xs);
    double lo = 0, hi = 0;
    for (double x : xs) widen_x_range(x, lo, hi);
    NchisqLevels levels;
    levels.prepare(ncp, kLevels, nullptr, lo, hi);
    // a locus's levels as the library asks for them: one row at a time,
    // the series two at a time
    int ls[kLevels];
    double row[kLevels];
    for (int l = 0; l < kLevels; l++) ls[l] = l;
    for (int form = 0; form < 2; form++)
      for (int j = 0; j < kLoci; j++) {
        double mx = 0;
        int count = 0;
        ChiMemo memo{&mx, &count, keys, vals, kLevels};
        if (form)
          levels.log_densities(xs[j], memo, ls, kLevels, row);
        else
          levels.densities(xs[j], memo, ls, kLevels, row);
      }
    (*per_kind)[static_cast<std::size_t>(kind_of(b))] += 2L * kLevels * kLoci;
  }
}

// Arguments outside the kernel's domain: R's function answers, and the
// check sees that the library hands them over.
long special_differ = 0;

long special_values() {
  const double inf = INFINITY, nan = NAN;
  const double vals[] = {0.0, -0.0, -1.0, inf, -inf, nan, 4.9e-324, DBL_MIN, DBL_MAX, 1.0};
  long n = 0;
  std::int32_t keys[10];
  double v[10];
  for (double x : vals) {
    NchisqLevels levels;
    levels.prepare(vals, 10, nullptr, 1.0, 1.0);
    double mx = 0;
    int count = 0;
    ChiMemo memo{&mx, &count, keys, v, 10};
    for (int l = 0; l < 10; l++) {
      for (int form = 0; form < 2; form++) {
        const double k = form ? levels.log_density(x, l, memo) : levels.density(x, l, memo);
        if (!bitwise(k, Rf_dnchisq(x, 1, vals[l], form))) {
          std::printf("  DIFFERS (special): x = %g, ncp = %g\n", x, vals[l]);
          special_differ++;
        }
        n++;
      }
    }
  }
  return n;
}

// ---- 2. the benchmark's fits

struct Fit {
  std::vector<int> iparm;
  std::vector<double> in[13];  // dparm, logR, logOR, cnA, cnA_parent, cnB, cnB_parent,
                               // tcn, tcn_parent, clonal_trans, blockProb, sub_weight, init_prob
};

bool read_fit(const std::string& path, Fit& f) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return false;
  std::int32_t len[16];
  bool ok = std::fread(len, sizeof len[0], 16, fp) == 16;
  if (ok) {
    f.iparm.resize(static_cast<std::size_t>(len[0]));
    ok = std::fread(f.iparm.data(), sizeof(int), f.iparm.size(), fp) == f.iparm.size();
  }
  for (int a = 0; ok && a < 13; a++) {
    f.in[a].resize(static_cast<std::size_t>(len[a + 1]));
    ok = std::fread(f.in[a].data(), sizeof(double), f.in[a].size(), fp) == f.in[a].size();
  }
  std::fclose(fp);
  return ok;
}

// Runs C_EM_alg's body on the fit; returns false on an error.
bool run_fit(Fit& f, int threads) {
  setenv("TAVRIN_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const int S = f.iparm[2], N = f.iparm[3];
  std::vector<double> parm(6), logR_mean(static_cast<std::size_t>(S)),
      logOR_mean(static_cast<std::size_t>(S)),
      post(static_cast<std::size_t>(S) * static_cast<std::size_t>(N)),
      trans(static_cast<std::size_t>(S) * static_cast<std::size_t>(S));
  int converged = 0, conv_iter = 0;
  double a22 = 0, unused = 0;
  try {
    tavrin::CallPool pool;
    tavrin::EM_alg_run(f.iparm.data(), f.in[0].data(), f.in[1].data(), f.in[2].data(),
                       f.in[3].data(), f.in[4].data(), f.in[5].data(), f.in[6].data(),
                       f.in[7].data(), f.in[8].data(), &unused, &unused, f.in[9].data(),
                       f.in[10].data(), f.in[11].data(), f.in[12].data(), parm.data(),
                       &converged, &conv_iter, logR_mean.data(), logOR_mean.data(), &a22,
                       post.data(), trans.data());
  } catch (const std::exception& e) {
    std::printf("  the fit failed: %s\n", e.what());
    return false;
  }
  return true;
}

// ---- the recorded calls of one fit, replayed for timing

struct Replay {
  double r_seconds = 0, k_seconds = 0;
  long calls = 0, plain = 0;
  double sink = 0;
};

Replay replay_recorded() {
  Replay out;
  const std::size_t n = rec_x.size();
  out.calls = static_cast<long>(n);
  // The x range of every evaluation, as the library finds it (outside
  // the timing, like the library's own scan of the data).
  std::vector<double> lo(rec_evals.size(), 0.0), hi(rec_evals.size(), 0.0);
  std::size_t max_loci = 0;
  for (std::size_t k = 0; k < rec_evals.size(); k++) {
    const std::size_t end = k + 1 < rec_evals.size() ? rec_evals[k + 1].first_call : n;
    std::size_t loci = 0;
    for (std::size_t c = rec_evals[k].first_call; c < end; c++) {
      const double x = rec_x[c];
      if (c == rec_evals[k].first_call || !bitwise(x, rec_x[c - 1])) loci++;
      widen_x_range(x, lo[k], hi[k]);
    }
    if (loci > max_loci) max_loci = loci;
    if (rec_evals[k].form == 0) out.plain += static_cast<long>(end - rec_evals[k].first_call);
  }
  // Evaluation by evaluation, R's function on every call and then the
  // kernel on the same calls, so that both see the same load of the
  // machine.  The kernel: the levels prepared per evaluation; in log form
  // (the objective) one memo per locus kept across evaluations, in plain
  // form (the emission table) one scratch memo.
  tavrin::ChiCache cache(max_loci, 16);
  std::vector<std::int32_t> keys(64);
  std::vector<double> vals(64);
  double sx = 0;
  int scount = 0;
  ChiMemo scratch{&sx, &scount, keys.data(), vals.data(), 64};
  NchisqLevels levels;
  auditing = false;
  double sink = 0, ksink = 0;
  for (std::size_t k = 0; k < rec_evals.size(); k++) {
    const EvalRecord& e = rec_evals[k];
    const std::size_t end = k + 1 < rec_evals.size() ? rec_evals[k + 1].first_call : n;
    const double* ncp = rec_ncp.data() + e.ncp_at;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t c = e.first_call; c < end; c++)
      sink += Rf_dnchisq(rec_x[c], 1.0, ncp[rec_level[c]], e.form);
    out.r_seconds += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    levels.prepare(ncp, e.count, rec_need.data() + e.ncp_at, lo[k], hi[k]);
    std::size_t locus = 0;
    ChiMemo memo = e.form ? cache.row(0) : scratch;
    for (std::size_t c = e.first_call; c < end; c++) {
      if (e.form && c > e.first_call && !bitwise(rec_x[c], rec_x[c - 1])) memo = cache.row(++locus);
      ksink += e.form ? levels.log_density(rec_x[c], rec_level[c], memo)
                      : levels.density(rec_x[c], rec_level[c], memo);
    }
    out.k_seconds += seconds_since(t0);
  }
  auditing = true;
  out.sink = sink - ksink;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kernel_check <fits dir> [threads] [sweep pairs]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string dir = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const long pairs = argc > 3 ? std::atol(argv[3]) : 100000000L;
  if (!tavrin::nchisq_kernel_active()) {
    std::printf("kernel-check: the self-check failed: R's function serves every call\n");
    return 1;
  }
  std::printf("kernel-check: self-check passed (%ld arguments)\n", tavrin::nchisq_selfcheck_size());

  // 1. The sweep, in parallel.
  auto t0 = std::chrono::steady_clock::now();
  const long blocks = (pairs + kLevels * kLoci - 1) / (kLevels * kLoci);
  std::vector<std::vector<long>> per_kind(static_cast<std::size_t>(threads),
                                          std::vector<long>(kKinds, 0));
  {
    std::vector<std::thread> team;
    for (int w = 0; w < threads; w++)
      team.emplace_back(sweep_blocks, static_cast<long>(w), blocks, static_cast<long>(threads),
                        &per_kind[static_cast<std::size_t>(w)]);
    for (auto& t : team) t.join();
  }
  const long special = special_values();
  const Counts sweep = total_counts();
  const long sweep_args = 2L * kLevels * kLoci * blocks + special;
  std::printf("sweep: %ld arguments ((x, ncp) pairs x plain and log form) in %.0f s on %d threads\n",
              sweep_args, seconds_since(t0), threads);
  for (int k = 0; k < kKinds; k++) {
    long n = 0;
    for (const auto& v : per_kind) n += v[static_cast<std::size_t>(k)];
    std::printf("  %-50s %ld\n", kKindNames[k], n);
  }
  std::printf("  %-50s %ld\n", "special values (all handed to R)", special);
  std::printf("  by the kernel %ld, handed to R's function %ld\n", sweep.kernel, sweep.fallback);
  std::printf("sweep: %ld differing out of %ld\n", sweep.differ + special_differ, sweep_args);

  // 2. The benchmark's fits: M on one thread, recorded; S and L on the
  // check's threads.
  long fit_differ = 0, fit_args = 0;
  bool fits_ok = true;
  const char* only = std::getenv("KERNEL_CHECK_SIZES");
  for (const char* size : {"S", "M", "L"}) {
    if (only != nullptr && std::strstr(only, size) == nullptr) continue;
    Fit f;
    if (!read_fit(dir + "/fit-" + size + ".bin", f)) {
      std::printf("fits: cannot read %s/fit-%s.bin\n", dir.c_str(), size);
      fits_ok = false;
      continue;
    }
    const bool is_m = std::strcmp(size, "M") == 0;
    const int th = is_m ? 1 : threads;
    reset_counts();
    recording = is_m;
    t0 = std::chrono::steady_clock::now();
    const bool ok = run_fit(f, th);
    recording = false;
    const Counts c = total_counts();
    std::printf("fit %s (%d loci, %d states, %d iteration(s), %d thread(s), %.0f s): "
                "%ld differing out of %ld kernel densities (%ld more handed to R's function)\n",
                size, f.iparm[3], f.iparm[2], f.iparm[4], th, seconds_since(t0), c.differ,
                c.kernel, c.fallback);
    fits_ok = fits_ok && ok;
    fit_differ += c.differ;
    fit_args += c.kernel + c.fallback;
    if (is_m) {
      for (int rep = 1; rep <= 2; rep++) {
        const Replay r = replay_recorded();
        if (rep == 1)
          std::printf("fit M calls replayed on one thread: %ld calls (%ld plain, from the emission "
                      "tables; %ld log, from the objective)\n",
                      r.calls, r.plain, r.calls - r.plain);
        std::printf("  ns per density call (replay %d): Rf_dnchisq %.1f, shared kernel %.1f "
                    "(%.2f of R's)\n", rep,
                    1e9 * r.r_seconds / static_cast<double>(r.calls),
                    1e9 * r.k_seconds / static_cast<double>(r.calls), r.k_seconds / r.r_seconds);
        if (r.sink != 0) std::printf("  (replay sums differ: %g)\n", r.sink);
      }
      rec_x.clear(); rec_x.shrink_to_fit();
      rec_level.clear(); rec_level.shrink_to_fit();
    }
  }
  std::printf("fits: %ld differing out of %ld densities\n", fit_differ, fit_args);
  const long differ = sweep.differ + special_differ + fit_differ;
  std::printf("kernel-check: %ld differing out of %ld\n", differ, sweep_args + fit_args);
  return differ == 0 && fits_ok ? 0 : 1;
}
