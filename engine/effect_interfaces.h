// What the editor asks of the effect, reached through query_interface by
// name, so that the editor works on any component that offers it and needs
// nothing of the effect's own class: the result LUT for export and presets,
// and the themes (the list, the current theme and its wheel picture, the
// import of a theme folder and the state of the theme download).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/lut.h"
#include "framework/value_types.h"

namespace ov1 {

class lut_exporter : public iobject {
public:
    static uid ifc_id;
    ~lut_exporter() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual bool get_lut(lut_argb_variable* lut) = 0;
};

// The editor view's pending events that the effect raises from other threads
// (iview_v1::schedule_ui_event).
enum theme_view_event : int { view_event_theme_changed = 1, view_event_theme_list_changed = 3 };

class theme_provider : public iobject {
public:
    static uid ifc_id;
    ~theme_provider() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;

    // The themes of the collection by uid, copied under the collection's
    // lock: the download may refill it at any time.
    virtual std::unordered_map<uint32_t, std::string> get_theme_names() const = 0;
    virtual bool is_theme_in_collection(uint32_t uid) = 0;
    virtual void set_current_theme_by_uuid(uint32_t uid) = 0;
    virtual std::string get_current_theme_name() const = 0;
    virtual uint32_t get_current_theme_uuid() const = 0;
    // The current theme's wheel image; the bytes stay valid while the caller
    // holds the pointer, even if the theme is replaced meanwhile. Empty
    // without a theme.
    virtual std::shared_ptr<std::vector<uint8_t> const> get_current_wheel_background_data() const = 0;
    virtual bool import_theme_and_store_to_appdata(std::string folder, std::pair<std::string, uint32_t>& imported,
                                                   std::string& error) = 0;
    // Starts the theme download when one is due; the editor's theme list
    // follows when it ends.
    virtual void downloadThemesIfNeededThenUpdateVaultThenUpdateGuiThemeList() = 0;
    virtual void stop_download_themes() = 0;
    // Below 0 no download runs, else its progress in percent.
    virtual float get_download_percentage() const = 0;
};

}  // namespace ov1
