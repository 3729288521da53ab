// The auxiliary suites called as a plug-in calls them: multi-thread (threads,
// indices, mutexes), memory, image memory, messages and interact; and the C
// view of the declarations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "tests/tools/ofxhost_fixture.h"

// Declared with C linkage. Index 0 is compared with the C++ sizeof(OfxPlugin), and the other
// indices with fixed byte counts.
extern "C" size_t sorvane_ofx_c_layout(int which);

namespace sorvane::ofxhost::testing {
namespace {

// Fetches version 1 and casts it to the given suite type. The result is null if the host withholds
// the suite.
template <class Suite>
const Suite* fetch(host& h, const char* name) {
  return static_cast<const Suite*>(h.fetch_suite(name, 1));
}

TEST(OfxHostSuites, DeclarationsHaveTheSameLayoutInC) {
  EXPECT_EQ(sorvane_ofx_c_layout(0), sizeof(OfxPlugin));
  EXPECT_EQ(sorvane_ofx_c_layout(1), 144u);
  EXPECT_EQ(sorvane_ofx_c_layout(2), 144u);
  EXPECT_EQ(sorvane_ofx_c_layout(3), 104u);
  EXPECT_EQ(sorvane_ofx_c_layout(4), 72u);
}

// Shared by all worker callbacks: the index set is guarded by m, and the counters are atomic.
struct thread_record {
  std::mutex m;
  std::multiset<unsigned> indices;
  std::atomic<int> spawned{0};
  std::atomic<int> wrong_max{0};
  const OfxMultiThreadSuiteV1* suite;
};

// Records the index, or 1000 + index when multiThreadIndex disagrees, so any mismatch lands
// outside 0..3. The starting value 99 makes an unset index count as a mismatch.
void record_thread(unsigned index, unsigned max, void* arg) {
  auto* r = static_cast<thread_record*>(arg);
  unsigned reported = 99;
  r->suite->multiThreadIndex(&reported);
  if (max != 4) ++r->wrong_max;
  if (r->suite->multiThreadIsSpawnedThread()) ++r->spawned;
  std::lock_guard lock(r->m);
  r->indices.insert(index == reported ? index : 1000 + index);
}

// Four calls must cover indices 0..3 once each, all on spawned threads with max 4. The calling
// thread is not spawned, and a null function is refused.
TEST(OfxHostSuites, MultiThreadRunsEachIndexOnceOnSpawnedThreads) {
  host h;
  thread_record r;
  r.suite = fetch<OfxMultiThreadSuiteV1>(h, kOfxMultiThreadSuite);
  ASSERT_EQ(r.suite->multiThread(record_thread, 4, &r), kOfxStatOK);
  EXPECT_EQ(r.indices, (std::multiset<unsigned>{0, 1, 2, 3}));
  EXPECT_EQ(r.spawned.load(), 4);
  EXPECT_EQ(r.wrong_max.load(), 0);
  EXPECT_EQ(r.suite->multiThreadIsSpawnedThread(), 0);
  unsigned cpus = 0;
  ASSERT_EQ(r.suite->multiThreadNumCPUs(&cpus), kOfxStatOK);
  EXPECT_GE(cpus, 1u);
  EXPECT_EQ(r.suite->multiThread(nullptr, 2, nullptr), kOfxStatErrValue);
}

// Created held once and locked again, the count is 2. Another thread can neither take it nor
// release it. Two unlocks by the owner free it, a third is refused, and after that another thread
// can take it.
TEST(OfxHostSuites, MutexesAreRecursiveAndOwnedByTheirThread) {
  host h;
  const auto* mt = fetch<OfxMultiThreadSuiteV1>(h, kOfxMultiThreadSuite);
  OfxMutexHandle m = nullptr;
  ASSERT_EQ(mt->mutexCreate(&m, 1), kOfxStatOK);  // created held once
  ASSERT_EQ(mt->mutexLock(m), kOfxStatOK);
  OfxStatus other_try = kOfxStatOK, other_unlock = kOfxStatOK;
  std::thread([&] {
    other_try = mt->mutexTryLock(m);
    other_unlock = mt->mutexUnLock(m);
  }).join();
  EXPECT_EQ(other_try, kOfxStatFailed);
  EXPECT_EQ(other_unlock, kOfxStatErrValue);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatErrValue);
  std::thread([&] {
    other_try = mt->mutexTryLock(m);
    mt->mutexUnLock(m);
  }).join();
  EXPECT_EQ(other_try, kOfxStatOK);
  EXPECT_EQ(mt->mutexDestroy(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexLock(nullptr), kOfxStatErrBadHandle);
}

// A 1000-byte block is 16-byte aligned and writable. Freeing it twice, or freeing memory it did
// not allocate, is refused.
TEST(OfxHostSuites, MemoryBlocksAreAlignedAndFreedOnce) {
  host h;
  const auto* mem = fetch<OfxMemorySuiteV1>(h, kOfxMemorySuite);
  void* block = nullptr;
  ASSERT_EQ(mem->memoryAlloc(nullptr, 1000, &block), kOfxStatOK);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  std::memset(block, 1, 1000);
  EXPECT_EQ(mem->memoryFree(block), kOfxStatOK);
  EXPECT_EQ(mem->memoryFree(block), kOfxStatErrBadHandle);
  int local = 0;
  EXPECT_EQ(mem->memoryFree(&local), kOfxStatErrBadHandle);

  const auto* fx = fetch<OfxImageEffectSuiteV1>(h, kOfxImageEffectSuite);
  OfxImageMemoryHandle handle = nullptr;
  ASSERT_EQ(fx->imageMemoryAlloc(nullptr, 64, &handle), kOfxStatOK);
  void* p1 = nullptr;
  void* p2 = nullptr;
  // Image memory locks are counted: two locks give the same pointer and need two unlocks, and a
  // third unlock is refused.
  ASSERT_EQ(fx->imageMemoryLock(handle, &p1), kOfxStatOK);
  ASSERT_EQ(fx->imageMemoryLock(handle, &p2), kOfxStatOK);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(fx->imageMemoryUnlock(handle), kOfxStatOK);
  EXPECT_EQ(fx->imageMemoryUnlock(handle), kOfxStatOK);
  EXPECT_EQ(fx->imageMemoryUnlock(handle), kOfxStatErrValue);
  EXPECT_EQ(fx->imageMemoryFree(handle), kOfxStatOK);
  EXPECT_EQ(fx->imageMemoryFree(handle), kOfxStatErrBadHandle);
}

// Messages are formatted printf-style, and a question is answered yes. A message with a null type
// is refused and not recorded, so only two are stored.
TEST(OfxHostSuites, MessagesAreRecordedAndInteractIsUnsupported) {
  host h;
  const auto* msg = fetch<OfxMessageSuiteV1>(h, kOfxMessageSuite);
  EXPECT_EQ(msg->message(nullptr, kOfxMessageError, "sorvane.test", "value %d of %s", 42, "x"), kOfxStatOK);
  EXPECT_EQ(msg->message(nullptr, kOfxMessageQuestion, nullptr, "continue?"), kOfxStatReplyYes);
  EXPECT_EQ(msg->message(nullptr, nullptr, nullptr, "no type"), kOfxStatErrValue);
  const auto messages = h.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, kOfxMessageError);
  EXPECT_EQ(messages[0].id, "sorvane.test");
  EXPECT_EQ(messages[0].text, "value 42 of x");

  const auto* interact = fetch<OfxInteractSuiteV1>(h, kOfxInteractSuite);
  OfxPropertySetHandle set = nullptr;
  EXPECT_EQ(interact->interactRedraw(nullptr), kOfxStatErrUnsupported);
  EXPECT_EQ(interact->interactGetPropertySet(nullptr, &set), kOfxStatErrUnsupported);
}

// An injected fault replaces a function's result: memoryAlloc fails and leaves the block null, and
// multiThreadIsSpawnedThread reports 1 on the main thread. Clearing the faults restores normal
// results.
TEST(OfxHostSuites, InjectedFaultsOverrideAnyFunctionUntilCleared) {
  host h;
  const auto* mem = fetch<OfxMemorySuiteV1>(h, kOfxMemorySuite);
  const auto* mt = fetch<OfxMultiThreadSuiteV1>(h, kOfxMultiThreadSuite);
  h.fail_call("memoryAlloc", kOfxStatErrMemory);
  h.fail_call("multiThreadIsSpawnedThread", 1);
  void* block = nullptr;
  EXPECT_EQ(mem->memoryAlloc(nullptr, 8, &block), kOfxStatErrMemory);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 1);
  h.clear_faults();
  ASSERT_EQ(mem->memoryAlloc(nullptr, 8, &block), kOfxStatOK);
  EXPECT_EQ(mem->memoryFree(block), kOfxStatOK);
  EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
