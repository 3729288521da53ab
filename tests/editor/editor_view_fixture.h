// The editor view on a headless window (drawn offscreen, no display): an
// effect with a host whose language and render requests the test controls,
// a scripted dialog backend, and helpers for themes in the shared collection
// that are removed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/ov_bitmaps.h"
#include "editor/ov_buttons.h"
#include "editor/ov_color_wheel_pad.h"
#include "editor/ov_image_preview.h"
#include "editor/ov_scroll_view.h"
#include "editor/ov_slider.h"
#include "editor/plugin_toolbar.h"
#include "editor/sorvane_ui.h"
#include "effect/sorvane.h"
#include "framework/host.h"
#include "framework/parameter.h"
#include "framework/utils_linux.h"
#include "framework/window.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "library/web_client.h"
#include "platform/system/dialog.h"
#include "platform/system/headless_window.h"
#include "platform/system/screens.h"
#include "tests/support/kit_testing.h"

namespace ov1::testing {

class ui_host : public chost_v1 {
public:
    using chost_v1::chost_v1;
    language_id get_language() const override { return language; }
    bool schedule_render() override {
        ++renders;
        return true;
    }
    // Records the parameters changed inside the plug-in, which the adapter
    // writes back to the host.
    void notify(event e) override {
        if (e.type == event_param_changed) {
            std::lock_guard lock(mutex);
            changed.push_back(e.uid);
        }
        chost_v1::notify(e);
    }
    std::vector<uid> changed_inside() {
        std::lock_guard lock(mutex);
        return changed;
    }
    language_id language = language_id::en;
    std::atomic<int> renders{0};

private:
    std::mutex mutex;
    std::vector<uid> changed;
};

// The effect with the theme server and theme ids the test names.
class served_effect : public sorvane {
public:
    void serve(std::string url, std::unordered_set<uint32_t> ids) {
        theme_server_base_url = std::move(url);
        theme_ids = std::move(ids);
    }
};

inline cutils_linux& utils() { return *static_cast<cutils_linux*>(iutils::get_instance()); }

// A self-consistent theme whose two LUTs move every colour: one darkens,
// one swaps red and blue.
inline std::shared_ptr<sorvane_theme_v1> colour_theme(uint32_t uid, std::string name,
                                                      std::vector<uint8_t> wheel = {}) {
    auto t = std::make_shared<sorvane_theme_v1>();
    t->uid = uid;
    t->name = std::move(name);
    t->wheel_background = std::move(wheel);
    auto dark = std::make_shared<lut32>();
    auto swapped = std::make_shared<lut32>();
    for (std::size_t i = 0; i < lut32::size; ++i) {
        argb_float& d = (*dark)[i];
        d.r *= 0.5f;
        d.g *= 0.5f;
        d.b *= 0.5f;
        argb_float& s = (*swapped)[i];
        std::swap(s.r, s.b);
    }
    t->luts = {{dark, 0.0f}, {swapped, 180.0f}};
    return t;
}

class editor_view_test : public ::testing::Test {
protected:
    void SetUp() override {
        factory()->set_backend(windows);
        utils().set_screen_source(
            std::make_shared<platform::fixed_screen_source>(std::vector<platform::screen_rect>{{0, 0, 1024, 768}}));
        utils().set_dialog_backend(dialogs);
        make_effect<sorvane>();
    }

    void TearDown() override {
        if (view) view->close();
        view.reset();
        effect.reset();
        auto vault = sorvane::get_vault();
        for (uint32_t uid : added) {
            vault->get_theme_collection()->remove_theme(uid);
            std::string const file = "/theme_" + unsignedIntToHex(uid) + ".svt";
            std::error_code ec;
            std::filesystem::remove(vault->get_sorvane_appdata_folder_path() + file, ec);
        }
        utils().set_dialog_backend(nullptr);
        utils().set_screen_source(nullptr);
        factory()->set_backend(nullptr);
    }

    template <class Effect>
    Effect& make_effect() {
        if (view) view->close();
        auto e = std::make_shared<Effect>();
        host = std::make_shared<ui_host>(std::weak_ptr<icomponent_v1>(e));
        e->initialize(host);
        effect = e;
        view = std::dynamic_pointer_cast<sorvane_ui>(effect->create_view());
        return *e;
    }

    static window_factory* factory() { return window_factory::get_instance("ov_icon"); }

    bool open() { return view->open(factory()->create_window(view->get_rect(), "Sorvane", nullptr)); }

    // Adds a theme to the shared collection for this test.
    void add_theme(std::shared_ptr<sorvane_theme_v1> theme) {
        added.push_back(theme->uid);
        sorvane::get_vault()->get_theme_collection()->add_or_replace_theme(std::move(theme));
    }
    void forget_theme_afterwards(uint32_t uid) { added.push_back(uid); }

    std::shared_ptr<cparameter_continuous_v1> continuous(char const* name) {
        return std::dynamic_pointer_cast<cparameter_continuous_v1>(effect->get_parameter(std::string(name)));
    }
    std::shared_ptr<cparameter_boolean_v1> bypass() {
        return std::dynamic_pointer_cast<cparameter_boolean_v1>(effect->get_parameter(std::string("Global Bypass")));
    }

    // Titles of the theme menu's entries, in menu order.
    std::vector<std::string> menu_titles() const {
        std::vector<std::string> titles;
        if (auto* menu = view->getThemeMenu())
            for (auto const& item : menu->getItems()) titles.push_back(item->getTitle());
        return titles;
    }
    int32_t menu_index_of(uint32_t uid) const {
        auto* menu = view->getThemeMenu();
        for (int32_t i = 0; menu && i < menu->getNbEntries(); ++i)
            if (static_cast<uint32_t>(menu->getEntry(i)->getTag()) == uid) return i;
        return -1;
    }

    // Presses and releases the left button at the centre of `v`.
    void click(VSTGUI::CView* v) {
        VSTGUI::CFrame* f = view->getFrame();
        VSTGUI::CPoint const at = v->getFrameRect().getCenter();
        f->platformOnMouseDown(at, VSTGUI::CButtonState(VSTGUI::kLButton));
        f->platformOnMouseUp(at, VSTGUI::CButtonState(VSTGUI::kLButton));
    }

    // A whole-frame redraw paints over a marker pixel that nothing else
    // touches (a corner of the empty preview area).
    void put_marker() {
        auto* platform = view->getFrame()->getPlatformFrame();
        platform->redraw();
        auto access = platform->getBackBuffer()->lockPixels(true);
        uint32_t const magenta = 0xFFFF00FF;
        std::memcpy(access->getAddress() + 5 * access->getBytesPerRow() + 5 * 4, &magenta, 4);
    }
    bool frame_redrawn() {
        auto* platform = view->getFrame()->getPlatformFrame();
        platform->redraw();
        return frame_pixel(view->getFrame(), 5, 5) != VSTGUI::CColor(255, 0, 255, 255);
    }

    std::shared_ptr<platform::headless_window_backend> windows = std::make_shared<platform::headless_window_backend>();
    std::shared_ptr<platform::scripted_dialog_backend> dialogs = std::make_shared<platform::scripted_dialog_backend>();
    std::shared_ptr<sorvane> effect;
    std::shared_ptr<ui_host> host;
    std::shared_ptr<sorvane_ui> view;
    std::vector<uint32_t> added;
};

}  // namespace ov1::testing
