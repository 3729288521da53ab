// The process-wide theme store: the theme collection that every effect
// component shares, the user's theme folder on disk ("<common
// directory>/Sorvane", one "theme_<8 hex>.svt" per theme), the built-in theme
// of the plug-in bundle, and the download client that keeps a configured set
// of themes current from the theme server.
//
// The store's class is sorvane_vault: the effect component hands it out as
// its vault (sorvane::get_vault) and every caller knows it by that name, so
// the class keeps it while this file is named after what the class is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/sorvane_theme.h"
#include "library/theme_collection.h"
#include "library/web_client.h"

namespace ov1 {

class sorvane_vault {
public:
    // Where the store reads and writes. The product takes everything from
    // the utilities object; tests give their own folders.
    struct options {
        // The theme folder. Unset: "<common directory>/Sorvane", or no folder
        // at all when there is no common directory (no home folder). Empty:
        // no folder.
        std::optional<std::string> data_folder;
        // Reads a bundle resource by name; empty: the utilities object's
        // get_resource.
        std::function<bool(std::string const& name, std::vector<unsigned char>& data)> read_resource;
        web_client_limits client_limits;
        // Receives the download client's messages; empty: standard error.
        sorvane_web_client_v1::log_sink client_log;
        // Temporaries of ours that nobody has written for this long are
        // left over from a killed process and removed when the store first
        // reads the theme folder.
        std::chrono::seconds stale_temporary_age{24 * 60 * 60};
    };

    static constexpr char const builtin_theme_resource[] = "theme_00000001.svt";

    sorvane_vault();
    explicit sorvane_vault(options o);
    // Stops and joins a running download, then releases the collection.
    ~sorvane_vault();
    sorvane_vault(sorvane_vault const&) = delete;
    sorvane_vault& operator=(sorvane_vault const&) = delete;

    // The store of the process, made on first use (also when several threads
    // ask at once) and kept until the process ends.
    static std::shared_ptr<sorvane_vault> get_instance();

    // The shared collection, made on first call with the built-in theme as
    // its default; the same object afterwards.
    std::shared_ptr<sorvane_theme_collection_v1> get_theme_collection();

    // The theme of the named bundle resource; null when the resource is
    // missing or is not a readable theme.
    std::shared_ptr<sorvane_theme_v1> import_theme_from_resources(std::string const& name);

    // A new download client for `base_url` and the theme folder, replacing
    // (stopping and joining) an earlier one.
    void init_web_client(std::string const& base_url);

    // The theme folder's path (not created here); empty without one.
    std::string get_sorvane_appdata_folder_path() const;

    // Downloads every listed theme whose server version is newer than the
    // one in the collection. Returns at once: the manifest and the files are
    // read on the client's worker, which runs `completion` once at the end
    // when themes were downloaded and no stop came. True when a worker was
    // started or was running already. An empty base URL (no theme server configured) or no
    // theme folder: false, nothing is attempted.
    bool download_themes(std::string const& base_url, std::unordered_set<uint32_t> theme_ids,
                         std::function<void()> completion);
    // Stops a running download, waits for its worker and drops its
    // completion.
    void stop_download_themes();
    // The version the last manifest gave for the uid; 0 when not listed or
    // without a client.
    int get_server_version_of_theme(uint32_t uid);
    // Whether a download run is on its way, its manifest included.
    bool is_download_running();
    // 0 to 100 while themes are downloaded, -1 otherwise (also while the
    // manifest is on its way).
    float get_download_percentage();

    // Writes the theme's file into the theme folder (made when missing),
    // replacing an earlier file of the same uid only once the new one is
    // complete. False for a null theme, without a theme folder, or when the
    // file could not be written; `reason`, when given, then says why.
    bool store_theme_in_appdata(std::shared_ptr<sorvane_theme_v1 const> theme, std::string* reason = nullptr);

    // Adds or replaces in the collection every theme stored in the theme
    // folder; unreadable files are skipped and logged. The first call also
    // removes stale temporaries (see options). Never throws; false when the
    // folder exists but cannot be listed.
    bool fill_theme_collection_from_appdata();

    // A theme folder read into a new theme, or null with an English and a
    // German message.
    static std::shared_ptr<sorvane_theme_v1> import_theme_from_folder(std::string folder, std::string& error_en,
                                                                      std::string& error_de);

    // The current local time as ctime writes it, without the newline.
    static std::string get_current_timestamp();

private:
    std::shared_ptr<sorvane_web_client_v1> client() const;

    options const config;
    std::once_flag collection_once;
    std::once_flag cleanup_once;
    std::shared_ptr<sorvane_theme_collection_v1> collection;
    mutable std::mutex client_mutex;
    std::shared_ptr<sorvane_web_client_v1> web_client;
    std::atomic<bool> told_no_server{false};
    std::atomic<bool> told_no_folder{false};
};

}  // namespace ov1
