// Dialogs: the argument vectors given to zenity and kdialog, the answers read
// from their exit status and output (through a stand-in program that records
// its arguments), the fall-backs when no dialog can be shown, the pump while
// a dialog is open, the choice of the session's backend, and one real zenity
// dialog on an X server, closed as a window manager would close it.
#include "platform/system/dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

// X11 after gtest: its macros (None, Bool) would clash with gtest's names.
#include <X11/Xlib.h>

#include "platform/system/screens.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace ov1::platform {
namespace {

using testing::temp_dir;

// A stand-in dialog program: writes its arguments (each ended by a zero
// byte) to $DIALOG_ARGS, prints $DIALOG_OUTPUT and exits with
// $DIALOG_STATUS; "signal" kills itself instead.
class fake_tool {
public:
    // Writes an executable shell script named zenity into its own folder, so a PATH set to that
    // folder finds it. Every argument is printed with a zero byte after it, so arguments holding
    // spaces, newlines or a leading dash come back unchanged.
    fake_tool() {
        program = dir / "zenity";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$DIALOG_ARGS\"\n"
                                  "printf '%s' \"$DIALOG_OUTPUT\"\n"
                                  "[ -n \"$DIALOG_SLEEP\" ] && sleep \"$DIALOG_SLEEP\"\n"
                                  "[ \"$DIALOG_STATUS\" = signal ] && kill -9 $$\n"
                                  "exit \"$DIALOG_STATUS\"\n";
        ::chmod(program.c_str(), 0755);
        // Set before any run, because the script writes into whatever file $DIALOG_ARGS names.
        setenv("DIALOG_ARGS", (dir / "args").c_str(), 1);
    }
    // Clears every variable the script reads, so a later test does not inherit a status, an output
    // or a sleep.
    ~fake_tool() {
        for (char const* v : {"DIALOG_ARGS", "DIALOG_OUTPUT", "DIALOG_STATUS", "DIALOG_SLEEP"}) unsetenv(v);
    }
    void answer(std::string const& status, std::string const& output = "") {
        setenv("DIALOG_STATUS", status.c_str(), 1);
        setenv("DIALOG_OUTPUT", output.c_str(), 1);
    }
    // Splits the recorded file at each zero byte; "a\0b c\0" gives {"a", "b c"}. Bytes after the
    // last zero byte would be dropped, but the script ends every argument with one.
    std::vector<std::string> arguments() const {
        std::ifstream in(dir / "args", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::vector<std::string> out;
        std::string all = s.str(), item;
        for (char c : all) {
            if (c == '\0') out.push_back(std::exchange(item, {}));
            else item.push_back(c);
        }
        return out;
    }

    temp_dir dir;
    std::string program;
};

// A two-button alert with a parent. Its text begins with "--text=" and holds quotes, so the
// expected vectors show the text passed whole as one option value and never read as an option of
// its own.
alert_request confirmation() {
    alert_request r;
    r.parent = handle_from_x11(0x1a00005);
    r.title = "Sorvane";
    r.text = "--text=injected? Overwrite \"a\"";
    r.default_button = "OK";
    r.alternate_button = "Abbrechen";
    return r;
}

alert_request notice() {
    alert_request r;
    r.title = "Sorvane";
    r.text = "Error loading preset";
    r.default_button = "OK";
    return r;
}

file_request lut_save() {
    file_request r;
    r.mode = file_request::kind::save_file;
    r.title = "Export LUT";
    r.initial_folder = "/tmp/luts";
    r.initial_name = "grade";
    r.types = {{"Cube LUT", "cube"}, {"3DL LUT", "3dl"}};
    r.default_type = 0;
    return r;
}

TEST(DialogArguments, OneArgumentPerValueAndTheDefaultTypeFirst) {
    // Only the argument builders are called here, so no program has to exist under these names.
    tool_dialog_backend zenity(dialog_tool::zenity, "zenity");
    tool_dialog_backend kdialog(dialog_tool::kdialog, "kdialog");
    std::string const parent = std::to_string(0x1a00005);
    file_request folder;
    folder.mode = file_request::kind::choose_folder;
    folder.title = "Import";
    folder.initial_folder = "/data";
    file_request second_default = lut_save();
    second_default.default_type = 1;
    // The "|" in this description shows up as "/" in the expected zenity filter, and this filter
    // comes first because it is the default type.
    second_default.types[1].description = "3DL | LUT";

    struct {
        std::vector<std::string> got, expected;
    } const cases[] = {
        {zenity.alert_arguments(confirmation()),
         {"--question", "--title=Sorvane", "--text=--text=injected? Overwrite \"a\"", "--no-markup", "--ok-label=OK",
          "--cancel-label=Abbrechen", "--modal", "--attach=" + parent}},
        {zenity.alert_arguments(notice()),
         {"--info", "--title=Sorvane", "--text=Error loading preset", "--no-markup", "--ok-label=OK", "--modal"}},
        {zenity.file_arguments(lut_save()),
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Export LUT", "--filename=/tmp/luts/grade",
          "--file-filter=Cube LUT | *.cube", "--file-filter=3DL LUT | *.3dl", "--modal"}},
        {zenity.file_arguments(second_default),
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Export LUT", "--filename=/tmp/luts/grade",
          "--file-filter=3DL / LUT | *.3dl", "--file-filter=Cube LUT | *.cube", "--modal"}},
        {zenity.file_arguments(folder),
         {"--file-selection", "--directory", "--title=Import", "--filename=/data/", "--modal"}},
        {kdialog.alert_arguments(confirmation()),
         {"--title=Sorvane", "--yes-label=OK", "--no-label=Abbrechen", "--yesno=--text=injected? Overwrite \"a\"",
          "--attach=" + parent}},
        {kdialog.file_arguments(lut_save()),
         {"--title=Export LUT", "--getsavefilename", "/tmp/luts/grade", "*.cube|Cube LUT\n*.3dl|3DL LUT"}},
        {kdialog.file_arguments(folder), {"--title=Import", "--getexistingdirectory", "/data/"}},
    };
    // Expected shapes: zenity uses --question with two buttons and --info with one, --attach only
    // when a parent is set, and a trailing "/" on a folder. kdialog joins its filters as
    // "pattern|description" lines.
    for (auto const& c : cases) EXPECT_EQ(c.got, c.expected);
}

// The same script plays both programs; only the kind given to the backend changes how the exit
// status is read.
TEST(DialogAnswers, FromExitStatusAndOutput) {
    fake_tool tool;
    struct {
        dialog_tool kind;
        bool two_buttons;
        std::string status;
        // Expected result of alert(): for two buttons, status 0 means the default button and 1 or
        // 2 the other. A one-button notice gives true even for status 1, since it has only the
        // default to give.
        bool answer;
    } const alerts[] = {
        {dialog_tool::zenity, true, "0", true},   {dialog_tool::zenity, true, "1", false},
        {dialog_tool::zenity, true, "5", false},  {dialog_tool::zenity, false, "1", true},
        {dialog_tool::kdialog, true, "0", true},  {dialog_tool::kdialog, true, "1", false},
        {dialog_tool::kdialog, true, "2", false},
        // The program failed: logged, and the default button as without dialogs.
        {dialog_tool::zenity, true, "255", true}, {dialog_tool::zenity, true, "signal", true},
    };
    for (auto const& a : alerts) {
        tool_dialog_backend b(a.kind, tool.program);
        tool.answer(a.status);
        EXPECT_EQ(b.alert(a.two_buttons ? confirmation() : notice(), {}), a.answer) << a.status;
        // Each run also checks that the program received exactly the vector alert_arguments
        // builds.
        EXPECT_EQ(tool.arguments(), b.alert_arguments(a.two_buttons ? confirmation() : notice()));
    }

    // A file is chosen only on status 0 with a non-empty path. A 70000-character path, an empty
    // output and any failing status all give not chosen. The filter always comes back empty.
    struct {
        std::string status, output;
        bool chosen;
        std::string path;
    } const files[] = {
        {"0", "/tmp/luts/grade\n", true, "/tmp/luts/grade"},
        {"0", "/tmp/with space/-dash.cube", true, "/tmp/with space/-dash.cube"},
        // Only the line end the program adds is taken off.
        {"0", "/tmp/x\ny.cube\n", true, "/tmp/x\ny.cube"},
        {"0", "/tmp/x\n\n", true, "/tmp/x\n"},
        {"0", "/tmp/" + std::string(70000, 'a') + "\n", false, ""},
        {"1", "", false, ""},
        {"0", "", false, ""},
        {"255", "/tmp/x\n", false, ""},
        {"signal", "/tmp/x\n", false, ""},
    };
    tool_dialog_backend b(dialog_tool::zenity, tool.program);
    for (auto const& f : files) {
        tool.answer(f.status, f.output);
        file_answer const a = b.choose_file(lut_save(), {});
        EXPECT_EQ(a.chosen, f.chosen) << f.status << " " << f.output;
        EXPECT_EQ(a.paths, f.chosen ? std::vector<std::string>{f.path} : std::vector<std::string>{});
        EXPECT_TRUE(a.filter.empty());
    }
}

// A program that cannot be started acts like a failed one: the alert takes its default button and
// the file request is not chosen.
TEST(DialogAnswers, MissingProgramGivesDefaultOrCancelled) {
    tool_dialog_backend b(dialog_tool::zenity, "/nonexistent/zenity");
    EXPECT_TRUE(b.alert(confirmation(), {}));
    EXPECT_FALSE(b.choose_file(lut_save(), {}).chosen);
}

TEST(DialogAnswers, WindowIsPumpedWhileTheDialogIsOpen) {
    fake_tool tool;
    tool.answer("0", "/tmp/a.cube\n");
    // Keeps the script alive 0.4 s after printing, so choose_file must wait. More than five pump
    // calls in that time show the pump is called repeatedly while waiting, not once.
    setenv("DIALOG_SLEEP", "0.4", 1);
    int pumps = 0;
    tool_dialog_backend b(dialog_tool::zenity, tool.program);
    auto const start = std::chrono::steady_clock::now();
    file_answer const a = b.choose_file(lut_save(), [&] { ++pumps; });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_TRUE(a.chosen);
    EXPECT_GT(pumps, 5);
}

// Restores one environment variable when it goes.
class scoped_env {
public:
    // Saves the current value, if any, then sets the variable or, for a null value, removes it.
    // name is kept as a raw pointer, so it must outlive the object; every use here passes a string
    // literal.
    scoped_env(char const* name, char const* value) : name(name) {
        if (char const* v = std::getenv(name)) saved = v;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Puts back the saved value, or removes the variable if it was not set before.
    ~scoped_env() {
        if (saved) setenv(name, saved->c_str(), 1);
        else unsetenv(name);
    }

private:
    char const* name;
    std::optional<std::string> saved;
};

// Backend choice: with no display, a zenity on PATH still gives no backend. With a display, a
// backend appears only when PATH holds a program, and the "log" setting turns dialogs off again.
TEST(SystemDialogs, NeedADisplayAndAProgram) {
    fake_tool tool;  // a "zenity" in tool.dir
    scoped_env no_wayland("WAYLAND_DISPLAY", nullptr);
    scoped_env dialogs("SORVANE_DIALOGS", nullptr);
    {
        scoped_env no_display("DISPLAY", nullptr);
        scoped_env path("PATH", tool.dir.path().c_str());
        EXPECT_EQ(open_system_dialog_backend(), nullptr);
        // Without any backend an alert is logged and takes the default button.
        dialog_alert_presenter presenter([] { return open_system_dialog_backend(); }, {});
        EXPECT_TRUE(presenter.present(confirmation()));
    }
    std::string const display = testing::xvfb_display::get();
    // Everything after this point needs an X server; when xvfb_display gives none, only the
    // no-display checks above have run.
    if (display.empty()) GTEST_SKIP() << "no X server";
    scoped_env with_display("DISPLAY", display.c_str());
    {
        temp_dir empty;
        scoped_env path("PATH", empty.path().c_str());
        EXPECT_EQ(open_system_dialog_backend(), nullptr);
    }
    scoped_env path("PATH", tool.dir.path().c_str());
    // The cast shows the factory returned a program-driven backend rather than another kind.
    auto found = std::dynamic_pointer_cast<tool_dialog_backend>(open_system_dialog_backend());
    ASSERT_NE(found, nullptr);
    tool.answer("1");
    EXPECT_FALSE(found->alert(confirmation(), {}));  // it ran the zenity of PATH
    {
        scoped_env off("SORVANE_DIALOGS", "log");
        EXPECT_EQ(open_system_dialog_backend(), nullptr);
    }
}

// The scripted answers are used in order, and after that alerts answer true and file requests come
// back not chosen. Every request is recorded; the first alert's pump is the only non-empty one,
// and it runs once.
TEST(ScriptedDialogs, AnswerInOrderThenDefaults) {
    scripted_dialog_backend s;
    s.alert_answers = {false, true};
    file_answer chosen;
    chosen.chosen = true;
    chosen.paths = {"/x/grade"};
    s.file_answers = {chosen};
    int pumped = 0;
    EXPECT_FALSE(s.alert(confirmation(), [&] { ++pumped; }));
    EXPECT_TRUE(s.alert(confirmation(), {}));
    EXPECT_TRUE(s.alert(confirmation(), {}));
    EXPECT_TRUE(s.choose_file(lut_save(), {}).chosen);
    EXPECT_FALSE(s.choose_file(lut_save(), {}).chosen);
    EXPECT_EQ(s.alerts.size(), 3u);
    EXPECT_EQ(s.file_requests.size(), 2u);
    EXPECT_EQ(pumped, 1);
}

// Windows of the dialog come and go while the tree is walked.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Finds a top-level window by its title, as the dialog program set it.
Window find_window(Display* d, Window w, std::string const& title) {
    // Depth-first from w: the window's own name is checked first, then each child until one
    // matches. Returns 0 when nothing matches.
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool const match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    // XQueryTree fails for a window that has gone; ignore_x_errors keeps such errors from ending
    // the test, and the subtree is then skipped.
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// Real zenity on an X server: it accepts the arguments (transient for a
// window of ours), shows the dialog, and a close request counts as cancel.
TEST(SystemDialogs, RealZenityClosedByTheWindowManagerIsCancelled) {
    std::string const display = testing::xvfb_display::get();
    if (display.empty() || ::access("/usr/bin/zenity", X_OK) != 0) GTEST_SKIP() << "no X server or zenity";
    scoped_env with_display("DISPLAY", display.c_str());
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    // Installed before the dialog starts, because find_window walks windows that may disappear
    // mid-walk.
    auto const old_handler = XSetErrorHandler(ignore_x_errors);
    // A mapped window of the test's own; its id goes into the request as the dialog's parent.
    Window const parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);

    struct {
        bool save;
        std::string title;
    } const runs[] = {{false, "Sorvane confirm test"}, {true, "Sorvane save test"}};
    for (auto const& run : runs) {
        bool seen = false;
        auto const start = std::chrono::steady_clock::now();
        // The pump plays the window manager: once the dialog shows, it asks
        // the dialog to close.
        dialog_pump pump = [&] {
            // A dialog that never shows would otherwise keep the backend waiting forever; after 20
            // s the process aborts instead.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) std::abort();
            Window w = find_window(d, DefaultRootWindow(d), run.title);
            if (!w) return;
            // The close request is sent again on every pump while the window exists, so it still
            // works if an early request arrives before the dialog handles it.
            seen = true;
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            // A WM_PROTOCOLS message carrying the WM_DELETE_WINDOW atom is the close request a
            // window manager sends when the user closes a window.
            e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &e);
            XFlush(d);
        };
        // The plain name "zenity" is looked up through PATH, which here reaches the real program
        // checked for above.
        tool_dialog_backend zenity(dialog_tool::zenity, "zenity");
        if (run.save) {
            file_request r = lut_save();
            r.title = run.title;
            r.parent = handle_from_x11(parent);
            EXPECT_FALSE(zenity.choose_file(r, pump).chosen);
        } else {
            alert_request r = confirmation();
            r.title = run.title;
            r.parent = handle_from_x11(parent);
            EXPECT_FALSE(zenity.alert(r, pump));
        }
        // Without this check, a dialog that exited on its own would also give a false result and
        // pass.
        EXPECT_TRUE(seen) << run.title;
    }
    XDestroyWindow(d, parent);
    XCloseDisplay(d);
    // The old handler goes back only after the display is closed, so errors during cleanup are
    // ignored too.
    XSetErrorHandler(old_handler);
}

}  // namespace
}  // namespace ov1::platform
