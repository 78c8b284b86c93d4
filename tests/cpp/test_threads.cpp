#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frame/host.h"
#include "frame/threads.h"

using namespace tavrin;

TEST(Threads, CountFollowsEnvironment) {
  setenv("TAVRIN_NUM_THREADS", "3", 1);
  unsetenv("OMP_THREAD_LIMIT");
  EXPECT_EQ(thread_count(), 3);
  setenv("OMP_THREAD_LIMIT", "2", 1);
  EXPECT_EQ(thread_count(), 2);
  unsetenv("OMP_THREAD_LIMIT");
  for (const char* bad : {"0", "-2", "abc", "3x", ""}) {
    setenv("TAVRIN_NUM_THREADS", bad, 1);
    EXPECT_GE(thread_count(), 1) << bad;  // ignored: falls back to the CPUs
  }
  unsetenv("TAVRIN_NUM_THREADS");
}

TEST(Threads, ChunksCoverTheRangeOnce) {
  for (std::size_t n : {1u, 2u, 7u, 100u, 1001u}) {
    for (int threads : {1, 2, 7}) {
      std::vector<int> hits(n, 0);
      std::atomic<int> calls{0};
      parallel_for(threads, n, 1, [&](std::size_t b, std::size_t e) {
        calls++;
        for (std::size_t i = b; i < e; i++) hits[i]++;
      });
      for (std::size_t i = 0; i < n; i++) ASSERT_EQ(hits[i], 1);
      EXPECT_LE(calls.load(), threads);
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
  std::atomic<int> finished{0};
  try {
    parallel_for(4, 400, 1, [&](std::size_t b, std::size_t) {
      if (b != 0) throw Error("Memory");
      finished++;
    });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Memory");
  }
  EXPECT_EQ(finished.load(), 1);  // the caller's own chunk ran to its end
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
}  // namespace

// A failed allocation in a worker of a parallel phase (the emission table's
// chunk body, the objective's) reaches the caller as std::bad_alloc, which
// the export boundary reports as "Memory"; every worker has been joined by
// then, and the chunks of the other workers ran to their end.
TEST(Threads, WorkerAllocationFailureReachesCallerWithWorkersJoined) {
  const int before = live_threads();
  std::atomic<int> finished{0};
  EXPECT_THROW(parallel_chunks(7, 700, 1,
                               [&](std::size_t chunk, std::size_t, std::size_t) {
                                 if (chunk == 3) throw std::bad_alloc();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 finished++;
                               }),
               std::bad_alloc);
  EXPECT_EQ(finished.load(), 6);
  EXPECT_EQ(live_threads(), before);
}

TEST(Threads, ChunkIndicesMatchTheCount) {
  for (std::size_t n : {1u, 5u, 64u}) {
    for (int threads : {1, 2, 7}) {
      const std::size_t chunks = chunk_count(threads, n, 2);
      std::vector<int> seen(chunks, 0);
      parallel_chunks(threads, n, 2, [&](std::size_t c, std::size_t b, std::size_t e) {
        ASSERT_LT(c, chunks);
        seen[c]++;
        EXPECT_LT(b, e);
      });
      for (int s : seen) EXPECT_EQ(s, 1);
    }
  }
}
