// Shared fixtures of the editor-control tests: bundle images served from
// memory to the kit's resource reader.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/kit_testing.h"

namespace ov1::testing {

// Serves the images put into it as bundle resources while it lives.
struct memory_resources {
    memory_resources() {
        VSTGUI::setResourceReader([this](std::string const& name, std::vector<unsigned char>& data) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            data = it->second;
            return true;
        });
    }
    ~memory_resources() { VSTGUI::setResourceReader({}); }
    void add(std::string const& name, int w, int h, std::function<VSTGUI::CColor(int, int)> const& colour) {
        files[name] = png_bytes(w, h, colour);
    }
    std::map<std::string, std::vector<unsigned char>> files;
};

// A kit bitmap of w × h pixels at scale 1 painted by `colour`.
inline VSTGUI::SharedPointer<VSTGUI::CBitmap> painted_bitmap(int w, int h,
                                                              std::function<VSTGUI::CColor(int, int)> const& colour) {
    auto png = png_bytes(w, h, colour);
    auto platform = VSTGUI::IPlatformBitmap::createFromMemory(png.data(), static_cast<uint32_t>(png.size()));
    return VSTGUI::makeOwned<VSTGUI::CBitmap>(platform);
}

// An offscreen frame that is closed (its views removed) before it is
// released, as the kit asks of every frame's holder.
struct open_frame {
    explicit open_frame(VSTGUI::SharedPointer<VSTGUI::CFrame> f) : frame(std::move(f)) {}
    ~open_frame() {
        if (frame) frame->close();
    }
    open_frame(open_frame const&) = delete;
    open_frame& operator=(open_frame const&) = delete;
    VSTGUI::CFrame* operator->() const { return frame.get(); }
    operator VSTGUI::CFrame*() const { return frame.get(); }  // NOLINT
    VSTGUI::SharedPointer<VSTGUI::CFrame> frame;
};

inline bool same_colour(VSTGUI::CColor a, VSTGUI::CColor b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

}  // namespace ov1::testing
