#include <gtest/gtest.h>

#include <atomic>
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
