// The product's effect: six parameters, the current theme and the 32-point
// result LUT, rebuilt on render setup and read by process_pixel for every
// pixel of a frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/effect_interfaces.h"
#include "engine/lut.h"
#include "engine/sorvane_theme.h"
#include "framework/component.h"
#include "framework/parameter.h"

namespace ov1 {

class sorvane_vault;

class sorvane_hidden_boolean_param : public cparameter_boolean_v1 {
public:
    using cparameter_boolean_v1::cparameter_boolean_v1;
    uint32_t get_flags() const override;
};

class sorvane_bypass_parameter : public sorvane_hidden_boolean_param {
public:
    using sorvane_hidden_boolean_param::sorvane_hidden_boolean_param;
    uint32_t get_flags() const override;
};

class sorvane : public ccomponent_v1, public lut_exporter, public theme_provider {
public:
    sorvane();
    // With read_theme_folder false, initialising the effect leaves out
    // reading the theme folder into the collection: for an effect made to
    // stand in for another one of this process, which read it already.
    explicit sorvane(bool read_theme_folder);
    ~sorvane() override;

    bool query_interface(std::string const& name, iobject** out) override;
    // Opens the editor's view on the effect; defined by the editor, which
    // the effect's own code does not include.
    std::shared_ptr<iview_v1> create_view() override;
    void init_component() override;
    bool is_state_rejected(std::vector<uint8_t>& state, bool force, std::string& message) override;
    bool set_state(std::vector<uint8_t>& state, bool from_host) override;
    // set_state from the host, except that a saved theme with the uid of
    // `known` (another effect's current theme) is not read: `known` becomes
    // the current theme as it is.
    bool set_state_with_theme(std::vector<uint8_t>& state, std::shared_ptr<sorvane_theme_v1 const> known);
    std::vector<uint8_t> get_state() override;
    uint64_t get_state_size() const override;
    void notify(event e) override;
    void process_pixel(int64_t x, int64_t y, argb_float const* in, argb_float* out) override;
    bool get_lut(lut_argb_variable* lut) override;

    static std::shared_ptr<sorvane_vault> get_vault();

    std::unordered_map<uint32_t, std::string> get_theme_names() const override;
    bool is_theme_in_collection(uint32_t uid) override;
    void set_current_theme_by_uuid(uint32_t uid) override;
    std::string get_current_theme_name() const override;
    uint32_t get_current_theme_uuid() const override;
    std::shared_ptr<std::vector<uint8_t> const> get_current_wheel_background_data() const override;
    std::shared_ptr<sorvane_theme_v1 const> get_current_theme() const;
    // Makes `theme` the current theme as it is, whether or not the
    // collection holds it (another effect's current theme); null changes
    // nothing.
    void set_current_theme(std::shared_ptr<sorvane_theme_v1 const> theme);
    bool import_theme_and_store_to_appdata(std::string folder, std::pair<std::string, uint32_t>& imported,
                                           std::string& error) override;
    void downloadThemesIfNeededThenUpdateVaultThenUpdateGuiThemeList() override;
    void stop_download_themes() override;
    float get_download_percentage() const override;
    void calculateResultLut();

    // Offset of the theme-present byte in the state.
    std::size_t theme_flag_offset() const;

protected:
    void on_themes_downloaded();
    // Raises a pending event of the editor view when it is open.
    void schedule_view_event(int value);

    std::shared_ptr<sorvane_bypass_parameter> bypass_param;
    std::shared_ptr<cparameter_continuous_v1> strength_param;
    std::shared_ptr<cparameter_continuous_v1> angle_param;
    std::shared_ptr<cparameter_continuous_v1> hue_param;
    std::shared_ptr<cparameter_continuous_v1> chroma_param;
    std::shared_ptr<cparameter_continuous_v1> luminance_param;

    mutable std::mutex mutex;
    std::shared_ptr<sorvane_theme_v1 const> current_theme;

    // The result LUT is immutable once published: a rebuild makes a new
    // table and swaps it in under the mutex, so it never races a reader.
    // Each published table gets a process-wide unique stamp; process_pixel
    // keeps a per-thread copy of the pointer to pixel_table (result_lut laid
    // out for the lookup, published with it) and refreshes it only when the
    // stamp moved, so the per-pixel path takes no lock.
    std::shared_ptr<lut32 const> result_lut;          // guarded by mutex
    std::shared_ptr<lut32_padded const> pixel_table;  // guarded by mutex
    uint64_t result_stamp_locked = 0;           // guarded by mutex
    std::atomic<uint64_t> result_stamp{0};

    // What the last rebuild was made from, to skip identical rebuilds.
    // The key holds the theme itself, so its address cannot be reused by a
    // different theme while it is remembered.
    struct build_key {
        std::shared_ptr<sorvane_theme_v1 const> theme;
        bool bypass;
        float angle, strength, hue, chroma, luminance;
        bool operator==(build_key const&) const = default;
    };
    bool have_key = false;  // guarded by mutex
    build_key last_key{};   // guarded by mutex

    bool restore_state(std::vector<uint8_t>& state, bool from_host, std::shared_ptr<sorvane_theme_v1 const> known);

    // Rebuilds the result LUT (the identity when bypassed) and publishes it.
    void rebuild(bool bypass);
    void publish_locked(std::shared_ptr<lut32 const> lut);
    // Points the calling thread's table slot at the published table and
    // returns that table.
    [[gnu::noinline]] argb_float const* refresh_pixel_cache();

    std::unordered_set<uint32_t> theme_ids;
    std::string theme_server_base_url;
    bool read_theme_folder_on_init = true;
};

}  // namespace ov1

extern "C" ov1::icomponent_v1* create_ccomponent();
