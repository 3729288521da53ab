// Random 64-bit identifiers for host instances (sequence data ids, OpenFX
// instance tokens): a generator seeded from the system's random device, so
// that ids drawn in the same second by different instances differ.
#pragma once

#include <random>

namespace ov1 {

std::mt19937_64 make_seeded_id_generator();

}  // namespace ov1
