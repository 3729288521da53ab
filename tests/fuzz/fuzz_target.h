// Fuzz targets: one per reader of data that comes from outside the program.
// Each body is compiled twice: into a libFuzzer program (SORVANE_LIBFUZZER,
// the "fuzz" preset) and into the ordinary test program, which runs it on
// the committed seeds and on a few thousand mutated inputs so that every
// target keeps building and keeps its properties in the normal test run.
//
// A body returns normally for any input the reader refuses; a crash, a
// sanitizer report or property_failed() is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ov1::fuzz {

using target_body = void (*)(uint8_t const* data, std::size_t size);

// Test build only: makes the body known to the test under `name`, which is
// also the name of its seed folder.
bool register_target(char const* name, target_body body);

// A property of the reader does not hold: ends the process, which both
// libFuzzer and the test report with the input that caused it.
[[noreturn]] inline void property_failed(char const* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace ov1::fuzz

#ifdef SORVANE_LIBFUZZER
#define SORVANE_FUZZ_TARGET(name)                                                      \
    static void name##_fuzz_body(uint8_t const* data, std::size_t size);              \
    extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {     \
        name##_fuzz_body(data, size);                                                  \
        return 0;                                                                      \
    }                                                                                  \
    static void name##_fuzz_body(uint8_t const* data, std::size_t size)
#else
#define SORVANE_FUZZ_TARGET(name)                                                      \
    static void name##_fuzz_body(uint8_t const* data, std::size_t size);              \
    [[maybe_unused]] static bool const name##_fuzz_registered =                        \
        ::ov1::fuzz::register_target(#name, &name##_fuzz_body);                        \
    static void name##_fuzz_body(uint8_t const* data, std::size_t size)
#endif
