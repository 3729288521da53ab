// A persistent pool: workers sleep on one condition variable and take chunks
// of the oldest job that still has work. Jobs live on their caller's stack;
// the caller removes its job from the queue before returning.
#include "platform/dispatch/dispatch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ov1::platform {
namespace {

struct job {
    void* context;
    apply_function body;
    std::size_t iterations;
    std::size_t chunk;
    std::atomic<std::size_t> next{0};     // first index not yet handed out
    std::atomic<std::size_t> done{0};     // indexes finished or skipped
    std::atomic<bool> failed{false};
    std::exception_ptr error;             // guarded by pool::mutex
    int active_workers = 0;               // guarded by pool::mutex
};

class pool {
public:
    pool() {
        // One thread per CPU the process may run on: a host held to a few
        // cores (taskset, a container's cpuset) gets no more workers.
        unsigned n = std::thread::hardware_concurrency();
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = static_cast<unsigned>(CPU_COUNT(&allowed));
        if (n == 0) n = 1;
        for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
    }

    ~pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    std::size_t width() const { return workers_.size() + 1; }

    void run(job& j) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&j);
        }
        wake_.notify_all();
        run_chunks(j);
        std::unique_lock lock(mutex_);
        // The job leaves the queue first so that no worker picks it up again;
        // then we wait for the workers still inside it.
        queue_.erase(std::find(queue_.begin(), queue_.end(), &j));
        finished_.wait(lock, [&] { return j.active_workers == 0 && j.done.load() == j.iterations; });
    }

private:
    void run_chunks(job& j) {
        for (;;) {
            std::size_t begin = j.next.fetch_add(j.chunk);
            if (begin >= j.iterations) return;
            std::size_t end = std::min(begin + j.chunk, j.iterations);
            if (!j.failed.load(std::memory_order_relaxed)) {
                try {
                    for (std::size_t i = begin; i < end; ++i) j.body(j.context, i);
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    if (!j.error) j.error = std::current_exception();
                    j.failed.store(true);
                }
            }
            if (j.done.fetch_add(end - begin) + (end - begin) == j.iterations) {
                std::lock_guard lock(mutex_);
                finished_.notify_all();
            }
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            job* j = nullptr;
            wake_.wait(lock, [&] {
                if (stopping_) return true;
                for (job* q : queue_)
                    if (q->next.load() < q->iterations) { j = q; return true; }
                return false;
            });
            if (stopping_) return;
            ++j->active_workers;
            lock.unlock();
            run_chunks(*j);
            lock.lock();
            if (--j->active_workers == 0) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<job*> queue_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

pool& the_pool() {
    // Destroyed with the library (unload or exit): the workers are joined
    // before their code goes away.
    static pool p;
    return p;
}

}  // namespace

void dispatch_apply_f(std::size_t iterations, void* context, apply_function body) {
    if (iterations == 0) return;
    if (iterations == 1) {
        body(context, 0);
        return;
    }
    pool& p = the_pool();
    job j;
    j.context = context;
    j.body = body;
    j.iterations = iterations;
    // About sixteen chunks per thread: a thread held up by other work on its
    // core takes fewer of them, so the threads still finish close together.
    j.chunk = std::max<std::size_t>(1, iterations / (p.width() * 16));
    p.run(j);
    if (j.error) std::rethrow_exception(j.error);
}

std::size_t dispatch_width() { return the_pool().width(); }

}  // namespace ov1::platform
