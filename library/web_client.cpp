// The theme download client: manifest and theme files on a worker thread,
// every file validated before it replaces a stored theme.
#include "library/web_client.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "engine/file_replace.h"
#include "engine/sorvane_theme.h"
#include "engine/theme_file.h"

namespace ov1 {

namespace {

namespace fs = std::filesystem;

// libcurl's global set-up is not thread-safe; do it once before the first
// handle instead of leaving it to curl_easy_init.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string unsignedIntToHex(uint32_t value) { return fmt::format("{:08x}", value); }

struct sorvane_web_client_v1::transfer {
    sorvane_web_client_v1* client = nullptr;
    std::string* body = nullptr;     // manifest
    staged_files* file = nullptr;    // theme
    std::size_t limit = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool write_failed = false;

    // Whether a chunk of n more bytes may be kept: not after a stop, and not
    // beyond the limit, which marks the answer too large.
    bool admits(std::size_t n) {
        if (client->stop.load()) return false;
        if (n > limit - received) {
            too_large = true;
            return false;
        }
        return true;
    }
};

sorvane_web_client_v1::sorvane_web_client_v1(web_client_limits limits_, log_sink log_)
    : limits(limits_), sink(std::move(log_)) {
    init_curl_once();
    curl = curl_easy_init();
    server_versions.max_load_factor(1.0f);
}

sorvane_web_client_v1::~sorvane_web_client_v1() {
    stop_download();
    if (worker.joinable()) {
        // The last owner may let go of the client inside its own completion,
        // on the worker; the worker touches nothing of the client after that.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    if (curl) curl_easy_cleanup(curl);
    curl = nullptr;
}

void sorvane_web_client_v1::log(std::string const& line) const {
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void sorvane_web_client_v1::init(std::string const& base_url_, std::string const& manifest_name_,
                                 std::string const& local_folder_) {
    std::lock_guard lock(state_mutex);
    base_url = base_url_;
    manifest_name = manifest_name_;
    local_folder = local_folder_;
    manifest_url = base_url + "/" + manifest_name + ".json";
}

void sorvane_web_client_v1::set_manifest_url(std::string const& url) {
    std::lock_guard lock(state_mutex);
    manifest_url = url;
}

std::string sorvane_web_client_v1::get_base_url() const {
    std::lock_guard lock(state_mutex);
    return base_url;
}

std::string sorvane_web_client_v1::get_manifest_url() const {
    std::lock_guard lock(state_mutex);
    return manifest_url;
}

std::string sorvane_web_client_v1::constructThemeURL(uint32_t uid) const {
    std::string const d = unsignedIntToHex(uid);
    std::lock_guard lock(state_mutex);
    return base_url + "/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 4) + ".svt";
}

std::string sorvane_web_client_v1::constructLocalPathFinal(uint32_t uid) const {
    std::lock_guard lock(state_mutex);
    return (fs::path(local_folder) / ("theme_" + unsignedIntToHex(uid) + ".svt")).string();
}

size_t sorvane_web_client_v1::WriteCallback1(char* data, size_t size, size_t count, void* context) {
    auto* t = static_cast<transfer*>(context);
    std::size_t const n = size * count;
    if (!t->admits(n)) return 0;
    try {
        t->body->append(data, n);
    } catch (std::bad_alloc const&) {
        t->write_failed = true;
        return 0;
    }
    t->received += n;
    return n;
}

size_t sorvane_web_client_v1::WriteCallback2(char* data, size_t size, size_t count, void* context) {
    auto* t = static_cast<transfer*>(context);
    std::size_t const n = size * count;
    if (!t->admits(n)) return 0;
    if (t->file->write(data, n)) {
        t->write_failed = true;
        return 0;
    }
    t->received += n;
    return n;
}

int sorvane_web_client_v1::progress_callback(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer*>(context);
    return t->client->stop.load() ? 1 : 0;
}

curl_socket_t sorvane_web_client_v1::open_socket(void* context, curlsocktype, struct curl_sockaddr* address) {
    auto* self = static_cast<sorvane_web_client_v1*>(context);
    std::lock_guard lock(self->socket_mutex);
    if (self->stop.load()) return CURL_SOCKET_BAD;
    curl_socket_t const s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) self->sockets.push_back(s);
    return s;
}

int sorvane_web_client_v1::close_socket(void* context, curl_socket_t socket) {
    auto* self = static_cast<sorvane_web_client_v1*>(context);
    // Closed under the lock, so that a stop never shuts down a number that
    // has meanwhile been reused for another file.
    std::lock_guard lock(self->socket_mutex);
    self->sockets.erase(std::remove(self->sockets.begin(), self->sockets.end(), socket), self->sockets.end());
    return ::close(socket);
}

// A transfer counts only when it finished and the server answered 200;
// anything else is logged with its reason.
bool sorvane_web_client_v1::answer_accepted(CURLcode res, long status, transfer const& t, std::string const& url,
                                            char const* what) const {
    if (res != CURLE_OK) {
        std::string reason = curl_easy_strerror(res);
        if (res == CURLE_HTTP_RETURNED_ERROR) reason += fmt::format(", HTTP {0}", status);
        if (t.too_large) reason += fmt::format(", larger than {0} bytes", t.limit);
        log(fmt::format("curl_easy_perform() failed: {0} ({1})", reason, url));
        return false;
    }
    if (status != 200) {
        log(fmt::format("{0} request answered with HTTP {1} ({2}); redirects are not followed.", what, status, url));
        return false;
    }
    return true;
}

void sorvane_web_client_v1::prepare_request(std::string const& url, transfer& t, bool manifest) {
    // Options never carry over from one request to the next.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_window_seconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Sorvane/1.3");
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, manifest ? &WriteCallback1 : &WriteCallback2);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (manifest) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.manifest_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.theme_timeout_ms);
    }
}

bool sorvane_web_client_v1::download_manifest() {
    if (stop.load()) return false;
    std::string url;
    {
        std::lock_guard lock(state_mutex);
        url = manifest_url;
    }
    std::string body;
    int64_t file_time = -1;
    {
        std::lock_guard lock(curl_mutex);
        if (curl == nullptr) return false;
        transfer t;
        t.client = this;
        t.body = &body;
        t.limit = limits.manifest_max_bytes;
        prepare_request(url, t, true);
        CURLcode const res = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A transfer cut off by a stop is no failure worth a message.
        if (stop.load()) return false;
        if (!answer_accepted(res, status, t, url, "Manifest")) return false;
        long server_time = -1;
        curl_easy_getinfo(curl, CURLINFO_FILETIME, &server_time);
        file_time = server_time;
        bool unchanged = false;
        {
            std::lock_guard state(state_mutex);
            unchanged = file_time >= 0 && file_time <= last_manifest_file_time;
        }
        if (unchanged) {
            log("No new manifest to download.");
            return true;
        }
    }

    std::unordered_map<uint32_t, int> versions;
    versions.max_load_factor(1.0f);
    if (!parse_manifest(body, versions)) {
        log("JSON parsing error.");
        return false;
    }
    std::lock_guard lock(state_mutex);
    server_versions = std::move(versions);
    last_manifest_file_time = file_time;
    return true;
}

bool sorvane_web_client_v1::parse_manifest(std::string_view body, std::unordered_map<uint32_t, int>& versions) {
    // Iterative parsing: deep nesting costs no stack.
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    for (auto const& m : doc.GetObject()) {
        if (!m.value.IsInt()) return false;
        uint32_t const uid = sorvane_theme_file_serializer_v1::hexToUnsignedInt(
            std::string(m.name.GetString(), m.name.GetStringLength()));
        // 0 names no theme (a member name that is not hexadecimal).
        if (uid != 0) versions[uid] = m.value.GetInt();
    }
    return true;
}

bool sorvane_web_client_v1::schedule_theme_download(std::unordered_map<uint32_t, int> const& local_versions,
                                                    std::function<void()> const& completion_) {
    std::lock_guard lock(state_mutex);
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id()) {
        log("A theme download cannot start from the completion of the previous one.");
        return false;
    }
    // A run going on already fetches what was asked for; a second caller
    // (another effect instance, the editor opened again) returns at once.
    if (busy.load()) return true;
    if (local_folder.empty()) return false;
    // A finished run's thread is still joinable (it has passed its last
    // step); it is never replaced, and so destroyed, while joinable.
    if (worker.joinable()) worker.join();
    requested_versions = local_versions;
    download_percentage = 0.0f;
    stop.store(false);
    busy.store(true);
    try {
        completion = completion_;
        // Assigned under the lock that the worker takes first, so the worker
        // sees its own thread object.
        worker = std::thread([this] { downloadThemesTask(); });
    } catch (std::exception const& e) {
        completion = nullptr;
        busy.store(false);
        log(fmt::format("Failed to start the theme download thread: {0}", e.what()));
        return false;
    }
    return true;
}

void sorvane_web_client_v1::downloadThemesTask() {
    bool downloaded = false;
    try {
        downloaded = run_download();
    } catch (std::exception const& e) {
        log(fmt::format("Theme download ended by an error: {0}", e.what()));
    } catch (...) {
        log("Theme download ended by an unknown error.");
    }

    std::function<void()> done;
    {
        std::lock_guard lock(state_mutex);
        done.swap(completion);
    }
    if (downloaded && done && !stop.load()) {
        auto const until = std::chrono::steady_clock::now() + limits.completion_delay;
        while (!stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stop.load()) {
            try {
                done();
            } catch (std::exception const& e) {
                log(fmt::format("Theme download completion failed: {0}", e.what()));
            } catch (...) {
                log("Theme download completion failed.");
            }
        }
    }
    downloading.store(false);
    busy.store(false);
    // `done` is released last: it may hold the last reference to the client's
    // owner, whose destructor then detaches this thread.
}

bool sorvane_web_client_v1::run_download() {
    if (!download_manifest()) return false;
    std::string folder;
    {
        std::lock_guard lock(state_mutex);
        // The queue follows the manifest just read; uids that a stopped run
        // left behind come back when they are still older.
        download_queue.clear();
        queued_local_versions.clear();
        for (auto const& [uid, local] : requested_versions) {
            auto const it = server_versions.find(uid);
            if (uid == 0 || it == server_versions.end() || local >= it->second) continue;
            download_queue.push_back(uid);
            queued_local_versions[uid] = local;
        }
        if (download_queue.empty()) return false;
        folder = local_folder;
    }
    if (stop.load()) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        log(fmt::format("Failed to create the theme folder {0}: {1}", folder, ec.message()));
        return false;
    }
    downloading.store(true);
    download_queue_items();
    return true;
}

void sorvane_web_client_v1::download_queue_items() {
    std::size_t total = 0;
    {
        std::lock_guard lock(state_mutex);
        total = download_queue.size();
    }
    for (std::size_t i = 1; i <= total; ++i) {
        if (stop.load()) return;
        uint32_t uid = 0;
        {
            std::lock_guard lock(state_mutex);
            if (download_queue.empty()) return;
            uid = download_queue.front();
        }
        bool const ok = download_theme(uid);
        std::lock_guard lock(state_mutex);
        download_percentage = static_cast<float>(static_cast<double>(i) * 100.0 / static_cast<double>(total));
        // A transfer cut off by a stop was not handled: it stays queued for
        // the next run.
        if (ok || !stop.load()) {
            if (!download_queue.empty() && download_queue.front() == uid) download_queue.pop_front();
        }
    }
}

bool sorvane_web_client_v1::download_theme(uint32_t uid) {
    std::string const url = constructThemeURL(uid);
    std::string const final_path = constructLocalPathFinal(uid);
    std::string folder;
    int64_t listed = -1;    // the manifest's version
    int64_t installed = 0;  // the caller's version
    {
        std::lock_guard lock(state_mutex);
        folder = local_folder;
        if (auto const it = server_versions.find(uid); it != server_versions.end()) listed = it->second;
        if (auto const it = queued_local_versions.find(uid); it != queued_local_versions.end())
            installed = it->second;
    }
    // Named "<8 hex>.XXXXXX.svt~", as the store's clean-up of what a killed
    // process left knows it.
    std::string const stem = unsignedIntToHex(uid), prefix = stem + ".";
    staged_files file;
    if (std::error_code const e = file.stage(final_path, {prefix, ".svt~"})) {
        log(fmt::format("Failed to open file for writing: {0} ({1})",
                        (fs::path(folder) / (stem + ".XXXXXX.svt~")).string(), e.message()));
        return false;
    }

    transfer t;
    t.client = this;
    t.file = &file;
    t.limit = limits.theme_max_bytes;
    CURLcode res = CURLE_OK;
    long status = 0;
    {
        std::lock_guard lock(curl_mutex);
        if (curl == nullptr) return false;
        prepare_request(url, t, false);
        res = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    if (!answer_accepted(res, status, t, url, "Theme")) return false;
    if (std::error_code const e = file.finish()) {
        log(fmt::format("Failed to write the download of {0} ({1})", final_path, e.message()));
        return false;
    }
    // Read back from the temporary, which may have no name yet.
    std::vector<unsigned char> written;
    if (std::error_code const e = file.read_back(0, written)) {
        log(fmt::format("Failed to read back the download of {0} ({1})", final_path, e.message()));
        return false;
    }
    sorvane_theme_v1 theme;
    if (!sorvane_theme_file_serializer_v1::read_theme_from_bytes(theme, written)) {
        log(fmt::format("The answer to {0} is not a theme file; the stored theme is kept.", url));
        return false;
    }
    if (theme.uid != uid) {
        log(fmt::format("The answer to {0} holds theme {1} instead of {2}; the stored theme is kept.", url,
                        unsignedIntToHex(theme.uid), unsignedIntToHex(uid)));
        return false;
    }
    // Only the version the manifest announced replaces a theme, and never
    // an older one than is installed: the caller's version, or a newer file
    // that the other plug-in stored meanwhile.
    int64_t const got = theme.version;
    if (got != listed) {
        log(fmt::format("The answer to {0} holds version {1} of theme {2}, but the manifest lists version {3}; the "
                        "stored theme is kept.",
                        url, got, unsignedIntToHex(uid), listed));
        return false;
    }
    sorvane_theme_v1 stored;
    if (sorvane_theme_file_serializer_v1::read_theme_from_file(stored, final_path))
        installed = std::max<int64_t>(installed, stored.version);
    if (got < installed) {
        log(fmt::format("The answer to {0} holds version {1} of theme {2}, older than the installed version {3}; the "
                        "stored theme is kept.",
                        url, got, unsignedIntToHex(uid), installed));
        return false;
    }
    if (!theme.is_self_consistent()) {
        log(fmt::format("The answer to {0} is not a usable theme (too few LUTs, or their angles out of order); the "
                        "stored theme is kept.",
                        url));
        return false;
    }
    if (std::error_code const e = file.put_in_place()) {
        log(fmt::format("Failed to replace {0} ({1})", final_path, e.message()));
        return false;
    }
    return true;
}

float sorvane_web_client_v1::get_download_themes_percentage() const {
    if (!downloading.load()) return -1.0f;
    std::lock_guard lock(state_mutex);
    return download_percentage;
}

int sorvane_web_client_v1::get_server_version_of_theme(uint32_t uid) const {
    std::lock_guard lock(state_mutex);
    auto const it = server_versions.find(uid);
    return it == server_versions.end() ? 0 : it->second;
}

void sorvane_web_client_v1::stop_download() {
    stop.store(true);
    // Wake a transfer that waits for data: its socket reports an error at
    // once and the progress callback sees the stop.
    std::lock_guard lock(socket_mutex);
    for (curl_socket_t s : sockets) ::shutdown(s, SHUT_RDWR);
}

void sorvane_web_client_v1::wait_for_download() {
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            log("A theme download cannot wait for itself.");
            return;
        }
        worker.join();
    }
    {
        // The completion holds the component and the store; after a stop it
        // is not kept.
        std::lock_guard lock(state_mutex);
        completion = nullptr;
    }
    stop.store(false);
}

}  // namespace ov1
