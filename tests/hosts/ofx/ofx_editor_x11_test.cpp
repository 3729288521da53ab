// The editor through the command-line host on a real X server: "--press
// Open GUI" opens the editor window over the sample chart; closing it as a
// window manager does ends the editor, and the render then writes the graded
// PNG and the state file with what was set in the window.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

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
  return editor;
}

TEST(ofx_editor_x11, OpenGuiPressOpensTheEditorAndTheRenderFollowsItsClose) {
  if (!saved_display().empty()) ::setenv("DISPLAY", saved_display().c_str(), 1);
  const std::string display = ov1::testing::xvfb_display::get();
  ::unsetenv("DISPLAY");
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);

  const auto dir = std::filesystem::path(temp_home()) / "editor";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "chart.png").string(), out_png = (dir / "graded.png").string(),
                    state = (dir / "state.txt").string(), bundle_path = ofx_bundle().string();
  write_png(in, *colour_chart(64, 48, pixel_depth::u8));
  auto cli = grade_with_gui_press(bundle_path, in, out_png, state);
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
  if (!saved_display().empty()) ::setenv("DISPLAY", saved_display().c_str(), 1);
  const std::string display = ov1::testing::xvfb_display::get();
  ::unsetenv("DISPLAY");
  if (display.empty()) GTEST_SKIP() << "no X server";
  display_for_test use(display);
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  int xtest_event, xtest_error, major, minor;
  if (!XTestQueryExtension(d, &xtest_event, &xtest_error, &major, &minor)) {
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
  const Window editor = wait_for_editor(d, cli);
  ASSERT_NE(editor, 0u) << "no editor window appeared";
  XSync(d, False);
  const sorvane_testing::editor_geometry g = sorvane_testing::geometry_of(d, editor);
  ASSERT_GT(g.width, 494 + 100);
  ASSERT_GT(g.height, 64 + 449 + 60 + 30) << "the sliders must be in view";
  // The preview holds the chart once the middle of the preview area is no
  // longer the black of its background.
  const auto drawn_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < drawn_by &&
         sorvane_testing::window_pixel(d, editor, (g.width - 494) / 2, g.height / 2) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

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

}  // namespace
}  // namespace sorvane::ofx_testing
