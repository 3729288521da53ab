// Helpers of the theme library tests: themes and their file bytes, small
// files, and a theme server on 127.0.0.1 that answers each theme path in a
// chosen way (good, error status, redirect, cut off, garbage, stalled).
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/lut.h"
#include "engine/sorvane_theme.h"
#include "engine/theme_file.h"
#include "library/web_client.h"

namespace ov1::testing {

// A theme with `luts` wheel LUTs spread around the wheel; `seed` makes the
// colours of different themes differ.
inline std::shared_ptr<sorvane_theme_v1> make_theme(uint32_t uid, uint32_t version, std::size_t luts = 2,
                                                    float seed = 0.25f) {
    auto t = std::make_shared<sorvane_theme_v1>();
    t->uid = uid;
    t->version = version;
    t->name = "Theme " + unsignedIntToHex(uid);
    t->wheel_background = {0x89, 'P', 'N', 'G', static_cast<uint8_t>(uid), static_cast<uint8_t>(version)};
    for (std::size_t i = 0; i < luts; ++i) {
        auto lut = std::make_shared<lut32>();
        (*lut)[0].r = seed + static_cast<float>(i) * 0.01f + static_cast<float>(version) * 0.001f;
        t->luts.emplace_back(lut, static_cast<float>(i * 360 / std::max<std::size_t>(luts, 1)));
    }
    return t;
}

inline std::vector<uint8_t> theme_bytes(sorvane_theme_v1 const& t) {
    std::vector<uint8_t> bytes;
    sorvane_theme_file_serializer_v1::write_theme_to_vector(t, bytes);
    return bytes;
}

inline std::vector<uint8_t> read_bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(std::string const& path, std::vector<uint8_t> const& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(std::string const& path, std::string const& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Names of the files in `folder` that end in ".svt~" (download temporaries).
inline std::vector<std::string> temporaries_in(std::string const& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string const name = e.path().filename().string();
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".svt~") == 0) found.push_back(name);
    }
    return found;
}

// Counts calls and remembers the threads they came from.
class call_recorder {
public:
    void record() {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
    }
    // The default bound is far above what a slow, busy machine needs; it
    // only keeps a broken run from hanging the suite.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(240)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return threads.size() >= count; });
    }
    std::vector<std::thread::id> calls() {
        std::lock_guard lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::thread::id> threads;
};

// Transfers in the tests stay on the loopback interface whatever proxy the
// environment names.
inline void keep_transfers_local() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

enum class answer {
    ok,
    not_found,
    server_error,  // 500 with a good theme as body
    redirect,      // 302 to a path that serves a good theme
    truncated,     // Content-Length of the whole file, connection closed halfway
    short_body,    // a complete answer holding half the file
    garbage,       // 200 with bytes that are no theme
    too_large,     // a good theme followed by more bytes than a theme may have
    stall,         // sends the first 256 bytes, then nothing until released
    trickle,       // 100 bytes every 20 ms (5 kB/s), steadily, until the body ends or it is released
};

class theme_server {
public:
    theme_server() {
        keep_transfers_local();
        server.set_keep_alive_timeout(1);
        server.Get(R"(/.*)", [this](httplib::Request const& req, httplib::Response& res) { handle(req, res); });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // A stop before the listening loop runs would be lost.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~theme_server() {
        release_stalls();
        server.stop();
        if (thread.joinable()) thread.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

    void set_manifest(std::string body, int status = 200) {
        std::lock_guard lock(mutex);
        files["/manifest.json"] = {std::vector<uint8_t>(body.begin(), body.end()),
                                   status == 200 ? answer::ok : answer::not_found};
    }

    // `path` answers `how`, with `bytes` as the file.
    void put_file(std::string const& path, std::vector<uint8_t> bytes, answer how = answer::ok) {
        std::lock_guard lock(mutex);
        files[path] = {std::move(bytes), how};
    }

    // The theme path of `uid` answers `how`, with `bytes` as the file.
    void put_theme(uint32_t uid, std::vector<uint8_t> bytes, answer how = answer::ok) {
        std::string const d = unsignedIntToHex(uid);
        put_file("/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 4) + ".svt", std::move(bytes), how);
    }

    // Runs on the server's thread when a request arrives, before answering.
    void on_request(std::function<void(std::string const&)> hook) {
        std::lock_guard lock(mutex);
        request_hook = std::move(hook);
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Waits until a stalled answer has sent its first bytes.
    bool wait_for_stall(std::chrono::milliseconds limit = std::chrono::seconds(240)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return stalled > 0; });
    }

    void release_stalls() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

private:
    struct file {
        std::vector<uint8_t> bytes;
        answer how = answer::ok;
    };

    void handle(httplib::Request const& req, httplib::Response& res) {
        std::function<void(std::string const&)> hook;
        file f;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            seen.push_back(req.path);
            hook = request_hook;
            auto const it = files.find(req.path);
            if (it != files.end()) {
                f = it->second;
                found = true;
            }
        }
        if (hook) hook(req.path);
        if (!found) {
            res.status = 404;
            return;
        }
        auto body = std::make_shared<std::vector<uint8_t>>(std::move(f.bytes));
        char const* type = "application/octet-stream";
        switch (f.how) {
            case answer::ok:
                res.set_content(reinterpret_cast<char const*>(body->data()), body->size(), type);
                break;
            case answer::not_found:
                res.status = 404;
                res.set_content("not here", "text/plain");
                break;
            case answer::server_error:
                res.status = 500;
                res.set_content(reinterpret_cast<char const*>(body->data()), body->size(), type);
                break;
            case answer::redirect: {
                std::string const target = "/moved" + req.path;
                {
                    std::lock_guard lock(mutex);
                    files[target] = {*body, answer::ok};
                }
                res.set_redirect(target, 302);
                break;
            }
            case answer::truncated:
                res.set_content_provider(
                    body->size(), type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        std::size_t const half = body->size() / 2;
                        if (offset < half)
                            sink.write(reinterpret_cast<char const*>(body->data()) + offset, half - offset);
                        return offset < half;
                    });
                break;
            case answer::short_body:
                res.set_content(reinterpret_cast<char const*>(body->data()), body->size() / 2, type);
                break;
            case answer::garbage: {
                std::string noise(body->size(), '\0');
                uint32_t x = 12345;
                for (char& c : noise) {
                    x = x * 1664525u + 1013904223u;
                    c = static_cast<char>(x >> 24);
                }
                res.set_content(noise, type);
                break;
            }
            case answer::too_large: {
                std::string big(reinterpret_cast<char const*>(body->data()), body->size());
                big.append(8u << 20, '\0');
                res.set_content(big, type);
                break;
            }
            case answer::trickle:
                res.set_content_provider(
                    body->size(), type, [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        std::unique_lock lock(mutex);
                        if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return released; })) return false;
                        lock.unlock();
                        std::size_t const n = std::min<std::size_t>(100, body->size() - offset);
                        return n > 0 && sink.write(reinterpret_cast<char const*>(body->data()) + offset, n);
                    });
                break;
            case answer::stall:
                res.set_content_provider(body->size(), type,
                                         [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (offset == 0) {
                                                 sink.write(reinterpret_cast<char const*>(body->data()), 256);
                                                 return true;
                                             }
                                             std::unique_lock lock(mutex);
                                             ++stalled;
                                             cv.notify_all();
                                             // Until released (the destructor does): a client
                                             // that waits for the stall waits visibly long.
                                             cv.wait_for(lock, std::chrono::minutes(10), [&] { return released; });
                                             return false;
                                         });
                break;
        }
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, file> files;
    std::vector<std::string> seen;
    std::function<void(std::string const&)> request_hook;
    int stalled = 0;
    bool released = false;
};

}  // namespace ov1::testing
