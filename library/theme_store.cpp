// The theme store: collection, theme folder, built-in theme and downloads.
#include "library/theme_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/file_replace.h"
#include "engine/theme_file.h"
#include "framework/log.h"
#include "framework/utils.h"
#include "library/theme_import.h"

namespace ov1 {

namespace {

namespace fs = std::filesystem;

// store_theme_in_appdata writes each theme to this name, so storing a uid again overwrites that
// uid's file instead of adding a second one.
std::string theme_file_name(uint32_t uid) { return "theme_" + unsignedIntToHex(uid) + ".svt"; }

// An empty view passes, because all_of is true on no characters; the callers only pass views of a
// fixed length.
bool lower_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool alphanumeric(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Names of the temporaries this program writes into the theme folder:
//   <8 hex>.svt~ and <8 hex>.XXXXXX.svt~   downloads (the older and the current form)
//   .tmp-<16 hex>                          stored themes being replaced
//   theme_<8 hex>.svt.tmp-<16 hex>         the same, as earlier versions named them
bool is_our_temporary(std::string_view name) {
    // Older download form: "0000abcd.svt~" is 8 lowercase hex digits plus ".svt~", 13 characters.
    if (name.size() == 13 && name.substr(8) == ".svt~") return lower_hex(name.substr(0, 8));
    // Current download form: "0000abcd.a1B2c3.svt~" is 8 + 1 + 6 + 5 = 20 characters, and its six
    // middle characters may be letters of either case or digits.
    if (name.size() == 20 && name[8] == '.' && name.substr(15) == ".svt~")
        return lower_hex(name.substr(0, 8)) && alphanumeric(name.substr(9, 6));
    // Every other name counts only if file_replace_temporary_target accepts it as one of its
    // temporaries. An empty target is the ".tmp-" form and is taken as ours.
    auto const target = file_replace_temporary_target(name);
    if (!target) return false;
    if (target->empty()) return true;
    // The target must be "theme_" + 8 lowercase hex + ".svt", for example "theme_0000abcd.svt",
    // which is 6 + 8 + 4 = 18 characters.
    return target->size() == 18 && target->substr(0, 6) == "theme_" && target->substr(14) == ".svt" &&
           lower_hex(target->substr(6, 8));
}

}  // namespace

sorvane_vault::sorvane_vault() : sorvane_vault(options{}) {}

sorvane_vault::sorvane_vault(options o) : config(std::move(o)) {}

sorvane_vault::~sorvane_vault() {
    std::shared_ptr<sorvane_web_client_v1> c;
    {
        std::lock_guard lock(client_mutex);
        // Moving the pointer out under client_mutex and dropping it after the lock keeps the
        // worker's join from happening while the mutex is held, as init_web_client does too.
        c = std::move(web_client);
    }
    // The client goes first: its destructor stops and joins the worker,
    // which may still be filling the collection.
    c.reset();
}

std::shared_ptr<sorvane_vault> sorvane_vault::get_instance() {
    // The function-local static is built once, even with concurrent first calls, and every caller
    // shares that one vault.
    static std::shared_ptr<sorvane_vault> const instance = std::make_shared<sorvane_vault>();
    return instance;
}

std::shared_ptr<sorvane_web_client_v1> sorvane_vault::client() const {
    std::lock_guard lock(client_mutex);
    // The caller gets its own reference, so the client stays alive even if init_web_client swaps
    // in a new one meanwhile.
    return web_client;
}

std::string sorvane_vault::get_sorvane_appdata_folder_path() const {
    // A configured folder wins as it stands, even an empty one. Downloads and storing treat an
    // empty path as "no theme folder".
    if (config.data_folder) return *config.data_folder;
    iutils* utils = iutils::get_instance();
    std::string const common = utils ? utils->get_common_directory() : std::string();
    // Without a home folder there is no theme folder; a relative path would
    // put the themes wherever the host happens to run.
    if (common.empty() || !fs::path(common).is_absolute()) return {};
    return (fs::path(common) / "Sorvane").string();
}

std::shared_ptr<sorvane_theme_collection_v1> sorvane_vault::get_theme_collection() {
    // The collection is published only after the default theme is set. If the lambda throws,
    // call_once lets a later call try again.
    std::call_once(collection_once, [this] {
        auto c = std::make_shared<sorvane_theme_collection_v1>();
        auto builtin = import_theme_from_resources(builtin_theme_resource);
        if (builtin)
            c->set_default_theme(std::move(builtin));
        else
            log_line(fmt::format("The built-in theme '{0}' is missing or damaged; there is no default theme.",
                                 builtin_theme_resource));
        collection = std::move(c);
    });
    return collection;
}

std::shared_ptr<sorvane_theme_v1> sorvane_vault::import_theme_from_resources(std::string const& name) {
    std::vector<unsigned char> bytes;
    // A configured read_resource replaces the platform utilities entirely. Without either, the
    // resource counts as not found.
    bool const found = config.read_resource
                           ? config.read_resource(name, bytes)
                           : (iutils::get_instance() && iutils::get_instance()->get_resource(name, bytes));
    if (!found || bytes.empty()) return nullptr;
    auto theme = std::make_shared<sorvane_theme_v1>();
    // Offset 0: the resource holds one theme file from its first byte. A damaged one yields null
    // rather than a partial theme.
    if (!sorvane_theme_file_serializer_v1::read_theme_from_vector(*theme, bytes, 0)) return nullptr;
    return theme;
}

void sorvane_vault::init_web_client(std::string const& base_url) {
    auto fresh = std::make_shared<sorvane_web_client_v1>(config.client_limits, config.client_log);
    // The new client is set up before it is published, so client() hands out only initialized
    // clients.
    fresh->init(base_url, "manifest", get_sorvane_appdata_folder_path());
    std::shared_ptr<sorvane_web_client_v1> old;
    {
        std::lock_guard lock(client_mutex);
        old = std::exchange(web_client, std::move(fresh));
    }
    // Destroyed outside the lock: it stops and joins its worker.
    old.reset();
}

bool sorvane_vault::download_themes(std::string const& base_url, std::unordered_set<uint32_t> theme_ids,
                                    std::function<void()> completion) {
    if (base_url.empty()) {
        // exchange(true) returns the old flag, so each vault logs this only the first time.
        if (!told_no_server.exchange(true))
            log_line("No theme server is configured (SORVANE_THEME_SERVER_URL); themes are not downloaded.");
        return false;
    }
    if (get_sorvane_appdata_folder_path().empty()) {
        if (!told_no_folder.exchange(true))
            log_line("There is no theme folder (no home folder); themes are not downloaded.");
        return false;
    }
    auto c = client();
    // A client exists per base URL. Changing the URL replaces the client and its worker, and the
    // manifest URL is only set on a new client.
    if (!c || c->get_base_url() != base_url) {
        init_web_client(base_url);
        c = client();
        c->set_manifest_url(base_url + "/manifest.json");
    }

    auto themes = get_theme_collection();
    std::unordered_map<uint32_t, int> local_versions;
    for (uint32_t uid : theme_ids) {
        auto const t = themes->get_theme_by_uid(uid);
        // A uid with no local theme gets version 0. The default theme counts through
        // get_theme_by_uid's fallback, so the built-in uid reports the built-in version.
        local_versions[uid] = t ? static_cast<int>(t->version) : 0;
    }
    // Whether the run started (or one was going on), not whether it still
    // runs: a run whose manifest fails can end before this returns.
    return c->schedule_theme_download(local_versions, completion);
}

void sorvane_vault::stop_download_themes() {
    auto c = client();
    if (!c) return;
    // The stop request comes first so that the wait below ends once the worker has given up, not
    // after a full run.
    c->stop_download();
    c->wait_for_download();
}

int sorvane_vault::get_server_version_of_theme(uint32_t uid) {
    auto c = client();
    return c ? c->get_server_version_of_theme(uid) : 0;
}

bool sorvane_vault::is_download_running() {
    auto c = client();
    return c && c->is_busy();
}

float sorvane_vault::get_download_percentage() {
    auto c = client();
    // -1 tells "no client yet" apart from a run at 0 percent.
    return c ? c->get_download_themes_percentage() : -1.0f;
}

bool sorvane_vault::store_theme_in_appdata(std::shared_ptr<sorvane_theme_v1 const> theme, std::string* reason) {
    // Each failure is logged and, when the caller passed a string, also handed back in it.
    auto fail = [reason](std::string const& why) {
        log_line(why);
        if (reason) *reason = why;
        return false;
    };
    if (!theme) return fail("There is no theme to store.");
    std::string const folder = get_sorvane_appdata_folder_path();
    if (folder.empty()) return fail("There is no theme folder (no home folder); the theme is not stored.");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Failed to create the theme folder {0}: {1}", folder, ec.message()));
    std::string const path = (fs::path(folder) / theme_file_name(theme->uid)).string();
    bool ok = false;
    std::string error;
    try {
        ok = sorvane_theme_file_serializer_v1::write_theme_to_file(*theme, path, error);
    } catch (std::bad_alloc const&) {
        ok = false;
        error = "out of memory";
    }
    if (!ok) return fail(fmt::format("Failed to write the theme file {0} ({1}).", path, error));
    return true;
}

bool sorvane_vault::fill_theme_collection_from_appdata() {
    try {
        std::string const folder = get_sorvane_appdata_folder_path();
        // No folder, or a path that is not a folder, means no stored themes yet, which is not a
        // failure.
        if (folder.empty()) return true;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return true;
        // Stale temporaries are swept once per vault, before the first listing, so leftovers are
        // not counted as themes.
        std::call_once(cleanup_once, [&] { remove_stale_temporaries(folder, config.stale_temporary_age, is_our_temporary); });
        fs::directory_iterator it(folder, ec);
        if (ec) {
            log_line(fmt::format("Failed to list the theme folder {0}: {1}", folder, ec.message()));
            return false;
        }
        auto themes = get_theme_collection();
        // increment(ec) ends the loop on a listing error instead of throwing. Themes added before
        // the error stay in the collection, but the call still reports false.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            fs::path const path = it->path();
            // ".svt" exactly: download temporaries end in ".svt~".
            if (path.extension() != ".svt") continue;
            std::error_code type_ec;
            // is_regular_file follows symbolic links, so a link to a regular theme file is read
            // too.
            if (!fs::is_regular_file(path, type_ec)) continue;
            auto theme = std::make_shared<sorvane_theme_v1>();
            bool ok = false;
            try {
                ok = sorvane_theme_file_serializer_v1::read_theme_from_file(*theme, path.string());
            } catch (std::bad_alloc const&) {
                ok = false;
            }
            if (!ok) {
                // One damaged file does not stop the rest; it is logged and skipped.
                log_line(fmt::format("Skipped the damaged theme file {0}.", path.string()));
                continue;
            }
            // Files with the same uid replace one another. Directory order is unspecified, so
            // which of them remains is not fixed.
            themes->add_or_replace_theme(std::move(theme));
        }
        if (ec) {
            log_line(fmt::format("Failed to list the theme folder {0}: {1}", folder, ec.message()));
            return false;
        }
        return true;
    } catch (std::exception const& e) {
        log_line(fmt::format("Failed to read the theme folder: {0}", e.what()));
    } catch (...) {
        log_line("Failed to read the theme folder.");
    }
    return false;
}

std::shared_ptr<sorvane_theme_v1> sorvane_vault::import_theme_from_folder(std::string folder, std::string& error_en,
                                                                          std::string& error_de) {
    // The folder string is a copy; the result and both messages are exactly those of
    // import_theme_folder.
    return import_theme_folder(folder, error_en, error_de);
}

std::string sorvane_vault::get_current_timestamp() { return current_timestamp_text(); }

}  // namespace ov1
