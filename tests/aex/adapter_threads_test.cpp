// The host calls commands from several threads: instances set up, rendered,
// restored and edited at the same time. Meant for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "hosts/aex/adapter.h"
#include "tests/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::aex::component_registry;

// Compares width × pixel_bytes bytes of each row, so any padding past a row's pixels is ignored.
// Rows are counted by a's height.
bool same_pixels(fake_world& a, fake_world& b) {
    for (A_long y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * a.pixel_bytes()) != 0) return false;
    return true;
}

// Reference frames are first rendered one at a time. Then each instance renders again on its own
// thread and has to match its reference, while one more thread flattens and re-sets up the first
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
        host->set_float(id, angle_index, 40.0 + 70.0 * i);
        host->set_float(id, strength_index, 30.0 + 20.0 * i);
        host->set_float(id, luminance_index, 90.0 + 10.0 * i);
        // Odd instances use 16-bit worlds and even ones 8-bit, so both depths render at the same
        // time.
        world_depth const depth = i % 2 ? world_depth::bits16 : world_depth::bits8;
        fake_world in = sample_frame(48, 24, depth);
        fake_world ref(48, 24, depth);
        // The reference is rendered before any threads start.
        ASSERT_EQ(host->render_frame(id, in, ref), PF_Err_NONE);
        jobs.push_back({id, depth, std::move(in), std::move(ref)});
    }

    // The counters are atomic because several threads update them; they are checked only after
    // every join.
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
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
            // Flatten and resetup run on the same instance that another thread is rendering.
            if (host->sequence_flatten(jobs[0].id) != PF_Err_NONE) ++failures;
            if (host->sequence_resetup(jobs[0].id) != PF_Err_NONE) ++failures;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

// Twenty instances are made from four threads. Distinct ids are checked through the id stored in
// each instance's sequence bytes and through the registry's size.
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
                made[static_cast<std::size_t>(t)].push_back(id);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::uint64_t> ids;
    for (auto const& list : made)
        for (instance_id id : list) ids.insert(instance_id_of(host->sequence_bytes(id)));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads_count * per_thread));
    EXPECT_EQ(component_registry().size(), static_cast<std::size_t>(threads_count * per_thread));
}

// One instance is edited and written back while another renders; the render must still match its
// single-threaded reference.
TEST(Threads, EditsWriteBackWhileOtherInstancesRender) {
    adapter_host host;
    auto [edited, e1] = host->create_instance();
    auto [rendered, e2] = host->create_instance();
    ASSERT_EQ(e1, PF_Err_NONE);
    ASSERT_EQ(e2, PF_Err_NONE);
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
            if (host->render_frame(rendered, in, out) != PF_Err_NONE || !same_pixels(out, ref)) ++failures;
        }
    });
    std::thread edit([&] {
        for (int r = 0; r < 4; ++r) {
            // The last round sets 20 + 3, the value the final check expects.
            hue->set_value(20.0f + r, false);
            if (host->user_changed_param(edited, chroma_index) != PF_Err_NONE) ++failures;
            if (host->update_params_ui(edited) != PF_Err_NONE) ++failures;
        }
    });
    render.join();
    edit.join();
    EXPECT_EQ(failures.load(), 0);
    // After both threads end, the host's Hue parameter has to hold the last value set on the
    // control.
    EXPECT_EQ(host->param(edited, hue_index).u.fs_d.value, 23.0);
}

}  // namespace
}  // namespace aex_test
