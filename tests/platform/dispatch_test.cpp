// The global-queue stand-in: every index once, nesting, concurrent callers, failures.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/sanitizers.h"

namespace {
dispatch_queue_t q() { return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0); }
}

TEST(Dispatch, EveryIndexExactlyOnce) {
  for (size_t n : {0u, 1u, 2u, 7u, 64u, 1000u, 100000u}) {
    std::vector<std::atomic<int>> hits(n);
    dispatch_apply(n, q(), [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "n=" << n << " i=" << i;
  }
}

TEST(Dispatch, NestedCallsFromPoolThreadsComplete) {
  // More outer iterations than pool threads, each nesting another apply: must not deadlock.
  const size_t outer = zdispatch_pool_size() * 2 + 3;
  std::atomic<size_t> total{0};
  dispatch_apply(outer, q(), [&](size_t) {
    dispatch_apply(50, q(), [&](size_t) {
      dispatch_apply(3, q(), [&](size_t) { total.fetch_add(1); });
    });
  });
  EXPECT_EQ(total.load(), outer * 50 * 3);
}

TEST(Dispatch, ConcurrentCallers) {
  std::vector<std::thread> callers;
  std::vector<size_t> sums(8, 0);
  for (size_t c = 0; c < sums.size(); ++c) {
    callers.emplace_back([&, c] {
      for (int rep = 0; rep < 20; ++rep) {
        std::vector<std::atomic<int>> hits(257);
        dispatch_apply(hits.size(), q(), [&](size_t i) { hits[i].fetch_add(1); });
        for (auto& h : hits) sums[c] += static_cast<size_t>(h.load());
      }
    });
  }
  for (auto& t : callers) t.join();
  for (size_t s : sums) EXPECT_EQ(s, 20u * 257u);
}

TEST(Dispatch, FailureIsRethrownAfterAllIterations) {
  std::atomic<int> ran{0};
  EXPECT_THROW(dispatch_apply(100, q(),
                              [&](size_t i) {
                                ran.fetch_add(1);
                                if (i == 17) throw std::runtime_error("boom");
                              }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 100);
}

#if defined(ZELVO_TEST_ASAN) || defined(ZELVO_TEST_TSAN)
#define ZELVO_TEST_SANITIZED 1
#endif

// Runs the pool with no room for a thread's stack: exits 0 when every iteration still ran.
void run_without_room_for_threads() {
  unsigned long long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%llu", &pages) != 1) pages = 0;
    fclose(f);
  }
  // Room for a few small allocations, none for an 8 MiB thread stack.
  const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + (2u << 20);
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = limit;
  if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
  std::atomic<int> ran{0};
  dispatch_apply_f(100, q(), &ran,
                   [](void* ctx, size_t) { static_cast<std::atomic<int>*>(ctx)->fetch_add(1); });
  _exit(ran.load() == 100 ? 0 : 1);
}

// When the system gives no thread for the pool (an address-space limit), the callers still run
// every iteration themselves instead of aborting.
TEST(DispatchDeathTest, NoThreadForThePoolStillRunsEveryIteration) {
#ifdef ZELVO_TEST_SANITIZED
  GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose pool is not made yet
  EXPECT_EXIT(run_without_room_for_threads(), testing::ExitedWithCode(0), "");
#endif
}
