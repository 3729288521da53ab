// The editor's X error handling on a real X server, among the handlers other
// code in the same process sets: a library that sets its own while its
// connection is open and restores the one it found when it closes, a
// toolkit's trap set and restored around a call, another plug-in that does
// the same and is unloaded, a toolkit whose I/O error handler ends the
// process, the tests' walking connection, which sets its handler once for
// good, and a second and third copy of the editor's connections, loaded as
// two plug-ins would be. Each order runs in a child process of its own, so
// that nothing was set before; a loop between handlers would end it with an
// overflowing stack, a lost error of the editor with Xlib's default handler,
// a call into an unloaded module with a crash.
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
#include <X11/extensions/Xrender.h>

#include "tests/support/x11_editor.h"

// Xlib's hook for the conversion of a connection's errors, as Xlibint.h
// declares it (that header would bring macros such as min and max).
#include <X11/Xproto.h>
extern "C" Bool (*XESetWireToError(Display*, int, Bool (*)(Display*, XErrorEvent*, xError*)))(Display*, XErrorEvent*,
                                                                                               xError*);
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

// The handler of lost connections that stood first; it returns, and the
// host's connection's exit handler keeps the process.
int first_io_errors = 0;
int first_io_handler(Display*) {
    ++first_io_errors;
    return 0;
}

// A toolkit's handler of lost connections: it ends the process.
int toolkit_io_handler(Display*) { std::_Exit(3); }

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
    void* module = nullptr;

    // Loads the module under a file name of its own: the same name would
    // give the copy already loaded.
    bool load(std::string const& as) {
        std::error_code ec;
        std::filesystem::copy_file(SORVANE_X11_REGISTRY_MODULE, as, ec);
        module = ec ? nullptr : dlopen(as.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return false;
        open = reinterpret_cast<void* (*)(char const*)>(dlsym(module, "registry_copy_open"));
        close = reinterpret_cast<void (*)(void*)>(dlsym(module, "registry_copy_close"));
        catches_its_own = reinterpret_cast<int (*)(void*)>(dlsym(module, "registry_copy_catches_its_own"));
        return open && close && catches_its_own;
    }
};

// Another plug-in with an error handler of its own, in a module that can be
// unloaded.
struct plugin_module {
    void* module = nullptr;
    void (*set)(Display*) = nullptr;
    void (*restore)() = nullptr;

    bool load() {
        module = dlopen(SORVANE_X11_LIBRARY_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return false;
        set = reinterpret_cast<void (*)(Display*)>(dlsym(module, "library_module_set"));
        restore = reinterpret_cast<void (*)()>(dlsym(module, "library_module_restore"));
        return set && restore;
    }
};

// Whether the module at `path` is still mapped into the process.
bool mapped(std::string const& path) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps)) found = std::string(line).find(path) != std::string::npos;
    std::fclose(maps);
    return found;
}

// Another client ends `victim`'s connection, as xkill or a window manager's
// force-close does: the server closes it at once.
bool kill_client(Display* victim, std::string const& display) {
    Window const w = XCreateSimpleWindow(victim, DefaultRootWindow(victim), 0, 0, 1, 1, 0, 0, 0);
    XSync(victim, False);
    Display* killer = XOpenDisplay(display.c_str());
    if (killer == nullptr) return false;
    XKillClient(killer, w);
    XSync(killer, False);
    XCloseDisplay(killer);
    return true;
}

bool editor_catches_its_own(platform::x11_connection& editor) {
    platform::x11_error_trap trap(editor);
    XMapWindow(editor.get(), gone);
    return trap.failed();
}

// Plays `steps` (words apart by spaces) and says, for every connection still
// open, whether its own failed request reached its owner, and how often an
// error on a connection nobody knows reached the first handler, and its loss
// the first handler of lost connections:
//   editor+ editor-   the editor's connection opens, closes (the editor keeps
//                     its first one open for good)
//   window+ window-   another connection of the editor's opens, closes
//   kill              another client ends the window's connection
//   library+ library- the library's connection opens, closes
//   trap+ trap-       the toolkit's trap is set, restored
//   plugin+ plugin- plugin~  the other plug-in sets its handler, restores the
//                     one it found, is unloaded
//   toolkit           a toolkit that ends the process on a lost connection
//                     sets its handler (the host's loss is then not played)
//   walker            the tests' walking connection opens
//   copyA+ copyA- copyB+ copyB-  the modules' connections open, close
//   copyA~ copyB~     the module is unloaded
std::string play(std::string const& display, std::string const& steps) {
    XSetErrorHandler(&first_handler);
    XSetIOErrorHandler(&first_io_handler);
    std::unique_ptr<platform::x11_connection> editor, window;
    bool window_killed = false, toolkit = false;
    Display* walker = nullptr;
    registry_copy copies[2];
    plugin_module plugin;
    Display* plugin_display = nullptr;
    std::string const folder = std::filesystem::temp_directory_path() / ("x11-handlers-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::istringstream words(steps);
    for (std::string step; words >> step;) {
        if (step == "editor+") {
            editor = platform::x11_connection::open(display);
        } else if (step == "editor-") {
            editor.reset();
        } else if (step == "window+") {
            window = platform::x11_connection::open(display);
        } else if (step == "window-") {
            window.reset();
        } else if (step == "kill") {
            if (!window || !kill_client(window->get(), display)) return "nothing to kill";
            window_killed = true;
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
        } else if (step == "plugin+") {
            if (!plugin.load()) return std::string("no module: ") + (dlerror() ? dlerror() : "");
            plugin_display = XOpenDisplay(display.c_str());
            plugin.set(plugin_display);
        } else if (step == "plugin-") {
            plugin.restore();
            XCloseDisplay(plugin_display);
        } else if (step == "plugin~") {
            dlclose(plugin.module);
            if (mapped(SORVANE_X11_LIBRARY_MODULE)) return "the plug-in's module stays loaded";
        } else if (step == "toolkit") {
            XSetIOErrorHandler(&toolkit_io_handler);
            toolkit = true;
        } else if (step == "walker") {
            walker = sorvane_testing::open_display_for_walks(display.c_str());
        } else if (step.rfind("copy", 0) == 0 && step.size() == 6) {
            int const k = step[4] - 'A';
            registry_copy& copy = copies[k];
            std::string const path = folder + "/" + step.substr(0, 5) + ".so";
            if (step[5] == '~') {
                dlclose(copy.module);
                if (mapped(path)) return "the copy's module stays loaded";
                continue;
            }
            if (copy.open == nullptr && !copy.load(path))
                return std::string("no module: ") + (dlerror() ? dlerror() : "");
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
    if (window && window_killed) {
        XSync(window->get(), False);  // the loss shows
        said += window->lost() ? "window lost, " : "window not lost, ";
    } else if (window) {
        say("window", editor_catches_its_own(*window));
    }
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
    said += "first handler " + std::to_string(first_errors) + "x, trap " + std::to_string(trap_errors - trapped_before) + "x";
    if (toolkit) return said;
    XSetIOErrorExitHandler(plain, [](Display*, void*) {}, nullptr);
    if (!kill_client(plain, display)) return "the host's connection was not killed";
    XSync(plain, False);
    return said + ", first io handler " + std::to_string(first_io_errors) + "x";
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
        handler_order{"editor_alone", "editor+ editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"library_opens_before_the_editor", "library+ editor+ library- editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"library_opens_after_the_editor", "editor+ library+ editor- editor+ library- editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"library_still_open", "editor+ library+ editor- editor+",
                      "editor caught, library caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"trap_around_the_first_open", "trap+ editor+ trap- editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        // The editor keeps its first connection open; a window's connection
        // opens after the library or the trap put back the handler it found.
        handler_order{"library_around_the_first_open", "library+ editor+ library- window+",
                      "editor caught, window caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"trap_across_the_first_run", "trap+ editor+ window+ trap- window- window+",
                      "editor caught, window caught, first handler 1x, trap 0x, first io handler 1x"},
        // The plug-in's handler went in over the editor's connections and
        // was taken out by its owner; its code is gone.
        handler_order{"plugin_restores_after_the_editor_reopened", "editor+ plugin+ editor- editor+ plugin- plugin~",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        // The editor's own module goes after its last close.
        handler_order{"trap_around_the_first_open_then_unloaded", "trap+ copyA+ trap- copyA- copyA+ copyA- copyA~",
                      "first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"toolkit_after_the_first_run", "editor+ window+ window- toolkit window+ kill",
                      "editor caught, window lost, first handler 1x, trap 0x"},
        handler_order{"walker", "editor+ walker editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        handler_order{"walker_first", "walker editor+ editor- editor+",
                      "editor caught, first handler 1x, trap 0x, first io handler 1x"},
        // Each copy's I/O error handler went in front of the other's at its
        // latest open, so the host's lost connection goes from one to the
        // other and back, where it ends: the first handler does not get it.
        handler_order{"two_copies", "copyA+ copyB+ copyA- copyA+ copyB- copyB+",
                      "copy A caught, copy B caught, first handler 1x, trap 0x, first io handler 0x"},
        handler_order{"two_copies_and_the_editor", "editor+ copyA+ editor- copyB+ editor+ copyA- copyA+",
                      "editor caught, copy A caught, copy B caught, first handler 1x, trap 0x, first io handler 0x"}),
    [](auto const& info) { return std::string(info.param.name); });

// Errors of an extension on the editor's connection (XRender, as cairo uses
// it), and of codes whose conversion another extension set up after the
// connection opened, with a procedure that passes the error on to the one it
// found (ours) and with one that does not: each is caught by the trap, each
// extension's procedure sees it once, and the process-wide handler, which a
// library put back over the editor's first open, gets none of them.
int converted_plain = 0, converted_chaining = 0;
Bool (*chaining_found)(Display*, XErrorEvent*, xError*) = nullptr;
Bool convert_plain(Display*, XErrorEvent*, xError*) {
    ++converted_plain;
    return True;
}
Bool convert_chaining(Display* d, XErrorEvent* e, xError* w) {
    ++converted_chaining;
    return chaining_found(d, e, w);
}

std::string render_and_conversions(std::string const& display) {
    XSetErrorHandler(&first_handler);
    library_display = XOpenDisplay(display.c_str());
    library_found = XSetErrorHandler(&library_handler);
    auto editor = platform::x11_connection::open(display);
    XSetErrorHandler(library_found);
    if (!editor) return "no editor connection";
    Display* d = editor->get();
    int event_base = 0, error_base = 0;
    if (!XRenderQueryExtension(d, &event_base, &error_base)) return "no XRender";
    std::string said;
    auto try_one = [&](char const* what, auto request) {
        platform::x11_error_trap trap(*editor);
        request();
        said += std::string(what) + (trap.failed() ? " caught, " : " missed, ");
    };
    try_one("render", [&] { XRenderFreePicture(d, gone); });
    XESetWireToError(d, error_base + BadPicture, &convert_plain);
    try_one("converted", [&] { XRenderFreePicture(d, gone); });
    chaining_found = XESetWireToError(d, BadWindow, &convert_chaining);
    try_one("chained", [&] { XMapWindow(d, gone); });
    return said + "conversions " + std::to_string(converted_plain) + "x " + std::to_string(converted_chaining) +
           "x, first handler " + std::to_string(first_errors) + "x";
}

TEST(x11_error_hooks, catch_extension_errors_and_keep_conversions_set_later) {
    std::string const& display = testing::xvfb_display::get();
    if (display.empty()) GTEST_SKIP() << "no X server";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);
            std::string const said = render_and_conversions(display);
            std::fprintf(stderr, "said: %s.\n", said.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "said: render caught, converted caught, chained caught, conversions 1x 1x, first handler 0x\\.");
}

}  // namespace
}  // namespace ov1
