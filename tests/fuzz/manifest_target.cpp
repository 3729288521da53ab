// The theme server's manifest: refused, or a map of non-zero uids.
#include <string_view>
#include <unordered_map>

#include "library/web_client.h"
#include "tests/fuzz/fuzz_target.h"

SORVANE_FUZZ_TARGET(manifest) {
    std::unordered_map<uint32_t, int> versions;
    if (!ov1::sorvane_web_client_v1::parse_manifest(std::string_view(reinterpret_cast<char const*>(data), size),
                                                    versions))
        return;
    if (versions.count(0) != 0) ov1::fuzz::property_failed("uid 0 taken from a manifest");
}
