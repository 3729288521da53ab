// Runs every fuzz target on its committed seeds and on a few thousand inputs
// made from them by a small deterministic mutator (bit flips, interesting
// bytes and numbers, tokens of the formats, cuts, copies, splices, long
// runs). It keeps the targets building and catches plain regressions in the
// normal test run; the real search is the libFuzzer build ("fuzz" preset).
// SORVANE_FUZZ_RUNS sets the number of mutated inputs per target (default
// 3000, 1000 in the sanitizer builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace ov1::fuzz {

namespace {

// Pairs the name a target registered under (also its seed folder name) with its body.
struct registered {
    std::string name;
    target_body body;
};

// The function-local static exists before first use. Registrations made from static initializers
// in other translation units therefore work whatever the initialization order is.
std::vector<registered>& all_targets() {
    static std::vector<registered> targets;
    return targets;
}

}  // namespace

// Called from the static bool that SORVANE_FUZZ_TARGET defines. It returns true only so that bool
// has a value. Duplicate names are both kept, and the test runs the first match.
bool register_target(char const* name, target_body body) {
    all_targets().push_back({name, body});
    return true;
}

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Reads the regular files in SORVANE_FUZZ_SEED_DIR/<target>. A missing folder makes
// directory_iterator throw, which fails the test.
std::vector<bytes> read_seeds(std::string const& target) {
    std::vector<bytes> seeds;
    fs::path const dir = fs::path(SORVANE_FUZZ_SEED_DIR) / target;
    std::vector<fs::path> files;
    for (auto const& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration order is unspecified; sorting by path gives the same seed order, and so
    // the same mutation sequence, on every run.
    std::sort(files.begin(), files.end());
    for (auto const& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Fragments that case 5 of the mutator overwrites onto, or inserts into, the input.
char const* const tokens[] = {
    "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "1e400", "-0", "0.5", "LUT_3D_SIZE", "LUT_1D_SIZE", "DOMAIN_MIN",
    "DOMAIN_MAX", "TITLE", "256", "257", "65535", "4294967296", "0x", "\"name\"", "\"version\"", "\"uid\"",
    "\"wheel\"", "\"background\"", "\"luts\"", "\"rotation\"", "\"post_processing\"", "\"enabled\"", "\"lut\"",
    "true", "false", "null", "\\u0000", "../", "/", "a.cube", "sub/c.3dl", "w.png", "theme.json", "\xEF\xBB\xBF",
    "[", "]", "{", "}", ",", ":", "\"", "\n", "\r\n", "\t",
};

// Case 8 writes one of these words over four bytes, low byte first.
uint32_t const interesting_words[] = {
    0u, 1u, 2u, 3u, 0x7fu, 0xffu, 0x7fffu, 0xffffu, 0x7fffffffu, 0x80000000u, 0xffffffffu,
    0x73747631u,                         // theme file magic
    std::bit_cast<uint32_t>(1.0f),  std::bit_cast<uint32_t>(-1.0f), 0x7fc00000u /* nan */, 0x7f800000u /* inf */,
    0xff800000u /* -inf */,         0x00000001u /* denormal */,
};

class mutator {
public:
    explicit mutator(uint32_t seed) : rng(seed) {}

    // Applies 1 to 4 random steps, then cuts the result to max_size (32768 bytes). in is taken by
    // value, so the caller's start input is left unchanged.
    bytes mutate(bytes in, std::vector<bytes> const& seeds) {
        int const steps = 1 + below(4);
        for (int i = 0; i < steps; ++i) step(in, seeds);
        if (in.size() > max_size) in.resize(max_size);
        return in;
    }

private:
    static constexpr std::size_t max_size = 1 << 15;

    // Returns a value in [0, n). For n == 0 it returns 0, so an empty range never takes a modulo
    // by zero.
    int below(std::size_t n) { return n == 0 ? 0 : static_cast<int>(rng() % n); }
    // Returns a position in [0, size], where size itself is an insertion point at the end.
    // In-place writes reduce it with % size; for size 10, pos 10 becomes index 0.
    std::size_t pos(bytes const& b) { return static_cast<std::size_t>(below(b.size() + 1)); }

    void step(bytes& b, std::vector<bytes> const& seeds) {
        // Picks one of cases 0 to 10. The order of the labels below does not matter.
        switch (below(11)) {
            case 0:
                if (!b.empty()) b[pos(b) % b.size()] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 1: {
                static uint8_t const v[] = {0, 1, 0x7f, 0x80, 0xff, '[', '{', '"', '\\', '\n', ' ', '-', '.', 'e', '0'};
                if (!b.empty()) b[pos(b) % b.size()] = v[below(std::size(v))];
                break;
            }
            case 2: {
                std::size_t const at = pos(b);
                int const n = 1 + below(8);
                // Every byte goes in at the same position, so each new byte lands before the
                // previous one.
                for (int i = 0; i < n; ++i) b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), uint8_t(rng()));
                break;
            }
            case 3: {
                if (b.empty()) break;
                std::size_t const from = pos(b) % b.size();
                // from < size, so at least one byte remains, and n is between 1 and min(remaining,
                // 64). For size 5 and from 3, n is 1 or 2.
                std::size_t const n = 1 + static_cast<std::size_t>(below(std::min<std::size_t>(b.size() - from, 64)));
                auto const first = b.begin() + static_cast<std::ptrdiff_t>(from);
                b.erase(first, first + static_cast<std::ptrdiff_t>(n));
                break;
            }
            case 4: {
                if (b.empty()) break;
                std::size_t const from = pos(b) % b.size();
                std::size_t const n = 1 + static_cast<std::size_t>(below(std::min<std::size_t>(b.size() - from, 256)));
                // The chunk is copied out first because inserting a range of b into b would
                // invalidate its own source iterators.
                bytes const chunk(b.begin() + static_cast<std::ptrdiff_t>(from),
                                  b.begin() + static_cast<std::ptrdiff_t>(from + n));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), chunk.begin(), chunk.end());
                break;
            }
            case 5: {
                std::string const t = tokens[below(std::size(tokens))];
                std::size_t const at = pos(b);
                // Half the time the token overwrites bytes in place when it fits; otherwise it is
                // inserted and the input grows.
                if (below(2) == 0 && at + t.size() <= b.size())
                    std::copy(t.begin(), t.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
                else
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
                break;
            }
            case 6: {
                // Splicing keeps b up to cut and appends another seed from a random offset. seeds
                // is never empty here because the test asserts that before mutating.
                bytes const& other = seeds[static_cast<std::size_t>(below(seeds.size()))];
                std::size_t const cut = pos(b);
                std::size_t const from = static_cast<std::size_t>(below(other.size() + 1));
                b.resize(cut);
                b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
                break;
            }
            case 7:
                b.resize(pos(b));
                break;
            case 8: {
                if (b.size() < 4) break;
                uint32_t const w = interesting_words[below(std::size(interesting_words))];
                // at stays within [0, size - 4], so all four bytes fit. For size 4 the only choice
                // is 0.
                std::size_t const at = pos(b) % (b.size() - 3);
                for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(w >> (8 * i));
                break;
            }
            case 10: {
                // A number of the text (the first digit run from a random
                // place) becomes a troublesome one.
                static char const* const numbers[] = {"1e39", "-1e39", "nan", "inf", "4294967296", "-1", "0",
                                                      "65536", "1e308", "257", "0.0000001", "2147483648"};
                auto const digit = std::find_if(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), b.end(),
                                                [](uint8_t c) { return c >= '0' && c <= '9'; });
                if (digit == b.end()) break;
                // The number run also takes '.', 'e' and '-', so a value such as 1.5e-3 is
                // replaced as a whole. erase returns the position where the replacement is then
                // inserted.
                auto const end = std::find_if(digit, b.end(), [](uint8_t c) {
                    return !((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '-');
                });
                std::string const n = numbers[below(std::size(numbers))];
                auto const at = b.erase(digit, end);
                b.insert(at, n.begin(), n.end());
                break;
            }
            case 9: {
                static uint8_t const v[] = {'[', '{', '0', ' ', '\n', 0};
                uint8_t const c = v[below(std::size(v))];
                // Inserts a run of 1 to 5000 identical bytes, for example deep bracket nesting or
                // long digit runs.
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), static_cast<std::size_t>(1 + below(5000)), c);
                break;
            }
        }
    }

    std::mt19937 rng;
};

std::size_t runs_per_target() {
    char const* v = std::getenv("SORVANE_FUZZ_RUNS");
    // If the variable is unset or empty, the build's default is used. A value that strtoul cannot
    // parse gives 0, which means no mutated runs.
    return v && *v ? static_cast<std::size_t>(std::strtoul(v, nullptr, 10)) : SORVANE_FUZZ_DEFAULT_RUNS;
}

class fuzz_target_test : public ::testing::TestWithParam<std::string> {};

TEST_P(fuzz_target_test, seeds_and_mutated_inputs) {
    auto const& targets = all_targets();
    auto const it = std::find_if(targets.begin(), targets.end(), [&](auto const& t) { return t.name == GetParam(); });
    ASSERT_NE(it, targets.end()) << "no target " << GetParam();
    std::vector<bytes> const seeds = read_seeds(GetParam());
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << GetParam();
    for (auto const& s : seeds) it->body(s.data(), s.size());
    // After the seeds, every body also sees an empty input with a null data pointer.
    it->body(nullptr, 0);

    // Deterministic per target, so a failure shows again on the next run.
    mutator m(static_cast<uint32_t>(std::hash<std::string>{}(GetParam())));
    bytes current = seeds.front();
    std::size_t const runs = runs_per_target();
    for (std::size_t i = 0; i < runs; ++i) {
        // Mostly a fresh seed, sometimes the last input again: some inputs
        // gather several rounds of changes.
        bytes const& start = i % 4 == 3 ? current : seeds[i % seeds.size()];
        current = m.mutate(start, seeds);
        it->body(current.data(), current.size());
    }
}

// The readers of outside data.
INSTANTIATE_TEST_SUITE_P(readers, fuzz_target_test,
                         ::testing::Values("svt", "cube", "threedl", "state", "theme_json", "manifest", "preset_json"),
                         [](auto const& info) { return info.param; });

}  // namespace
}  // namespace ov1::fuzz
