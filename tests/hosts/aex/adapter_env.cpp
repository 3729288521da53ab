/*
 * Sets up what the adapter tests share and gives them helpers. A global gtest environment points
 * HOME at a scratch folder, fixes the locale and sets the resource directory before any test runs,
 * then deletes that folder after the last test. adapter_host wraps fake_host, so each test starts
 * after GLOBAL_SETUP and PARAMS_SETUP and ends with GLOBAL_SETDOWN and a check that the host
 * logged no misuse. Components are reached through the adapter's registry, keyed by the id at
 * offset 8 of an instance's sequence data. spy_effect records render events under a mutex, and
 * add_spy_instance registers the spy under its own id before the host loads sequence data naming
 * it.
 */
#include "tests/hosts/aex/adapter_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "engine/effect_interfaces.h"
#include "framework/utils_linux.h"
#include "hosts/aex/adapter.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "tests/support/scratch_home.h"

namespace aex_test {

// Passes the same name as SetUp's use_scratch_home, so TearDown removes the folder the tests
// actually used.
std::string const& temp_home() { return sorvane_testing::scratch_home("sorvane-aex"); }

namespace {

class adapter_environment : public ::testing::Environment {
public:
    // Runs once before the first test, so the home folder, locale and resources are in place
    // before any component is made.
    void SetUp() override {
        sorvane_testing::use_scratch_home("sorvane-aex");
        // The third argument 1 overwrites any LC_ALL the caller set, so locale-dependent output
        // does not vary with the shell running the tests.
        setenv("LC_ALL", "en_US.UTF-8", 1);
        // The downcast relies on the utilities singleton being a cutils_linux; the directory comes
        // from a build-time definition.
        static_cast<ov1::cutils_linux*>(ov1::iutils::get_instance())->set_resource_directory(SORVANE_TEST_RESOURCE_DIR);
    }
    void TearDown() override {
        // The error_code overload of remove_all does not throw, so a folder that is already gone
        // does not fail the run.
        std::error_code ec;
        std::filesystem::remove_all(temp_home(), ec);
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new adapter_environment);

}  // namespace

// Reads the 8 bytes at offset 8 in host byte order. Data shorter than 16 bytes gives 0, so 0
// stands both for "no data" and for a stored zero id.
std::uint64_t instance_id_of(std::vector<std::uint8_t> const& bytes) {
    std::uint64_t id = 0;
    if (bytes.size() >= 16) std::memcpy(&id, bytes.data() + 8, sizeof id);
    return id;
}

std::shared_ptr<ov1::icomponent_v1> component_of(fake_host& host, instance_id id) {
    // With no sequence data the lookup is for id 0.
    return ov1::aex::component_registry().find(instance_id_of(host.sequence_bytes(id)));
}

// A null entry falls back to the adapter's own EntryPointFunc. Failures here are EXPECTs, because
// a constructor cannot end the test early; the test goes on marked as failed.
adapter_host::adapter_host(host_app app, PF_EntryPointFunc entry) : host(entry ? entry : EntryPointFunc, app) {
    EXPECT_EQ(host.global_setup(), PF_Err_NONE);
    EXPECT_EQ(host.params_setup(), PF_Err_NONE);
}

adapter_host::~adapter_host() {
    EXPECT_EQ(host.global_setdown(), PF_Err_NONE);
    // Lines are joined so that a failure prints every misuse message; an empty string means none
    // were logged.
    EXPECT_EQ(joined(host.misuse()), "");
}

// Row r carries code x in channel r, so each channel sees all 256 codes once. s = (x*97+31) mod
// 256 is a permutation because 97 is odd (x = 1 gives 128), and t counts down from 255.
fake_world every_code8() {
    fake_world w(256, 4, world_depth::bits8);
    for (A_long x = 0; x < 256; ++x) {
        auto const c = static_cast<A_u_char>(x);
        auto const s = static_cast<A_u_char>((x * 97 + 31) % 256);
        auto const t = static_cast<A_u_char>(255 - x);
        w.at8(x, 0) = {c, s, t, s};
        w.at8(x, 1) = {s, c, s, t};
        w.at8(x, 2) = {t, s, c, s};
        w.at8(x, 3) = {s, t, s, c};
    }
    return w;
}

fake_world every_code16() {
    // Columns 0 through 32768 cover every 16-bit code, up to and including 32768. s = (x*7919+13)
    // mod 32769, so x = 1 gives 7932; row 0 holds x in three channels, and row 1 swaps the roles.
    constexpr A_long n = 32769;
    fake_world w(n, 2, world_depth::bits16);
    for (A_long x = 0; x < n; ++x) {
        auto const c = static_cast<A_u_short>(x);
        auto const s = static_cast<A_u_short>((static_cast<long long>(x) * 7919 + 13) % n);
        w.at16(x, 0) = {c, c, s, c};
        w.at16(x, 1) = {s, s, c, s};
    }
    return w;
}

fake_world sample_frame(A_long width, A_long height, world_depth depth) {
    fake_world w(width, height, depth);
    for (A_long y = 0; y < height; ++y)
        for (A_long x = 0; x < width; ++x) {
            // r and g ramp from 0 to 255 across the width and the height. The max(..., 1) avoids
            // dividing by zero when a dimension is 1. a steps down by 20 as (x+y) mod 7 goes from
            // 0 to 6, so it runs from 255 to 135.
            unsigned const r = static_cast<unsigned>(x * 255 / std::max<A_long>(width - 1, 1));
            unsigned const g = static_cast<unsigned>(y * 255 / std::max<A_long>(height - 1, 1));
            unsigned const b = static_cast<unsigned>((x * 53 + y * 71) % 256);
            unsigned const a = 255 - static_cast<unsigned>((x + y) % 7) * 20;
            // The 16-bit branch scales by 128 (255 becomes 32640, below 32768), and x%128 and +1
            // set low bits that an 8-bit ramp leaves at zero.
            if (depth == world_depth::bits8)
                w.at8(x, y) = {static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                               static_cast<A_u_char>(b)};
            else
                w.at16(x, y) = {static_cast<A_u_short>(a * 128), static_cast<A_u_short>(r * 128 + (x % 128)),
                                static_cast<A_u_short>(g * 128), static_cast<A_u_short>(b * 128 + 1)};
        }
    return w;
}

instance_id graded_instance(fake_host& host, double hue) {
    // Each call makes a fresh instance; the three values are set on the host parameters only, with
    // no change command sent.
    auto const [id, err] = host.create_instance();
    EXPECT_EQ(err, PF_Err_NONE);
    host.set_float(id, angle_index, 60.0);
    host.set_float(id, strength_index, 80.0);
    host.set_float(id, hue_index, hue);
    return id;
}

fake_world graded_frame(fake_host& host, fake_world& in, double hue) {
    // The output is always 8-bit, whatever the depth of `in`.
    fake_world out(in.width(), in.height(), world_depth::bits8);
    EXPECT_EQ(host.render_frame(graded_instance(host, hue), in, out), PF_Err_NONE);
    return out;
}

void edit_hue_in_a_dialog_whose_write_back_fails(fake_host& host, instance_id id, float hue) {
    // The runner changes Hue from inside the component, as the editor would, so the adapter then
    // has a value to write back.
    ov1::aex::set_dialog_runner([hue](ov1::aex::dialog_session& s) {
        std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(s.component.get_parameter(std::string("Hue")))
            ->set_value(hue, false);
    });
    // Without the stream suite the write-back fails and do_dialog reports
    // PF_Err_BAD_CALLBACK_PARAM. The suite and the runner are both restored afterwards, so later
    // tests see a normal host.
    host.remove_suite(kAEGPStreamSuite);
    EXPECT_EQ(host.do_dialog(id), PF_Err_BAD_CALLBACK_PARAM);
    host.restore_suite(kAEGPStreamSuite);
    ov1::aex::set_dialog_runner({});
}

std::shared_ptr<ov1::sorvane_theme_v1 const> add_dimming_theme(float factor, std::uint32_t uid) {
    auto theme = std::make_shared<ov1::sorvane_theme_v1>();
    theme->uid = uid;
    theme->name = "Dim";
    auto dark = std::make_shared<ov1::lut32>();
    // Scales r, g and b of every entry of a freshly made lut32; a factor of 0.5 halves each of
    // them.
    for (std::size_t i = 0; i < ov1::lut32::size; ++i) {
        (*dark)[i].r *= factor;
        (*dark)[i].g *= factor;
        (*dark)[i].b *= factor;
    }
    theme->luts = {{dark, 0.0f}, {dark, 180.0f}};
    ov1::sorvane::get_vault()->get_theme_collection()->add_or_replace_theme(theme);
    return theme;
}

void pick_theme(ov1::icomponent_v1& c, std::uint32_t uid) {
    ov1::iobject* found = nullptr;
    // An ASSERT in a void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(c.query_interface("theme_provider", &found));
    static_cast<ov1::theme_provider*>(found)->set_current_theme_by_uuid(uid);
}

// Compares width * pixel_bytes per row, so row padding is skipped. b must be at least as large as
// a, because sizes are not checked.
bool same_pixels(fake_world& a, fake_world& b) {
    for (A_long y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * a.pixel_bytes()) != 0) return false;
    return true;
}

void spy_effect::notify(ov1::event e) {
    // Only the three render events are kept; every event, kept or not, still goes on to
    // sorvane::notify, so the effect behaves as usual.
    if (e.type == ov1::event_render_setup || e.type == ov1::event_render || e.type == ov1::event_render_setdown) {
        std::lock_guard lock(mutex);
        // Records whether the source and preview weak pointers were still live when the event
        // arrived.
        seen.push_back({e.type, !e.source.expired(), !e.preview.expired()});
    }
    ov1::sorvane::notify(e);
}

void spy_effect::idle() {
    ov1::sorvane::idle();
    // passes counts idle calls, so on_idle receives 1 on the first pass.
    if (on_idle) on_idle(++passes);
}

std::vector<spy_effect::seen_event> spy_effect::take_events() {
    std::lock_guard lock(mutex);
    // Swaps the list out under the lock, so each event is handed out exactly once.
    return std::exchange(seen, {});
}

std::vector<ov1::event_type> spy_effect::take_types() {
    std::vector<ov1::event_type> types;
    for (auto const& e : take_events()) types.push_back(e.type);
    return types;
}

instance_id add_spy_instance(fake_host& host, std::shared_ptr<spy_effect> const& spy,
                             std::shared_ptr<ov1::aex_host_interface> host_object) {
    auto const made = host.create_instance();
    EXPECT_EQ(made.err, PF_Err_NONE);
    auto bytes = host.sequence_bytes(made.id);
    // XOR with a non-zero mask always yields an id that differs from the one the new instance
    // registered under.
    std::uint64_t const spy_id = instance_id_of(bytes) ^ 0x5A5A5A5A5A5A5A5Aull;
    // Written at offset 8, where instance_id_of reads it, so the loaded data names the spy.
    std::memcpy(bytes.data() + 8, &spy_id, sizeof spy_id);
    std::shared_ptr<ov1::icomponent_v1> const c = spy;
    // The host interface holds only a weak pointer, so it does not keep the spy alive.
    if (!host_object) host_object = std::make_shared<ov1::aex_host_interface>(std::weak_ptr<ov1::icomponent_v1>(c));
    c->initialize(host_object);
    // add_if_absent returns whatever is registered under spy_id; it equals c only if the slot was
    // empty, and only then will the load find the spy.
    EXPECT_EQ(ov1::aex::component_registry().add_if_absent(spy_id, c), c);
    auto const loaded = host.load(bytes);
    EXPECT_EQ(loaded.err, PF_Err_NONE);
    // The id returned is that of the loaded instance, not made.id.
    return loaded.id;
}

// Every line, the last included, ends in a newline; an empty list gives "".
std::string joined(std::vector<std::string> const& lines) {
    std::string text;
    for (auto const& l : lines) text += l + "\n";
    return text;
}

}  // namespace aex_test
