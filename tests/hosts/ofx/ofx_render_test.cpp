// Rendering through the bundle: pixels against the effect's own table at 8,
// 16 and 32 bits, identity frames that come back code for code, clamping and
// rounding, the host's row layout, the render window, and failures reported
// to the host as failures.
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "tests/hosts/ofx/ofx_env.h"
#include "tools/ofxhost/cli.h"
#include "tools/ofxhost/png_io.h"

namespace sorvane::ofx_testing {
namespace {

using values = std::vector<std::pair<std::string, double>>;

// The three depths that each depth-sweeping test runs through, in this order.
const pixel_depth all_depths[] = {pixel_depth::u8, pixel_depth::u16, pixel_depth::f32};

const char* name_of(pixel_depth d) { return depth_name(d); }

// Output images start filled with this byte, so untouched bytes show.
constexpr std::byte sentinel{0x5A};

// Fills every byte of the storage with the sentinel, row padding included, so
// expect_untouched_outside can tell bytes the render wrote from bytes it left alone.
std::unique_ptr<image> blank_output(OfxRectI bounds, pixel_depth depth, image_layout layout = {}) {
  auto out = std::make_unique<image>(bounds, depth, layout);
  std::memset(out->storage().data(), std::to_integer<int>(sentinel), out->storage().size());
  return out;
}

// Which bytes of the allocation belong to pixels inside `area`.
std::vector<bool> pixel_bytes(const image& img, OfxRectI area) {
  // The mask spans the whole allocation, and the image's own pixel_address places each pixel, so
  // padding bytes and either row order come out right with no layout logic here.
  std::vector<bool> mask(img.storage().size(), false);
  const std::byte* base = img.storage().data();
  for (int y = area.y1; y < area.y2; ++y)
    for (int x = area.x1; x < area.x2; ++x) {
      // The offset of the pixel's first byte from the start of the storage; the pixel's
      // pixel_bytes() bytes follow it.
      const std::ptrdiff_t at = img.pixel_address(x, y) - base;
      for (int i = 0; i < img.pixel_bytes(); ++i) mask[static_cast<std::size_t>(at + i)] = true;
    }
  return mask;
}

// Every byte outside `written` still holds the sentinel.
void expect_untouched_outside(const image& img, OfxRectI written) {
  // Bytes outside the mask are pixels outside `written` plus all row padding. An empty rectangle
  // puts every byte outside, so any write at all counts.
  const auto mask = pixel_bytes(img, written);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (!mask[i] && img.storage()[i] != sentinel) ++changed;
  EXPECT_EQ(changed, 0u) << "bytes changed outside the written area";
}

class ofx_render_test : public ofx_test {
 protected:
  // Values away from the defaults, so that the grade visibly changes most pixels of the chart.
  const values grade{{"Angle", 60.0}, {"Strength", 80.0}, {"Hue", 120.0}, {"Chroma", 90.0}, {"Luminance", 110.0}};
};

TEST_F(ofx_render_test, PixelsFollowTheEffectTableAtEveryDepth) {
  // The table the effect builds for these values. expected_pixel applies it to each source pixel,
  // so the test checks the render path and storage against the effect's own arithmetic.
  const ov1::lut32 lut = effect_lut(*b, grade);
  auto inst = make_instance(grade);
  // One instance serves all three depths; only its source and output change.
  for (pixel_depth depth : all_depths) {
    SCOPED_TRACE(name_of(depth));
    auto source = colour_chart(23, 11, depth);
    inst->set_input("Source", source);
    auto out = blank_output(source->bounds(), depth);
    ASSERT_EQ(inst->render(*out), kOfxStatOK);
    int graded_pixels = 0;
    for (int y = 0; y < source->height(); ++y)
      for (int x = 0; x < source->width(); ++x) {
        const auto want = expected_pixel(lut, *source, x, y, depth);
        const auto got = stored_pixel(*out, x, y);
        ASSERT_EQ(got, want) << "pixel " << x << "," << y;
        if (got != stored_pixel(*source, x, y)) ++graded_pixels;
      }
    // With 23 by 11 = 253 pixels, more than 126 must differ from the source, so a render that
    // simply copies the input fails.
    EXPECT_GT(graded_pixels, source->width() * source->height() / 2) << "the grade should be visible";
  }
}

// Bypassed, or at Strength 0, every 8- and 16-bit code comes back unchanged.
TEST_F(ofx_render_test, IdentityReturnsEveryIntegerCodeUnchanged) {
  // Two routes to identity: Global Bypass with a strong grade still set, and Strength 0 with an
  // angle.
  const values identities[] = {{{"Global Bypass", 1.0}, {"Angle", 60.0}, {"Strength", 80.0}},
                               {{"Angle", 60.0}, {"Strength", 0.0}}};
  for (const auto& v : identities) {
    SCOPED_TRACE(v.front().first);
    auto inst = make_instance(v);
    for (pixel_depth depth : {pixel_depth::u8, pixel_depth::u16}) {
      SCOPED_TRACE(name_of(depth));
      const int codes = depth == pixel_depth::u8 ? 256 : 65536;
      // 256 columns and codes/256 rows hold every code once; doubling the rows gives the second
      // permutation. That is 256 by 2 at 8 bits and 256 by 512 at 16 bits.
      auto source = std::make_shared<image>(256, codes / 256 * 2, depth);
      // Every code on every channel, in two permutations.
      for (int y = 0; y < source->height(); ++y)
        for (int x = 0; x < 256; ++x) {
          // y % (codes/256) restarts the count in the second half. At 16 bits, y=300, x=5 gives c
          // = 44*256+5 = 11269, and since y is in the second half, d = 65535-11269 = 54266.
          const int c = (y % (codes / 256)) * 256 + x;
          const int d = y < codes / 256 ? c : codes - 1 - c;
          // The code count is a power of two and 7 is odd, so c*7+3 modulo it visits every code
          // exactly once, just as c does.
          const int e = (c * 7 + 3) % codes;
          std::byte* px = source->pixel_address(x, y);
          if (depth == pixel_depth::u8) {
            const uint8_t rgba[4] = {uint8_t(c), uint8_t(d), uint8_t(e), uint8_t(255 - c)};
            std::memcpy(px, rgba, 4);
          } else {
            const uint16_t rgba[4] = {uint16_t(c), uint16_t(d), uint16_t(e), uint16_t(65535 - c)};
            std::memcpy(px, rgba, 8);
          }
        }
      inst->set_input("Source", source);
      auto out = blank_output(source->bounds(), depth);
      ASSERT_EQ(inst->render(*out), kOfxStatOK);
      int differing = 0;
      for (int y = 0; y < source->height(); ++y)
        for (int x = 0; x < 256; ++x)
          if (std::memcmp(out->pixel_address(x, y), source->pixel_address(x, y), source->pixel_bytes()) != 0)
            ++differing;
      EXPECT_EQ(differing, 0);
    }
  }
}

// Float input is clamped to [0, 1] on the way in; integer output is clamped
// (NaN as 0) and rounded half away from zero, with 65535 as 16-bit white.
// Strength 0 goes through the table; bypassed, float output is the input.
TEST_F(ofx_render_test, FloatInputAndIntegerOutputAreClampedAndRounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct pixel_case {
    std::array<float, 4> in;
    std::array<double, 4> u8, u16;
  };
  // Alpha 0.5 gives 127.5 at 8 bits and 32767.5 at 16 bits; rounding half away from zero makes
  // these 128 and 32768. NaN becomes 0, +inf becomes white, and -inf and -1 become 0.
  const pixel_case table[] = {
      {{2.0f, -1.0f, 1.0f, 1.0f}, {255, 0, 255, 255}, {65535, 0, 65535, 65535}},
      {{0.0f, 0.0f, 0.0f, 0.5f}, {0, 0, 0, 128}, {0, 0, 0, 32768}},
      {{1.0f, 1.0f, 1.0f, nan}, {255, 255, 255, 0}, {65535, 65535, 65535, 0}},
      {{1.0f, 0.0f, 0.0f, inf}, {255, 0, 0, 255}, {65535, 0, 0, 65535}},
      {{0.0f, 1.0f, 0.0f, -inf}, {0, 255, 0, 0}, {0, 65535, 0, 0}},
  };
  // One float pixel per table row; each memcpy of 16 bytes stores four floats.
  auto source = std::make_shared<image>(static_cast<int>(std::size(table)), 1, pixel_depth::f32);
  for (int x = 0; x < source->width(); ++x) std::memcpy(source->pixel_address(x, 0), table[x].in.data(), 16);
  // At Strength 0, float output still goes through the table, so this table predicts it; only the
  // bypassed case copies the input.
  const ov1::lut32 identity = effect_lut(*b, {{"Strength", 0.0}});
  for (const bool bypassed : {false, true}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "strength 0");
    auto inst = make_instance({{bypassed ? "Global Bypass" : "Strength", bypassed ? 1.0 : 0.0}});
    inst->set_input("Source", source);
    for (pixel_depth depth : all_depths) {
      SCOPED_TRACE(name_of(depth));
      auto out = blank_output(source->bounds(), depth);
      ASSERT_EQ(inst->render(*out), kOfxStatOK);
      for (int x = 0; x < source->width(); ++x) {
        SCOPED_TRACE(x);
        const auto got = stored_pixel(*out, x, 0);
        if (depth == pixel_depth::u8) {
          EXPECT_EQ(got, table[x].u8);
        } else if (depth == pixel_depth::u16) {
          EXPECT_EQ(got, table[x].u16);
        } else if (bypassed) {
          // Bypassed float output must be the input's bytes, so NaN and infinities pass through
          // unchanged.
          EXPECT_EQ(std::memcmp(out->pixel_address(x, 0), source->pixel_address(x, 0), 16), 0);
        } else {
          const auto want = expected_pixel(identity, *source, x, 0, depth);
          for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(got[c] == want[c] || (std::isnan(got[c]) && std::isnan(want[c]))) << "channel " << c;
        }
      }
    }
  }
}

// Bypassed, the window's pixels are the source's bytes at every depth, also
// values a grade would clamp (HDR, negatives, NaN, infinities), in any row
// layout; nothing outside the window is written.
TEST_F(ofx_render_test, BypassCopiesTheSourceBitForBit) {
  // Values a grade would change: above 1, negative, NaN, infinities, -0.0f with its sign bit and
  // the subnormal 1e-42f. Bypass must keep each bit for bit.
  const float specials[][4] = {{4.0f, -0.5f, 0.25f, 1.0f},
                               {std::numeric_limits<float>::quiet_NaN(), 1.5f, -0.0f, 0.5f},
                               {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                1e-42f, 2.0f}};
  auto inst = make_instance({{"Global Bypass", 1.0}, {"Angle", 60.0}, {"Strength", 80.0}});
  // On the 9 by 6 chart this window leaves columns 0 and 8 and rows 0 and 5 outside, where nothing
  // may be written.
  const OfxRectI window{1, 1, 8, 5};
  for (pixel_depth depth : all_depths) {
    // Packed bottom-up rows, then rows padded by three components and stored top-down.
    for (image_layout layout : {image_layout{}, image_layout{3 * bytes_per_component(depth), true}}) {
      SCOPED_TRACE(std::string(name_of(depth)) + (layout.top_down ? " padded top-down" : " packed"));
      std::shared_ptr<image> source = convert_image(*colour_chart(9, 6, depth), depth, layout);
      if (depth == pixel_depth::f32)
        for (int i = 0; i < 3; ++i) std::memcpy(source->pixel_address(2 + 2 * i, 1 + i), specials[i], 16);
      inst->set_input("Source", source);
      const image& src = *source;
      auto out = blank_output(src.bounds(), depth, layout);
      render_args args;
      args.window = window;
      ASSERT_EQ(inst->render(*out, args), kOfxStatOK);
      for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x)
          ASSERT_EQ(std::memcmp(out->pixel_address(x, y), src.pixel_address(x, y), src.pixel_bytes()), 0)
              << x << "," << y;
      expect_untouched_outside(*out, window);
    }
  }
}

// Padded rows and top-down (negative) row bytes give the same pixels as
// packed rows, and padding is never written.
TEST_F(ofx_render_test, HonoursTheHostRowLayout) {
  auto inst = make_instance(grade);
  for (pixel_depth depth : all_depths) {
    // Padding of three components' worth of bytes, so rows do not stay aligned to whole pixels.
    const int pad = 3 * bytes_per_component(depth);
    for (image_layout layout : {image_layout{pad, false}, image_layout{0, true}, image_layout{pad, true}}) {
      SCOPED_TRACE(std::string(name_of(depth)) + " padding " + std::to_string(layout.row_padding) +
                   (layout.top_down ? " top-down" : " bottom-up"));
      // The reference is rendered from a packed chart on each pass, so every layout is compared
      // against default storage.
      auto packed_source = colour_chart(13, 7, depth);
      inst->set_input("Source", packed_source);
      auto reference = blank_output(packed_source->bounds(), depth);
      ASSERT_EQ(inst->render(*reference), kOfxStatOK);

      std::shared_ptr<image> source = convert_image(*packed_source, depth, layout);
      inst->set_input("Source", source);
      auto out = blank_output(source->bounds(), depth, layout);
      // A top-down layout must really give row bytes of at most zero, or the case would not
      // exercise a negative stride; the other layouts compare 0 and always pass.
      ASSERT_LT(layout.top_down ? out->row_bytes() : 0, 1);
      ASSERT_EQ(inst->render(*out), kOfxStatOK);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(stored_pixel(*out, x, y), stored_pixel(*reference, x, y)) << x << "," << y;
      // With the whole bounds as the written area, only the row padding must still hold the
      // sentinel.
      expect_untouched_outside(*out, out->bounds());
    }
  }
}

// Only pixels inside the render window, the output and the source are
// written; the rest of the output stays as the host delivered it.
TEST_F(ofx_render_test, WritesOnlyWhereWindowOutputAndSourceMeet) {
  // `written` is where the window, the fixed output {0,0,12,8} and the source overlap. In the
  // third case the window (-2,-2)-(14,10) is cut by the output to (0,0)-(12,8), which the larger
  // source covers.
  struct window_case {
    OfxRectI source, window, written;
  };
  const window_case table[] = {
      {{0, 0, 12, 8}, {3, 2, 9, 5}, {3, 2, 9, 5}},      // window inside the frame
      {{2, 1, 10, 6}, {0, 0, 12, 8}, {2, 1, 10, 6}},    // source smaller than the window
      {{-4, -4, 20, 20}, {-2, -2, 14, 10}, {0, 0, 12, 8}},  // window beyond the output
  };
  const ov1::lut32 lut = effect_lut(*b, grade);
  auto inst = make_instance(grade);
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.window.x1) + "," + std::to_string(c.window.y1));
    // The source may start at a negative origin, so the chart is copied in, shifted by that
    // origin.
    auto source = std::make_shared<image>(c.source, pixel_depth::f32);
    auto chart = colour_chart(c.source.x2 - c.source.x1, c.source.y2 - c.source.y1, pixel_depth::f32);
    for (int y = c.source.y1; y < c.source.y2; ++y)
      for (int x = c.source.x1; x < c.source.x2; ++x)
        source->set(x, y, chart->get(x - c.source.x1, y - c.source.y1));
    inst->set_input("Source", source);
    auto out = blank_output({0, 0, 12, 8}, pixel_depth::f32);
    render_args args;
    args.window = c.window;
    ASSERT_EQ(inst->render(*out, args), kOfxStatOK);
    expect_untouched_outside(*out, c.written);
    for (int y = c.written.y1; y < c.written.y2; ++y)
      for (int x = c.written.x1; x < c.written.x2; ++x)
        ASSERT_EQ(stored_pixel(*out, x, y), expected_pixel(lut, *source, x, y, pixel_depth::f32)) << x << "," << y;
  }
}

// What goes wrong reaches the host as a failure, never as success, and
// leaves the output untouched.
TEST_F(ofx_render_test, FailuresReachTheHostAsErrorStatus) {
  struct failure_case {
    const char* what;
    const char* function;
    OfxStatus injected;
    bool aborting;
    std::optional<OfxRectI> window;
    OfxStatus expected;
  };
  // A failed image fetch while the host aborts counts as success; a missing clip, missing instance
  // properties and an empty window give kOfxStatFailed; an unreadable depth gives
  // kOfxStatErrImageFormat; the host's memory error passes through. The window {2,2,2,5} has zero
  // width.
  const failure_case table[] = {
      {"no image", "clipGetImage", kOfxStatFailed, false, {}, kOfxStatFailed},
      {"no image while aborting", "clipGetImage", kOfxStatFailed, true, {}, kOfxStatOK},
      {"host out of memory", "clipGetImage", kOfxStatErrMemory, false, {}, kOfxStatErrMemory},
      {"no clip", "clipGetHandle", kOfxStatErrUnknown, false, {}, kOfxStatFailed},
      {"no depth", "propGetString", kOfxStatErrUnknown, false, {}, kOfxStatErrImageFormat},
      {"no instance properties", "getPropertySet", kOfxStatErrBadHandle, false, {}, kOfxStatFailed},
      {"empty window", nullptr, 0, false, OfxRectI{2, 2, 2, 5}, kOfxStatFailed},
  };
  auto inst = make_instance(grade);
  inst->set_input("Source", colour_chart(6, 4, pixel_depth::f32));
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    auto out = blank_output({0, 0, 6, 4}, pixel_depth::f32);
    // The fault hits one named suite function and is cleared right after the render, so later
    // cases and the final render see a working host.
    if (c.function) h.fail_call(c.function, c.injected);
    inst->set_abort(c.aborting);
    render_args args;
    args.window = c.window;
    const OfxStatus status = inst->render(*out, args);
    h.clear_faults();
    inst->set_abort(false);
    EXPECT_EQ(status, c.expected);
    // An empty rectangle means no byte of the output may change, not even partly before the
    // failure.
    expect_untouched_outside(*out, {0, 0, 0, 0});
    // Each image fetched during a failed render must still be released.
    EXPECT_EQ(inst->unreleased_images(), 0);
  }
  // The instance renders again once the host recovers.
  auto out = blank_output({0, 0, 6, 4}, pixel_depth::f32);
  // Cleared faults and no abort: the same instance must render, so no failure leaves it stuck.
  EXPECT_EQ(inst->render(*out), kOfxStatOK);
}

// The command-line host grades a PNG through the bundle with values given
// on the command line.
TEST_F(ofx_render_test, CommandLineHostGradesAPng) {
  const auto dir = std::filesystem::path(temp_home()) / "cli";
  std::filesystem::create_directories(dir);
  write_png(dir / "in.png", *colour_chart(40, 30, pixel_depth::u8));
  const std::string bundle_path = ofx_bundle().string(), in = (dir / "in.png").string(),
                    out_path = (dir / "out.png").string();
  // Laid out as main receives them, with the program name first.
  const char* argv[] = {"sorvane-ofxhost", "--bundle", bundle_path.c_str(), "--in", in.c_str(), "--out",
                        out_path.c_str(), "--param", "Strength=80", "--param", "Angle=60"};
  std::ostringstream out, err;
  // The tool runs in-process with string streams; its error text is shown if it fails.
  ASSERT_EQ(run_cli(static_cast<int>(std::size(argv)), argv, out, err), 0) << err.str();
  auto graded = read_png(out_path, pixel_depth::u8);
  auto original = read_png(in, pixel_depth::u8);
  ASSERT_EQ(graded->width(), 40);
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (stored_pixel(*graded, x, y) != stored_pixel(*original, x, y)) ++changed;
  // More than half of the 40 by 30 = 1200 pixels must change.
  EXPECT_GT(changed, 600);
}

}  // namespace
}  // namespace sorvane::ofx_testing
