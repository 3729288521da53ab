// Helpers for tests of the view kit and of views built on it: an offscreen
// frame, pixel probes, PNG fixtures, a listener that records what controls
// report, a settable clock, and pictures of every frame an offscreen
// platform frame paints, written as PNG files into $SORVANE_SNAPSHOT_DIR
// when that variable names a folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/vstgui.h"

namespace ov1::testing {

// Installs the snapshot writer once per test program.
struct kit_snapshots {
    kit_snapshots() {
        VSTGUI::setFrameDrawnHook([](VSTGUI::CFrame*, VSTGUI::IPlatformBitmap* pixels) {
            char const* dir = std::getenv("SORVANE_SNAPSHOT_DIR");
            if (dir == nullptr || *dir == 0 || pixels == nullptr) return;
            std::string name = "frame";
            if (auto const* info = ::testing::UnitTest::GetInstance()->current_test_info())
                name = std::string(info->test_suite_name()) + "." + info->name();
            for (char& c : name)
                if (c == '/') c = '_';
            static std::map<std::string, int> counts;
            int n = ++counts[name];
            std::vector<unsigned char> png;
            if (!pixels->createMemoryPNGRepresentation(png)) return;
            std::ofstream out(std::string(dir) + "/" + name + "-" + std::to_string(n) + ".png", std::ios::binary);
            out.write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
        });
    }
};
inline kit_snapshots const kit_snapshots_installed;

// A frame of w × h units opened offscreen, at `zoom` pixels per unit.
inline VSTGUI::SharedPointer<VSTGUI::CFrame> offscreen_frame(double w, double h, double zoom = 1) {
    auto frame = VSTGUI::makeOwned<VSTGUI::CFrame>(VSTGUI::CRect(0, 0, w, h));
    frame->open(nullptr, VSTGUI::PlatformType::kOffscreen);
    frame->setZoom(zoom);
    return frame;
}

// The stored (premultiplied) colour of pixel (x, y); transparent black
// outside the bitmap.
inline VSTGUI::CColor pixel_at(VSTGUI::IPlatformBitmap* bitmap, int x, int y) {
    if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->getSize().x || y >= bitmap->getSize().y)
        return {0, 0, 0, 0};
    auto access = bitmap->lockPixels(true);
    uint8_t const* p = access->getAddress() + y * access->getBytesPerRow() + x * 4;
    switch (access->getPixelFormat()) {
    case VSTGUI::IPlatformBitmapPixelAccess::kBGRA:
        return {p[2], p[1], p[0], p[3]};
    case VSTGUI::IPlatformBitmapPixelAccess::kARGB:
        return {p[1], p[2], p[3], p[0]};
    case VSTGUI::IPlatformBitmapPixelAccess::kRGBA:
        return {p[0], p[1], p[2], p[3]};
    case VSTGUI::IPlatformBitmapPixelAccess::kABGR:
        return {p[3], p[2], p[1], p[0]};
    }
    return {};
}

inline VSTGUI::CColor frame_pixel(VSTGUI::CFrame* frame, int x, int y) {
    return pixel_at(frame->getPlatformFrame()->getBackBuffer(), x, y);
}

// PNG bytes of a w × h image whose pixel (x, y) is colour(x, y) (opaque
// colours, or premultiplied ones).
inline std::vector<unsigned char> png_bytes(int w, int h, std::function<VSTGUI::CColor(int, int)> const& colour) {
    VSTGUI::CPoint size(w, h);
    auto bitmap = VSTGUI::IPlatformBitmap::create(&size);
    {
        auto access = bitmap->lockPixels(true);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                VSTGUI::CColor c = colour(x, y);
                uint32_t v = (uint32_t(c.alpha) << 24) | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
                std::memcpy(access->getAddress() + y * access->getBytesPerRow() + x * 4, &v, 4);
            }
        }
    }
    std::vector<unsigned char> png;
    bitmap->createMemoryPNGRepresentation(png);
    return png;
}

// Records what controls tell their listener: "b" begin edit, "v<value>"
// value changed, "e" end edit.
struct kit_spy : VSTGUI::IControlListener {
    void valueChanged(VSTGUI::CControl* c) override {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "v%g", static_cast<double>(c->getValue()));
        log.push_back(buffer);
        values.push_back(c->getValue());
    }
    void controlBeginEdit(VSTGUI::CControl*) override { log.push_back("b"); }
    void controlEndEdit(VSTGUI::CControl*) override { log.push_back("e"); }
    std::string joined() const {
        std::string out;
        for (auto const& s : log) out += (out.empty() ? "" : " ") + s;
        return out;
    }
    std::vector<std::string> log;
    std::vector<float> values;
};

// The kit's clock, set by the test while it lives.
struct kit_clock {
    kit_clock() {
        VSTGUI::setPlatformTimeSource([this] { return now; });
    }
    ~kit_clock() { VSTGUI::setPlatformTimeSource({}); }
    void advance(uint64_t ms) {
        now += ms;
        VSTGUI::CVSTGUITimer::fireDueTimers();
    }
    uint64_t now = 1000000;
};

}  // namespace ov1::testing
