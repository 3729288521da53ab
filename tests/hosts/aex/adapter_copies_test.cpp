// The copies of an instance's sequence data that the host hands its render
// threads when a render begins, set up, rendered and set down there. Which
// effect_ref such a copy carries is not documented, so each row runs under
// each one the host may give: a fresh one, one given again after the last
// copy with it was set down, and the instance's own. Whichever it is, a copy
// renders what its instance renders (its theme as the instance has it
// included), leaves nothing behind, reads no theme folder, and changes
// nothing of the instance: its component, its id, its
// edits waiting to be written back. A duplicate made afterwards still has a
// component of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "effect/sorvane.h"
#include "framework/parameter.h"
#include "hosts/aex/adapter.h"
#include "library/theme_store.h"
#include "tests/hosts/aex/adapter_env.h"
#include "tests/support/log_capture.h"

namespace aex_test {
namespace {

using ov1::cparameter_continuous_v1;
using ov1::aex::component_registry;

enum class grade {
    plain,                 // values only; no command of the host's main thread yet
    plain_main_thread_known,  // values only, the host's main thread known from its commands
    theme,                 // a theme picked in the dialog
    waiting_edit,          // an edit of the dialog whose write-back failed
};

struct copies_case {
    std::string name;
    copy_ref ref;
    grade what;
};

void PrintTo(copies_case const& c, std::ostream* out) { *out << c.name; }

struct copy_rendered {
    PF_Err err = PF_Err_NONE;
    std::uint64_t id = 0;  // of the copy's data while it lived
    std::weak_ptr<ov1::icomponent_v1> component;
};

// A render thread's copy: the instance's flattened data set up on a thread
// of its own, one frame of it rendered into `out` (with the values of its
// time when given, else the instance's), and its set-down.
copy_rendered render_copy(fake_host& host, instance_id of, copy_ref ref, fake_world& in, fake_world& out,
                          std::vector<PF_ParamDef> const* values = nullptr) {
    copy_rendered r;
    std::thread([&] {
        auto const made = host.copy(of, ref);
        r.err = made.err;
        if (r.err != PF_Err_NONE) return;
        r.id = instance_id_of(host.sequence_bytes(made.id));
        r.component = component_of(host, made.id);
        if (values) {
            host.set_input(made.id, in);
            r.err = host.frame_setup(made.id, out, *values);
            if (r.err == PF_Err_NONE) r.err = host.render(made.id, out, *values);
            if (PF_Err const e = host.frame_setdown(made.id, out); r.err == PF_Err_NONE) r.err = e;
        } else {
            r.err = host.render_frame(made.id, in, out);
        }
        PF_Err const set_down = host.sequence_setdown(made.id);
        if (r.err == PF_Err_NONE) r.err = set_down;
    }).join();
    return r;
}

// A damaged theme file in the theme folder: every read of the folder logs
// that it skipped it, and it never enters the collection.
class damaged_theme_file {
public:
    damaged_theme_file() {
        std::filesystem::path const folder = ov1::sorvane::get_vault()->get_sorvane_appdata_folder_path();
        std::filesystem::create_directories(folder);
        path = folder / "theme_0badf11e.svt";
        std::ofstream(path) << "no theme";
    }
    ~damaged_theme_file() { std::filesystem::remove(path); }
    std::size_t reads(std::vector<std::string> const& lines) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& l) {
            return l.find(path.filename().string()) != std::string::npos;
        }));
    }

private:
    std::filesystem::path path;
};

class RenderCopies : public ::testing::TestWithParam<copies_case> {
protected:
    void TearDown() override { ov1::aex::set_dialog_runner({}); }
};

TEST_P(RenderCopies, RenderWhatTheInstanceRendersAndLeaveNothingOfThemOrOnIt) {
    copies_case const cc = GetParam();
    adapter_host host;
    instance_id const id = graded_instance(*host, 30.0);
    fake_world in = sample_frame(16, 8, world_depth::bits8), plain(16, 8, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, plain), PF_Err_NONE);
    auto const c = component_of(*host, id);
    // A frame of another time, where Hue is keyed at 50, as an instance of
    // its own renders it.
    auto const ungraded = host->values(id);
    auto keyed = ungraded;
    keyed[hue_index].u.fs_d.value = 50.0;
    fake_world other_time_alone = graded_frame(*host, in, 50.0);
    auto const half = add_dimming_theme(0.5f);
    if (cc.what != grade::plain) {
        ASSERT_EQ(host->update_params_ui(id), PF_Err_NONE);
    }
    saved_data const before_the_grade = host->save(id);
    ASSERT_EQ(before_the_grade.err, PF_Err_NONE);
    if (cc.what == grade::theme) {
        ov1::aex::set_dialog_runner([&](ov1::aex::dialog_session& s) { pick_theme(s.component, half->uid); });
        ASSERT_EQ(host->do_dialog(id), PF_Err_NONE);
    } else if (cc.what == grade::waiting_edit) {
        edit_hue_in_a_dialog_whose_write_back_fails(*host, id, 200.0f);
        ASSERT_EQ(host->param(id, hue_index).u.fs_d.value, 30.0);
    }
    fake_world graded(16, 8, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, graded), PF_Err_NONE);
    if (cc.what == grade::theme || cc.what == grade::waiting_edit) {
        ASSERT_FALSE(same_pixels(graded, plain)) << "the grade shows";
    }
    if (cc.what == grade::theme) {
        // Another version of the picked theme enters the collection (a
        // download): the instance keeps grading with the one it has, and so
        // do its copies.
        add_dimming_theme(0.25f, half->uid);
        fake_world still(16, 8, world_depth::bits8);
        ASSERT_EQ(host->render_frame(id, in, still), PF_Err_NONE);
        ASSERT_TRUE(same_pixels(still, graded));
    }

    std::uint64_t const instance_data_id = instance_id_of(host->sequence_bytes(id));
    std::size_t const registered = component_registry().size();
    damaged_theme_file const probe;
    sorvane_testing::log_capture log;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        fake_world out(16, 8, world_depth::bits8);
        copy_rendered const r = render_copy(*host, id, cc.ref, in, out);
        ASSERT_EQ(r.err, PF_Err_NONE);
        EXPECT_TRUE(same_pixels(out, graded)) << "the copy renders what its instance renders";
        // Before the host's main thread is known, a copy under the instance's
        // own effect_ref works with the instance's component.
        auto const left = r.component.lock();
        EXPECT_TRUE(!left || left == c) << "the copy's own component goes with its set-down";
        EXPECT_EQ(component_registry().size(), registered);
    }
    // A copy rendering that frame renders its values, and leaves the
    // instance's edit waiting.
    fake_world other_time(16, 8, world_depth::bits8);
    ASSERT_EQ(render_copy(*host, id, cc.ref, in, other_time, &keyed).err, PF_Err_NONE);
    EXPECT_EQ(component_registry().size(), registered);
    EXPECT_EQ(probe.reads(log.taken()), 0u) << "a copy reads no theme folder";

    // The instance is as it was: its component under its id, its grade and
    // its waiting edit, which its next write-back writes.
    EXPECT_EQ(component_of(*host, id), c);
    EXPECT_EQ(instance_id_of(host->sequence_bytes(id)), instance_data_id);
    fake_world after(16, 8, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, after), PF_Err_NONE);
    EXPECT_TRUE(same_pixels(after, graded));
    if (cc.what == grade::waiting_edit) {
        ASSERT_EQ(host->user_changed_param(id, chroma_index), PF_Err_NONE);
        EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, 200.0) << "the edit still waited";
        EXPECT_TRUE(same_pixels(other_time, other_time_alone));
    }

    // Data saved before the grade, pasted now (with the host values of
    // then), is an instance of its own.
    auto [pasted, perr] = host->load(before_the_grade.bytes);
    ASSERT_EQ(perr, PF_Err_NONE);
    EXPECT_NE(component_of(*host, pasted), c);
    for (PF_ParamIndex i : {angle_index, strength_index, hue_index})
        host->set_float(pasted, i, ungraded[static_cast<std::size_t>(i)].u.fs_d.value);
    fake_world pasted_out(16, 8, world_depth::bits8);
    ASSERT_EQ(host->render_frame(pasted, in, pasted_out), PF_Err_NONE);
    EXPECT_TRUE(same_pixels(pasted_out, plain));

    // A duplicate made now has a component of its own, and a theme picked
    // in it leaves the instance's grade alone.
    auto [dup, derr] = host->duplicate(id);
    ASSERT_EQ(derr, PF_Err_NONE);
    ASSERT_NE(component_of(*host, dup), nullptr);
    EXPECT_NE(component_of(*host, dup), c);
    EXPECT_NE(instance_id_of(host->sequence_bytes(dup)), instance_data_id);
    std::uint32_t const other = cc.what == grade::theme ? add_dimming_theme(0.5f, 0x7E57DA7Bu)->uid : half->uid;
    ov1::aex::set_dialog_runner([&](ov1::aex::dialog_session& s) { pick_theme(s.component, other); });
    ASSERT_EQ(host->do_dialog(dup), PF_Err_NONE);
    EXPECT_EQ(probe.reads(log.taken()), 0u) << "nor does a duplicate";
    fake_world instance_again(16, 8, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, instance_again), PF_Err_NONE);
    EXPECT_TRUE(same_pixels(instance_again, graded));
    EXPECT_EQ(component_of(*host, id), c);

    // A new instance reads the folder: the probe would have seen a copy's read.
    ASSERT_EQ(host->create_instance().err, PF_Err_NONE);
    EXPECT_EQ(probe.reads(log.taken()), 1u);
}

// A copy set up off the host's main thread that lives on as an instance (a
// duplicate the host set up where it sets up render copies) carries its
// original's waiting edit only until its first user-interface command: its
// parameters are the host's, and the original's edit is never written into
// them.
TEST(RenderCopies, ACopyThatGetsAUserInterfaceCommandDropsTheEditsItCarried) {
    enum class command { dialog, user_change, update_params_ui };
    for (command const first : {command::dialog, command::user_change, command::update_params_ui}) {
        SCOPED_TRACE(static_cast<int>(first));
        adapter_host host;
        instance_id const id = graded_instance(*host, 30.0);
        fake_world in = sample_frame(16, 8, world_depth::bits8), at_30(16, 8, world_depth::bits8);
        ASSERT_EQ(host->render_frame(id, in, at_30), PF_Err_NONE);
        edit_hue_in_a_dialog_whose_write_back_fails(*host, id, 200.0f);
        ov1::aex::set_dialog_runner([](ov1::aex::dialog_session&) {});

        instance_result copy;
        std::thread([&] { copy = host->copy(id, copy_ref::fresh); }).join();
        ASSERT_EQ(copy.err, PF_Err_NONE);
        auto const c = component_of(*host, copy.id);
        fake_world carried(16, 8, world_depth::bits8);
        ASSERT_EQ(host->render_frame(copy.id, in, carried), PF_Err_NONE);
        EXPECT_FALSE(same_pixels(carried, at_30)) << "it renders the edit it carried";

        host->clear_records();
        switch (first) {
        case command::dialog: ASSERT_EQ(host->do_dialog(copy.id), PF_Err_NONE); break;
        case command::user_change: ASSERT_EQ(host->user_changed_param(copy.id, chroma_index), PF_Err_NONE); break;
        case command::update_params_ui: ASSERT_EQ(host->update_params_ui(copy.id), PF_Err_NONE); break;
        }
        EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Hue")->get_value(), 30.0f);
        EXPECT_EQ(host->param(copy.id, hue_index).u.fs_d.value, 30.0);
        for (auto const& w : host->stream_writes()) EXPECT_NE(w.index, hue_index);
        fake_world own(16, 8, world_depth::bits8);
        ASSERT_EQ(host->render_frame(copy.id, in, own), PF_Err_NONE);
        EXPECT_TRUE(same_pixels(own, at_30));
        ov1::aex::set_dialog_runner({});
    }
}

std::vector<copies_case> copies_cases() {
    std::vector<copies_case> cases;
    for (auto const& [ref, ref_name] : {std::pair{copy_ref::fresh, "FreshRef"}, std::pair{copy_ref::reused, "ReusedRef"},
                                        std::pair{copy_ref::own, "InstancesOwnRef"}})
        for (auto const& [what, grade_name] :
             {std::pair{grade::plain, "Plain"}, std::pair{grade::plain_main_thread_known, "PlainMainThreadKnown"},
              std::pair{grade::theme, "Theme"}, std::pair{grade::waiting_edit, "WaitingEdit"}})
            cases.push_back({std::string(ref_name) + grade_name, ref, what});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Refs, RenderCopies, ::testing::ValuesIn(copies_cases()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace aex_test
