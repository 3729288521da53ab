// The options dialog: the host services it holds, the host object's colour
// conversions that work only while it runs, and the changes written back to
// the host and the sequence data when it ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "editor/plugin_toolbar.h"
#include "editor/sorvane_ui.h"
#include "engine/effect_interfaces.h"
#include "library/theme_store.h"
#include "framework/parameter.h"
#include "framework/window.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/pixel_convert.h"
#include "hosts/aex/scoped_globals.h"
#include "platform/system/headless_window.h"
#include "platform/system/syslog.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::cparameter_continuous_v1;
using ov1::aex::dialog_session;

// Editor windows are made headless, and close on their second pump unless a
// test says otherwise.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_shared<ov1::platform::headless_window_backend>();
        windows->close_after_pumps(2);
        ov1::window_factory::get_instance("ov_icon")->set_backend(windows);
    }
    void TearDown() override {
        ov1::aex::set_dialog_runner({});
        ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
        ov1::aex_host_interface::set_cached_host_window(nullptr);
    }

    std::shared_ptr<ov1::platform::headless_window_backend> windows;
};

TEST_F(DialogTest, ColourConversionsWorkOnlyWhileTheDialogRuns) {
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    auto h = c->get_host();

    // Outside the dialog nothing converts and nothing changes.
    ov1::param_argb colour{0.5f, 0.25f, 0.75f, 0.125f};
    EXPECT_FALSE(h->has_working_color_profile());
    EXPECT_FALSE(h->convert_to_working_color_profile(colour));
    EXPECT_EQ(colour.r, 0.25f);

    bool ran = false;
    ov1::aex::set_dialog_runner([&](dialog_session& s) {
        ran = true;
        EXPECT_TRUE(s.globals.has_effect());
        EXPECT_TRUE(s.host.has_working_color_profile());

        // The viewer squares every channel: the grid entry (3, 0, 17) is seen
        // as (45/255)^2, 0, 1 and converts back to the grid colour.
        float const r = ov1::aex::grid_value(3);
        ov1::param_argb seen{0.5f, host->to_view(r), host->to_view(0.0f), host->to_view(1.0f)};
        ASSERT_TRUE(s.host.convert_to_working_color_profile(seen));
        EXPECT_EQ(seen.a, 0.5f);
        EXPECT_EQ(seen.r, r);
        EXPECT_EQ(seen.g, 0.0f);
        EXPECT_EQ(seen.b, 1.0f);

        // Images in place, bottom-up rows included; alpha is kept.
        struct image_case {
            std::uint32_t format;
            std::uint32_t bottom_up;
        } const cases[] = {{ov1::format_argb_float, 0},
                           {ov1::format_argb_float, 1},
                           {ov1::format_argb8, 1},
                           {ov1::format_argb16_ae, 0}};
        for (auto const& ic : cases) {
            SCOPED_TRACE(ic.format);
            std::size_t const bpp = ov1::bytes_per_pixel(ic.format);
            std::vector<std::uint8_t> pixels(3 * 2 * bpp + 2 * 8, 0x77);  // 8 bytes of row padding
            ov1::image img;
            img.data = pixels.data();
            img.width = 3;
            img.height = 2;
            img.row_bytes = 3 * bpp + 8;
            img.format = ic.format;
            img.bottom_up = ic.bottom_up;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    std::uint8_t* p = pixels.data() + y * img.row_bytes + x * bpp;
                    if (ic.format == ov1::format_argb_float) {
                        float const v[4] = {0.9f, 0.1f * (x + 1), 0.2f * (y + 1), 0.5f};
                        std::memcpy(p, v, sizeof v);
                    } else if (ic.format == ov1::format_argb8) {
                        std::uint8_t const v[4] = {200, static_cast<std::uint8_t>(50 * (x + 1)), 128, 255};
                        std::memcpy(p, v, sizeof v);
                    } else {
                        std::uint16_t const v[4] = {32768, static_cast<std::uint16_t>(8000 * (x + 1)), 16384, 0};
                        std::memcpy(p, v, sizeof v);
                    }
                }
            std::vector<std::uint8_t> const before = pixels;
            ASSERT_TRUE(s.host.convert_to_monitor_color_profile(img));
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    std::uint8_t const* was = before.data() + y * img.row_bytes + x * bpp;
                    std::uint8_t const* now = pixels.data() + y * img.row_bytes + x * bpp;
                    if (ic.format == ov1::format_argb_float) {
                        float a[4], b[4];
                        std::memcpy(a, was, 16);
                        std::memcpy(b, now, 16);
                        EXPECT_EQ(b[0], a[0]);
                        for (int k = 1; k < 4; ++k) EXPECT_EQ(b[k], a[k] * a[k]);
                    } else if (ic.format == ov1::format_argb8) {
                        EXPECT_EQ(now[0], was[0]);
                        for (int k = 1; k < 4; ++k) EXPECT_EQ(now[k], (was[k] * was[k] + 127) / 255);
                    } else {
                        std::uint16_t a[4], b[4];
                        std::memcpy(a, was, 8);
                        std::memcpy(b, now, 8);
                        EXPECT_EQ(b[0], a[0]);
                        for (int k = 1; k < 4; ++k)
                            EXPECT_EQ(b[k], (static_cast<std::uint64_t>(a[k]) * a[k] + 16384) / 32768);
                    }
                }
                std::uint8_t const* pad = pixels.data() + y * img.row_bytes + 3 * bpp;
                EXPECT_EQ(std::memcmp(pad, before.data() + y * img.row_bytes + 3 * bpp, 8), 0);
            }
        }

        // A world that cannot be made: no conversion, the image untouched.
        host->config().world_creation_fails = true;
        float px[4] = {1.0f, 0.5f, 0.5f, 0.5f};
        ov1::image img;
        img.data = reinterpret_cast<std::uint8_t*>(px);
        img.width = img.height = 1;
        img.row_bytes = 16;
        img.format = ov1::format_argb_float;
        EXPECT_FALSE(s.host.convert_to_monitor_color_profile(img));
        EXPECT_EQ(px[1], 0.5f);
        host->config().world_creation_fails = false;
        // Formats the host has no world for are refused.
        img.format = ov1::format_rgba_float;
        EXPECT_FALSE(s.host.convert_to_monitor_color_profile(img));
    });
    ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    EXPECT_TRUE(ran);
    EXPECT_EQ(host->color_transforms().size(), 5u);  // the grid and four images
    EXPECT_FALSE(h->has_working_color_profile());
    EXPECT_FALSE(h->convert_to_working_color_profile(colour));
    EXPECT_EQ(host->live_worlds(), 2) << "only the grid worlds remain";
    EXPECT_EQ(host->live_aegp_objects(), 0);
}

TEST_F(DialogTest, EditsAreWrittenBackAndFlattenedWhenItCloses) {
    for (host_app app : {host_app::after_effects, host_app::premiere_pro}) {
        SCOPED_TRACE(app == host_app::after_effects ? "After Effects" : "Premiere Pro");
        adapter_host host(app);
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        auto c = component_of(*host, id);
        ov1::aex::set_dialog_runner([&](dialog_session& s) {
            EXPECT_EQ(s.host.has_working_color_profile(), app == host_app::after_effects);
            param_of<cparameter_continuous_v1>(s.component, "Strength")->set_value(61.0f, false);
        });
        host->clear_records();
        ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
        EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 61.0);
        EXPECT_EQ(host->stream_writes().size(), app == host_app::after_effects ? 1u : 0u);
        auto const data = host->sequence_bytes(id);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), c->get_state());
        if (app == host_app::premiere_pro) {
            auto const changes = host->param_changes();
            ASSERT_FALSE(changes.empty());
            EXPECT_EQ(changes.back().index, state_hash_index);
        }
    }
}

// A write-back that cannot run keeps every edit queued for the next one and
// reports why; the dialog still flattens the state.
struct missing_suite_case {
    char const* name;
    char const* suite;
    bool dialog;  // else the user's change of another parameter
};

void PrintTo(missing_suite_case const& c, std::ostream* out) { *out << c.name; }

class WriteBackTest : public DialogTest, public ::testing::WithParamInterface<missing_suite_case> {};

TEST_P(WriteBackTest, MissingSuiteKeepsTheEdits) {
    missing_suite_case const mc = GetParam();
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    param_of<cparameter_continuous_v1>(*c, "Strength")->set_value(61.0f, false);
    param_of<cparameter_continuous_v1>(*c, "Angle")->set_value(33.0f, false);

    host->remove_suite(mc.suite);
    PF_Err const result = mc.dialog ? host->do_dialog(id) : host->user_changed_param(id, hue_index);
    host->restore_suite(mc.suite);
    EXPECT_EQ(result, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 0.0);
    if (mc.dialog) {
        auto const data = host->sequence_bytes(id);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), c->get_state()) << "flattened";
    }
    EXPECT_EQ(host->outstanding_suites(), 0);

    ASSERT_EQ(host->user_changed_param(id, hue_index), PF_Err_NONE);
    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 61.0);
    EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, 33.0);
    EXPECT_EQ(host->stream_writes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, WriteBackTest,
    ::testing::Values(missing_suite_case{"DialogWithoutStreams", kAEGPStreamSuite, true},
                      missing_suite_case{"ChangeWithoutStreams", kAEGPStreamSuite, false},
                      missing_suite_case{"ChangeWithoutPFInterface", kAEGPPFInterfaceSuite, false}),
    [](auto const& info) { return std::string(info.param.name); });

// An edit whose write-back failed waits in the component for the next one
// while the host still holds the value it replaced (Hue 30): the frames
// rendered meanwhile bring in the host's other values but leave it, and the
// next dialog opens with it and writes it back. Once the host's value of it
// is another (a keyframe, the user's change in the host), that value wins
// for good: later frames and the next dialog bring in the host's values,
// that one again included, and the edit is not written back. The user's own
// change of it in the host ends the wait whatever the value: the frame shows
// what the host's control shows, the value the edit replaced included.
enum class step_kind {
    frame,                         // a whole frame
    render_of_an_earlier_set_up,   // the render of a frame set up before the first dialog
    user_change,                   // the user sets Hue in the host's own controls
    host_value,                    // the host's Hue changes without a command
};

struct step {
    step_kind kind;
    double host_hue;
    float hue_after;  // the component's Hue after the step
};

struct waiting_edit_case {
    char const* name;
    std::vector<step> steps;
    float opened;  // Hue when the next dialog opens; 99 written back when it is the edit
};

void PrintTo(waiting_edit_case const& c, std::ostream* out) { *out << c.name; }

class WaitingEditTest : public DialogTest, public ::testing::WithParamInterface<waiting_edit_case> {};

TEST_P(WaitingEditTest, TheEditWaitsWhileTheHostKeepsTheValueItReplaced) {
    waiting_edit_case const wc = GetParam();
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    auto angle = param_of<cparameter_continuous_v1>(*c, "Angle");
    auto hue = param_of<cparameter_continuous_v1>(*c, "Hue");
    host->set_float(id, angle_index, 60.0);
    host->set_float(id, strength_index, 80.0);
    host->set_float(id, hue_index, 30.0);
    fake_world in = sample_frame(8, 4, world_depth::bits8), out(8, 4, world_depth::bits8);
    host->set_input(id, in);
    auto const has = [&](step_kind k) {
        return std::any_of(wc.steps.begin(), wc.steps.end(), [k](step const& s) { return s.kind == k; });
    };
    if (has(step_kind::render_of_an_earlier_set_up)) {
        ASSERT_EQ(host->frame_setup(id, out), PF_Err_NONE);
    }

    std::vector<float> opened_hue;
    ov1::aex::set_dialog_runner([&](dialog_session&) {
        opened_hue.push_back(hue->get_value());
        if (opened_hue.size() == 1) {
            // A drag: the edit replaces 30, whatever it passes on the way.
            hue->set_value(60.0f, false);
            hue->set_value(99.0f, false);
        }
    });
    // The write-back keeps failing until the next dialog.
    host->remove_suite(kAEGPStreamSuite);
    EXPECT_EQ(host->do_dialog(id), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, 30.0);

    host->set_float(id, angle_index, 120.0);
    for (std::size_t k = 0; k < wc.steps.size(); ++k) {
        step const& s = wc.steps[k];
        SCOPED_TRACE(k);
        host->set_float(id, hue_index, s.host_hue);
        switch (s.kind) {
        case step_kind::frame: ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE); break;
        case step_kind::render_of_an_earlier_set_up:
            ASSERT_EQ(host->render(id, out), PF_Err_NONE);
            ASSERT_EQ(host->frame_setdown(id, out), PF_Err_NONE);
            break;
        case step_kind::user_change:
            EXPECT_EQ(host->user_changed_param(id, hue_index), PF_Err_BAD_CALLBACK_PARAM);
            break;
        case step_kind::host_value: break;
        }
        EXPECT_EQ(hue->get_value(), s.hue_after);
    }
    bool const rendered = has(step_kind::frame) || has(step_kind::render_of_an_earlier_set_up);
    EXPECT_EQ(angle->get_value(), rendered ? 120.0f : 60.0f);
    host->restore_suite(kAEGPStreamSuite);

    host->clear_records();
    ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    EXPECT_EQ(opened_hue, (std::vector<float>{30.0f, wc.opened}));
    EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, wc.opened);
    EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, 120.0);
    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 80.0);
    auto const writes = host->stream_writes();
    if (wc.opened == 99.0f) {
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].index, hue_index);
        EXPECT_EQ(writes[0].value.one_d, 99.0);
    } else {
        EXPECT_TRUE(writes.empty()) << "the host's value is not overwritten";
    }
    EXPECT_TRUE(host->misuse().empty()) << joined(host->misuse());
}

using enum step_kind;
INSTANTIATE_TEST_SUITE_P(
    Between, WaitingEditTest,
    ::testing::Values(
        waiting_edit_case{"Nothing", {}, 99.0f},
        waiting_edit_case{"AFrame", {{frame, 30.0, 99.0f}}, 99.0f},
        waiting_edit_case{"TheRenderOfAFrameSetUpEarlier", {{render_of_an_earlier_set_up, 30.0, 99.0f}}, 99.0f},
        waiting_edit_case{"TheHostsValueChangesBetweenFrames",
                          {{frame, 30.0, 99.0f}, {frame, 80.0, 80.0f}, {frame, 30.0, 30.0f}},
                          30.0f},
        waiting_edit_case{"TheHostsValueChangesBeforeTheDialog", {{host_value, 80.0, 99.0f}}, 80.0f},
        waiting_edit_case{"TheUserChangesItThenAFrameBringsAnother",
                          {{user_change, 70.0, 70.0f}, {frame, 70.0, 70.0f}, {frame, 80.0, 80.0f}},
                          80.0f},
        waiting_edit_case{"TheUserChangesItThenAFrameBringsTheValueTheEditReplaced",
                          {{user_change, 70.0, 70.0f}, {frame, 30.0, 30.0f}},
                          30.0f},
        waiting_edit_case{"TheUserSetsTheValueTheEditReplaced",
                          {{host_value, 150.0, 99.0f}, {user_change, 30.0, 30.0f}, {frame, 30.0, 30.0f}},
                          30.0f}),
    [](auto const& info) { return std::string(info.param.name); });

// An edit whose write-back failed, and then a keyframe: the host's Hue at
// the current time becomes 80. The user's change of Chroma in the host
// brings in the host's values before anything is written back: Hue keeps the
// host's 80 and its wait ends, while an edit whose replaced value the host
// still holds (Luminance) is written back.
TEST_F(DialogTest, AUserChangeAfterAKeyframeKeepsTheHostsValue) {
    for (bool const two_edits : {false, true}) {
        SCOPED_TRACE(two_edits ? "Hue and Luminance edited" : "Hue edited");
        adapter_host host;
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        auto c = component_of(*host, id);
        auto hue = param_of<cparameter_continuous_v1>(*c, "Hue");
        auto luminance = param_of<cparameter_continuous_v1>(*c, "Luminance");
        host->set_float(id, hue_index, 30.0);
        fake_world in = sample_frame(8, 4, world_depth::bits8), out(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        ov1::aex::set_dialog_runner([&](dialog_session&) {
            hue->set_value(120.0f, false);
            hue->set_value(200.0f, false);
            if (two_edits) luminance->set_value(150.0f, false);
        });
        host->remove_suite(kAEGPStreamSuite);
        EXPECT_EQ(host->do_dialog(id), PF_Err_BAD_CALLBACK_PARAM);
        host->restore_suite(kAEGPStreamSuite);

        host->set_float(id, hue_index, 80.0);
        host->set_float(id, chroma_index, 120.0);
        host->clear_records();
        ASSERT_EQ(host->user_changed_param(id, chroma_index), PF_Err_NONE);
        EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, 80.0);
        EXPECT_EQ(host->param(id, luminance_index).u.fs_d.value, two_edits ? 150.0 : 100.0);
        auto const writes = host->stream_writes();
        ASSERT_EQ(writes.size(), two_edits ? 1u : 0u);
        if (two_edits) {
            EXPECT_EQ(writes[0].index, luminance_index);
        }
        EXPECT_EQ(hue->get_value(), 80.0f);
        EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Chroma")->get_value(), 120.0f);

        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        EXPECT_EQ(hue->get_value(), 80.0f);
        EXPECT_EQ(luminance->get_value(), two_edits ? 150.0f : 100.0f);
    }
}

// A dialog's edit of Hue (30 to 200) whose write-back failed, then a restore
// of the instance's state (SEQUENCE_RESETUP). The undo puts back the data and
// the host values kept before the edit: the data holds the Hue stored before
// (100), not the edit, so the edit's wait ends and the host's 30 comes in
// with the next frame; nothing is written back. The data the dialog itself
// flattened holds the edit: it still waits, and the next dialog writes it.
TEST_F(DialogTest, ARestoredStateEndsTheWaitOfAnEditItDoesNotHold) {
    for (bool const undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "the dialog's own data");
        adapter_host host;
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        auto c = component_of(*host, id);
        auto hue = param_of<cparameter_continuous_v1>(*c, "Hue");
        host->set_float(id, hue_index, 30.0);
        fake_world in = sample_frame(8, 4, world_depth::bits8), out(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        std::vector<std::uint8_t> const before = host->sequence_bytes(id);

        std::vector<float> opened;
        ov1::aex::set_dialog_runner([&](dialog_session&) {
            opened.push_back(hue->get_value());
            if (opened.size() == 1) hue->set_value(200.0f, false);
        });
        host->remove_suite(kAEGPStreamSuite);
        EXPECT_EQ(host->do_dialog(id), PF_Err_BAD_CALLBACK_PARAM);
        host->restore_suite(kAEGPStreamSuite);

        host->set_sequence_bytes(id, undo ? before : host->sequence_bytes(id));
        ASSERT_EQ(host->sequence_resetup(id), PF_Err_NONE);
        EXPECT_EQ(component_of(*host, id), c) << "the instance's own component";
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        EXPECT_EQ(hue->get_value(), undo ? 30.0f : 200.0f);

        host->clear_records();
        ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
        EXPECT_EQ(opened, (std::vector<float>{30.0f, undo ? 30.0f : 200.0f}));
        EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, undo ? 30.0 : 200.0);
        EXPECT_EQ(host->stream_writes().size(), undo ? 0u : 1u);
    }
}

// A duplicate made while the original's Hue edit waits (its write-back
// failed) works with a component of its own, made from the copied state: a
// dialog on it writes back its own edit and not the original's, and the
// user's change of Hue in it reaches it alone. The original renders as
// before, and its edit still waits to be written back.
TEST_F(DialogTest, ADuplicatesEditsAndChangesLeaveTheOriginalAlone) {
    for (bool const dialog : {true, false}) {
        SCOPED_TRACE(dialog ? "a dialog on the duplicate" : "the user's change in the duplicate");
        adapter_host host;
        auto [original, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        host->set_float(original, strength_index, 80.0);
        host->set_float(original, hue_index, 30.0);
        fake_world in = sample_frame(8, 4, world_depth::bits8), first(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(original, in, first), PF_Err_NONE);
        std::function<void(ov1::icomponent_v1&)> edit = [](ov1::icomponent_v1& c) {
            param_of<cparameter_continuous_v1>(c, "Hue")->set_value(99.0f, false);
        };
        ov1::aex::set_dialog_runner([&](dialog_session& s) { edit(s.component); });
        host->remove_suite(kAEGPStreamSuite);
        EXPECT_EQ(host->do_dialog(original), PF_Err_BAD_CALLBACK_PARAM);
        host->restore_suite(kAEGPStreamSuite);
        fake_world before(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(original, in, before), PF_Err_NONE);
        EXPECT_FALSE(same_pixels(before, first)) << "the edit is rendered";

        auto [copy, cerr] = host->duplicate(original);
        ASSERT_EQ(cerr, PF_Err_NONE);
        if (dialog) {
            edit = [](ov1::icomponent_v1& c) {
                param_of<cparameter_continuous_v1>(c, "Strength")->set_value(61.0f, false);
            };
            ASSERT_EQ(host->do_dialog(copy), PF_Err_NONE);
            EXPECT_EQ(host->param(copy, strength_index).u.fs_d.value, 61.0);
            EXPECT_EQ(host->param(copy, hue_index).u.fs_d.value, 30.0) << "the original's edit is not the copy's";
        } else {
            host->set_float(copy, hue_index, 50.0);
            ASSERT_EQ(host->user_changed_param(copy, hue_index), PF_Err_NONE);
            EXPECT_EQ(host->param(copy, hue_index).u.fs_d.value, 50.0);
        }
        fake_world copied(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(copy, in, copied), PF_Err_NONE);
        EXPECT_FALSE(same_pixels(copied, before));

        fake_world after(8, 4, world_depth::bits8);
        ASSERT_EQ(host->render_frame(original, in, after), PF_Err_NONE);
        EXPECT_TRUE(same_pixels(after, before)) << "the original renders its edit as before";
        host->clear_records();
        ASSERT_EQ(host->user_changed_param(original, chroma_index), PF_Err_NONE);
        EXPECT_EQ(host->param(original, hue_index).u.fs_d.value, 99.0) << "the original's edit still waited";
        EXPECT_EQ(host->param(original, strength_index).u.fs_d.value, 80.0);
    }
}

// A theme chosen in one instance's dialog belongs to that instance: its
// duplicate renders with the theme it was copied with.
TEST_F(DialogTest, AThemeChosenInOneInstanceIsNotSeenByItsDuplicate) {
    adapter_host host;
    auto [original, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    host->set_float(original, strength_index, 100.0);
    fake_world in = sample_frame(8, 4, world_depth::bits8), first(8, 4, world_depth::bits8);
    ASSERT_EQ(host->render_frame(original, in, first), PF_Err_NONE);
    auto [copy, cerr] = host->duplicate(original);
    ASSERT_EQ(cerr, PF_Err_NONE);
    fake_world copied(8, 4, world_depth::bits8);
    ASSERT_EQ(host->render_frame(copy, in, copied), PF_Err_NONE);

    auto const theme = add_dimming_theme(0.5f);
    ov1::aex::set_dialog_runner([&](dialog_session& s) { pick_theme(s.component, theme->uid); });
    ASSERT_EQ(host->do_dialog(original), PF_Err_NONE);

    fake_world themed(8, 4, world_depth::bits8), copied_again(8, 4, world_depth::bits8);
    ASSERT_EQ(host->render_frame(original, in, themed), PF_Err_NONE);
    EXPECT_FALSE(same_pixels(themed, first)) << "the chosen theme grades the original";
    ASSERT_EQ(host->render_frame(copy, in, copied_again), PF_Err_NONE);
    EXPECT_TRUE(same_pixels(copied_again, copied));
}

TEST_F(DialogTest, MissingSuiteOrInstance) {
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    bool ran = false;
    ov1::aex::set_dialog_runner([&](dialog_session&) { ran = true; });
    host->remove_suite(kAEGPItemSuite);
    EXPECT_EQ(host->do_dialog(id), PF_Err_BAD_CALLBACK_PARAM);
    host->restore_suite(kAEGPItemSuite);
    EXPECT_FALSE(ran);
    EXPECT_EQ(host->outstanding_suites(), 0);
    EXPECT_EQ(host->live_aegp_objects(), 0);
    EXPECT_EQ(host->do_dialog(host->add_instance()), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_FALSE(ran);
}

// --- The modal editor ---------------------------------------------------------------
//
// The loop runs on the test's thread with headless windows; the user's close
// is scripted as the window manager's close request on a given pump.

struct editor_case {
    char const* name;
    host_app app;
    bool has_input;
};

void PrintTo(editor_case const& c, std::ostream* out) { *out << c.name; }

class EditorTest : public DialogTest, public ::testing::WithParamInterface<editor_case> {};

TEST_P(EditorTest, RendersOnceThenAfterEachEditAndWritesBackWhenClosed) {
    editor_case const ec = GetParam();
    adapter_host host(ec.app);
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    world_depth const depth = ec.app == host_app::premiere_pro ? world_depth::bits16 : world_depth::bits8;
    fake_world in = sample_frame(64, 36, depth);
    if (ec.has_input) host->set_input(id, in);
    // A frame set-up leaves nothing to render: the dialog's first pass is its own.
    fake_world out(64, 36, depth);
    ASSERT_EQ(host->frame_setup(id, out), PF_Err_NONE);
    ASSERT_EQ(host->frame_setdown(id, out), PF_Err_NONE);
    windows->close_after_pumps(9);

    std::string title;
    void* parent = &title;
    spy->on_idle = [&](int pass) {
        if (pass == 1) {
            ov1::platform::headless_window* w = windows->get_last_window();
            ASSERT_NE(w, nullptr);
            title = w->get_title();
            parent = w->get_parent();
            EXPECT_EQ(w->get_center_count(), 1);
        }
        if (pass == 4) param_of<cparameter_continuous_v1>(*spy, "Strength")->set_value(61.0f, false);
    };
    spy->take_events();
    ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    spy->on_idle = nullptr;

    EXPECT_EQ(title, spy->get_vendor() + " - " + spy->get_name());
    EXPECT_EQ(parent, nullptr) << "no host window: a top-level window";
    EXPECT_EQ(windows->get_created_count(), 1);
    EXPECT_EQ(windows->get_live_count(), 0);
    auto const events = spy->take_events();
    ASSERT_EQ(events.size(), 6u) << "the first pass and the one after the edit";
    ov1::event_type const order[] = {ov1::event_render_setup, ov1::event_render, ov1::event_render_setdown};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, order[i % 3]) << i;
        EXPECT_EQ(events[i].has_source, ec.has_input && events[i].type != ov1::event_render_setdown) << i;
        EXPECT_EQ(events[i].has_preview, ec.has_input && events[i].type == ov1::event_render) << i;
    }

    // The last preview the editor got is the input through the edited look.
    auto ui = std::dynamic_pointer_cast<sorvane_testing::recording_view>(spy->get_view());
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(ui->is_open());
    auto const shown = ui->get_preview_copy();
    if (ec.has_input) {
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->width, 64u);
        ASSERT_EQ(shown->height, 36u);
        for (A_long y : {0, 17, 35})
            for (A_long x : {0, 40, 63}) {
                ov1::argb_float const src = depth == world_depth::bits8 ? ov1::aex::to_float(in.at8(x, y))
                                                                        : ov1::aex::to_float(in.at16(x, y));
                ov1::argb_float want{}, got{};
                spy->process_pixel(x, y, &src, &want);
                std::memcpy(&got, shown->data + static_cast<std::size_t>(y) * shown->row_bytes + x * 16u, 16);
                EXPECT_EQ(got, want) << x << ", " << y;
            }
    } else {
        EXPECT_EQ(shown, nullptr);
    }

    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 61.0);
    auto const data = host->sequence_bytes(id);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), spy->get_state());
    EXPECT_EQ(host->live_render_options(), 0);
    EXPECT_EQ(host->outstanding_checkouts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorTest,
                         ::testing::Values(editor_case{"AfterEffects", host_app::after_effects, true},
                                           editor_case{"PremierePro", host_app::premiere_pro, true},
                                           editor_case{"AfterEffectsWithoutInput", host_app::after_effects, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// The host's values come with the command: a dialog opened before any frame
// was set up (or at another time than the last one) shows them, and an
// editor that ends without keeping an edit leaves the host as it was,
// whether the window manager closes it or the toolbar's Close cancels.
enum class ended_by { window_manager, toolbar_close };

struct host_values_case {
    char const* name;
    ended_by by;
    bool edit;  // the user sets Strength 61 first
    ov1::editor_end end;
};

void PrintTo(host_values_case const& c, std::ostream* out) { *out << c.name; }

class HostValuesTest : public DialogTest, public ::testing::WithParamInterface<host_values_case> {};

TEST_P(HostValuesTest, TheEditorOpensWithTheCommandsValuesAndEndsWithoutChangingThem) {
    host_values_case const hc = GetParam();
    adapter_host host;
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    host->set_float(id, angle_index, 60.0);
    host->set_float(id, strength_index, 80.0);
    windows->close_after_pumps(hc.by == ended_by::window_manager ? 4 : 0);

    auto angle = param_of<cparameter_continuous_v1>(*spy, "Angle");
    auto strength = param_of<cparameter_continuous_v1>(*spy, "Strength");
    float opened_angle = -1, opened_strength = -1;
    // The toolbar's Close, pressed and released where it is drawn.
    auto click_close = [&] {
        auto ui = std::dynamic_pointer_cast<ov1::sorvane_ui>(spy->get_view());
        ov1::platform::headless_window* w = windows->get_last_window();
        ASSERT_TRUE(ui && ui->getToolbar() && ui->getToolbar()->closeButton && w);
        VSTGUI::CPoint const at = ui->getToolbar()->closeButton->getFrameRect().getCenter();
        double const zoom = ui->getFrame()->getZoom();
        for (auto kind : {ov1::platform::view_event::kind::pointer_down, ov1::platform::view_event::kind::pointer_up}) {
            ov1::platform::view_event e;
            e.type = kind;
            e.x = static_cast<int>(std::lround(at.x * zoom));
            e.y = static_cast<int>(std::lround(at.y * zoom));
            e.button = 1;
            w->post_event(e);
        }
    };
    spy->on_idle = [&](int pass) {
        if (pass == 1) {
            opened_angle = angle->get_value();
            opened_strength = strength->get_value();
        }
        if (pass == 2 && hc.edit) strength->set_value(61.0f, false);
        if (pass == 3 && hc.by == ended_by::toolbar_close) click_close();
        // A click that missed: the window manager ends it, and the end shows it.
        if (pass == 200) windows->get_last_window()->request_close();
    };
    ov1::editor_end end = ov1::editor_end::failed;
    ov1::aex::set_dialog_runner([&](dialog_session& s) {
        ov1::aex::run_modal_editor(s);
        end = s.end;
    });
    host->clear_records();
    ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    spy->on_idle = nullptr;

    EXPECT_EQ(end, hc.end);
    EXPECT_EQ(opened_angle, 60.0f);
    EXPECT_EQ(opened_strength, 80.0f);
    EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, 60.0);
    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 80.0);
    EXPECT_TRUE(host->param_changes().empty()) << "nothing is written back";
    EXPECT_TRUE(host->stream_writes().empty());
    EXPECT_EQ(angle->get_value(), 60.0f);
    EXPECT_EQ(strength->get_value(), 80.0f);
    auto const data = host->sequence_bytes(id);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), spy->get_state());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HostValuesTest,
    ::testing::Values(
        host_values_case{"WindowClosed", ended_by::window_manager, false, ov1::editor_end::closed},
        host_values_case{"ToolbarClose", ended_by::toolbar_close, false, ov1::editor_end::cancelled},
        host_values_case{"ToolbarCloseAfterAnEdit", ended_by::toolbar_close, true, ov1::editor_end::cancelled}),
    [](auto const& info) { return std::string(info.param.name); });

struct host_window_case {
    char const* name;
    bool offers_platform_data;
    bool has_main_window;
};

void PrintTo(host_window_case const& c, std::ostream* out) { *out << c.name; }

class HostWindowTest : public DialogTest, public ::testing::WithParamInterface<host_window_case> {};

// The host's main window, when it gives one, is remembered at the first
// sequence set-up; the editor then stays above it, centred on its screen.
// Otherwise it is a top-level window centred on the main screen.
TEST_P(HostWindowTest, EditorIsAboveTheHostWindowWhenThereIsOne) {
    host_window_case const hc = GetParam();
    void* const main_window = ov1::platform::handle_from_x11(0x4200007);
    windows->set_screens({{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}});
    windows->set_window_frame(main_window, {2000, 100, 1600, 900});
    adapter_host host;
    host->config().offers_platform_data = hc.offers_platform_data;
    host->config().main_window = hc.has_main_window ? main_window : nullptr;
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    host->config().main_window = nullptr;  // fetched once, at the set-up

    bool const above = hc.offers_platform_data && hc.has_main_window;
    void* cached = nullptr;
    EXPECT_EQ(spy->get_host()->get_host_window(&cached), above);
    bool seen = false;
    spy->on_idle = [&](int pass) {
        if (pass != 1) return;
        ov1::platform::headless_window* w = windows->get_last_window();
        ASSERT_NE(w, nullptr);
        seen = true;
        EXPECT_EQ(w->get_parent(), above ? main_window : nullptr);
        EXPECT_EQ(w->is_modal_child(), above);
        EXPECT_EQ(w->get_frame().x >= 1920, above) << "on the host window's screen";
    };
    ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    spy->on_idle = nullptr;
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostWindowTest,
                         ::testing::Values(host_window_case{"MainWindow", true, true},
                                           host_window_case{"NoMainWindow", true, false},
                                           host_window_case{"NoPlatformData", false, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(DialogTest, WithoutADisplayTheEditsAreStillWrittenBack) {
    ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
    char const* display = std::getenv("DISPLAY");
    std::string const saved = display ? display : "";
    unsetenv("DISPLAY");
    std::vector<std::string> lines;
    ov1::platform::set_log_observer([&](std::string const& line) { lines.push_back(line); });

    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    param_of<cparameter_continuous_v1>(*c, "Angle")->set_value(77.0f, false);
    EXPECT_EQ(host->do_dialog(id), PF_Err_NONE);

    ov1::platform::set_log_observer({});
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find("No display"), std::string::npos) << lines[0];
    EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, 77.0);
    auto const data = host->sequence_bytes(id);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), c->get_state());
}

// An allocation of the preview's preparation that fails on the host's
// thread, once the editor is open: logged once, the editor closes, the edit
// made before it is written back, and the host renders on.
TEST_F(DialogTest, AFailedPreviewAllocationClosesTheEditorAndWritesBack) {
    windows->close_after_pumps(0);
    adapter_host host;
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    fake_world in = sample_frame(64, 36, world_depth::bits8);
    host->set_input(id, in);
    param_of<cparameter_continuous_v1>(*spy, "Strength")->set_value(61.0f, false);
    int allocations = 0;
    ov1::editor_end end = ov1::editor_end::closed;
    ov1::aex::set_dialog_runner([&](dialog_session& s) {
        s.preview_allocation = [&](std::size_t) {
            if (++allocations == 2) throw std::bad_alloc();
        };
        ov1::aex::run_modal_editor(s);
        end = s.end;
    });
    std::vector<std::string> lines;
    ov1::platform::set_log_observer([&](std::string const& line) { lines.push_back(line); });
    EXPECT_EQ(host->do_dialog(id), PF_Err_NONE);
    ov1::platform::set_log_observer({});

    EXPECT_EQ(end, ov1::editor_end::failed);
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](std::string const& l) { return l.find("The editor failed: out of memory") == 0; }),
              1)
        << joined(lines);
    EXPECT_EQ(windows->get_created_count(), 1);
    EXPECT_EQ(windows->get_live_count(), 0);
    EXPECT_FALSE(spy->get_view()->is_open());
    EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, 61.0);
    auto const data = host->sequence_bytes(id);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), spy->get_state());
    fake_world out(64, 36, world_depth::bits8);
    EXPECT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
}

}  // namespace
}  // namespace aex_test
