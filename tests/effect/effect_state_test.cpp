/*
 * Tests the effect's saved state: parameter data, a theme-present byte at flag_at, and a
 * fixed-size theme region behind it. The region holds a header (magic, format version, uid, a
 * record count at +114) and records of one angle and a LUT each. The tests write regions with the
 * serializer, patch bytes in place and read them back through get_state, set_state and
 * is_state_rejected. With the bool set, set_state may load the embedded theme; without it, the
 * current theme stays unless the library holds the saved uid.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/theme_state.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "tests/support/effect_env.h"

namespace ov1 {
namespace {

using testing::make_effect;
using S = sorvane_theme_state_serializer_v1;

// 8 + 48 × 6 = 296, so the region starts at byte 297.
constexpr std::size_t flag_at = 8 + 48 * 6;  // theme-present byte
constexpr std::size_t region_at = flag_at + 1;

// A small theme that no library holds: two LUTs with a visible offset.
std::shared_ptr<sorvane_theme_v1> foreign_theme(uint32_t uid, std::string name, bool post = false) {
    auto t = std::make_shared<sorvane_theme_v1>();
    t->uid = uid;
    t->version = 4;
    t->name = std::move(name);
    for (float angle : {0.0f, 180.0f}) {
        auto lut = std::make_shared<lut32>();
        for (std::size_t k = 0; k < lut32::size; ++k) (*lut)[k].r = std::min(1.0f, (*lut)[k].r + angle / 720.0f);
        t->luts.emplace_back(lut, angle);
    }
    if (post) t->post_processing_lut = std::make_shared<lut32>();
    return t;
}

TEST(EffectState, SizeAndLayout) {
    auto i = make_effect();
    auto state = i.effect->get_state();
    // The size is fixed: the same 4325877 bytes whether or not a theme is present (see below).
    ASSERT_EQ(state.size(), 4325877u);
    EXPECT_EQ(i.effect->get_state_size(), 4325877u);
    EXPECT_EQ(0, std::memcmp(state.data(), "s1vc", 4));
    EXPECT_EQ(state[flag_at], 1);
    uint8_t const magic[] = {'1', 'v', 's', 's'};
    EXPECT_EQ(0, std::memcmp(state.data() + region_at, magic, 4));
    uint32_t version, uid;
    uint16_t count;
    std::memcpy(&version, state.data() + region_at + 4, 4);
    std::memcpy(&uid, state.data() + region_at + 8, 4);
    // Offsets in the region: format version at +4, uid at +8, record count at +114.
    std::memcpy(&count, state.data() + region_at + 114, 2);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(uid, 1u);
    // One record for each wheel LUT plus one for the post-processing slot.
    EXPECT_EQ(count, i.effect->get_current_theme()->luts.size() + 1);

    // With an unknown uid current, the flag is 0 and the whole region is zeros, but the size does
    // not change.
    i.effect->set_current_theme_by_uuid(0xdeadbeef);
    state = i.effect->get_state();
    ASSERT_EQ(state.size(), 4325877u);
    EXPECT_EQ(state[flag_at], 0);
    EXPECT_TRUE(std::all_of(state.begin() + region_at, state.end(), [](uint8_t b) { return b == 0; }));
    auto j = make_effect();
    j.effect->set_current_theme_by_uuid(0xdeadbeef);
    ASSERT_TRUE(j.effect->set_state(state, true));
    // A state that carries no theme selects the built-in theme even though j held an unknown uid.
    EXPECT_EQ(j.effect->get_current_theme_uuid(), 1u) << "no theme in the state falls back to the default";
}

TEST(EffectState, ThemeMissingFromLibraryTravelsWithTheState) {
    auto a = make_effect();
    std::string long_name(150, 'n');
    auto theme = foreign_theme(0x00c0ffee, long_name, true);
    std::vector<uint8_t> state = a.effect->get_state();
    // Turns a's state into one that carries a theme no library holds.
    state[flag_at] = 1;
    ASSERT_TRUE(S::write_theme_to_vector(*theme, state, region_at));
    ASSERT_EQ(state.size(), 4325877u);

    auto b = make_effect();
    std::string message;
    EXPECT_TRUE(b.effect->is_state_rejected(state, false, message));
    // The name is cut to 100 characters (150 → 100) in both the message and the restored theme.
    EXPECT_EQ(message, "Saved data contains theme \"" + long_name.substr(0, 100) + "\", which is not available.");
    EXPECT_FALSE(b.effect->is_state_rejected(state, true, message));

    ASSERT_TRUE(b.effect->set_state(state, false));
    EXPECT_EQ(b.effect->get_current_theme_uuid(), 1u) << "from inside the plug-in the current theme stays";
    ASSERT_TRUE(b.effect->set_state(state, true));
    auto restored = b.effect->get_current_theme();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->uid, 0x00c0ffeeu);
    EXPECT_EQ(restored->name, long_name.substr(0, 100));
    // The embedded copy keeps the uid, the name, the LUTs, their angles and the post-processing
    // LUT, but not the version or the wheel background.
    EXPECT_EQ(restored->version, 0u);
    EXPECT_TRUE(restored->wheel_background.empty());
    ASSERT_EQ(restored->luts.size(), 2u);
    EXPECT_TRUE(restored->post_processing_lut);
    EXPECT_EQ(restored->luts[1].second, 180.0f);
    EXPECT_EQ((*restored->luts[1].first)[lut32::index(0, 3, 4)], (*theme->luts[1].first)[lut32::index(0, 3, 4)]);
    // Saved again, the same region comes back.
    auto again = b.effect->get_state();
    // From the flag byte to the end, writing the state again gives the same bytes.
    EXPECT_TRUE(std::equal(again.begin() + flag_at, again.end(), state.begin() + flag_at));
}

TEST(EffectState, LibraryCopyIsPreferred) {
    auto a = make_effect();
    auto state = a.effect->get_state();  // embeds the built-in theme
    auto b = make_effect();
    b.effect->set_current_theme_by_uuid(0xdeadbeef);
    // Without the bool, a uid the library holds is still selected, and the library's fuller copy
    // is used instead of the embedded one.
    ASSERT_TRUE(b.effect->set_state(state, false));
    auto theme = b.effect->get_current_theme();
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->uid, 1u);
    EXPECT_FALSE(theme->wheel_background.empty()) << "the library's copy, not the embedded one";
    EXPECT_NE(theme->version, 0u);
}

TEST(EffectState, DamagedRegionsAreRefusedAndChangeNoTheme) {
    auto a = make_effect();
    auto const good = a.effect->get_state();
    // Copies the good state and overwrites bytes at the given offset.
    auto patched = [&](std::size_t at, std::vector<uint8_t> bytes) {
        auto s = good;
        std::copy(bytes.begin(), bytes.end(), s.begin() + std::ptrdiff_t(at));
        return s;
    };
    struct Case {
        char const* what;
        std::vector<uint8_t> state;
    };
    std::vector<Case> const cases = {
        {"wrong magic", patched(region_at, {'x', 'x', 'x', 'x'})},
        {"format version 0", patched(region_at + 4, {0, 0, 0, 0})},
        {"12 records", patched(region_at + 114, {12, 0})},
        {"65535 records", patched(region_at + 114, {0xff, 0xff})},
        // Record 1 is the first wheel LUT: its angle, then its colours.
        {"nan colour", patched(region_at + S::header_size + S::record_size + 8 + 12 * 777 + 4, {0, 0, 0xc0, 0x7f})},
        {"infinite colour", patched(region_at + S::header_size + S::record_size + 8, {0, 0, 0x80, 0xff})},
        {"nan angle", patched(region_at + S::header_size + S::record_size, {0, 0, 0xc0, 0x7f})},
    };
    for (auto const& c : cases) {
        auto b = make_effect();
        // An unknown current theme means any theme switch shows up in the uid.
        b.effect->set_current_theme_by_uuid(0xdeadbeef);
        auto state = c.state;
        std::string message;
        EXPECT_TRUE(b.effect->is_state_rejected(state, true, message)) << c.what;
        EXPECT_EQ(message, "An error occured when loading a saved theme.") << c.what;
        EXPECT_TRUE(b.effect->set_state(state, true)) << c.what << ": parameters still load";
        // A damaged region selects the built-in theme; a short state (next test) leaves the theme
        // untouched.
        EXPECT_EQ(b.effect->get_current_theme_uuid(), 1u) << c.what << ": the region is ignored";
    }
}

TEST(EffectState, ShortStatesRestoreParametersOnly) {
    auto a = make_effect();
    // Parameter 1 is set to 42 so the check can see that the parameters were restored.
    std::static_pointer_cast<cparameter_continuous_v1>(a.effect->get_parameter(1))->set_value(42.0f, false);
    auto full = a.effect->get_state();
    // Cut at the flag byte, 1000 bytes into the region, and one byte short of the full state.
    for (std::size_t size : {flag_at, region_at + 1000, full.size() - 1}) {
        std::vector<uint8_t> state(full.begin(), full.begin() + std::ptrdiff_t(size));
        auto b = make_effect();
        b.effect->set_current_theme_by_uuid(0xdeadbeef);
        std::string message;
        EXPECT_FALSE(b.effect->is_state_rejected(state, false, message)) << size;
        ASSERT_TRUE(b.effect->set_state(state, true)) << size;
        EXPECT_EQ(std::static_pointer_cast<cparameter_continuous_v1>(b.effect->get_parameter(1))->get_value(), 42.0f);
        // uid 0 is the unknown theme set above, left in place.
        EXPECT_EQ(b.effect->get_current_theme_uuid(), 0u) << "theme left unchanged";
    }
}

TEST(EffectState, TenWheelLutsFillTheRegion) {
    sorvane_theme_v1 theme;
    theme.uid = 9;
    // Twelve wheel LUTs at 0, 30, … 330 degrees, more than the region can hold.
    for (int k = 0; k < 12; ++k) theme.luts.emplace_back(std::make_shared<lut32>(), float(k * 30));
    // Five prefilled bytes show that the write starts at the given offset and grows the vector to
    // offset + region_size.
    std::vector<uint8_t> out(5, 0xAA);
    ASSERT_TRUE(S::write_theme_to_vector(theme, out, 5));
    ASSERT_EQ(out.size(), 5 + S::region_size);
    uint16_t count;
    std::memcpy(&count, out.data() + 5 + 114, 2);
    EXPECT_EQ(count, 11) << "ten wheel LUTs and the post-processing slot; the rest does not fit";
    sorvane_theme_v1 back;
    ASSERT_TRUE(S::read_theme_from_vector(back, out, 5));
    EXPECT_EQ(back.luts.size(), 10u);
    // The theme had no post-processing LUT, so the slot written for it reads back empty.
    EXPECT_FALSE(back.post_processing_lut);
    // From offset 6, the region would end one byte past the vector.
    EXPECT_FALSE(S::read_theme_from_vector(back, out, 6)) << "one byte short";
    EXPECT_FALSE(S::read_theme_from_vector(back, out, out.size() + 10)) << "offset past the end";
}

TEST(EffectState, RegionsBeforeFormatThreeHoldOnlyWheelLuts) {
    // Record 0 is the post-processing slot only from format 3 on; an older
    // region's record 0 is a wheel LUT like the others, whatever its angle.
    auto const theme = foreign_theme(0x00c0ffee, "versions", true);
    struct {
        uint32_t version;
        float slot_angle;  // angle stored in record 0
        std::size_t wheel_luts;
        bool post;
    } const cases[] = {
        {1, 1.0f, 3, false}, {2, 1.0f, 3, false},  {2, 240.0f, 3, false},
        {3, 1.0f, 2, true},  {3, -1.0f, 2, false}, {4, 1.0f, 2, true},
    };
    std::vector<uint8_t> region;
    ASSERT_TRUE(S::write_theme_to_vector(*theme, region, 0));
    for (auto const& c : cases) {
        auto bytes = region;
        std::memcpy(bytes.data() + 4, &c.version, 4);
        // Record 0's angle is the first field after the header.
        std::memcpy(bytes.data() + S::header_size, &c.slot_angle, 4);
        sorvane_theme_v1 back;
        ASSERT_TRUE(S::read_theme_from_vector(back, bytes, 0)) << c.version;
        ASSERT_EQ(back.luts.size(), c.wheel_luts) << c.version << ' ' << c.slot_angle;
        EXPECT_EQ(static_cast<bool>(back.post_processing_lut), c.post) << c.version << ' ' << c.slot_angle;
        if (c.wheel_luts == 3) {
            EXPECT_EQ(back.luts[0].second, c.slot_angle) << c.version;
        }
        // Whatever the format, the last wheel LUT is the theme's 180-degree one.
        EXPECT_EQ(back.luts.back().second, 180.0f) << c.version;
    }
}

}  // namespace
}  // namespace ov1
