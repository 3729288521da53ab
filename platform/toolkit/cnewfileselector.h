// The file selector: a folder chooser, an open dialog, or a save dialog with
// file types and a default type, shown by the process's dialog backend
// (platform/system/dialog.h) transient for the frame's window. runModal
// returns when the user has answered; meanwhile the dialog pump keeps the
// editor window drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/dialog.h"
#include "platform/system/native_window.h"
#include "platform/system/screens.h"
#include "platform/toolkit/cbaseobject.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI {

using UTF8StringPtr = char const*;

class CFileExtension {
public:
    CFileExtension(UTF8StringPtr description, UTF8StringPtr extension, UTF8StringPtr mimeType = nullptr,
                   int32_t macType = 0, UTF8StringPtr uti = nullptr)
        : description(description ? description : ""),
          extension(extension ? extension : ""),
          mimeType(mimeType ? mimeType : ""),
          macType(macType),
          uti(uti ? uti : "") {}

    std::string const& getDescription() const { return description; }
    std::string const& getExtension() const { return extension; }
    std::string const& getMimeType() const { return mimeType; }
    int32_t getMacType() const { return macType; }
    std::string const& getUTI() const { return uti; }

    bool operator==(CFileExtension const& o) const {
        return extension == o.extension && description == o.description && mimeType == o.mimeType &&
               macType == o.macType && uti == o.uti;
    }

private:
    std::string description;
    std::string extension;
    std::string mimeType;
    int32_t macType;
    std::string uti;
};

class CNewFileSelector : public CBaseObject {
public:
    enum Style { kSelectFile = 0, kSelectSaveFile = 1, kSelectDirectory = 2 };

    // The caller owns the one reference of the new selector.
    static CNewFileSelector* create(CFrame* parent = nullptr, Style style = kSelectFile) {
        return new CNewFileSelector(parent, style);
    }

    void setTitle(UTF8StringPtr t) { title = t ? t : ""; }
    void setInitialDirectory(UTF8StringPtr path) { initialDirectory = path ? path : ""; }
    void setDefaultSaveName(UTF8StringPtr name) { defaultSaveName = name ? name : ""; }
    // Also offered when it is not among the added types.
    void setDefaultExtension(CFileExtension const& extension) { defaultExtension = extension; }
    void addFileExtension(CFileExtension const& extension) { extensions.push_back(extension); }

    // True when the user chose something; false when cancelled or when no
    // dialog could be shown.
    bool runModal() {
        using ov1::platform::file_request;
        file_request r;
        r.mode = style == kSelectSaveFile    ? file_request::kind::save_file
                 : style == kSelectDirectory ? file_request::kind::choose_folder
                                             : file_request::kind::open_file;
        r.parent = parentHandle();
        r.title = title;
        r.initial_folder = initialDirectory;
        r.initial_name = defaultSaveName;
        for (auto const& e : extensions) r.types.push_back({e.getDescription(), e.getExtension()});
        if (defaultExtension) {
            r.default_type = -1;
            for (std::size_t i = 0; i < extensions.size(); ++i)
                if (extensions[i] == *defaultExtension) r.default_type = int(i);
            if (r.default_type < 0) {
                r.types.insert(r.types.begin(), {defaultExtension->getDescription(), defaultExtension->getExtension()});
                r.default_type = 0;
            }
        }
        selected.clear();
        selectedFilter.clear();
        auto backend = ov1::platform::current_dialog_backend();
        if (!backend) return false;
        ov1::platform::file_answer const a = backend->choose_file(r, ov1::platform::current_dialog_pump());
        if (!a.chosen) return false;
        selected = a.paths;
        selectedFilter = a.filter;
        return !selected.empty();
    }

    uint32_t getNumSelectedFiles() const { return uint32_t(selected.size()); }
    // Null past the last selected file.
    UTF8StringPtr getSelectedFile(uint32_t index) const {
        return index < selected.size() ? selected[index].c_str() : nullptr;
    }
    // The file type the user had selected, as the dialog reports it; empty
    // when it does not tell.
    UTF8StringPtr getSelectedFilter() const { return selectedFilter.c_str(); }

    Style getStyle() const { return style; }
    CFrame* getFrame() const { return frame; }

protected:
    CNewFileSelector(CFrame* frame, Style style) : frame(frame), style(style) {}
    ~CNewFileSelector() override = default;

    // The frame's window, for the dialog to stay above it.
    void* parentHandle() const {
        if (!frame || !frame->getPlatformFrame()) return nullptr;
        auto* view = frame->getPlatformFrame()->getNativeView();
        if (!view || view->get_drawable() == 0) return nullptr;
        return ov1::platform::handle_from_x11(view->get_drawable());
    }

    SharedPointer<CFrame> frame;
    Style style;
    std::string title;
    std::string initialDirectory;
    std::string defaultSaveName;
    std::optional<CFileExtension> defaultExtension;
    std::vector<CFileExtension> extensions;
    std::vector<std::string> selected;
    std::string selectedFilter;
};

}  // namespace VSTGUI
