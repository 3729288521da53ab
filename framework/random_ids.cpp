// The generator of random instance ids, seeded with eight words of the
// system's random device.
#include "framework/random_ids.h"

namespace ov1 {

std::mt19937_64 make_seeded_id_generator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
}

}  // namespace ov1
