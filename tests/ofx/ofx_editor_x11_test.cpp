// The editor through the command-line host on a real X server: "--press
// Open GUI" opens the editor window over the sample chart; closing it as a
// window manager does ends the editor, and the render then writes the graded
// PNG and the state file.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "tests/ofx/ofx_env.h"
#include "tools/ofxhost/cli.h"
#include "tools/ofxhost/png_io.h"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>

#include "tests/platform/xvfb.h"

namespace sorvane::ofx_testing {
namespace {

// The top-level window with this title, or 0.
Window find_window(Display* d, const std::string& title) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// What the window manager's close button sends.
void request_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// Sets $DISPLAY for one test and takes it away again.
struct display_for_test {
  explicit display_for_test(const std::string& name) { ::setenv("DISPLAY", name.c_str(), 1); }
  ~display_for_test() { ::unsetenv("DISPLAY"); }
};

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
  auto cli = std::async(std::launch::async, [&] {
    const char* argv[] = {"sorvane-ofxhost", "--bundle", bundle_path.c_str(), "--in", in.c_str(), "--out",
                          out_png.c_str(), "--param", "Strength=80", "--param", "Angle=60", "--press", "Open GUI",
                          "--state-out", state.c_str()};
    std::ostringstream out, err;
    const int status = run_cli(static_cast<int>(std::size(argv)), argv, out, err);
    return std::make_pair(status, err.str());
  });

  Window editor = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!editor && std::chrono::steady_clock::now() < give_up &&
         cli.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    editor = find_window(d, "Orvanta - Sorvane");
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

// Editing through the window itself (dragging the colour-wheel pad and a
// slider with synthetic input, then checking the PNG, the state and a
// screenshot of the editor) needs the editor view's controls, which the view
// in this build does not draw yet. The steps are the test above with XTest
// input between the window appearing and its close.
TEST(ofx_editor_x11, DISABLED_DraggingThePadAndASliderReachesThePngAndTheState) {
  GTEST_SKIP() << "waits for the editor view's controls";
}

}  // namespace
}  // namespace sorvane::ofx_testing
