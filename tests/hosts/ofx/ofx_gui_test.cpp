// The OpenFX editor without a display: preview images made from 8-, 16- and
// 32-bit frames, the editor loop with its preview worker over headless
// windows (scripted from the component's idle pass, which runs on the
// editor's thread), the editing-set size from an injected clock, closing
// while a preview renders, and the cases where no editor can open.
#include "tests/support/recording_view.h"
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "editor/sorvane_ui.h"
#include "effect/sorvane.h"
#include "framework/view.h"
#include "framework/window.h"
#include "hosts/ofx/adapter.h"
#include "hosts/ofx/gui_loop.h"
#include "hosts/ofx/ofx_host_interface.h"
#include "pixel/downscale.h"
#include "platform/system/headless_window.h"
#include "platform/system/syslog.h"
#include "tests/hosts/ofx/ofx_env.h"
#include "tests/support/log_capture.h"

namespace sorvane::ofx_testing {
namespace {

using ov1::ofx::preview_set;
using ov1::ofx::source_description;

// A frame in host memory: RGBA rows from the bottom of the picture up.
struct host_frame {
  int width, height, bytes_per_channel;
  std::vector<unsigned char> bytes;
  bool top_down = false;

  host_frame(int w, int h, int bpc) : width(w), height(h), bytes_per_channel(bpc), bytes(size_t(w) * h * 4 * bpc) {}

  // Picture row y counted from the top.
  unsigned char* pixel(int x, int y) {
    const int memory_row = top_down ? y : height - 1 - y;
    return bytes.data() + (size_t(memory_row) * width + x) * 4 * bytes_per_channel;
  }
  void set(int x, int y, std::array<double, 4> rgba) {
    unsigned char* p = pixel(x, y);
    for (int c = 0; c < 4; ++c) {
      if (bytes_per_channel == 1) {
        p[c] = static_cast<unsigned char>(rgba[c]);
      } else if (bytes_per_channel == 2) {
        const uint16_t v = static_cast<uint16_t>(rgba[c]);
        std::memcpy(p + 2 * c, &v, 2);
      } else {
        const float v = static_cast<float>(rgba[c]);
        std::memcpy(p + 4 * c, &v, 4);
      }
    }
  }
  source_description describe() const {
    source_description d;
    const std::ptrdiff_t row = std::ptrdiff_t(width) * 4 * bytes_per_channel;
    // The host's data pointer is the bottom-left pixel; top-down rows step back.
    d.data = top_down ? bytes.data() + (height - 1) * row : bytes.data();
    d.row_bytes = top_down ? -row : row;
    d.bounds = {10, 20, 10 + width, 20 + height};
    d.format = bytes_per_channel == 1 ? ov1::format_rgba8 : bytes_per_channel == 2 ? ov1::format_rgba16
                                                                                  : ov1::format_rgba_float;
    return d;
  }
};

// A preview pixel (picture row from the top) as R, G, B, A.
std::array<float, 4> preview_pixel(const ov1::image& img, uint64_t x, uint64_t y) {
  const uint64_t memory_row = img.bottom_up ? img.height - 1 - y : y;
  ov1::argb_float p;
  std::memcpy(&p, img.data + memory_row * img.row_bytes + x * 16, 16);
  return {p.r, p.g, p.b, p.a};
}

TEST(ofx_preview_images, AreBoxMeansOfTheFrameAtEveryDepth) {
  struct depth_case {
    int bytes_per_channel;
    double white;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const depth_case d : {depth_case{1, 255.0}, depth_case{2, 65535.0}, depth_case{4, 1.0}}) {
    for (const bool top_down : {false, true}) {
      SCOPED_TRACE(std::to_string(d.bytes_per_channel * 8) + (top_down ? " bits, top-down" : " bits"));
      // 4 x 2 frame at most 2 wide: two boxes of 2 x 2 pixels.
      host_frame f(4, 2, d.bytes_per_channel);
      f.top_down = top_down;
      const double w = d.white;
      f.set(0, 0, {w, 0, w, w});
      f.set(1, 0, {0, 0, w, w});
      f.set(0, 1, {0, w, 0, 0});
      f.set(1, 1, {0, w, 0, 0});
      f.set(2, 0, {w, w, w, w});
      f.set(3, 0, {w, w, w, w});
      f.set(2, 1, {0, 0, 0, 0});
      f.set(3, 1, {w, 0, 0, 0});
      std::array<float, 4> right = {0.75f, 0.5f, 0.5f, 0.5f};
      if (d.bytes_per_channel == 4) {
        f.set(2, 1, {4.0, -3.0, 0, 0});  // a mean below 0 gives 0
        f.set(3, 1, {nan, 0.5, 0, 0});   // so does NaN
        right = {0.0f, 0.0f, 0.5f, 0.5f};
      }
      preview_set set;
      ASSERT_TRUE(ov1::ofx::PreparePreviewImages(f.describe(), set, 2));
      ASSERT_TRUE(set.complete());
      ASSERT_EQ(set.source->width, 2u);
      ASSERT_EQ(set.source->height, 1u);
      EXPECT_EQ(set.source->format, uint32_t(ov1::format_argb_float));
      EXPECT_TRUE(set.source->bottom_up);
      EXPECT_THAT(preview_pixel(*set.source, 0, 0), ::testing::ElementsAre(0.25f, 0.5f, 0.5f, 0.5f));
      EXPECT_EQ(preview_pixel(*set.source, 1, 0), right);
      // A frame no larger than the preview: each pixel as it is.
      preview_set same;
      ASSERT_TRUE(ov1::ofx::PreparePreviewImages(f.describe(), same, 8));
      ASSERT_EQ(same.source->width, 4u);
      EXPECT_THAT(preview_pixel(*same.source, 0, 1), ::testing::ElementsAre(0.0f, 1.0f, 0.0f, 0.0f));
      EXPECT_THAT(preview_pixel(*same.source, 1, 0), ::testing::ElementsAre(0.0f, 0.0f, 1.0f, 1.0f));
      EXPECT_EQ(preview_pixel(*same.source, 3, 1)[0], d.bytes_per_channel == 4 ? 0.0f : 1.0f);
      // White is 1.0 at every depth.
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) f.set(x, y, {w, w, w, w});
      preview_set white;
      ASSERT_TRUE(ov1::ofx::PreparePreviewImages(f.describe(), white, 2));
      EXPECT_THAT(preview_pixel(*white.source, 1, 0), ::testing::ElementsAre(1.0f, 1.0f, 1.0f, 1.0f));
      // The result and the display start as copies of the source.
      EXPECT_EQ(std::memcmp(set.result->data, set.source->data, 32), 0);
      EXPECT_NE(set.result->data, set.source->data);
      EXPECT_NE(set.display->data, set.result->data);
    }
  }
  // Boxes of two rows: the mean of the top two picture rows.
  host_frame tall(2, 4, 4);
  tall.set(0, 0, {1, 0, 0, 1});
  tall.set(1, 0, {1, 0, 0, 1});
  tall.set(0, 1, {0, 0, 1, 1});
  tall.set(1, 1, {0, 0, 1, 1});
  tall.set(0, 3, {0, 1, 0, 1});
  tall.set(1, 3, {4.0, 1, 0, 1});
  preview_set set;
  ASSERT_TRUE(ov1::ofx::PreparePreviewImages(tall.describe(), set, 2));
  ASSERT_EQ(set.source->width, 1u);
  ASSERT_EQ(set.source->height, 2u);
  EXPECT_THAT(preview_pixel(*set.source, 0, 0), ::testing::ElementsAre(0.5f, 0.0f, 0.5f, 1.0f));
  EXPECT_THAT(preview_pixel(*set.source, 0, 1), ::testing::ElementsAre(1.0f, 0.5f, 0.0f, 0.5f));
}

TEST(ofx_preview_images, AreAtMostTheLongestSideAndNeverEmpty) {
  struct size_case {
    int w, h, longest;
    bool data;
    uint64_t want_w, want_h;  // 0 x 0: no images
  };
  const size_case table[] = {
      {768, 432, 384, true, 384, 216}, {400, 300, 384, true, 384, 288}, {100, 200, 384, true, 100, 200},
      {300, 200, 100, true, 100, 66},  {1000, 1, 384, true, 0, 0},     {0, 0, 384, true, 0, 0},
      {16, 9, 384, false, 0, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    host_frame f(c.w, c.h, 1);
    source_description d = f.describe();
    if (!c.data) d.data = nullptr;
    preview_set set;
    EXPECT_EQ(ov1::ofx::PreparePreviewImages(d, set, c.longest), c.want_w != 0);
    if (c.want_w == 0) {
      EXPECT_FALSE(set.source || set.result || set.display);
      continue;
    }
    ASSERT_TRUE(set.complete());
    EXPECT_EQ(set.source->width, c.want_w);
    EXPECT_EQ(set.source->height, c.want_h);
    EXPECT_EQ(set.display->width, c.want_w);
  }
}

// The box mean of the pixel module's scalar form, sums in double, over the box
// worked out here. The preview images must match it bit for bit.
std::array<float, 4> reference_pixel(host_frame& f, uint64_t pw, uint64_t ph, uint64_t px, uint64_t py) {
  const float sx = std::max(1.0f, static_cast<float>(f.width) / static_cast<float>(pw));
  const float sy = std::max(1.0f, static_cast<float>(f.height) / static_cast<float>(ph));
  const int64_t x0 = static_cast<int64_t>(sx * static_cast<float>(px));
  const int64_t x1 = std::min<int64_t>(f.width, static_cast<int64_t>(sx * static_cast<float>(px + 1)));
  const int64_t y0 = static_cast<int64_t>(sy * static_cast<float>(py));
  const int64_t y1 = std::min<int64_t>(f.height, static_cast<int64_t>(sy * static_cast<float>(py + 1)));
  const ov1::pixel::source_rows rows{f.bytes.data(), static_cast<uint64_t>(f.height),
                                     std::ptrdiff_t(f.width) * 4 * f.bytes_per_channel, !f.top_down};
  const ov1::pixel::box box_rows{y0, y1}, box_columns{x0, x1};
  using ov1::pixel::scalar::box_mean;
  const ov1::argb_float m = f.bytes_per_channel == 1 ? box_mean<ov1::format_rgba8, double>(rows, box_rows, box_columns)
                            : f.bytes_per_channel == 2
                                ? box_mean<ov1::format_rgba16, double>(rows, box_rows, box_columns)
                                : box_mean<ov1::format_rgba_float, double>(rows, box_rows, box_columns);
  return {m.r, m.g, m.b, m.a};
}

TEST(ofx_preview_images, MatchThePlainBoxMeanBitForBit) {
  // Float frames mix in the values where clamping and rounding differ most:
  // NaN, infinities, signed zeros, the smallest subnormals (whose mean over
  // a box rounds to a signed zero) and values far outside [0, 1].
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                            -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min(),
                            1e30f, -1e30f, 1.0f, 0.99999994f, 1.0000001f};
  struct size_case {
    int w, h, longest;
  };
  // One frame pixel per preview pixel, whole boxes of 2 and 4, and boxes
  // of uneven sizes in both directions.
  const size_case sizes[] = {{16, 9, 16}, {32, 18, 16}, {40, 24, 10}, {37, 23, 10}, {23, 37, 7}};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const int bpc : {1, 2, 4}) {
    for (const size_case& c : sizes) {
      for (const bool top_down : {false, true}) {
        SCOPED_TRACE(std::to_string(bpc * 8) + " bits, " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                     (top_down ? ", top-down" : ""));
        host_frame f(c.w, c.h, bpc);
        f.top_down = top_down;
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) {
            unsigned char* p = f.pixel(x, y);
            for (int ch = 0; ch < 4; ++ch) {
              const uint32_t r = next() >> 8;
              if (bpc == 1) {
                p[ch] = static_cast<unsigned char>(r);
              } else if (bpc == 2) {
                const uint16_t v = static_cast<uint16_t>(r);
                std::memcpy(p + 2 * ch, &v, 2);
              } else {
                const float v = r % 4 == 0 ? specials[(r >> 2) % std::size(specials)]
                                           : static_cast<float>(r % 20000) / 10000.0f - 0.5f;
                std::memcpy(p + 4 * ch, &v, 4);
              }
            }
          }
        preview_set set;
        ASSERT_TRUE(ov1::ofx::PreparePreviewImages(f.describe(), set, c.longest));
        int mismatches = 0;
        for (uint64_t y = 0; y < set.source->height; ++y)
          for (uint64_t x = 0; x < set.source->width; ++x) {
            const auto want = reference_pixel(f, set.source->width, set.source->height, x, y);
            for (const ov1::image* img : {set.source.get(), set.result.get(), set.display.get()}) {
              const auto got = preview_pixel(*img, x, y);
              if (std::memcmp(got.data(), want.data(), sizeof want) != 0 && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2]
                              << " " << got[3] << " want " << want[0] << " " << want[1] << " " << want[2] << " "
                              << want[3];
            }
          }
        EXPECT_EQ(mismatches, 0);
      }
    }
  }
}

// ---- the editor loop -----------------------------------------------------------

class test_view : public ov1::cview_v1 {
 public:
  using cview_v1::cview_v1;
  void set_editing(bool on) { editing.store(on); }
  // From now on the view reports itself closed; `closed_seen` tells when
  // the loop has noticed.
  void close_now() { closing.store(true); }
  bool is_open() override {
    if (closing.load()) {
      closed_seen.store(true);
      return false;
    }
    return cview_v1::is_open();
  }
  std::atomic<bool> closing{false};
  std::atomic<bool> closed_seen{false};
};

// An effect whose preview result is the inverse of its source, that records
// what reaches it and runs a script on every idle pass of the editor.
class test_effect : public ov1::ccomponent_v1 {
 public:
  std::shared_ptr<ov1::iview_v1> create_view() override {
    auto v = std::make_shared<test_view>(weak_from_this());
    test_view_ = v;
    view = v;
    ++views_made;
    return v;
  }
  void process_pixel(int64_t, int64_t, const ov1::argb_float* in, ov1::argb_float* out) override {
    if (block_render.load() && setups.load() >= 2) {
      // Holds the second preview render until the loop has seen its window
      // closed; the bound only keeps a broken run from hanging.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!test_view_->closed_seen.load() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *out = ov1::argb_float{in->a, 1.0f - in->r, 1.0f - in->g, 1.0f - in->b};
  }
  void notify(ov1::event e) override {
    if (e.type == ov1::event_render_setup) ++setups;
    if (e.type == ov1::event_render && on_render) on_render();
    if (e.type == ov1::event_render) {
      auto preview = e.preview.lock();
      auto source = e.source.lock();
      std::lock_guard lock(mutex);
      deliveries.push_back({preview ? preview->width : 0, source ? source->width : 0,
                            preview ? preview_pixel(*preview, 0, 0)[0] : -1.0f});
    }
    ccomponent_v1::notify(e);
  }
  void idle() override {
    ++passes;
    if (script) script(*this);
  }

  struct delivery {
    uint64_t preview_width, source_width;
    float first_red;
  };
  std::vector<delivery> taken_deliveries() {
    std::lock_guard lock(mutex);
    return deliveries;
  }

  std::function<void(test_effect&)> script;
  // Runs when a preview is delivered, on the editor's thread.
  std::function<void()> on_render;
  std::shared_ptr<test_view> test_view_;
  std::atomic<int> setups{0};
  std::atomic<bool> block_render{false};
  int passes = 0;
  int views_made = 0;

 private:
  std::mutex mutex;
  std::vector<delivery> deliveries;
};

// A fake clock whose first two readings are `ms` apart, as if the first
// preview render had taken that long.
struct stepping_clock {
  int64_t ms;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::chrono::steady_clock::time_point operator()() const {
    const int n = (*calls)++;
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(n == 0 ? 0 : ms);
  }
};

class ofx_gui_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ov1::ofx::fetch_host_suites(ofx_host.record()));
    ov1::window_factory::get_instance("ov_icon")->set_backend(backend);
  }
  void TearDown() override { ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr); }

  std::shared_ptr<test_effect> make_effect() {
    auto effect = std::make_shared<test_effect>();
    std::shared_ptr<ov1::icomponent_v1> c = effect;
    c->initialize(std::make_shared<ov1::ofx_host_interface>(std::weak_ptr<ov1::icomponent_v1>(c)));
    return effect;
  }

  host_options host_opts;
  host ofx_host{host_opts};
  std::shared_ptr<ov1::platform::headless_window_backend> backend =
      std::make_shared<ov1::platform::headless_window_backend>();
};

// With the clock injected, the first full render's duration sets the editing
// set: up to 60 ms the full set itself, beyond it the longer side halved.
TEST_F(ofx_gui_test, EditingSetSizeFollowsTheFirstFullRender) {
  host_frame frame(3840, 16, 4);
  struct timing_case {
    int64_t ms;
    uint64_t editing_width;
  };
  for (const timing_case c : {timing_case{60, 3840}, timing_case{61, 3840}, timing_case{119, 3840},
                              timing_case{120, 1920}, timing_case{239, 1920}, timing_case{240, 960},
                              timing_case{250, 960}}) {
    SCOPED_TRACE(std::to_string(c.ms) + " ms");
    auto effect = make_effect();
    // Once the full preview is shown: an edit begins; once an editing
    // preview is shown: the window closes.
    effect->script = [](test_effect& e) {
      const auto shown = e.taken_deliveries();
      if (shown.size() == 1 && !e.test_view_->is_editing()) {
        e.test_view_->set_editing(true);
        e.get_host()->notify(ov1::make_event(ov1::event_schedule_render, 0));
      }
      if (shown.size() >= 2 || e.passes > 400) e.test_view_->close_now();
    };
    ov1::ofx::RunGUILoop(frame.describe(), effect, {stepping_clock{c.ms}});
    const auto shown = effect->taken_deliveries();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].preview_width, 3840u);
    EXPECT_EQ(shown[1].preview_width, c.editing_width);
    EXPECT_EQ(shown[1].source_width, c.editing_width);
  }
}

// No request, no render; while a control is held, renders of the editing
// set follow one another; when the edit ends, one more of the full set.
TEST_F(ofx_gui_test, WorkerRendersOnlyWhenAskedAndOnceMoreAfterAnEdit) {
  host_frame frame(64, 36, 4);
  auto effect = make_effect();
  int edit_began = 0, edit_ended = 0, setups_settled = -1;
  effect->script = [&](test_effect& e) {
    const auto shown = e.taken_deliveries().size();
    if (!edit_began && shown == 1 && e.passes >= 8) {
      EXPECT_EQ(e.setups.load(), 1) << "rendered without being asked";
      e.test_view_->set_editing(true);
      e.get_host()->notify(ov1::make_event(ov1::event_schedule_render, 0));
      edit_began = e.passes;
    } else if (edit_began && !edit_ended && shown >= 4) {
      e.test_view_->set_editing(false);
      edit_ended = e.passes;
    } else if (edit_ended && e.passes == edit_ended + 12) {
      setups_settled = e.setups.load();
    } else if ((edit_ended && e.passes == edit_ended + 24) || e.passes > 800) {
      e.test_view_->close_now();
    }
  };
  // 120 ms for the first render: the editing set is half the full one.
  ov1::ofx::RunGUILoop(frame.describe(), effect, {stepping_clock{120}});
  ASSERT_TRUE(edit_ended) << "the edit never saw its previews";
  const auto shown = effect->taken_deliveries();
  EXPECT_EQ(effect->setups.load(), setups_settled) << "rendered again without being asked";
  EXPECT_EQ(static_cast<int>(shown.size()), effect->setups.load()) << "a render was not handed to the view";
  ASSERT_GE(shown.size(), 5u);
  EXPECT_EQ(shown.front().preview_width, 64u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(shown[i].preview_width, 32u) << i;
  EXPECT_EQ(shown.back().preview_width, 64u) << "no full render after the edit";
  // The preview is the effect's result: the inverse of the black source.
  for (const auto& d : shown) EXPECT_EQ(d.first_red, 1.0f);
}

TEST_F(ofx_gui_test, ClosingWhileAPreviewRendersDropsItsTask) {
  host_frame frame(64, 36, 4);
  auto effect = make_effect();
  effect->block_render = true;
  effect->script = [](test_effect& e) {
    if (e.taken_deliveries().size() == 1 && e.setups.load() == 1)
      e.get_host()->notify(ov1::make_event(ov1::event_schedule_render, 0));
    // The second render has begun (its setup is counted before its rows).
    if (e.setups.load() == 2) e.test_view_->close_now();
    if (e.passes > 800) e.test_view_->close_now();
  };
  ov1::ofx::RunGUILoop(frame.describe(), effect);
  EXPECT_EQ(effect->setups.load(), 2);
  EXPECT_EQ(effect->taken_deliveries().size(), 1u) << "the closing render's task ran";
  EXPECT_EQ(backend->get_live_count(), 0);
}

// Whatever the frame, the editor opens and closes; without pixels it works
// without a preview.
TEST_F(ofx_gui_test, EditorWithoutPreviewForAnEmptyFrame) {
  auto effect = make_effect();
  effect->script = [](test_effect& e) {
    if (e.passes == 10) e.test_view_->close_now();
  };
  host_frame empty(0, 0, 4);
  ov1::ofx::RunGUILoop(empty.describe(), effect);
  EXPECT_EQ(effect->views_made, 1);
  EXPECT_EQ(effect->passes, 10);
  EXPECT_EQ(effect->setups.load(), 0);
  EXPECT_TRUE(effect->taken_deliveries().empty());
}

// The host's main window is the parent when the host gives one; without it
// the editor is a top-level window, centred. Without a display or a window
// system that makes the window, no editor and one log line.
TEST_F(ofx_gui_test, OpensOverTheHostWindowOrTopLevelOrNotAtAll) {
  host_frame frame(32, 18, 2);
  struct window_case {
    const char* what;
    void* host_window;
    bool display, refuse;
    const char* line;
  };
  void* const host_window = reinterpret_cast<void*>(uintptr_t{0x3a00007});
  const window_case table[] = {
      {"host window", host_window, true, false, nullptr},
      {"no host window", nullptr, true, false, nullptr},
      {"no display", nullptr, false, false, "No display to open the editor on."},
      {"window refused", nullptr, true, true, "No window created."},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    host_options options;
    options.window_handle = c.host_window;
    host h(options);
    ASSERT_TRUE(ov1::ofx::fetch_host_suites(h.record()));
    EXPECT_EQ(GetHostMainWindowHandle(), c.host_window);
    auto b = std::make_shared<ov1::platform::headless_window_backend>();
    b->set_refuse_windows(c.refuse);
    // No backend and no $DISPLAY: the factory finds no display.
    ov1::window_factory::get_instance("ov_icon")->set_backend(c.display ? b : nullptr);
    auto effect = make_effect();
    std::string title;
    void* parent = reinterpret_cast<void*>(1);
    bool modal_child = false;
    int centred = 0;
    effect->script = [&](test_effect& e) {
      if (auto* w = b->get_last_window()) {
        title = w->get_title();
        parent = w->get_parent();
        modal_child = w->is_modal_child();
        centred = w->get_center_count();
      }
      if (e.passes == 3) e.test_view_->close_now();
    };
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    ov1::platform::set_log_observer([&](const std::string& line) {
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    });
    ov1::ofx::RunGUILoop(frame.describe(), effect);
    ov1::platform::set_log_observer({});
    if (c.line) {
      EXPECT_EQ(b->get_created_count(), 0);
      EXPECT_EQ(effect->passes, 0);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
      continue;
    }
    EXPECT_EQ(b->get_created_count(), 1);
    EXPECT_EQ(b->get_live_count(), 0) << "the window outlived the editor";
    EXPECT_EQ(title, "Orvanta - Sorvane");
    EXPECT_EQ(parent, c.host_window);
    EXPECT_EQ(modal_child, c.host_window != nullptr);
    EXPECT_EQ(centred, 1);
  }
  ASSERT_TRUE(ov1::ofx::fetch_host_suites(ofx_host.record()));
}

// The editor loop with its worker while a host thread pushes parameter
// values into the same component and a control goes in and out of an edit:
// clean under ThreadSanitizer, and the effect's view gets its previews.
TEST_F(ofx_gui_test, LoopAndWorkerWhileTheHostChangesParameters) {
  host_frame frame(96, 54, 4);
  for (int y = 0; y < 54; ++y)
    for (int x = 0; x < 96; ++x) frame.set(x, y, {x / 95.0, y / 53.0, 0.5, 1.0});
  // The effect itself; its idle pass (the editor's thread) takes a control
  // in and out of an edit as the user would.
  struct editing_effect : sorvane_testing::with_recording_view<ov1::sorvane> {
    int passes = 0;
    void idle() override {
      auto view = std::dynamic_pointer_cast<ov1::cview_v1>(get_view());
      if (view && ++passes % 9 == 0) view->controlBeginEdit(nullptr);
      if (view && passes % 9 == 5) view->controlEndEdit(nullptr);
    }
  };
  std::shared_ptr<ov1::icomponent_v1> component = std::make_shared<editing_effect>();
  component->initialize(std::make_shared<ov1::ofx_host_interface>(std::weak_ptr<ov1::icomponent_v1>(component)));
  backend->close_after_pumps(120);
  std::atomic<bool> running{true};
  std::thread host_thread([&] {
    auto angle = std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(component->get_parameter(std::string("Angle")));
    auto strength =
        std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(component->get_parameter(std::string("Strength")));
    for (int i = 0; running.load(); ++i) {
      angle->set_value(static_cast<float>(i % 360), true);
      strength->set_value(static_cast<float>(i % 100), true);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ov1::ofx::RunGUILoop(frame.describe(), component);
  running.store(false);
  host_thread.join();
  auto ui = std::dynamic_pointer_cast<sorvane_testing::recording_view>(component->get_view());
  ASSERT_TRUE(ui);
  auto preview = ui->get_preview_copy();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 96u);
  EXPECT_EQ(backend->get_live_count(), 0);
}

// The loop reports how the editor ended: the window manager's close, the
// editor's own Close (the view asked to close with its edits cancelled).
TEST_F(ofx_gui_test, ReportsHowTheEditorEnded) {
  host_frame frame(32, 18, 4);
  struct end_case {
    const char* what;
    int close_on_pump;
    bool request_close;
    ov1::editor_end end;
  };
  for (const end_case& c : {end_case{"window manager", 6, false, ov1::editor_end::closed},
                            end_case{"Close command", 0, true, ov1::editor_end::cancelled}}) {
    SCOPED_TRACE(c.what);
    backend->close_after_pumps(c.close_on_pump);
    auto effect = make_effect();
    effect->script = [&](test_effect& e) {
      if (e.passes == 4 && c.request_close) e.test_view_->request_close(true);
      if (e.passes > 400) e.test_view_->close_now();
    };
    EXPECT_EQ(ov1::ofx::RunGUILoop(frame.describe(), effect), c.end);
    EXPECT_LT(effect->passes, 400);
    EXPECT_EQ(backend->get_live_count(), 0);
  }
}

// A failure on either thread of the editor (an allocation of the preview
// worker, when it prepares the full preview or, after the first render, the
// editing one; or the view's copy of a delivered preview on the editor's
// thread) is logged once, closes the editor, view before window, and returns.
TEST_F(ofx_gui_test, AFailureOnEitherThreadClosesTheEditor) {
  host_frame frame(64, 36, 4);
  struct failure_case {
    const char* what;
    int failing_allocation;  // 1-based; 0: none
    bool fail_delivery;
  };
  for (const failure_case& c : {failure_case{"full preview", 1, false}, failure_case{"editing preview", 4, false},
                                failure_case{"delivery", 0, true}}) {
    SCOPED_TRACE(c.what);
    auto effect = make_effect();
    // A render of 120 ms makes a separate editing preview after the first.
    effect->script = [](test_effect& e) {
      if (e.passes > 800) e.test_view_->close_now();
    };
    if (c.fail_delivery)
      effect->on_render = [] { throw std::bad_alloc(); };
    auto allocations = std::make_shared<std::atomic<int>>(0);
    ov1::ofx::gui_loop_hooks hooks{stepping_clock{120}, [allocations, n = c.failing_allocation](std::size_t) {
                                     if (++*allocations == n) throw std::bad_alloc();
                                   }};
    sorvane_testing::log_capture log;
    EXPECT_EQ(ov1::ofx::RunGUILoop(frame.describe(), effect, hooks), ov1::editor_end::failed);
    const auto lines = log.taken();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("The editor failed: out of memory") == 0; }),
              1);
    EXPECT_LT(effect->passes, 800) << "the failure did not end the editor";
    EXPECT_FALSE(effect->test_view_->is_open());
    EXPECT_EQ(backend->get_live_count(), 0);
    if (c.failing_allocation) EXPECT_EQ(allocations->load(), c.failing_allocation);
  }
}

}  // namespace
}  // namespace sorvane::ofx_testing
