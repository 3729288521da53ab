// The host calls commands from several threads: instances set up, rendered,
// restored and edited at the same time. Meant for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "framework/window.h"
#include "hosts/aex/adapter.h"
#include "platform/system/headless_window.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::aex::component_registry;

// Each of four instances gets its own values and depth and a reference rendered alone; the
// instances are then rendered concurrently while another thread flattens and resets up the first
// instance.
TEST(Threads, InstancesRenderFromSeveralHostThreadsAtOnce) {
    adapter_host host;
    host->config().iterate_threads = 3;
    constexpr int instances = 4;
    constexpr int rounds = 3;
    struct job {
        instance_id id;
        world_depth depth;
        fake_world input;
        fake_world reference;
    };
    std::vector<job> jobs;
    for (int i = 0; i < instances; ++i) {
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        // For i = 1, for example, the values are an angle of 110, a strength of 50 and a luminance
        // of 100, so no two instances share values.
        host->set_float(id, angle_index, 40.0 + 70.0 * i);
        host->set_float(id, strength_index, 30.0 + 20.0 * i);
        host->set_float(id, luminance_index, 90.0 + 10.0 * i);
        // Odd instances render 16-bit frames and even ones 8-bit frames, so both depths run at
        // once.
        world_depth const depth = i % 2 ? world_depth::bits16 : world_depth::bits8;
        fake_world in = sample_frame(48, 24, depth);
        fake_world ref(48, 24, depth);
        // The reference frame is rendered before any thread starts, so it holds the
        // single-threaded result.
        ASSERT_EQ(host->render_frame(id, in, ref), PF_Err_NONE);
        jobs.push_back({id, depth, std::move(in), std::move(ref)});
    }

    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    // `jobs` is not resized after this point, so each thread's reference `j` stays valid until the
    // joins.
    for (auto& j : jobs)
        threads.emplace_back([&host, &j, &mismatches, &failures] {
            for (int r = 0; r < rounds; ++r) {
                fake_world out(48, 24, j.depth);
                if (host->render_frame(j.id, j.input, out) != PF_Err_NONE) ++failures;
                if (!same_pixels(out, j.reference)) ++mismatches;
            }
        });
    // Meanwhile the project is saved: flatten and resetup of the first instance.
    threads.emplace_back([&host, &jobs, &failures] {
        for (int r = 0; r < rounds; ++r) {
            if (host->sequence_flatten(jobs[0].id) != PF_Err_NONE) ++failures;
            if (host->sequence_resetup(jobs[0].id) != PF_Err_NONE) ++failures;
        }
    });
    // Every thread is joined before the atomic counters are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

// Frames whose set-ups all come before their renders, rendered on host
// threads at once: every output must equal the frame rendered alone, with its
// own values, not those of the last set-up of its instance.
struct interleave_case {
    char const* name;
    int instances;
    // When set, the instances come from `duplicate(first)` instead of separate set-ups.
    bool copies;  // the instances are duplicates of the first, each with a component of its own
};

// Lets gtest print the case's name instead of its raw bytes.
void PrintTo(interleave_case const& c, std::ostream* out) { *out << c.name; }

class InterleavedFrames : public ::testing::TestWithParam<interleave_case> {};

TEST_P(InterleavedFrames, EachFrameRendersWithItsOwnValues) {
    interleave_case const ic = GetParam();
    adapter_host host;
    host->config().iterate_threads = 4;
    std::vector<instance_id> ids;
    auto [first, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    ids.push_back(first);
    while (static_cast<int>(ids.size()) < ic.instances) {
        auto made = ic.copies ? host->duplicate(first) : host->create_instance();
        ASSERT_EQ(made.err, PF_Err_NONE);
        ids.push_back(made.id);
    }
    if (ic.copies) {
        // Duplicates must not share the first instance's component.
        ASSERT_NE(component_of(*host, ids[0]), component_of(*host, ids.back()));
    }

    fake_world in = sample_frame(40, 20, world_depth::bits8);
    struct frame {
        instance_id id;
        std::vector<PF_ParamDef> values;
        fake_world alone;
        fake_world out;
    };
    std::vector<frame> frames;
    // Each instance gets two frames at angles 10 and 250 plus 30·i, e.g. 40 and 280 for i = 1, and
    // a strength of 60 + 10·i.
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (double angle : {10.0, 250.0}) {
            host->set_float(ids[i], angle_index, angle + 30.0 * static_cast<double>(i));
            host->set_float(ids[i], strength_index, 60.0 + 10.0 * static_cast<double>(i));
            // Each frame keeps a copy of the host values taken right after its own `set_float`
            // calls, so it carries its own values.
            frame f{ids[i], host->values(ids[i]), fake_world(40, 20, world_depth::bits8),
                    fake_world(40, 20, world_depth::bits8)};
            host->set_input(ids[i], in);
            // The frame is set up and rendered alone right away, so `alone` is the expected output
            // for those values.
            ASSERT_EQ(host->frame_setup(f.id, f.alone, f.values), PF_Err_NONE);
            ASSERT_EQ(host->render(f.id, f.alone, f.values), PF_Err_NONE);
            frames.push_back(std::move(f));
        }

    // All set-ups run before any render, so each instance's last set-up belongs to its second
    // frame; each render must still use its own frame's values.
    for (auto& f : frames) ASSERT_EQ(host->frame_setup(f.id, f.out, f.values), PF_Err_NONE);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // `frames` is not resized once the threads start, so each thread's reference `f` stays valid
    // until the joins.
    for (auto& f : frames)
        threads.emplace_back([&host, &f, &failures] {
            if (host->render(f.id, f.out, f.values) != PF_Err_NONE) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_TRUE(same_pixels(frames[k].out, frames[k].alone)) << "frame " << k;
        // Each set-up above is paired with a set-down only after the concurrent renders.
        EXPECT_EQ(host->frame_setdown(frames[k].id, frames[k].out), PF_Err_NONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, InterleavedFrames,
                         ::testing::Values(interleave_case{"TwoInstances", 2, false},
                                           interleave_case{"ThreeInstances", 3, false},
                                           interleave_case{"ThreeCopiesOfOneInstance", 3, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// The options dialog's editor renders its preview on the dispatch pool while
// a host thread renders frames of the same instance with changing values.
TEST(Threads, EditorPreviewsWhileTheHostRendersTheSameInstance) {
    // The headless backend closes the window after 12 pumps, so the dialog returns without user
    // input.
    auto windows = std::make_shared<ov1::platform::headless_window_backend>();
    windows->close_after_pumps(12);
    // Every window made for the `"ov_icon"` factory uses the headless backend until it is reset at
    // the end of the test.
    ov1::window_factory::get_instance("ov_icon")->set_backend(windows);
    {
        adapter_host host;
        auto spy = std::make_shared<spy_effect>();
        instance_id const id = add_spy_instance(*host, spy);
        fake_world in = sample_frame(200, 120, world_depth::bits8);
        host->set_input(id, in);
        auto strength = param_of<ov1::cparameter_continuous_v1>(*spy, "Strength");
        // Each idle pass of the editor sets Strength to 10·pass, so the component's values change
        // while the host renders.
        spy->on_idle = [&](int pass) { strength->set_value(static_cast<float>(10 * pass), false); };

        auto values = host->values(id);  // the frames' own values, changed from frame to frame
        std::atomic<bool> open{true};
        // The dialog's result is written on the editor thread and read on this one, hence the
        // atomic.
        std::atomic<PF_Err> dialog{PF_Err_NONE};
        std::thread editor([&] {
            dialog = host->do_dialog(id);
            open = false;
        });
        int frames = 0, failures = 0;
        // Frames keep coming until the dialog closes, with at least two frames even if it closes
        // at once.
        while (open.load() || frames < 2) {
            // The angle cycles through 0, 20 … 160 from frame to frame.
            values[angle_index].u.fs_d.value = 20.0 * (frames % 9);
            fake_world out(200, 120, world_depth::bits8);
            if (host->frame_setup(id, out, values) != PF_Err_NONE || host->render(id, out, values) != PF_Err_NONE ||
                host->frame_setdown(id, out) != PF_Err_NONE)
                ++failures;
            ++frames;
        }
        editor.join();
        // Cleared before the scope ends, since the callback holds references to locals of this
        // scope.
        spy->on_idle = nullptr;
        EXPECT_EQ(dialog.load(), PF_Err_NONE);
        EXPECT_EQ(failures, 0);
    }
    // Reset after the host's scope has closed, so later tests don't get the headless backend.
    ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
}

// Edits made on one thread while a host thread renders frames of the same
// instance whose host values stay those the edits replaced: no frame takes
// an edit back, and the last one is written back.
TEST(Threads, EditsStayWhileTheHostRendersTheSameInstance) {
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    // The host holds a Hue of 30, which the edits below replace.
    host->set_float(id, hue_index, 30.0);
    fake_world in = sample_frame(32, 16, world_depth::bits8);
    fake_world first(32, 16, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, first), PF_Err_NONE);
    auto hue = param_of<ov1::cparameter_continuous_v1>(*component_of(*host, id), "Hue");

    std::atomic<bool> editing{true};
    std::atomic<int> failures{0};
    std::thread render([&] {
        // Frames keep coming until the edits end, with at least two frames in any case.
        for (int frames = 0; editing.load() || frames < 2; ++frames) {
            fake_world out(32, 16, world_depth::bits8);
            if (host->render_frame(id, in, out) != PF_Err_NONE) ++failures;
        }
    });
    int lost = 0;
    float last = 0.0f;
    // For k = 200 the last value is 30 + 0.5·200 = 130.
    for (int k = 1; k <= 200; ++k) {
        last = 30.0f + 0.5f * static_cast<float>(k);
        hue->set_value(last, false);
        // Counts an edit that a concurrent frame took back before it could be read.
        if (hue->get_value() != last) ++lost;
    }
    editing = false;
    render.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lost, 0);
    // A changed-parameter command on another parameter writes the component's values back to the
    // host, so the host's Hue becomes the last edit.
    ASSERT_EQ(host->user_changed_param(id, angle_index), PF_Err_NONE);
    EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, static_cast<double>(last));
}

// While the dialog is open the user drags Hue from 30 to 60, and a host
// thread sets up and renders a frame at another time, where Hue is keyed at
// 50: before the user's first touch, during the drag, or between the
// dialog's close and its write-back (from AEGP_GetNewEffectForEffect, which
// the write-back calls). Whenever it comes, that frame renders with its own
// values and changes nothing the dialog shows or edits: the edit replaces
// the dialog's 30 and is written back when the dialog closes. A frame of the
// dialog's own time then shows the dialog's value. Once the dialog has closed
// with its write-back failed, a frame with another value wins as before.
enum class frame_comes { before_the_first_touch, during_the_drag, between_the_close_and_the_write_back };

struct other_time_case {
    char const* name;
    frame_comes when;
};

void PrintTo(other_time_case const& c, std::ostream* out) { *out << c.name; }

class FrameOfAnotherTime : public ::testing::TestWithParam<other_time_case> {};

TEST_P(FrameOfAnotherTime, RendersItsOwnValuesAndLeavesTheDialogsEdit) {
    frame_comes const when = GetParam().when;
    // Each case runs twice: once with a successful write-back and once with the write-back
    // failing.
    for (bool const written : {true, false}) {
        SCOPED_TRACE(written ? "written back" : "write-back failed");
        adapter_host host;
        instance_id const id = graded_instance(*host, 30.0);
        fake_world in = sample_frame(16, 8, world_depth::bits8), out(16, 8, world_depth::bits8);
        host->set_input(id, in);
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        auto hue = param_of<ov1::cparameter_continuous_v1>(*component_of(*host, id), "Hue");
        // The other time's values: the dialog's values with Hue keyed at 50.
        auto keyed = host->values(id);
        keyed[hue_index].u.fs_d.value = 50.0;
        // The values at the dialog's own time, with Hue at 30.
        auto const dialog_time = host->values(id);
        // A frame with a Hue of its own, as an instance with those values
        // renders it.
        fake_world at_50 = graded_frame(*host, in, 50.0);
        // Before the first touch the dialog still holds 30; in the other two cases the drag has
        // already reached 60.
        fake_world at_dialog_value = graded_frame(*host, in, when == frame_comes::before_the_first_touch ? 30.0 : 60.0);

        std::atomic<int> failures{0};
        fake_world other(16, 8, world_depth::bits8), own(16, 8, world_depth::bits8);
        // Set-up, render and set-down run on a thread of their own that is joined at once, so the
        // frame comes from another thread at one fixed point in the dialog.
        auto frame = [&](fake_world& into, std::vector<PF_ParamDef> const& values) {
            std::thread([&] {
                if (host->frame_setup(id, into, values) != PF_Err_NONE ||
                    host->render(id, into, values) != PF_Err_NONE || host->frame_setdown(id, into) != PF_Err_NONE)
                    ++failures;
            }).join();
        };
        // The other time's frame comes first and a frame of the dialog's time follows it, so the
        // test can check both that the keyed frame left no mark and what the dialog's time shows.
        auto frame_of_another_time = [&] {
            frame(other, keyed);
            frame(own, dialog_time);
        };
        float shown = 0.0f, during = 0.0f;
        // The runner stands in for the dialog's window: it records the value shown, drags Hue from
        // 45 to 60, and puts the frames at the point the case names.
        ov1::aex::set_dialog_runner([&](ov1::aex::dialog_session&) {
            if (when == frame_comes::before_the_first_touch) frame_of_another_time();
            shown = hue->get_value();
            hue->set_value(45.0f, false);
            hue->set_value(60.0f, false);
            if (when == frame_comes::during_the_drag) frame_of_another_time();
            if (when == frame_comes::between_the_close_and_the_write_back)
                host->config().on_get_new_effect = [&] {
                    host->config().on_get_new_effect = nullptr;
                    frame_of_another_time();
                };
            during = hue->get_value();
        });
        // With the stream suite removed, the write-back fails and `do_dialog` returns
        // `PF_Err_BAD_CALLBACK_PARAM`.
        if (!written) host->remove_suite(kAEGPStreamSuite);
        EXPECT_EQ(host->do_dialog(id), written ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
        // The suite, the runner and the hook are reset before the checks, so a failed assertion
        // leaves nothing set for the next iteration.
        host->restore_suite(kAEGPStreamSuite);
        ov1::aex::set_dialog_runner({});
        host->config().on_get_new_effect = nullptr;
        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(same_pixels(other, at_50)) << "the frame renders with its own values";
        EXPECT_TRUE(same_pixels(own, at_dialog_value)) << "a frame of the dialog's time shows the dialog's value";
        EXPECT_EQ(shown, 30.0f);
        EXPECT_EQ(during, 60.0f);
        EXPECT_EQ(hue->get_value(), 60.0f);
        // The host's Hue moves to 60 only if the write-back succeeded; otherwise it stays at 30.
        EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, written ? 60.0 : 30.0);
        if (!written) {
            // The host still holds 30 and renders with those values, yet the edit to 60 stays.
            ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
            EXPECT_EQ(hue->get_value(), 60.0f) << "the edit waits while the host holds the value it replaced";
            // A set-up with a different value, 50, replaces the edit once the dialog has closed.
            ASSERT_EQ(host->frame_setup(id, out, keyed), PF_Err_NONE);
            ASSERT_EQ(host->frame_setdown(id, out), PF_Err_NONE);
            EXPECT_EQ(hue->get_value(), 50.0f) << "after the dialog, the keyed value wins";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, FrameOfAnotherTime,
    ::testing::Values(other_time_case{"BeforeTheFirstTouch", frame_comes::before_the_first_touch},
                      other_time_case{"DuringTheDrag", frame_comes::during_the_drag},
                      other_time_case{"BetweenTheCloseAndTheWriteBack",
                                      frame_comes::between_the_close_and_the_write_back}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Threads, ConcurrentSetupsGetDistinctIds) {
    adapter_host host;
    constexpr int threads_count = 4;
    constexpr int per_thread = 5;
    std::vector<std::vector<instance_id>> made(threads_count);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; ++t)
        threads.emplace_back([&host, &made, &failures, t] {
            for (int i = 0; i < per_thread; ++i) {
                auto [id, err] = host->create_instance();
                if (err != PF_Err_NONE) ++failures;
                // Each thread writes only to its own inner vector, which was created before the
                // threads started, so no lock is needed.
                made[static_cast<std::size_t>(t)].push_back(id);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::uint64_t> ids;
    for (auto const& list : made)
        for (instance_id id : list) ids.insert(instance_id_of(host->sequence_bytes(id)));
    // Twenty set-ups across four threads must give twenty distinct header ids and twenty
    // registered components.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads_count * per_thread));
    EXPECT_EQ(component_registry().size(), static_cast<std::size_t>(threads_count * per_thread));
}

TEST(Threads, EditsWriteBackWhileOtherInstancesRender) {
    adapter_host host;
    auto [edited, e1] = host->create_instance();
    auto [rendered, e2] = host->create_instance();
    ASSERT_EQ(e1, PF_Err_NONE);
    ASSERT_EQ(e2, PF_Err_NONE);
    // The rendered instance's strength differs from the edited one's, so its frames can be told
    // apart.
    host->set_float(rendered, strength_index, 100.0);
    fake_world in = sample_frame(32, 16, world_depth::bits8);
    fake_world ref(32, 16, world_depth::bits8);
    ASSERT_EQ(host->render_frame(rendered, in, ref), PF_Err_NONE);
    auto c = component_of(*host, edited);
    auto hue = param_of<ov1::cparameter_continuous_v1>(*c, "Hue");

    std::atomic<int> failures{0};
    std::thread render([&] {
        for (int r = 0; r < 4; ++r) {
            fake_world out(32, 16, world_depth::bits8);
            // A frame counts as a failure if the command fails or if its pixels differ from the
            // reference rendered before the edits.
            if (host->render_frame(rendered, in, out) != PF_Err_NONE || !same_pixels(out, ref)) ++failures;
        }
    });
    std::thread edit([&] {
        for (int r = 0; r < 4; ++r) {
            // Hue goes through 20, 21, 22 and 23, so the last edit is 23.
            hue->set_value(20.0f + r, false);
            // Each edit is followed by a changed-parameter command and a UI update on the edited
            // instance, running while the other instance renders.
            if (host->user_changed_param(edited, chroma_index) != PF_Err_NONE) ++failures;
            if (host->update_params_ui(edited) != PF_Err_NONE) ++failures;
        }
    });
    render.join();
    edit.join();
    EXPECT_EQ(failures.load(), 0);
    // The host's Hue holds the last edit, 23, after both threads are joined.
    EXPECT_EQ(host->param(edited, hue_index).u.fs_d.value, 23.0);
}

}  // namespace
}  // namespace aex_test
