// The editor through the command-line host on a real X server: "--press
// Open GUI" opens the editor window over the sample chart; closing it as a
// window manager does ends the editor, and the render then writes the graded
// PNG and the state file with what was set in the window. The toolbar's Close
// cancels what was set instead, also with an alert of the editor open; and a
// display that goes away under the editor ends it without ending the host.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <optional>

#include "tests/hosts/ofx/ofx_env.h"
#include "tools/ofxhost/cli.h"
#include "tools/ofxhost/png_io.h"

#include "tests/support/x11_editor.h"
#include "tests/support/xvfb.h"

// The editor in the bundle draws its texts through Pango, and fontconfig
// keeps the fonts it matched until the process ends. Test programs that link
// the view kit get this from the kit; this one only loads the bundle.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace sorvane::ofx_testing {
namespace {

using sorvane_testing::find_window;
using sorvane_testing::request_close;

// Sets $DISPLAY for one test and takes it away again.
struct display_for_test {
  explicit display_for_test(const std::string& name) { ::setenv("DISPLAY", name.c_str(), 1); }
  ~display_for_test() { ::unsetenv("DISPLAY"); }
};

// The X server of the editor tests: the one the tests were started with, or
// one of their own; empty when there is none.
std::string test_display() {
  if (!saved_display().empty()) ::setenv("DISPLAY", saved_display().c_str(), 1);
  const std::string display = ov1::testing::xvfb_display::get();
  ::unsetenv("DISPLAY");
  return display;
}

// Grades `in` into `out` at Strength 80 / Angle 60 with an "Open GUI" press,
// on a thread of its own: the render waits for the editor window to close.
std::future<std::pair<int, std::string>> grade_with_gui_press(const std::string& bundle, const std::string& in,
                                                              const std::string& out, const std::string& state) {
  return std::async(std::launch::async, [=] {
    const char* argv[] = {"sorvane-ofxhost", "--bundle", bundle.c_str(), "--in", in.c_str(), "--out",
                          out.c_str(), "--param", "Strength=80", "--param", "Angle=60", "--press", "Open GUI",
                          "--state-out", state.c_str()};
    std::ostringstream text, err;
    const int status = run_cli(static_cast<int>(std::size(argv)), argv, text, err);
    return std::make_pair(status, err.str());
  });
}

// The editor window once it shows, or 0 when the host ends or a minute passes first.
Window wait_for_editor(Display* d, std::future<std::pair<int, std::string>>& cli) {
  Window editor = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!editor && std::chrono::steady_clock::now() < give_up &&
         cli.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    editor = find_window(d, "Orvanta - Sorvane");
  if (editor && !sorvane_testing::wait_until_viewable(d, editor)) return 0;
  return editor;
}

// Closes the editor of the host run `cli` when a failed step leaves it open.
auto closer(Display* d, std::future<std::pair<int, std::string>>& cli) {
  return sorvane_testing::close_when_left(d, {"Orvanta - Sorvane"}, [&cli] {
    return !cli.valid() || cli.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

TEST(ofx_editor_x11, OpenGuiPressOpensTheEditorAndTheRenderFollowsItsClose) {
  const std::string display = test_display();
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = sorvane_testing::open_display_for_walks(display.c_str());
  ASSERT_NE(d, nullptr);

  const auto dir = std::filesystem::path(temp_home()) / "editor";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                    state = (dir / "state.txt").string(), bundle_path = ofx_bundle().string();
  write_png(in, *colour_chart(64, 48, pixel_depth::u8));
  auto cli = grade_with_gui_press(bundle_path, in, out_png, state);
  const auto close_at_exit = closer(d, cli);
  const Window editor = wait_for_editor(d, cli);
  ASSERT_NE(editor, 0u) << "no editor window appeared";
  // The render waits for the editor.
  EXPECT_EQ(cli.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  request_close(d, editor);
  ASSERT_EQ(cli.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing did not end the editor";
  const auto [status, err] = cli.get();
  XCloseDisplay(d);
  ASSERT_EQ(status, 0) << err;

  const auto graded = read_png(out_png, pixel_depth::u8);
  const auto original = read_png(in, pixel_depth::u8);
  int changed = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) changed += stored_pixel(*graded, x, y) != stored_pixel(*original, x, y);
  EXPECT_GT(changed, 64 * 48 / 2);
  const std::string text = read_text_file(state);
  EXPECT_EQ(text.size(), 5767836u) << "the state of six parameters and the theme";
}

// A user's session: the wheel pad dragged down and to the left, the Hue
// slider's handle dragged to the right, the window closed. The state holds
// the new Angle, Strength and Hue, and the graded PNG is the chart through
// exactly those values, not the grade the command line asked for.
TEST(ofx_editor_x11, DraggingThePadAndASliderReachesThePngAndTheState) {
  const std::string display = test_display();
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = sorvane_testing::open_display_for_walks(display.c_str());
  ASSERT_NE(d, nullptr);
  if (!sorvane_testing::has_xtest(d)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "no XTest";
  }

  const auto dir = std::filesystem::path(temp_home()) / "editor-drag";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                    state = (dir / "state.txt").string(), bundle_path = ofx_bundle().string();
  constexpr int width = 480, height = 270;
  write_png(in, *colour_chart(width, height, pixel_depth::u8));
  auto cli = grade_with_gui_press(bundle_path, in, out_png, state);
  const auto close_at_exit = closer(d, cli);
  const Window editor = wait_for_editor(d, cli);
  ASSERT_NE(editor, 0u) << "no editor window appeared";
  // The preview holds the chart once the middle of the preview area is no
  // longer the black of its background.
  sorvane_testing::wait_until_drawn(d, editor);
  const sorvane_testing::editor_geometry g = sorvane_testing::geometry_of(d, editor);
  ASSERT_GT(g.width, 494 + 100);
  ASSERT_GT(g.height, 64 + 449 + 60 + 30) << "the sliders must be in view";

  const double from_x = g.pad_centre_x(), from_y = g.pad_centre_y();
  const double to_x = from_x - 60, to_y = from_y + 75;
  sorvane_testing::drag(d, editor, from_x, from_y, to_x, to_y);
  double angle = 0, strength = 0;
  g.pad_angle_strength(to_x, to_y, angle, strength);
  const double hue_from = g.slider_handle_x(100);
  sorvane_testing::drag(d, editor, hue_from, g.slider_handle_y(0), hue_from + 52, g.slider_handle_y(0));
  const double hue = 100 + 200 * 52 / 289.0;

  // Let the preview of the new values arrive before the picture is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  sorvane_testing::snapshot_window(d, editor, "ofx_editor_x11.DraggingThePadAndASlider");
  EXPECT_EQ(cli.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the render waits";
  request_close(d, editor);
  ASSERT_EQ(cli.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing did not end the editor";
  const auto [status, err] = cli.get();
  XCloseDisplay(d);
  ASSERT_EQ(status, 0) << err;

  host h;
  auto b = h.load_bundle(ofx_bundle());
  const auto values = state_values(*b, read_text_file(state));
  ASSERT_FALSE(values.empty()) << "the state does not restore";
  auto value_of = [&](const std::string& name) {
    for (const auto& [n, v] : values)
      if (n == name) return v;
    ADD_FAILURE() << "no " << name << " in the state";
    return -1.0;
  };
  EXPECT_NEAR(value_of("Angle"), angle, 1.0);
  EXPECT_NEAR(value_of("Strength"), strength, 1.0);
  EXPECT_NEAR(value_of("Hue"), hue, 1.0);
  EXPECT_EQ(value_of("Chroma"), 100.0) << "untouched";

  // Every pixel is the chart through the state's values.
  const auto graded = read_png(out_png, pixel_depth::u8);
  const auto original = read_png(in, pixel_depth::u8);
  const ov1::lut32 lut = effect_lut(*b, values);
  const ov1::lut32 asked = effect_lut(*b, {{"Strength", 80}, {"Angle", 60}});
  int wrong = 0, unlike_asked = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto got = stored_pixel(*graded, x, y);
      wrong += got != expected_pixel(lut, *original, x, y, pixel_depth::u8);
      unlike_asked += got != expected_pixel(asked, *original, x, y, pixel_depth::u8);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(unlike_asked, width * height / 2);
}

// The state's value of each parameter by name; -1 and a failure when missing.
double state_value(const std::vector<std::pair<std::string, double>>& values, const std::string& name) {
  for (const auto& [n, v] : values)
    if (n == name) return v;
  ADD_FAILURE() << "no " << name << " in the state";
  return -1.0;
}

// Every pixel of the graded PNG is the chart through these values.
int pixels_not_through(bundle& b, const std::vector<std::pair<std::string, double>>& values, const std::string& in,
                       const std::string& out) {
  const auto graded = read_png(out, pixel_depth::u8);
  const auto original = read_png(in, pixel_depth::u8);
  const ov1::lut32 lut = effect_lut(b, values);
  int wrong = 0;
  for (int y = 0; y < original->height(); ++y)
    for (int x = 0; x < original->width(); ++x)
      wrong += stored_pixel(*graded, x, y) != expected_pixel(lut, *original, x, y, pixel_depth::u8);
  return wrong;
}

// Stands in for the desktop's dialog program: a folder chooser is cancelled
// at once; an alert says it is up and stays until it is released (or half a
// minute passes).
struct held_alerts {
  std::filesystem::path dir;
  std::string saved_path, saved_dialogs;
  bool had_dialogs = false;

  explicit held_alerts(const std::filesystem::path& d) : dir(d) {
    std::filesystem::create_directories(dir);
    const auto program = dir / "zenity";
    std::ofstream(program) << "#!/bin/sh\n"
                              "case \"$*\" in *--file-selection*) exit 1;; esac\n"
                              "touch '" << (dir / "alert-up").string() << "'\n"
                              "i=0\n"
                              "while [ ! -e '" << (dir / "release").string() << "' ] && [ $i -lt 600 ]; do\n"
                              "  sleep 0.05; i=$((i+1))\n"
                              "done\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);
    if (const char* v = std::getenv("SORVANE_DIALOGS")) {
      had_dialogs = true;
      saved_dialogs = v;
    }
    ::unsetenv("SORVANE_DIALOGS");
  }
  ~held_alerts() {
    release();
    ::setenv("PATH", saved_path.c_str(), 1);
    if (had_dialogs) ::setenv("SORVANE_DIALOGS", saved_dialogs.c_str(), 1);
  }
  bool wait_until_up() const {
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir / "alert-up") && std::chrono::steady_clock::now() < by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(dir / "alert-up");
  }
  void release() const { std::ofstream(dir / "release") << "\n"; }
};

// The toolbar's Close after the pad was dragged: the edits are cancelled,
// the editor ends, and the render writes the PNG and the state with the
// values the editor opened with. With an alert up when Close is clicked (the
// theme import's "no folder" notice), the host still ends the same way; a
// Close that the open alert kept from the editor is given again afterwards.
TEST(ofx_editor_x11, TheToolbarsCloseCancelsTheEditsAndTheRenderGoesOn) {
  const std::string display = test_display();
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = sorvane_testing::open_display_for_walks(display.c_str());
  ASSERT_NE(d, nullptr);
  if (!sorvane_testing::has_xtest(d)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "no XTest";
  }
  for (const bool with_alert : {false, true}) {
    SCOPED_TRACE(with_alert ? "with an alert up" : "plain");
    const auto dir = std::filesystem::path(temp_home()) / (with_alert ? "close-alert" : "close");
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                      state = (dir / "state.txt").string();
    write_png(in, *colour_chart(160, 90, pixel_depth::u8));
    std::optional<held_alerts> alerts;
    if (with_alert) alerts.emplace(dir / "dialogs");

    auto cli = grade_with_gui_press(ofx_bundle().string(), in, out_png, state);
    const auto close_at_exit = closer(d, cli);
    const Window editor = wait_for_editor(d, cli);
    ASSERT_NE(editor, 0u) << "no editor window appeared";
    sorvane_testing::wait_until_drawn(d, editor);
    const sorvane_testing::editor_geometry g = sorvane_testing::geometry_of(d, editor);
    sorvane_testing::drag(d, editor, g.pad_centre_x(), g.pad_centre_y(), g.pad_centre_x() + 70, g.pad_centre_y() + 30);
    if (with_alert) {
      sorvane_testing::click(d, editor, g.import_button_x(), g.import_button_y);
      ASSERT_TRUE(alerts->wait_until_up()) << "no alert came up";
    }
    sorvane_testing::click(d, editor, g.close_button_x(), g.close_button_y);
    if (with_alert) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      alerts->release();
      if (cli.wait_for(std::chrono::seconds(5)) != std::future_status::ready &&
          sorvane_testing::find_window(d, "Orvanta - Sorvane") == editor)
        sorvane_testing::click(d, editor, g.close_button_x(), g.close_button_y);
    }
    ASSERT_EQ(cli.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Close did not end the editor";
    const auto [status, err] = cli.get();
    ASSERT_EQ(status, 0) << err;

    host h;
    auto b = h.load_bundle(ofx_bundle());
    const auto values = state_values(*b, read_text_file(state));
    ASSERT_FALSE(values.empty()) << "the state does not restore";
    EXPECT_EQ(state_value(values, "Strength"), 80.0) << "the drag was not cancelled";
    EXPECT_EQ(state_value(values, "Angle"), 60.0);
    EXPECT_EQ(pixels_not_through(*b, {{"Strength", 80}, {"Angle", 60}}, in, out_png), 0);
  }
  XCloseDisplay(d);
}

// The X server goes away while the editor is open. The command-line host runs
// as a process of its own on a server of its own; it still ends with status
// 0, and the state and the PNG hold what was set in the editor until then.
TEST(ofx_editor_x11, LosingTheDisplayEndsTheEditorAndTheRenderGoesOn) {
  ov1::testing::xvfb_server server;
  const std::string display = server.get_name();
  if (display.empty()) GTEST_SKIP() << "no X server";
  Display* d = sorvane_testing::open_display_for_walks(display.c_str());
  ASSERT_NE(d, nullptr);
  if (!sorvane_testing::has_xtest(d)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "no XTest";
  }

  const auto dir = std::filesystem::path(temp_home()) / "display-lost";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                    state = (dir / "state.txt").string(), log = (dir / "host.log").string();
  write_png(in, *colour_chart(160, 90, pixel_depth::u8));
  // Fontconfig keeps the fonts it matched until the process ends.
  const std::string suppressions = (dir / "lsan.supp").string();
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0) env.push_back(*e);
  env.push_back("DISPLAY=" + display);
  const char* lsan = std::getenv("LSAN_OPTIONS");
  env.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") + "suppressions=" + suppressions);
  std::vector<std::string> args = {SORVANE_OFXHOST_BINARY, "--bundle", ofx_bundle().string(), "--in", in, "--out",
                                   out_png, "--param", "Strength=80", "--param", "Angle=60", "--press", "Open GUI",
                                   "--state-out", state};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  bool ended = false;
  auto ended_by = [&](std::chrono::steady_clock::time_point by) {
    while (!ended && std::chrono::steady_clock::now() < by) {
      if (::waitpid(child, &status, WNOHANG) == child) ended = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ended;
  };
  Window editor = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!editor && !ended_by(std::chrono::steady_clock::now()) && std::chrono::steady_clock::now() < give_up) {
    editor = find_window(d, "Orvanta - Sorvane");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!editor) {
    if (!ended) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    XCloseDisplay(d);
    FAIL() << "no editor window appeared: " << read_text_file(log);
  }
  sorvane_testing::wait_until_drawn(d, editor);
  const sorvane_testing::editor_geometry g = sorvane_testing::geometry_of(d, editor);
  const double to_x = g.pad_centre_x() - 60, to_y = g.pad_centre_y() + 75;
  sorvane_testing::drag(d, editor, g.pad_centre_x(), g.pad_centre_y(), to_x, to_y);
  double angle = 0, strength = 0;
  g.pad_angle_strength(to_x, to_y, angle, strength);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XCloseDisplay(d);
  server.kill();

  if (!ended_by(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the host did not end: " << read_text_file(log);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << read_text_file(log);
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_text_file(log);
  host h;
  auto b = h.load_bundle(ofx_bundle());
  const auto values = state_values(*b, read_text_file(state));
  ASSERT_FALSE(values.empty()) << "the state does not restore";
  EXPECT_NEAR(state_value(values, "Angle"), angle, 1.0);
  EXPECT_NEAR(state_value(values, "Strength"), strength, 1.0);
  EXPECT_EQ(pixels_not_through(*b, values, in, out_png), 0);
}

// Width in pixels of a PNG file, from its header; 0 when unreadable.
int png_width(const std::string& path) {
  const std::string head = read_text_file(path).substr(0, 24);
  if (head.size() < 24) return 0;
  int w = 0;
  for (int i = 16; i < 20; ++i) w = (w << 8) | static_cast<unsigned char>(head[i]);
  return w;
}

// A colourist names a preset: a click on the name field selects "Preset:",
// the typed name replaces it, and the save button writes <name>.json.
TEST(ofx_editor_x11, ClickTypeAndSaveWritesThePresetOfThatName) {
  const std::string display = test_display();
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = sorvane_testing::open_display_for_walks(display.c_str());
  ASSERT_NE(d, nullptr);
  if (!sorvane_testing::has_xtest(d)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "no XTest";
  }
  const std::string presets = temp_home() + "/Orvanta/Plugin Presets/Sorvane";
  std::error_code ec;
  // The folder is made once per process, by whichever editor opened first.
  std::filesystem::remove_all(presets, ec);
  std::filesystem::create_directories(presets);
  // The preset menu's image is drawn at two pixels per unit.
  const int menu_width =
      png_width((ofx_bundle() / "Contents/Resources/preset_menu.png").string()) / 2;
  ASSERT_GT(menu_width, 40);

  const auto dir = std::filesystem::path(temp_home()) / "editor-preset";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                    state = (dir / "state.txt").string(), bundle_path = ofx_bundle().string();
  write_png(in, *colour_chart(64, 48, pixel_depth::u8));
  auto cli = grade_with_gui_press(bundle_path, in, out_png, state);
  const auto close_at_exit = closer(d, cli);
  const Window editor = wait_for_editor(d, cli);
  ASSERT_NE(editor, 0u) << "no editor window appeared";
  XSync(d, False);
  const sorvane_testing::editor_geometry g = sorvane_testing::geometry_of(d, editor);
  // The lower toolbar row spans y 32..64 of the panel; the name field lies
  // over the menu's text part, the save button 4 units right of the menu.
  const double row_y = 32 + 16;
  sorvane_testing::click(d, editor, g.panel_left() + 20 + 12, row_y);
  sorvane_testing::type_text(d, "warm");
  sorvane_testing::click(d, editor, g.panel_left() + 20 + menu_width + 4 + 11, row_y);

  const auto written_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < written_by && !std::filesystem::exists(presets + "/warm.json"))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(presets, ec)) files.push_back(e.path().filename());
  request_close(d, editor);
  ASSERT_EQ(cli.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing did not end the editor";
  const auto [status, err] = cli.get();
  XCloseDisplay(d);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(files, std::vector<std::string>{"warm.json"});
}

}  // namespace
}  // namespace sorvane::ofx_testing
