/*
 * Checks dispatch_apply(n, f), which calls f for each index in [0, n): every index runs exactly
 * once, nested calls finish, one task's exception reaches the caller after the others stop and
 * leaves the pool usable, and several threads may call it at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace ov1::platform {
namespace {

TEST(Dispatch, RunsEveryIndexOnce) {
    for (std::size_t n : {0u, 1u, 2u, 7u, 1000u, 100000u}) {
        // Atomics because indices may run on different threads; n = 0 checks that an empty range
        // returns without calling f.
        std::vector<std::atomic<int>> hits(n);
        dispatch_apply(n, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << n << " " << i;
    }
}

TEST(Dispatch, NestedCallsFinish) {
    std::atomic<int> total{0};
    dispatch_apply(16, [&](std::size_t) { dispatch_apply(64, [&](std::size_t) { total.fetch_add(1); }); });
    EXPECT_EQ(total.load(), 16 * 64);
}

TEST(Dispatch, ExceptionReachesCallerAfterAllTasksStop) {
    std::atomic<int> running{0};
    EXPECT_THROW(dispatch_apply(10000,
                                [&](std::size_t i) {
                                    running.fetch_add(1);
                                    if (i == 5000) throw std::runtime_error("row failed");
                                    running.fetch_sub(1);
                                }),
                 std::runtime_error);
    // Checked right after the throw, so no started task may still be running when the exception
    // comes out.
    EXPECT_EQ(running.load(), 1);  // only the throwing task never finished
    // The pool is still usable afterwards.
    std::atomic<int> count{0};
    dispatch_apply(100, [&](std::size_t) { count.fetch_add(1); });
    EXPECT_EQ(count.load(), 100);
}

TEST(Dispatch, ConcurrentCallersFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<long> sum{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) dispatch_apply(500, [&](std::size_t i) { sum.fetch_add(long(i)); });
        });
    for (auto& t : threads) t.join();
    // Each call adds 0 + 1 + ... + 499 = 124750, and 4 threads make 20 calls each.
    EXPECT_EQ(sum.load(), 4L * 20 * (499L * 500 / 2));
}

}  // namespace
}  // namespace ov1::platform
