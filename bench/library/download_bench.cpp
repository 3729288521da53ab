// What the editor's thread spends on theme downloads while the theme server
// holds its manifest back: starting the download as the editor opens, and
// stopping it as the editor closes. Neither may wait for the server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/theme_store.h"
#include "tests/library/library_fixtures.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A server that holds every manifest request until the next release (10 s at
// most), so that each iteration's request is still on its way.
struct held_manifest_server {
    held_manifest_server() {
        server.set_manifest("{\"0000b001\": 2}");
        server.on_request([this](std::string const& path) {
            if (path != "/manifest.json") return;
            std::unique_lock lock(mutex);
            ++arrived;
            cv.notify_all();
            int const mine = generation;
            cv.wait_for(lock, 10s, [&] { return generation != mine; });
        });
    }
    ~held_manifest_server() { release(); }

    bool wait_for_request(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return arrived >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        ++generation;
        cv.notify_all();
    }

    ov1::testing::theme_server server;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    int generation = 0;
};

std::shared_ptr<ov1::sorvane_vault> make_vault(std::string const& folder) {
    ov1::sorvane_vault::options o;
    o.data_folder = folder;
    o.read_resource = [](std::string const&, std::vector<unsigned char>&) { return false; };
    o.client_log = [](std::string const&) {};
    return std::make_shared<ov1::sorvane_vault>(std::move(o));
}

std::string scratch_folder() {
    auto const dir = std::filesystem::temp_directory_path() / ("sorvane-download-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The editor opening: download_themes returns while the manifest is held.
void BM_start_while_the_manifest_is_held(benchmark::State& state) {
    held_manifest_server held;
    std::string const folder = scratch_folder();
    int requests = 0;
    for (auto _ : state) {
        auto vault = make_vault(folder);
        auto const start = clock_type::now();
        vault->download_themes(held.server.base_url(), {0xb001}, [] {});
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
        held.wait_for_request(++requests);
        vault->stop_download_themes();
        held.release();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_start_while_the_manifest_is_held)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The editor closing: stop_download_themes returns while the manifest is
// held, the worker joined.
void BM_stop_while_the_manifest_is_held(benchmark::State& state) {
    held_manifest_server held;
    std::string const folder = scratch_folder();
    int requests = 0;
    for (auto _ : state) {
        auto vault = make_vault(folder);
        vault->download_themes(held.server.base_url(), {0xb001}, [] {});
        held.wait_for_request(++requests);
        auto const start = clock_type::now();
        vault->stop_download_themes();
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
        held.release();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_stop_while_the_manifest_is_held)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
