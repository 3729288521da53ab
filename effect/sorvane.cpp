// The effect component: parameters, theme selection, the result LUT, the
// state with its embedded theme, theme import and downloads.
#include "effect/sorvane.h"

#include <cstring>
#include <functional>

#include "engine/theme_state.h"
#include "framework/localized_text.h"
#include "library/library_settings.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"

namespace ov1 {

// query_interface compares uid_from_name of the requested name with these two ids, so the names
// here must match the names the editor asks for.
uid lut_exporter::ifc_id = uid_from_name_c("lut_exporter", 12);
uid theme_provider::ifc_id = uid_from_name_c("theme_provider", 14);

// Both classes report param_flag_hidden; the bypass parameter adds param_flag_bypass to it.
uint32_t sorvane_hidden_boolean_param::get_flags() const { return param_flag_hidden; }
uint32_t sorvane_bypass_parameter::get_flags() const { return param_flag_hidden | param_flag_bypass; }

namespace {

using serializer = sorvane_theme_state_serializer_v1;

// Stamps come from one process-wide counter that starts at 1. No published stamp is ever 0, the
// stamp tl_cache starts with, so a thread's first pixel always refreshes. A thread moving between
// two components also sees a stamp it does not hold.
std::atomic<uint64_t> next_stamp{1};

std::shared_ptr<lut32 const> const& identity_table() {
    // The static identity table is wrapped with a deleter that does nothing, so it is never freed.
    // Every call returns the same pointer, which publish_locked compares against.
    static std::shared_ptr<lut32 const> const table(&identity_lut32(), [](lut32 const*) {});
    return table;
}

std::shared_ptr<lut32_padded const> const& identity_pixel_table() {
    // Built once and shared by every component, so publishing the identity never allocates a
    // padded table.
    static std::shared_ptr<lut32_padded const> const table = std::make_shared<lut32_padded>(identity_lut32());
    return table;
}

// The table the calling thread last used, with its stamp. One slot per
// thread: a render thread works on one component at a time. The slot itself
// is plain data, so the per-pixel check is a bare thread-local read; the
// thread's own reference in tl_holder keeps the table it points at alive.
struct pixel_cache {
    uint64_t stamp;
    argb_float const* entries;  // of the padded table
};
thread_local pixel_cache tl_cache{0, nullptr};
// Keeps alive the table that tl_cache.entries points into after a rebuild has dropped the
// component's own reference to it.
thread_local std::shared_ptr<lut32_padded const> tl_holder;

constexpr char const* import_failed = "{en:Unexpected error.}{de:Unerwarteter Fehler.}";

std::string replace_all(std::string text, std::string const& from, std::string const& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. For example, "{1}" replaced by "a{1}" ends after one pass.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

sorvane::sorvane() : sorvane(true) {}

// The theme ids and the server URL are copied from the library settings once, here.
sorvane::sorvane(bool read_theme_folder)
    : theme_ids(get_library_settings().theme_ids),
      theme_server_base_url(get_library_settings().theme_server_base_url),
      read_theme_folder_on_init(read_theme_folder) {
    std::lock_guard lock(mutex);
    // The identity is published before any rebuild, so result_lut and pixel_table are never null
    // when get_lut or process_pixel reads them.
    publish_locked(identity_table());
}

sorvane::~sorvane() = default;

bool sorvane::query_interface(std::string const& name, iobject** out) {
    if (out && uid_from_name(name) == lut_exporter::ifc_id) {
        *out = static_cast<lut_exporter*>(this);
        return true;
    }
    if (out && uid_from_name(name) == theme_provider::ifc_id) {
        *out = static_cast<theme_provider*>(this);
        return true;
    }
    // A null `out` always falls through to the base class.
    return ccomponent_v1::query_interface(name, out);
}

void sorvane::init_component() {
    auto self = weak_from_this();
    // Each parameter holds a weak reference to the component, so init_component needs the
    // component to be owned by a shared_ptr already.
    if (self.expired()) throw std::bad_weak_ptr();
    bypass_param = std::make_shared<sorvane_bypass_parameter>(self, "Global Bypass", false);
    angle_param = std::make_shared<cparameter_continuous_v1>(self, "Angle", 0.0f, 360.0f, 0.0f);
    strength_param = std::make_shared<cparameter_continuous_v1>(self, "Strength", 0.0f, 100.0f, 0.0f);
    hue_param = std::make_shared<cparameter_continuous_v1>(self, "Hue", 0.0f, 200.0f, 100.0f);
    chroma_param = std::make_shared<cparameter_continuous_v1>(self, "Chroma", 0.0f, 200.0f, 100.0f);
    luminance_param = std::make_shared<cparameter_continuous_v1>(self, "Luminance", 0.0f, 200.0f, 100.0f);
    // The push order is the parameter order. The theme flag in the state sits after
    // get_parameter_count() records, so adding a parameter moves it.
    parameters.push_back(bypass_param);
    parameters.push_back(angle_param);
    parameters.push_back(strength_param);
    parameters.push_back(hue_param);
    parameters.push_back(chroma_param);
    parameters.push_back(luminance_param);

    auto vault = get_vault();
    auto collection = vault->get_theme_collection();
    if (auto def = collection->get_default_theme()) {
        std::lock_guard lock(mutex);
        // The default theme is taken only when no theme is set yet. Reading the theme folder
        // afterwards fills the collection but leaves the current theme alone.
        if (!current_theme) current_theme = def;
    }
    if (read_theme_folder_on_init) vault->fill_theme_collection_from_appdata();
}

void sorvane::publish_locked(std::shared_ptr<lut32 const> lut) {
    // The comparison is by pointer, so only the shared identity table reuses the shared padded
    // copy; any other table is padded anew.
    pixel_table = lut == identity_table() ? identity_pixel_table() : std::make_shared<lut32_padded const>(*lut);
    result_lut = std::move(lut);
    result_stamp_locked = next_stamp.fetch_add(1);
    // process_pixel reads the atomic copy without the lock. refresh_pixel_cache stores
    // result_stamp_locked, read under the same lock as pixel_table, so a cached stamp always
    // belongs to its table.
    result_stamp.store(result_stamp_locked, std::memory_order_release);
}

void sorvane::rebuild(bool bypass) {
    // A bypassed key keeps every number at 0 and no theme. Each bypassed rebuild after the first
    // therefore matches last_key and is skipped.
    build_key key{nullptr, bypass, 0, 0, 0, 0, 0};
    if (!bypass) {
        // Missing parameters fall back to neutral values: 0 for angle and strength, 100 (a factor
        // of 1.0) for the others.
        key.angle = angle_param ? angle_param->get_value() : 0.0f;
        key.strength = strength_param ? strength_param->get_value() : 0.0f;
        key.chroma = chroma_param ? chroma_param->get_value() : 100.0f;
        key.luminance = luminance_param ? luminance_param->get_value() : 100.0f;
        key.hue = hue_param ? hue_param->get_value() : 100.0f;
    }
    std::lock_guard lock(mutex);
    if (!bypass) key.theme = current_theme;
    // An identical key publishes nothing. The event_initialized case clears have_key to force the
    // next rebuild.
    if (have_key && key == last_key) return;
    std::shared_ptr<lut32 const> table = identity_table();
    if (!bypass && current_theme && current_theme->is_self_consistent()) {
        // The LUTs at 360 - Angle (the wheel runs the other way), then the
        // Hue, Chroma and Luminance factors, then the post-processing LUT.
        auto lut = std::make_shared<lut32>(identity_lut32());
        // For example, Angle 90, Strength 50 and the other three at 100 call apply_theme with 270,
        // 0.5, 1, 1 and 1.
        current_theme->apply_theme(*lut, 360.0f - key.angle, key.strength / 100.0f, key.hue / 100.0f,
                                   key.chroma / 100.0f, key.luminance / 100.0f);
        table = std::move(lut);
    }
    // A missing theme, or one that is not self-consistent, publishes the identity table.
    publish_locked(std::move(table));
    last_key = std::move(key);
    have_key = true;
}

// Always builds from the parameters; the bypass parameter is not read here.
void sorvane::calculateResultLut() { rebuild(false); }

void sorvane::notify(event e) {
    switch (e.type) {
    case event_initialized: {
        std::lock_guard lock(mutex);
        have_key = false;
        publish_locked(identity_table());
        break;
    }
    case event_render_setup:
        // Only render setup rebuilds, so a parameter change reaches the pixels at the next setup.
        rebuild(get_bypass());
        break;
    case event_render: {
        auto ui = get_view();
        if (ui && ui->is_open()) {
            // The preview is weak and is skipped once it has expired.
            if (auto preview = e.preview.lock()) ui->set_preview_image(*preview);
        }
        break;
    }
    default:
        break;
    }
}

// Taking the stamp and the table under one lock keeps them paired. If a publish landed between the
// caller's atomic load and this lock, the newer table is cached with its newer stamp, and the next
// pixel matches.
argb_float const* sorvane::refresh_pixel_cache() {
    std::lock_guard lock(mutex);
    tl_holder = pixel_table;
    tl_cache = pixel_cache{result_stamp_locked, tl_holder->data()};
    return tl_cache.entries;
}

void sorvane::process_pixel(int64_t, int64_t, argb_float const* in, argb_float* out) {
    // The slot's address is taken once: in a plug-in loaded at run time every
    // thread-local access is a call into the loader.
    pixel_cache const& cache = tl_cache;
    argb_float const* entries = cache.entries;
    // The acquire load pairs with the release store in publish_locked. A mismatch means a new
    // table, or a thread that last worked on another component.
    if (cache.stamp != result_stamp.load(std::memory_order_acquire)) entries = refresh_pixel_cache();
    *out = lut_transform_pixel_padded(entries, *in);
}

bool sorvane::get_lut(lut_argb_variable* lut) {
    if (!lut) return false;
    std::shared_ptr<lut32 const> table;
    {
        std::lock_guard lock(mutex);
        table = result_lut;
    }
    lut->edge = 32;
    // Only the pointer is taken under the lock. The copy runs outside it, because a published
    // table never changes and `table` keeps it alive.
    lut->entries.assign(table->entries().begin(), table->entries().end());
    lut->title.clear();
    return true;
}

std::shared_ptr<sorvane_vault> sorvane::get_vault() {
    // The method is static: every component reaches the same vault instance.
    return sorvane_vault::get_instance();
}

std::unordered_map<uint32_t, std::string> sorvane::get_theme_names() const {
    return get_vault()->get_theme_collection()->get_theme_names();
}

bool sorvane::is_theme_in_collection(uint32_t id) {
    return get_vault()->get_theme_collection()->get_theme_by_uid(id) != nullptr;
}

void sorvane::set_current_theme_by_uuid(uint32_t id) {
    // An id not in the collection returns null here and clears the current theme, after which a
    // rebuild gives the identity.
    auto theme = get_vault()->get_theme_collection()->get_theme_by_uid(id);
    std::lock_guard lock(mutex);
    current_theme = std::move(theme);
}

std::string sorvane::get_current_theme_name() const {
    std::lock_guard lock(mutex);
    return current_theme ? current_theme->name : std::string();
}

uint32_t sorvane::get_current_theme_uuid() const {
    std::lock_guard lock(mutex);
    return current_theme ? current_theme->uid : 0u;
}

std::shared_ptr<sorvane_theme_v1 const> sorvane::get_current_theme() const {
    std::lock_guard lock(mutex);
    return current_theme;
}

// Unlike set_current_theme_by_uuid, null is ignored and the theme need not be in the collection.
void sorvane::set_current_theme(std::shared_ptr<sorvane_theme_v1 const> theme) {
    if (!theme) return;
    std::lock_guard lock(mutex);
    current_theme = std::move(theme);
}

std::shared_ptr<std::vector<uint8_t> const> sorvane::get_current_wheel_background_data() const {
    auto theme = get_current_theme();
    if (!theme) return {};
    // The aliasing constructor shares ownership of the whole theme while pointing at its
    // wheel_background.
    return std::shared_ptr<std::vector<uint8_t> const>(theme, &theme->wheel_background);
}

bool sorvane::import_theme_and_store_to_appdata(std::string folder, std::pair<std::string, uint32_t>& imported,
                                                std::string& error) {
    // Without a host the messages are English.
    language_id const language = host ? host->get_language() : language_id::en;
    std::shared_ptr<sorvane_theme_v1> theme;
    try {
        std::string error_en, error_de;
        theme = sorvane_vault::import_theme_from_folder(folder, error_en, error_de);
        // Picked directly rather than through a "{en:...}{de:...}" text: the
        // messages may quote paths and names that hold braces.
        error = language == language_id::de ? error_de : error_en;
    } catch (...) {
        // Any exception from the import becomes the generic message. A null theme without one
        // returns false with the importer's own message.
        error = get_localized_string(language, import_failed);
        return false;
    }
    if (!theme) return false;

    auto vault = get_vault();
    int const server_reported = vault->get_server_version_of_theme(theme->uid);
    // A negative manifest value means no version, never a huge one.
    uint32_t const server = server_reported > 0 ? static_cast<uint32_t>(server_reported) : 0u;
    if (theme->version < server) {
        std::string const en =
            "Version of theme on server ({1}) is greater than local version ({2}). This is not allowed.";
        std::string const de =
            "Die Version der Theme auf dem Server ({1}) ist ist größer als die lokale version ({2}). Das darf nicht "
            "sein.";
        std::string const& text = language == language_id::de ? de : en;
        error = replace_all(replace_all(text, "{1}", std::to_string(server)), "{2}", std::to_string(theme->version));
        return false;
    }
    std::string reason;
    // The theme is written to the theme folder before it joins the collection, so the collection
    // gains only themes that were saved.
    if (!vault->store_theme_in_appdata(theme, &reason)) {
        // The reason quotes a path: it goes after the localised text.
        error = get_localized_string(language,
                                     "{en:The theme could not be saved in the theme folder: }"
                                     "{de:Die Theme konnte nicht im Theme-Ordner gespeichert werden: }") +
                reason;
        return false;
    }
    vault->get_theme_collection()->add_or_replace_theme(theme);
    // `imported` is set only on success.
    imported = {theme->name, theme->uid};
    return true;
}

void sorvane::downloadThemesIfNeededThenUpdateVaultThenUpdateGuiThemeList() {
    auto vault = get_vault();
    // shared_from_this throws bad_weak_ptr unless a shared_ptr owns the component.
    std::weak_ptr<icomponent_v1> self = shared_from_this();
    // Weak references: a stopped run must not keep the component (or, through
    // the client, the store) alive in a cycle.
    std::function<void()> completion = [self] {
        // The cast holds because `self` was made from this object.
        if (auto strong = self.lock()) static_cast<sorvane*>(strong.get())->on_themes_downloaded();
    };
    vault->download_themes(theme_server_base_url, theme_ids, std::move(completion));
}

void sorvane::stop_download_themes() { get_vault()->stop_download_themes(); }

float sorvane::get_download_percentage() const { return get_vault()->get_download_percentage(); }

void sorvane::on_themes_downloaded() {
    // Looking the current theme up again by uid moves it to the collection's instance, which may
    // be a newer download. A theme the collection lacks is kept as it is.
    get_vault()->fill_theme_collection_from_appdata();
    auto ui = get_view();
    // Without a view nothing further happens, not even the lookup.
    if (!ui) return;
    auto theme = get_current_theme();
    if (theme && is_theme_in_collection(theme->uid)) set_current_theme_by_uuid(theme->uid);
    ui->schedule_ui_event(view_event_theme_list_changed);
    ui->schedule_ui_event(view_event_theme_changed);
}

void sorvane::schedule_view_event(int value) {
    auto ui = get_view();
    if (ui && ui->is_open()) ui->schedule_ui_event(value);
}

// State --------------------------------------------------------------------

std::size_t sorvane::theme_flag_offset() const {
    // The state holds the header, one record per parameter, the theme flag byte and then the
    // serializer's region. With six parameters the flag sits at state_header_size + 6 *
    // state_record_size.
    return state_header_size + std::size_t(get_parameter_count()) * state_record_size;
}

uint64_t sorvane::get_state_size() const { return theme_flag_offset() + 1 + serializer::region_size; }

std::vector<uint8_t> sorvane::get_state() {
    std::vector<uint8_t> state = ccomponent_v1::get_state();
    std::size_t const flag = theme_flag_offset();
    // resize zero-fills the new bytes, so with no theme the flag and the region stay 0.
    state.resize(get_state_size());
    // The theme is immutable once built: the snapshot can be written without
    // holding the lock.
    if (auto theme = get_current_theme()) {
        state[flag] = 1;
        serializer::write_theme_to_vector(*theme, state, flag + 1);
    }
    return state;
}

bool sorvane::set_state(std::vector<uint8_t>& state, bool from_host) { return restore_state(state, from_host, nullptr); }

bool sorvane::set_state_with_theme(std::vector<uint8_t>& state, std::shared_ptr<sorvane_theme_v1 const> known) {
    return restore_state(state, true, std::move(known));
}

bool sorvane::restore_state(std::vector<uint8_t>& state, bool from_host,
                            std::shared_ptr<sorvane_theme_v1 const> known) {
    // The parameters are restored first. A failure there returns before the theme is touched.
    if (!ccomponent_v1::set_state(state, from_host)) return false;
    // A state too short to hold a theme keeps the current theme and sends no view event.
    if (state.size() < get_state_size()) return true;
    std::size_t const flag = theme_flag_offset();
    if (state[flag] != 0 && serializer::has_theme(state, flag + 1)) {
        // A matching known theme is taken as it is, and the saved copy is not parsed.
        if (known && serializer::theme_uid(state, flag + 1) == known->uid) {
            std::lock_guard lock(mutex);
            current_theme = std::move(known);
        } else if (auto theme = std::make_shared<sorvane_theme_v1>();
                   serializer::read_theme_from_vector(*theme, state, flag + 1)) {
            // The collection's instance wins over the embedded copy. A theme absent from the
            // collection is taken only from the host; otherwise the current theme stays.
            if (is_theme_in_collection(theme->uid)) {
                set_current_theme_by_uuid(theme->uid);
            } else if (from_host) {
                std::lock_guard lock(mutex);
                current_theme = std::move(theme);
            }
        }
    }
    {
        // The default is fetched outside the lock and used only when no theme resulted.
        auto def = get_vault()->get_theme_collection()->get_default_theme();
        std::lock_guard lock(mutex);
        if (!current_theme) current_theme = std::move(def);
    }
    // The view is told even when the theme did not change.
    schedule_view_event(view_event_theme_changed);
    return true;
}

bool sorvane::is_state_rejected(std::vector<uint8_t>& state, bool force, std::string& message) {
    // What set_state itself refuses first; then the embedded theme.
    if (ccomponent_v1::is_state_rejected(state, force, message)) return true;
    // As in restore_state, a short state and a state without a theme are accepted.
    if (state.size() < get_state_size()) return false;
    std::size_t const flag = theme_flag_offset();
    if (state[flag] == 0) return false;
    sorvane_theme_v1 theme;
    if (!serializer::read_theme_from_vector(theme, state, flag + 1)) {
        message = "An error occured when loading a saved theme.";
        return true;
    }
    // force accepts a readable theme missing from the collection; an unreadable one is refused
    // even with force.
    if (force || is_theme_in_collection(theme.uid)) return false;
    message = "Saved data contains theme \"" + theme.name + "\", which is not available.";
    return true;
}

}  // namespace ov1

// The caller owns the raw pointer. init_component and the download need it held by a shared_ptr,
// because they use weak_from_this and shared_from_this.
extern "C" __attribute__((visibility("default"))) ov1::icomponent_v1* create_ccomponent() { return new ov1::sorvane(); }
