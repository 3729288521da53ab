// The auxiliary suites (memory, multi-thread, message, interact) and the
// process-wide fault switches that every suite function consults.
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unordered_set>

#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost::detail {

// ---- fault switches --------------------------------------------------------------

namespace {

// set_fault stores into faults by position in this list, while injected_fault reads faults by the
// numeric value of fn. The order of names produced by SORVANE_OFXHOST_FUNCTIONS must therefore
// match the order of fn for a switch to reach the right function.
constexpr std::string_view function_names[] = {
#define SORVANE_OFXHOST_NAME(name) #name,
    SORVANE_OFXHOST_FUNCTIONS(SORVANE_OFXHOST_NAME)
#undef SORVANE_OFXHOST_NAME
};

// One status slot per suite function, zero-initialised. multiThreadIsSpawnedThread and abortRender
// return any nonzero slot value directly as their int result.
std::array<std::atomic<int>, static_cast<std::size_t>(fn::count)> faults{};

}  // namespace

// Relaxed load: each slot is a standalone switch, and no other memory is published through it. The
// caller receives zero when the function should run normally.
int injected_fault(fn function) noexcept {
  return faults[static_cast<std::size_t>(function)].load(std::memory_order_relaxed);
}

// Linear search over the names. Storing status 0 turns one function's switch off again, and
// clear_all_faults turns every switch off.
void set_fault(std::string_view function, int status) {
  for (std::size_t i = 0; i < std::size(function_names); ++i)
    if (function_names[i] == function) {
      faults[i].store(status);
      return;
    }
  // A name that matches no suite function throws instead of being ignored.
  throw error("no suite function named '" + std::string(function) + "'", kOfxStatErrUnknown);
}

void clear_all_faults() noexcept {
  for (auto& f : faults) f.store(0);
}

namespace {

// ---- memory suite ----------------------------------------------------------------------

std::mutex& blocks_mutex() {
  // Function-local statics are built on first use, so they exist before any suite call reaches
  // them, whatever the order of static initialisation.
  static std::mutex m;
  return m;
}

// Holds every live pointer handed out by memoryAlloc. memoryFree accepts only pointers found here,
// so a null pointer, a second free or a foreign pointer gets kOfxStatErrBadHandle instead of
// reaching std::free.
std::unordered_set<void*>& blocks() {
  static std::unordered_set<void*> set;
  return set;
}

OfxStatus memoryAlloc(void*, size_t bytes, void** out) {
  SORVANE_OFXHOST_FAULT(memoryAlloc);
  return guarded([&] {
    if (!out) return kOfxStatErrValue;
    // std::aligned_alloc needs a size that is a multiple of the alignment. For example, a request
    // for 20 bytes becomes 32 and one for 32 stays 32.
    const std::size_t rounded = (bytes + 15) / 16 * 16;
    // Near SIZE_MAX the addition wraps: for bytes = SIZE_MAX, rounded comes out as 0, which is
    // smaller than bytes, so the request is refused rather than under-allocated.
    if (rounded < bytes) return kOfxStatErrMemory;
    // A zero-byte request still gets a distinct 16-byte block, so the pointer can be recorded and
    // later freed like any other.
    void* p = std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
    if (!p) return kOfxStatErrMemory;
    // If recording the pointer throws, the block is freed before the exception leaves, so a failed
    // insert does not leak it.
    try {
      std::lock_guard lock(blocks_mutex());
      blocks().insert(p);
    } catch (...) {
      std::free(p);
      throw;
    }
    *out = p;
    return kOfxStatOK;
  });
}

OfxStatus memoryFree(void* p) {
  SORVANE_OFXHOST_FAULT(memoryFree);
  {
    std::lock_guard lock(blocks_mutex());
    // The pointer is removed under the lock, but std::free runs after the lock is released.
    if (!blocks().erase(p)) return kOfxStatErrBadHandle;
  }
  std::free(p);
  return kOfxStatOK;
}

const OfxMemorySuiteV1 memory = {memoryAlloc, memoryFree};

// ---- multi-thread suite ------------------------------------------------------------------

thread_local unsigned thread_index = 0;
// These two thread-locals describe the plug-in thread function running on this thread: its index,
// and whether it runs inside multiThread. multiThreadIndex and multiThreadIsSpawnedThread read
// them.
thread_local bool spawned = false;

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int count, void* arg) {
  SORVANE_OFXHOST_FAULT(multiThread);
  if (!func) return kOfxStatErrValue;
  // A count of 0 means one call per hardware thread. hardware_concurrency may report 0, hence the
  // floor of 1.
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  // run saves and restores both thread-locals, so a nested run in the calling thread leaves the
  // caller's own index and spawned flag as they were.
  auto run = [&](unsigned index) {
    const unsigned saved_index = thread_index;
    const bool saved_spawned = spawned;
    thread_index = index;
    spawned = true;
    try {
      func(index, count, arg);
    } catch (...) {
      // Nothing may unwind out of a plug-in's thread function into ours.
    }
    thread_index = saved_index;
    spawned = saved_spawned;
  };
  // Nested calls run in the calling thread, one index after another.
  if (spawned || count == 1) {
    // For example, a nested call with count 4 runs indices 0, 1, 2 and 3 in order on this thread,
    // each seeing its own index through multiThreadIndex.
    for (unsigned i = 0; i < count; ++i) run(i);
    return kOfxStatOK;
  }
  return guarded([&] {
    std::vector<std::thread> threads;
    threads.reserve(count);
    unsigned started = 0;
    try {
      // started counts the threads actually created. If creation fails at started = 5 of 8,
      // indices 5, 6 and 7 run on this thread before the join.
      for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // Out of threads: the remaining indices run here.
      for (unsigned i = started; i < count; ++i) run(i);
    }
    // Every created thread is joined before returning, so run, which refers to this call's locals
    // by reference, never outlives them.
    for (auto& t : threads) t.join();
    return kOfxStatOK;
  });
}

OfxStatus multiThreadNumCPUs(unsigned int* n) {
  SORVANE_OFXHOST_FAULT(multiThreadNumCPUs);
  if (!n) return kOfxStatErrValue;
  *n = std::max(1u, std::thread::hardware_concurrency());
  return kOfxStatOK;
}

// Outside any multiThread call the index reads as 0.
OfxStatus multiThreadIndex(unsigned int* index) {
  SORVANE_OFXHOST_FAULT(multiThreadIndex);
  if (!index) return kOfxStatErrValue;
  *index = thread_index;
  return kOfxStatOK;
}

// Returns a plain int rather than a status, so a nonzero injected fault is returned as the answer
// itself.
int multiThreadIsSpawnedThread() {
  if (const int injected = injected_fault(fn::multiThreadIsSpawnedThread)) return injected;
  return spawned ? 1 : 0;
}

// A recursive mutex that may be destroyed while held, as a plug-in may do.
struct host_mutex {
  static constexpr std::uint32_t live_magic = 0x4d555458;  // "MUTX"
  // from() accepts a handle only while this field holds live_magic. The destructor clears it.
  std::uint32_t magic = live_magic;
  std::mutex m;
  std::condition_variable free;
  std::thread::id owner;
  // The number of times the owner currently holds the mutex. owner is only meaningful while depth
  // is above 0.
  int depth = 0;
  ~host_mutex() { magic = 0; }

  static host_mutex* from(OfxMutexHandle h) noexcept {
    auto* m = reinterpret_cast<host_mutex*>(h);
    return m && m->magic == live_magic ? m : nullptr;
  }
  // The owner re-entering only increments depth. Any other thread waits on free until depth drops
  // to 0, then takes ownership with depth 1.
  void lock() {
    std::unique_lock l(m);
    const auto me = std::this_thread::get_id();
    if (depth > 0 && owner == me) {
      ++depth;
      return;
    }
    free.wait(l, [&] { return depth == 0; });
    owner = me;
    depth = 1;
  }
  // Never blocks: fails only when a different thread holds the mutex, and is re-entrant for the
  // owner like lock().
  bool try_lock() {
    std::lock_guard l(m);
    const auto me = std::this_thread::get_id();
    if (depth > 0 && owner != me) return false;
    owner = me;
    ++depth;
    return true;
  }
  // Only the owner may unlock, and each lock needs its own unlock. A mutex locked twice is
  // released, and one waiter woken, only on the second unlock.
  bool unlock() {
    std::lock_guard l(m);
    if (depth == 0 || owner != std::this_thread::get_id()) return false;
    if (--depth == 0) {
      owner = {};
      free.notify_one();
    }
    return true;
  }
};

OfxStatus mutexCreate(OfxMutexHandle* out, int lock_count) {
  SORVANE_OFXHOST_FAULT(mutexCreate);
  return guarded([&] {
    if (!out || lock_count < 0) return kOfxStatErrValue;
    auto* m = new host_mutex;
    // The pre-locks are taken by the calling thread. A lock_count of 2 means this thread must call
    // mutexUnLock twice before any other thread can lock it.
    for (int i = 0; i < lock_count; ++i) m->lock();
    *out = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
  });
}

OfxStatus mutexDestroy(const OfxMutexHandle h) {
  SORVANE_OFXHOST_FAULT(mutexDestroy);
  auto* m = host_mutex::from(h);
  if (!m) return kOfxStatErrBadHandle;
  delete m;
  return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle h) {
  SORVANE_OFXHOST_FAULT(mutexLock);
  auto* m = host_mutex::from(h);
  if (!m) return kOfxStatErrBadHandle;
  return guarded([&] {
    m->lock();
    return kOfxStatOK;
  });
}

OfxStatus mutexUnLock(const OfxMutexHandle h) {
  SORVANE_OFXHOST_FAULT(mutexUnLock);
  auto* m = host_mutex::from(h);
  if (!m) return kOfxStatErrBadHandle;
  // Unlocking a mutex that is not held, or is held by another thread, gives kOfxStatErrValue.
  return m->unlock() ? kOfxStatOK : kOfxStatErrValue;
}

OfxStatus mutexTryLock(const OfxMutexHandle h) {
  SORVANE_OFXHOST_FAULT(mutexTryLock);
  auto* m = host_mutex::from(h);
  if (!m) return kOfxStatErrBadHandle;
  // kOfxStatFailed means another thread holds the mutex.
  return m->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 multi_thread = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate,
    mutexDestroy, mutexLock, mutexUnLock, mutexTryLock,
};

// ---- message suite ---------------------------------------------------------------------------

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...) {
  SORVANE_OFXHOST_FAULT(message);
  if (!type || !format) return kOfxStatErrValue;
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  // The first vsnprintf only measures the text and consumes ap, which is why again was copied
  // beforehand for the second, writing pass.
  const int length = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  // A length of 0 or a negative one from a formatting error leaves text empty.
  if (length > 0) {
    // One extra byte for the terminator that vsnprintf writes; the string is trimmed back to
    // length afterwards.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return guarded([&] {
    host_state* host = nullptr;
    if (auto* e = effect_object::from(handle)) host = &e->host();
    // A handle that is not an effect falls back to the most recent host. With no host at all the
    // message is dropped and kOfxStatFailed returned.
    if (!host) host = host_state::latest();
    if (!host) return kOfxStatFailed;
    const std::string_view kind = type;
    // A null id is stored as an empty string.
    host->add_message({std::string(type), id ? id : "", std::move(text)});
    // A background host cannot ask; it answers the question with yes.
    return kind == kOfxMessageQuestion ? kOfxStatReplyYes : kOfxStatOK;
  });
}

const OfxMessageSuiteV1 messages = {message};

// ---- interact suite: there is no interactive user interface ----------------------------------

OfxStatus interactSwapBuffers(OfxInteractHandle) {
  SORVANE_OFXHOST_FAULT(interactSwapBuffers);
  // Each interact function, when no fault is injected, reports kOfxStatErrUnsupported.
  return kOfxStatErrUnsupported;
}
OfxStatus interactRedraw(OfxInteractHandle) {
  SORVANE_OFXHOST_FAULT(interactRedraw);
  return kOfxStatErrUnsupported;
}
OfxStatus interactGetPropertySet(OfxInteractHandle, OfxPropertySetHandle*) {
  SORVANE_OFXHOST_FAULT(interactGetPropertySet);
  return kOfxStatErrUnsupported;
}

const OfxInteractSuiteV1 interact = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

}  // namespace

// Each accessor returns the address of a static suite table that lives for the whole program.
const OfxMemorySuiteV1* memory_suite() noexcept { return &memory; }
const OfxMultiThreadSuiteV1* multi_thread_suite() noexcept { return &multi_thread; }
const OfxMessageSuiteV1* message_suite() noexcept { return &messages; }
const OfxInteractSuiteV1* interact_suite() noexcept { return &interact; }

}  // namespace sorvane::ofxhost::detail
