// The theme download client: reads the theme server's manifest (which theme
// uid has which version), queues the themes whose stored version is older,
// and downloads them one by one on a worker thread of its own into the
// user's theme folder.
//
// Theme server layout, relative to the base URL (a plain HTTP(S) file server):
//   manifest.json       {"0000abcd": 3, ...}  hex uid -> server version
//   ab/cd/ef01.svt      the theme file of uid 0xabcdef01 (".svt" format)
//
// A downloaded file goes to a temporary beside "theme_<8 hex>.svt" (beside
// the file it leads to, when it is a link): unnamed where the file system
// allows it, else a new "<8 hex>.XXXXXX.svt~". It replaces that file, keeping
// who may use it, by an atomic rename only when the
// answer was HTTP 200 and the body reads as a usable theme (at least two
// LUTs in a valid order) of the requested uid, of exactly the version the
// manifest lists and not older than the installed one. Anything else leaves
// the stored theme as it was and removes the temporary.
//
// A run does all of its network work on the worker: the manifest first, then
// the themes it shows to be newer. The caller (the editor's thread) never
// waits for the server, and a stop ends a run at any point of it.
//
// Transfers are bounded: a connect timeout, a low-speed limit, a size limit,
// no redirects, only http and https, no signals; a stop request aborts a
// running transfer at once (the progress callback, and the socket is shut
// down so that a stalled read wakes up).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ov1 {

struct web_client_limits {
    long connect_timeout_ms = 5000;
    // A transfer slower than this many bytes per second for the whole window
    // is abandoned (this also ends a server that accepts and never answers).
    long low_speed_bytes_per_second = 64;
    long low_speed_window_seconds = 15;
    // The manifest is small: its transfer gets a total limit.
    long manifest_timeout_ms = 15000;
    std::size_t manifest_max_bytes = std::size_t{1} << 20;
    // A theme of 10 wheel LUTs and a post-processing LUT is about 4.3 MB plus
    // its wheel image.
    std::size_t theme_max_bytes = std::size_t{64} << 20;
    // A theme transfer ends after this long whatever its speed: a server
    // that trickles just above the low-speed limit must not hold the worker
    // (and the handle) for hours. Two minutes carry the largest theme at
    // about 0.5 MB/s, an ordinary one at a few kB/s.
    long theme_timeout_ms = 120000;
    // Pause between the last download and the completion, so that the editor
    // shows the full progress bar for a moment. Cut short by a stop.
    std::chrono::milliseconds completion_delay{500};
};

// The eight lower-case hex digits of a uid, without prefix or suffix.
std::string unsignedIntToHex(uint32_t value);

class sorvane_web_client_v1 {
public:
    // Receives every message of the client, one line each without line end.
    using log_sink = std::function<void(std::string const&)>;

    // Without a sink the messages go to standard error.
    explicit sorvane_web_client_v1(web_client_limits limits = {}, log_sink log = {});
    // Stops a running download and joins the worker.
    ~sorvane_web_client_v1();
    sorvane_web_client_v1(sorvane_web_client_v1 const&) = delete;
    sorvane_web_client_v1& operator=(sorvane_web_client_v1 const&) = delete;

    // Base URL without trailing "/"; the manifest is base_url + "/" +
    // manifest_name + ".json"; local_folder is the theme folder.
    void init(std::string const& base_url, std::string const& manifest_name, std::string const& local_folder);
    void set_manifest_url(std::string const& url);
    std::string get_base_url() const;
    std::string get_manifest_url() const;

    // The versions of a manifest body: a JSON object of hex uids to 32-bit
    // integers (a member name that is not hex names no theme and is left
    // out; a later duplicate wins). False, `versions` unspecified, for
    // anything else.
    static bool parse_manifest(std::string_view body, std::unordered_map<uint32_t, int>& versions);

    // Starts a run on the worker and returns at once: the worker reads the
    // manifest, queues every uid whose local version is lower than the
    // server's and downloads them. `completion` runs once on the worker when
    // themes were downloaded and no stop came; it is dropped in any case when
    // the run ends. A manifest that cannot be read, or one that lists nothing
    // newer, ends the run without the completion. False when there is no
    // theme folder, the worker could not be started, or this is called from
    // the worker itself; while a run goes on, true and nothing else.
    bool schedule_theme_download(std::unordered_map<uint32_t, int> const& local_versions,
                                 std::function<void()> const& completion);

    // 0 to 100 while themes are downloaded, -1 otherwise (also while the
    // manifest is on its way).
    float get_download_themes_percentage() const;
    // The version the last manifest gave for the uid; 0 when not listed.
    int get_server_version_of_theme(uint32_t uid) const;
    bool is_downloading() const { return downloading.load(); }
    // Whether a run is going on, its manifest included.
    bool is_busy() const { return busy.load(); }

    // Asks a running download to end; a transfer in progress (the manifest's
    // too) is aborted.
    void stop_download();
    // Joins the worker when it is joinable and clears the stop request.
    void wait_for_download();

    std::string constructThemeURL(uint32_t uid) const;
    std::string constructLocalPathFinal(uint32_t uid) const;

private:
    struct transfer;

    static size_t WriteCallback1(char* data, size_t size, size_t count, void* context);
    static size_t WriteCallback2(char* data, size_t size, size_t count, void* context);
    static int progress_callback(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t open_socket(void* context, curlsocktype purpose, struct curl_sockaddr* address);
    static int close_socket(void* context, curl_socket_t socket);

    // Sets every option of one request on the (reset) handle.
    void prepare_request(std::string const& url, transfer& t, bool manifest);
    bool answer_accepted(CURLcode res, long status, transfer const& t, std::string const& url,
                         char const* what) const;
    // Fetches and parses the manifest. False when the transfer failed, the
    // answer was not HTTP 200, or the body is not a JSON object of hex uids
    // to 32-bit integers; the known versions then stay.
    bool download_manifest();
    void downloadThemesTask();
    // The run's steps; true when themes were downloaded.
    bool run_download();
    void download_queue_items();
    bool download_theme(uint32_t uid);
    void log(std::string const& line) const;

    web_client_limits const limits;
    log_sink const sink;

    CURL* curl = nullptr;
    std::string base_url;
    std::string manifest_name;
    std::string local_folder;
    std::string manifest_url;
    float download_percentage = 0.0f;
    int64_t last_manifest_file_time = 0;
    mutable std::mutex state_mutex;
    std::mutex curl_mutex;
    std::atomic<bool> stop{false};
    // busy: a run (manifest and themes) is on the worker; downloading: the
    // run has come to its themes.
    std::atomic<bool> busy{false};
    std::atomic<bool> downloading{false};
    std::thread worker;
    std::unordered_map<uint32_t, int> server_versions;
    std::deque<uint32_t> download_queue;
    // The installed versions the caller gave for the run.
    std::unordered_map<uint32_t, int> requested_versions;
    // The installed version of each queued uid, as the caller gave it.
    std::unordered_map<uint32_t, int> queued_local_versions;
    std::function<void()> completion;

    // Sockets libcurl has open, so that a stop can shut them down and wake a
    // transfer that waits for data.
    std::mutex socket_mutex;
    std::vector<curl_socket_t> sockets;
};

using sorvane_web_client = sorvane_web_client_v1;

}  // namespace ov1
