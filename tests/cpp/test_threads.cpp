#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/host.h"
#include "frame/threads.h"
#include "test_host.h"

#if defined(__linux__)
#include <sched.h>
#endif

using namespace tavrin;

namespace {

int usable_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 1) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

TEST(Threads, CountFollowsEnvironment) {
  const int cpus = usable_cpus();
  test_host::take_warnings();
  setenv("TAVRIN_NUM_THREADS", "3", 1);
  unsetenv("OMP_THREAD_LIMIT");
  EXPECT_EQ(thread_count(), cpus < 3 ? cpus : 3);
  setenv("OMP_THREAD_LIMIT", "2", 1);
  EXPECT_EQ(thread_count(), 2 < cpus ? 2 : cpus);
  unsetenv("OMP_THREAD_LIMIT");
  // Beyond the CPUs (and beyond int) the count is capped at them, quietly.
  for (const char* many : {"99999999999", "100000", " 4096 "}) {
    setenv("TAVRIN_NUM_THREADS", many, 1);
    EXPECT_EQ(thread_count(), cpus) << many;
  }
  unsetenv("TAVRIN_NUM_THREADS");
  EXPECT_EQ(thread_count(), cpus);
  setenv("TAVRIN_NUM_THREADS", "", 1);  // empty: unset
  EXPECT_EQ(thread_count(), cpus);
  EXPECT_EQ(test_host::take_warnings(), "");
  // Unusable values are ignored (the CPUs serve), with one warning in all.
  for (const char* bad : {"0", "-2", "abc", "3x", "1.5", "99999999999999999999999"}) {
    setenv("TAVRIN_NUM_THREADS", bad, 1);
    EXPECT_EQ(thread_count(), cpus) << bad;
  }
  const std::string warned = test_host::take_warnings();
  EXPECT_EQ(warned, "TAVRIN_NUM_THREADS = \"0\" is not a whole number >= 1 and is ignored; using " +
                        std::to_string(cpus) + (cpus == 1 ? " thread\n" : " threads\n"));
  unsetenv("TAVRIN_NUM_THREADS");
}

TEST(Threads, ChunksCoverTheRangeOnce) {
  for (std::size_t n : {1u, 2u, 7u, 100u, 1001u}) {
    for (int threads : {1, 2, 7}) {
      std::vector<std::atomic<int>> hits(n);
      for (auto& h : hits) h = 0;
      std::vector<std::atomic<int>> used(static_cast<std::size_t>(threads));
      for (auto& u : used) u = 0;
      parallel_chunks(threads, n, 1, [&](std::size_t w, std::size_t b, std::size_t e) {
        ASSERT_LT(w, static_cast<std::size_t>(threads));
        used[w]++;
        for (std::size_t i = b; i < e; i++) hits[i]++;
      });
      for (std::size_t i = 0; i < n; i++) ASSERT_EQ(hits[i].load(), 1);
    }
  }
}

TEST(Threads, ShareKeepsSmallWorkSerial) {
  std::atomic<int> calls{0};
  parallel_for(8, 100, 1000, [&](std::size_t b, std::size_t e) {
    calls++;
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(e, 100u);
  });
  EXPECT_EQ(calls.load(), 1);
}

TEST(Threads, WorkerExceptionReachesCaller) {
  try {
    parallel_chunks(4, 400, 1, [&](std::size_t w, std::size_t, std::size_t) {
      if (w != 0) throw Error("Memory");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Memory");
  }
}

namespace {
// Threads of this process, from /proc (Linux); -1 where unknown.
int live_threads() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  std::fclose(f);
  return n;
}

// The thread count once joined threads have left it: a joined thread can
// still be counted for a moment while the kernel finishes its exit.
int live_threads_settled(int expected) {
  int n = live_threads();
  for (int i = 0; i < 200 && n != expected; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = live_threads();
  }
  return n;
}
}  // namespace

// A failed allocation in a worker of a parallel phase (the emission table's
// chunk body, the objective's) reaches the caller as std::bad_alloc, which
// the export boundary reports as "Memory"; every worker has been joined by
// then.
TEST(Threads, WorkerAllocationFailureReachesCallerWithWorkersJoined) {
  const int before = live_threads();
  EXPECT_THROW(parallel_chunks(7, 700, 1,
                               [&](std::size_t w, std::size_t, std::size_t) {
                                 if (w == 3) throw std::bad_alloc();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                               }),
               std::bad_alloc);
  EXPECT_EQ(live_threads_settled(before), before);
}

TEST(Threads, ChunkIndicesMatchTheCount) {
  for (std::size_t n : {1u, 5u, 64u}) {
    for (int threads : {1, 2, 7}) {
      const std::size_t chunks = chunk_count(threads, n, 2);
      std::atomic<std::size_t> covered{0};
      parallel_chunks(threads, n, 2, [&](std::size_t c, std::size_t b, std::size_t e) {
        ASSERT_LT(c, chunks);
        EXPECT_LT(b, e);
        covered += e - b;
      });
      EXPECT_EQ(covered.load(), n);
    }
  }
}

// ---- the call's pool

TEST(CallPool, WorkersStartOnceAndAreJoinedAtTheEnd) {
  const int before = live_threads();
  {
    CallPool pool;
    EXPECT_EQ(live_threads(), before);  // nothing started until needed
    for (int phase = 0; phase < 20; phase++) {
      std::atomic<std::size_t> covered{0};
      parallel_chunks(5, 500, 1, [&](std::size_t w, std::size_t b, std::size_t e) {
        ASSERT_LT(w, 5u);
        covered += e - b;
      });
      EXPECT_EQ(covered.load(), 500u);
      if (before >= 0) {
        EXPECT_LE(live_threads(), before + 4);
      }
    }
    // A phase inside a phase, and a smaller team after a larger one.
    parallel_chunks(3, 30, 1, [&](std::size_t w, std::size_t, std::size_t) {
      if (w == 0) parallel_for(2, 10, 1, [](std::size_t, std::size_t) {});
    });
  }
  EXPECT_EQ(live_threads_settled(before), before);
}

TEST(CallPool, ErrorInAPhaseLeavesThePoolUsable) {
  CallPool pool;
  // The piece that holds index 300 throws, whichever worker takes it (a
  // given worker may get no piece at all on a loaded machine).
  EXPECT_THROW(parallel_chunks(6, 600, 1, [&](std::size_t, std::size_t b, std::size_t e) {
                 if (b <= 300 && 300 < e) throw Error("Memory");
                 std::this_thread::sleep_for(std::chrono::microseconds(200));
               }),
               Error);
  std::atomic<std::size_t> covered{0};
  parallel_for(6, 600, 1, [&](std::size_t b, std::size_t e) { covered += e - b; });
  EXPECT_EQ(covered.load(), 600u);
}

// ---- the ordered reduction

namespace {
// Sums f(i) over [0, n) through ordered_pieces, and checks that the
// pieces are consumed in order, each once.
double ordered_sum(int threads, std::size_t n, std::size_t piece) {
  const std::size_t slots = ordered_slots(threads, n, 1);
  std::vector<double> buf(slots * piece);
  double sum = 0.0;
  std::size_t expect = 0;
  ordered_pieces(threads, n, 1, piece,
                 [&](std::size_t, std::size_t b, std::size_t e, std::size_t s) {
                   EXPECT_LT(s, slots);
                   for (std::size_t i = b; i < e; i++) buf[s * piece + i - b] = 1.0 / (1.0 + i) * (i % 3 ? 1.0 : -1e8);
                 },
                 [&](std::size_t b, std::size_t e, std::size_t s) {
                   EXPECT_EQ(b, expect);
                   expect = e;
                   for (std::size_t i = b; i < e; i++) sum = sum + buf[s * piece + i - b];
                 },
                 7, [] {});
  EXPECT_EQ(expect, n);
  return sum;
}
}  // namespace

TEST(OrderedPieces, SumKeepsTheSerialOrderBitForBit) {
  for (std::size_t n : {1u, 2u, 9u, 100u, 5000u}) {
    double serial = 0.0;
    for (std::size_t i = 0; i < n; i++) serial = serial + 1.0 / (1.0 + i) * (i % 3 ? 1.0 : -1e8);
    for (int threads : {1, 2, 7}) {
      for (std::size_t piece : {1u, 3u, 64u}) {
        EXPECT_EQ(ordered_sum(threads, n, piece), serial) << n << " " << threads << " " << piece;
        CallPool pool;
        EXPECT_EQ(ordered_sum(threads, n, piece), serial) << n << " " << threads << " " << piece;
      }
    }
  }
}

TEST(OrderedPieces, ErrorsOfWorkersAndOfTheCallerStopEveryone) {
  const int before = live_threads();
  for (bool pooled : {false, true}) {
    std::unique_ptr<CallPool> pool(pooled ? new CallPool : nullptr);
    // A worker throws while producing.
    EXPECT_THROW(ordered_pieces(7, 2000, 1, 4,
                                [&](std::size_t w, std::size_t, std::size_t, std::size_t) {
                                  if (w != 0) throw std::bad_alloc();
                                  // The caller alone would take a second.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                },
                                [](std::size_t, std::size_t, std::size_t) {}, 1000000, [] {}),
                 std::bad_alloc);
    // The caller's check between pieces throws (an interrupt) while the
    // workers still have pieces to make.
    EXPECT_THROW(ordered_pieces(7, 20000, 1, 2,
                                [](std::size_t, std::size_t, std::size_t, std::size_t) {
                                  std::this_thread::sleep_for(std::chrono::microseconds(20));
                                },
                                [](std::size_t, std::size_t, std::size_t) {}, 100,
                                [] { throw Error("interrupted"); }),
                 Error);
  }
  EXPECT_EQ(live_threads_settled(before), before);
}
