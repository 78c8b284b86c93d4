// How many threads a call uses, and the parallel loop.
//
// 1. One function decides the count, read afresh at every call: the library
//    keeps no state between calls, and a user may change it between fits.
// 2. TAVRIN_NUM_THREADS, when it holds an integer >= 1, is the user's choice;
//    anything else in it is ignored, never fatal.
// 3. Otherwise the CPUs this process may run on (its affinity mask, as set
//    by taskset, cgroups or a cluster scheduler), not the machine's total.
// 4. OMP_THREAD_LIMIT, where set, caps the count (package checks set it).
// 5. Small work stays on one thread: each extra thread needs a minimum share
//    of items, so tiny inputs never pay for thread start-up.
#include "frame/threads.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tavrin {

namespace {

// A positive integer from the environment, or 0 when unset or malformed.
long env_positive(const char* name) {
  const char* s = std::getenv(name);
  if (s == nullptr || *s == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) end++;
  if (errno != 0 || end == s || (end != nullptr && *end != '\0') || v < 1) return 0;
  return v;
}

int affinity_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
#endif
  unsigned hw = std::thread::hardware_concurrency();
  return hw >= 1 ? static_cast<int>(hw) : 1;
}

}  // namespace

int thread_count() {
  long n = env_positive("TAVRIN_NUM_THREADS");
  if (n == 0) n = affinity_cpus();
  long limit = env_positive("OMP_THREAD_LIMIT");
  if (limit > 0 && n > limit) n = limit;
  if (n > 1024) n = 1024;
  return static_cast<int>(n);
}

std::size_t min_share(std::size_t fallback) {
  // For tests: lets small inputs really run in parallel.
  long v = env_positive("TAVRIN_MIN_SHARE");
  return v > 0 ? static_cast<std::size_t>(v) : fallback;
}

std::size_t chunk_count(int threads, std::size_t n, std::size_t share) {
  if (n == 0) return 0;
  if (share < 1) share = 1;
  std::size_t chunks = n / share;
  if (chunks < 1) chunks = 1;
  if (threads < 1) threads = 1;
  if (chunks > static_cast<std::size_t>(threads)) chunks = static_cast<std::size_t>(threads);
  return chunks;
}

void parallel_chunks(
    int threads, std::size_t n, std::size_t share,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  const std::size_t chunks = chunk_count(threads, n, share);
  if (chunks == 0) return;
  if (chunks == 1) {
    body(0, 0, n);
    return;
  }
  std::vector<std::exception_ptr> errors(chunks);
  std::vector<std::thread> workers;
  workers.reserve(chunks - 1);
  auto bounds = [&](std::size_t c) { return n / chunks * c + (c < n % chunks ? c : n % chunks); };
  auto run = [&](std::size_t c) {
    try {
      body(c, bounds(c), bounds(c + 1));
    } catch (...) {
      errors[c] = std::current_exception();
    }
  };
  try {
    for (std::size_t c = 1; c < chunks; c++) workers.emplace_back(run, c);
  } catch (...) {
    // Could not start a thread: finish what was started, then report.
    for (auto& w : workers) w.join();
    throw;
  }
  run(0);
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

void parallel_for(int threads, std::size_t n, std::size_t share,
                  const std::function<void(std::size_t, std::size_t)>& body) {
  parallel_chunks(threads, n, share,
                  [&](std::size_t, std::size_t b, std::size_t e) { body(b, e); });
}

}  // namespace tavrin
