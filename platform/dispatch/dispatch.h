// Stand-in for dispatch_apply on the high-priority global queue: one
// process-wide pool of worker threads, sized to the machine's cores, that
// every parallel loop of the system (image copies, rendering, previews) uses.
#pragma once

#include <cstddef>
#include <utility>

namespace ov1::platform {

using apply_function = void (*)(void* context, std::size_t index);

// Runs body(context, i) for every i in [0, iterations) and returns when all
// are done. Work is handed out in chunks; the calling thread takes chunks too,
// so a call made from inside a task cannot starve. The first exception thrown
// by any task is rethrown here after every started task has finished; chunks
// not yet started are skipped once a task has thrown.
void dispatch_apply_f(std::size_t iterations, void* context, apply_function body);

// Convenience form for any callable taking the index.
template <typename F>
void dispatch_apply(std::size_t iterations, F&& body) {
    using Fn = std::remove_reference_t<F>;
    dispatch_apply_f(iterations, const_cast<void*>(static_cast<void const*>(&body)),
                     [](void* ctx, std::size_t i) { (*static_cast<Fn*>(ctx))(i); });
}

// Number of threads that take part in a loop (workers plus the caller).
std::size_t dispatch_width();

}  // namespace ov1::platform
