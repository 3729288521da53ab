// Largest single allocation made through operator new since the last reset.
// Linking allocation_probe.cpp into a test replaces the global operator new
// of that test program.
#pragma once

#include <cstddef>

namespace allocation_probe {
void reset();
std::size_t peak();
}  // namespace allocation_probe
