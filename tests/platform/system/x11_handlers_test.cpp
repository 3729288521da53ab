// The editor's X error handlers on a real X server, among the handlers other
// code in the same process sets: a library that sets its own while its
// connection is open and restores the one it found when it closes, a
// toolkit's trap set and restored around a call, the tests' walking
// connection, which sets its handler once for good, and a second and third
// copy of the editor's connections, loaded as two plug-ins would be. Each
// order runs in a child process of its own, so that nothing was set before;
// a loop between handlers would end it with an overflowing stack, a lost
// error of the editor with Xlib's default handler.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/system/x11_connection.h"

// Xlib's macros (None, Bool, Status) go after every other header.
#include <X11/Xlib.h>

#include "tests/support/x11_editor.h"
#include "tests/support/xvfb.h"

namespace ov1 {
namespace {

Window const gone = 0x7ffffff0;  // no such window: mapping it fails

// The handler that stood first, when none of the others was set.
int first_errors = 0;
int first_handler(Display*, XErrorEvent*) {
    ++first_errors;
    return 0;
}

// A library with a connection of its own: it sets its handler when the
// connection opens, passes on what is not its own to the handler it found,
// and puts that one back when the connection closes.
Display* library_display = nullptr;
XErrorHandler library_found = nullptr;
int library_errors = 0;
int library_handler(Display* d, XErrorEvent* e) {
    if (d == library_display) {
        ++library_errors;
        return 0;
    }
    return library_found != nullptr ? library_found(d, e) : 0;
}

// A toolkit's error trap: while it is set, it takes every error.
XErrorHandler trap_found = nullptr;
int trap_errors = 0;
int trap_handler(Display*, XErrorEvent*) {
    ++trap_errors;
    return 0;
}

// A copy of the editor's connections in a module of its own.
struct registry_copy {
    void* (*open)(char const*) = nullptr;
    void (*close)(void*) = nullptr;
    int (*catches_its_own)(void*) = nullptr;
    void* connection = nullptr;

    // Loads the module under a file name of its own: the same name would
    // give the copy already loaded.
    bool load(std::string const& as) {
        std::error_code ec;
        std::filesystem::copy_file(SORVANE_X11_REGISTRY_MODULE, as, ec);
        void* module = ec ? nullptr : dlopen(as.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return false;
        open = reinterpret_cast<void* (*)(char const*)>(dlsym(module, "registry_copy_open"));
        close = reinterpret_cast<void (*)(void*)>(dlsym(module, "registry_copy_close"));
        catches_its_own = reinterpret_cast<int (*)(void*)>(dlsym(module, "registry_copy_catches_its_own"));
        return open && close && catches_its_own;
    }
};

bool editor_catches_its_own(platform::x11_connection& editor) {
    platform::x11_error_trap trap(editor);
    XMapWindow(editor.get(), gone);
    return trap.failed();
}

// Plays `steps` (words apart by spaces) and says, for every connection still
// open, whether its own failed request reached its owner, and how often an
// error on a connection nobody knows reached the first handler:
//   editor+ editor-   the editor's connection opens, closes
//   library+ library- the library's connection opens, closes
//   trap+ trap-       the toolkit's trap is set, restored
//   walker            the tests' walking connection opens
//   copyA+ copyA- copyB+ copyB-  the modules' connections open, close
std::string play(std::string const& display, std::string const& steps) {
    XSetErrorHandler(&first_handler);
    std::unique_ptr<platform::x11_connection> editor;
    Display* walker = nullptr;
    registry_copy copies[2];
    std::string const folder = std::filesystem::temp_directory_path() / ("x11-handlers-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::istringstream words(steps);
    for (std::string step; words >> step;) {
        if (step == "editor+") {
            editor = platform::x11_connection::open(display);
        } else if (step == "editor-") {
            editor.reset();
        } else if (step == "library+") {
            library_display = XOpenDisplay(display.c_str());
            library_found = XSetErrorHandler(&library_handler);
        } else if (step == "library-") {
            XSetErrorHandler(library_found);
            XCloseDisplay(library_display);
            library_display = nullptr;
        } else if (step == "trap+") {
            trap_found = XSetErrorHandler(&trap_handler);
        } else if (step == "trap-") {
            XSetErrorHandler(trap_found);
        } else if (step == "walker") {
            walker = sorvane_testing::open_display_for_walks(display.c_str());
        } else if (step.rfind("copy", 0) == 0 && step.size() == 6) {
            registry_copy& copy = copies[step[4] - 'A'];
            if (copy.open == nullptr && !copy.load(folder + "/" + step.substr(0, 5) + ".so")) return std::string("no module: ") + (dlerror() ? dlerror() : "");
            if (step[5] == '+') {
                copy.connection = copy.open(display.c_str());
            } else {
                copy.close(copy.connection);
                copy.connection = nullptr;
            }
        } else {
            return "unknown step " + step;
        }
    }
    std::filesystem::remove_all(folder);

    std::string said;
    auto say = [&](std::string const& who, bool caught) { said += who + (caught ? " caught" : " missed") + ", "; };
    if (editor) say("editor", editor_catches_its_own(*editor));
    for (int k = 0; k < 2; ++k)
        if (copies[k].connection) say(std::string("copy ") + char('A' + k), copies[k].catches_its_own(copies[k].connection));
    if (library_display) {
        XMapWindow(library_display, gone);
        XSync(library_display, False);
        say("library", library_errors == 1);
    }
    if (walker) {
        XMapWindow(walker, gone);  // taken by the walker's handler, or the program ends
        XSync(walker, False);
    }
    Display* plain = XOpenDisplay(display.c_str());
    if (plain == nullptr) return "no plain connection";
    int const trapped_before = trap_errors;
    XMapWindow(plain, gone);
    XSync(plain, False);
    return said + "first handler " + std::to_string(first_errors) + "x, trap " +
           std::to_string(trap_errors - trapped_before) + "x";
}

struct handler_order {
    char const* name;
    char const* steps;
    char const* expected;
};

void PrintTo(handler_order const& order, std::ostream* out) { *out << order.steps; }

class x11_error_handlers : public ::testing::TestWithParam<handler_order> {};

TEST_P(x11_error_handlers, reach_their_owner_and_the_first_handler_once) {
    std::string const& display = testing::xvfb_display::get();
    if (display.empty()) GTEST_SKIP() << "no X server";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    handler_order const order = GetParam();
    EXPECT_EXIT(
        {
            ::alarm(60);  // a loop of tail calls would spin instead
            std::string const said = play(display, order.steps);
            std::fprintf(stderr, "said: %s.\n", said.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("said: ") + order.expected + "\\.");
}

INSTANTIATE_TEST_SUITE_P(
    orders, x11_error_handlers,
    ::testing::Values(
        handler_order{"editor_alone", "editor+ editor- editor+", "editor caught, first handler 1x, trap 0x"},
        // Another library's connection outlives the editor's first one: its
        // close puts back the handler from before the editor's, and the
        // editor's next first open goes in front again.
        handler_order{"library_opens_before_the_editor", "library+ editor+ library- editor- editor+",
                      "editor caught, first handler 1x, trap 0x"},
        handler_order{"library_opens_after_the_editor", "editor+ library+ editor- editor+ library- editor- editor+",
                      "editor caught, first handler 1x, trap 0x"},
        handler_order{"library_still_open", "editor+ library+ editor- editor+",
                      "editor caught, library caught, first handler 1x, trap 0x"},
        handler_order{"trap_around_the_first_open", "trap+ editor+ trap- editor- editor+",
                      "editor caught, first handler 1x, trap 0x"},
        // The walker passes what is not its own on to the editor's handler,
        // which went in before it; the editor's next first open puts its
        // handler in front of the walker's: no loop.
        handler_order{"walker", "editor+ walker editor- editor+", "editor caught, first handler 1x, trap 0x"},
        handler_order{"walker_first", "walker editor+ editor- editor+", "editor caught, first handler 1x, trap 0x"},
        handler_order{"two_copies", "copyA+ copyB+ copyA- copyA+ copyB- copyB+",
                      "copy A caught, copy B caught, first handler 1x, trap 0x"},
        handler_order{"two_copies_and_the_editor", "editor+ copyA+ editor- copyB+ editor+ copyA- copyA+",
                      "editor caught, copy A caught, copy B caught, first handler 1x, trap 0x"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ov1
