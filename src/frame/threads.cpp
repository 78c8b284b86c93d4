// How many threads a call uses, and the parallel loop.
//
// 1. One function decides the count, read afresh at every call: the library
//    keeps no state between calls, and a user may change it between fits.
// 2. TAVRIN_NUM_THREADS, when it holds a whole number >= 1, is the user's
//    choice, but never more than the CPUs this process may use: more
//    threads than CPUs only take turns.  Anything else in it (a word, a
//    fraction, 0, a negative number, a number beyond the range of long) is
//    ignored, never fatal; the first such value of a session is reported
//    with one R warning, raised on the calling thread.  An empty value
//    counts as unset.
// 3. Otherwise the CPUs this process may run on (its affinity mask, as set
//    by taskset, cgroups or a cluster scheduler), not the machine's total.
// 4. OMP_THREAD_LIMIT, where set, caps the count (package checks set it).
// 5. Small work stays on one thread: each extra thread needs a minimum share
//    of items, so tiny inputs never pay for thread start-up.
// 6. The workers of a call start once, at the first phase that needs them,
//    and wait on a condition variable between phases; a phase hands them
//    its work and waits until the last has left it.
#include "frame/threads.h"

#include "frame/host.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tavrin {

namespace {

// A whole number >= 1 from the environment: 0 when the variable is unset
// or empty, -1 when it holds anything else (strtol reports a value beyond
// the range of long as ERANGE, so no overflow gets through).
long env_positive_or_bad(const char* name) {
  const char* s = std::getenv(name);
  if (s == nullptr || *s == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) end++;
  if (errno != 0 || end == s || (end != nullptr && *end != '\0') || v < 1) return -1;
  return v;
}

// The same with anything malformed read as unset.
long env_positive(const char* name) {
  const long v = env_positive_or_bad(name);
  return v > 0 ? v : 0;
}

// One warning per session for an unusable TAVRIN_NUM_THREADS.
std::atomic<bool> warned_bad_count{false};

void warn_bad_count(const char* value, int used) {
  if (warned_bad_count.exchange(true)) return;
  // The value is the user's text: printed as data, and cut short.
  char shown[48];
  std::snprintf(shown, sizeof shown, "%s", value);
  char msg[200];
  std::snprintf(msg, sizeof msg,
                "TAVRIN_NUM_THREADS = \"%s%s\" is not a whole number >= 1 and is ignored; "
                "using %d thread%s",
                shown, std::strlen(value) >= sizeof shown ? "..." : "", used,
                used == 1 ? "" : "s");
  warning(msg);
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
  const long cpus = affinity_cpus();
  const long asked = env_positive_or_bad("TAVRIN_NUM_THREADS");
  long n = asked > 0 && asked < cpus ? asked : cpus;
  const long limit = env_positive("OMP_THREAD_LIMIT");
  if (limit > 0 && n > limit) n = limit;
  if (n > 1024) n = 1024;
  if (asked < 0) warn_bad_count(std::getenv("TAVRIN_NUM_THREADS"), static_cast<int>(n));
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

// ---- teams: the workers of one phase

namespace {

// work(w) for w = 0 .. count-1, w = 0 on the calling thread.  A worker that
// throws sets *stop, which every loop of the phase watches, so that the
// others leave soon; the first exception by worker index is rethrown once
// all have returned.
typedef std::function<void(std::size_t)> TeamWork;

void rethrow_first(std::vector<std::exception_ptr>& errors) {
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

void run_guarded(const TeamWork& work, std::size_t w, std::atomic<bool>& stop,
                 std::exception_ptr& error) {
  try {
    work(w);
  } catch (...) {
    error = std::current_exception();
    stop.store(true);
  }
}

// A team of its own: started here, joined here.
void spawn_team(std::size_t count, std::atomic<bool>& stop, const TeamWork& work) {
  std::vector<std::exception_ptr> errors(count);
  std::vector<std::thread> workers;
  workers.reserve(count - 1);
  try {
    for (std::size_t w = 1; w < count; w++)
      workers.emplace_back([&, w] { run_guarded(work, w, stop, errors[w]); });
  } catch (...) {
    // Could not start a thread: stop the started ones, wait, report.
    errors[0] = std::current_exception();
    stop.store(true);
    for (auto& t : workers) t.join();
    rethrow_first(errors);
  }
  run_guarded(work, 0, stop, errors[0]);
  for (auto& t : workers) t.join();
  rethrow_first(errors);
}

}  // namespace

struct CallPool::Impl {
  std::mutex mu;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;   // workers 1 .. threads.size()
  const TeamWork* work = nullptr;     // the phase running, if any
  std::atomic<bool>* stop = nullptr;  // its stop flag
  std::size_t count = 0;              // its team size
  std::size_t pending = 0;            // its workers still inside it
  unsigned long long generation = 0;  // phases started
  bool quit = false;
  std::vector<std::exception_ptr> errors;

  void worker_main(std::size_t w) {
    unsigned long long seen = 0;
    for (;;) {
      const TeamWork* job;
      std::atomic<bool>* job_stop;
      {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait(lock, [&] { return quit || generation != seen; });
        if (quit) return;
        seen = generation;
        if (w >= count) continue;
        job = work;
        job_stop = stop;
      }
      run_guarded(*job, w, *job_stop, errors[w]);
      std::lock_guard<std::mutex> lock(mu);
      if (--pending == 0) done.notify_one();
    }
  }

  // Starts workers up to count_ - 1 in all; false if one could not start.
  bool grow(std::size_t count_) {
    try {
      while (threads.size() + 1 < count_) {
        const std::size_t w = threads.size() + 1;
        threads.emplace_back([this, w] { worker_main(w); });
      }
    } catch (...) {
      return false;
    }
    return true;
  }

  void run(std::size_t count_, std::atomic<bool>& stop_, const TeamWork& job) {
    // A phase started from inside a phase, or a pool that could not grow,
    // gets a team of its own (which reports what stops it).
    if (work != nullptr || !grow(count_)) {
      spawn_team(count_, stop_, job);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      work = &job;
      stop = &stop_;
      count = count_;
      pending = count_ - 1;
      if (errors.size() < count_) errors.resize(count_);  // every entry null
      generation++;
    }
    wake.notify_all();
    run_guarded(job, 0, stop_, errors[0]);
    std::exception_ptr first;
    {
      std::unique_lock<std::mutex> lock(mu);
      done.wait(lock, [&] { return pending == 0; });
      work = nullptr;
      stop = nullptr;
      for (auto& e : errors) {
        if (e && !first) first = e;
        e = nullptr;
      }
    }
    if (first) std::rethrow_exception(first);
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      quit = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
  }
};

namespace {

// The innermost pool of this thread, if any.
thread_local CallPool::Impl* current_pool = nullptr;

void run_team(std::size_t count, std::atomic<bool>& stop, const TeamWork& work) {
  if (count <= 1) {
    work(0);
    return;
  }
  if (current_pool != nullptr)
    current_pool->run(count, stop, work);
  else
    spawn_team(count, stop, work);
}

}  // namespace

CallPool::CallPool() : impl_(new Impl), outer_(current_pool) { current_pool = impl_; }

CallPool::~CallPool() {
  current_pool = outer_;
  delete impl_;
}

// ---- parallel loops

void parallel_chunks(
    int threads, std::size_t n, std::size_t share,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  const std::size_t workers_n = chunk_count(threads, n, share);
  if (workers_n == 0) return;
  if (workers_n == 1) {
    body(0, 0, n);
    return;
  }
  // Pieces of about an eighth of a worker's even share: small enough to
  // balance, large enough that taking one costs nothing next to its work.
  std::size_t piece = n / (workers_n * 8);
  if (piece < 1) piece = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  run_team(workers_n, stop, [&](std::size_t w) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t b = next.fetch_add(piece);
      if (b >= n) return;
      const std::size_t e = b + piece < n ? b + piece : n;
      body(w, b, e);
    }
  });
}

void parallel_for(int threads, std::size_t n, std::size_t share,
                  const std::function<void(std::size_t, std::size_t)>& body) {
  parallel_chunks(threads, n, share,
                  [&](std::size_t, std::size_t b, std::size_t e) { body(b, e); });
}

// ---- the ordered reduction

std::size_t ordered_slots(int threads, std::size_t n, std::size_t share) {
  const std::size_t workers_n = chunk_count(threads, n, share);
  // Four pieces per worker in flight: the calling thread may be busy with a
  // piece of its own while the others keep producing.
  return workers_n <= 1 ? 1 : 4 * workers_n;
}

void ordered_pieces(
    int threads, std::size_t n, std::size_t share, std::size_t piece,
    const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& produce,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& consume,
    std::size_t stride, const std::function<void()>& between) {
  if (n == 0) return;
  if (piece < 1) piece = 1;
  if (stride < 1) stride = 1;
  const std::size_t workers_n = chunk_count(threads, n, share);
  const std::size_t pieces = (n - 1) / piece + 1;
  auto begin_of = [&](std::size_t p) { return p * piece; };
  auto end_of = [&](std::size_t p) { return p + 1 < pieces ? (p + 1) * piece : n; };
  std::size_t since = 0;  // items consumed since between() last ran
  auto consumed_items = [&](std::size_t items) {
    since += items;
    if (since >= stride) {
      since = 0;
      between();
    }
  };
  if (workers_n <= 1) {
    for (std::size_t p = 0; p < pieces; p++) {
      produce(0, begin_of(p), end_of(p), 0);
      consume(begin_of(p), end_of(p), 0);
      consumed_items(end_of(p) - begin_of(p));
    }
    return;
  }
  const std::size_t slots = ordered_slots(threads, n, share);
  // ready[s] holds p + 1 once piece p sits in slot s = p % slots.
  std::vector<std::atomic<std::size_t>> ready(slots);
  for (auto& r : ready) r.store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};      // the next piece to claim
  std::atomic<std::size_t> consumed{0};  // pieces consumed so far
  std::atomic<bool> stop{false};
  auto make = [&](std::size_t w, std::size_t p) {
    produce(w, begin_of(p), end_of(p), p % slots);
    ready[p % slots].store(p + 1, std::memory_order_release);
  };
  run_team(workers_n, stop, [&](std::size_t w) {
    if (w != 0) {
      for (;;) {
        const std::size_t p = next.fetch_add(1);
        if (p >= pieces) return;
        // Wait until the slot's previous piece has been consumed.
        while (p >= consumed.load(std::memory_order_acquire) + slots) {
          if (stop.load(std::memory_order_relaxed)) return;
          std::this_thread::yield();
        }
        if (stop.load(std::memory_order_relaxed)) return;
        make(w, p);
      }
    }
    // The calling thread: consume in order; while the next piece is not
    // ready, produce one whose slot is free.
    for (std::size_t q = 0; q < pieces;) {
      const std::size_t s = q % slots;
      if (ready[s].load(std::memory_order_acquire) == q + 1) {
        consume(begin_of(q), end_of(q), s);
        consumed.store(q + 1, std::memory_order_release);
        consumed_items(end_of(q) - begin_of(q));
        q++;
        continue;
      }
      if (stop.load(std::memory_order_relaxed)) return;
      std::size_t p = next.load(std::memory_order_relaxed);
      if (p < pieces && p < q + slots &&
          next.compare_exchange_strong(p, p + 1)) {
        make(0, p);
        continue;
      }
      std::this_thread::yield();
    }
  });
}

}  // namespace tavrin
