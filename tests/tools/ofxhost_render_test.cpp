// Rendering through the test filter: every depth with packed, padded and
// top-down rows, render windows, keyed values, abort, injected faults,
// images the plug-in forgets to release, and renders from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/tools/ofxhost_fixture.h"

namespace sorvane::ofxhost::testing {
namespace {

// Parameter values for one render. The defaults exercise invert, offset and a tint that differs
// per channel.
struct look {
  double gain = 0.5;
  int offset = 10;
  bool invert = true;
  int channels = 0;
  std::array<double, 4> tint{1.0, 0.5, 1.0, 1.0};
};

// The filter's formula, evaluated the same way the plug-in does.
std::array<float, 4> filtered(const std::array<float, 4>& in, const look& l) {
  auto out = in;
  // Choice 1 filters only channel 0, otherwise the three colour channels are filtered. Alpha is
  // always copied. With defaults, an input of 0.2 inverts to 0.8, then 0.8*0.5 + 10/255 ≈ 0.4392,
  // times tint 1.
  for (int c = 0; c < (l.channels == 1 ? 1 : 3); ++c) {
    const float v = l.invert ? 1.0f - in[c] : in[c];
    out[c] = static_cast<float>((v * l.gain + l.offset / 255.0) * l.tint[c]);
  }
  return out;
}

// Values depend on x, y and channel modulo 256, so neighbouring pixels and channels differ. At
// (0,0), channel 0 is (185+55)%256 = 240, giving 240/255. The +5 keeps the operands positive for
// bounds down to -2, because % of a negative number would be negative.
std::shared_ptr<image> pattern(OfxRectI bounds, pixel_depth depth, image_layout layout = {}) {
  auto img = std::make_shared<image>(bounds, depth, layout);
  for (int y = bounds.y1; y < bounds.y2; ++y)
    for (int x = bounds.x1; x < bounds.x2; ++x) {
      std::array<float, 4> v;
      for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(((x + 5) * 37 + (y + 5) * 11 + c * 53) % 256) / 255.0f;
      // Float images carry values outside 0..1 too; they are not clamped.
      if (depth == pixel_depth::f32 && (x + y) % 5 == 0) v[0] = 1.5f, v[1] = -0.25f;
      img->set(x, y, v);
    }
  return img;
}

// Every byte is written, including row padding, so stray writes anywhere are detectable.
void fill(image& img, std::byte b) { std::memset(img.storage().data(), std::to_integer<int>(b), img.storage().size()); }

// What the output must hold after a render of `window`: the sentinel
// everywhere (padding included) except the filtered pixels in the window,
// which are transparent black where the source has no pixels.
std::unique_ptr<image> expected_output(const image& source, const image& output, OfxRectI window, const look& l) {
  // Same bounds, depth and layout as the output, so the byte comparison also covers padding and
  // row order.
  auto out = std::make_unique<image>(output.bounds(), output.depth(), output.layout());
  fill(*out, std::byte{0xAB});
  for (int y = window.y1; y < window.y2; ++y)
    for (int x = window.x1; x < window.x2; ++x)
      if (out->contains(x, y))
        out->set(x, y, source.contains(x, y) ? filtered(source.get(x, y), l) : std::array<float, 4>{});
  return out;
}

// Sizes are compared first so memcmp never reads past the shorter buffer.
bool same_bytes(const image& a, const image& b) {
  return a.storage().size() == b.storage().size() &&
         std::memcmp(a.storage().data(), b.storage().data(), a.storage().size()) == 0;
}

class OfxHostRender : public host_test {
 protected:
  // Values are set without a time, so they are unkeyed.
  std::unique_ptr<instance> make(const look& l) {
    auto inst = p->create_instance();
    inst->set_double("Gain", l.gain);
    inst->set_int("Offset", l.offset);
    inst->set_bool("Invert", l.invert);
    inst->set_choice("Channels", l.channels);
    inst->set_rgba("Tint", l.tint);
    return inst;
  }
};

// One instance renders 3 depths x 4 layouts x 2 windows = 24 times. The bounds start at x = -2, so
// negative coordinates are exercised.
TEST_F(OfxHostRender, EveryDepthAndRowLayoutAndWindow) {
  const look l;
  auto inst = make(l);
  const OfxRectI bounds{-2, 3, 9, 10};
  const struct {
    const char* name;
    image_layout layout;
  } layouts[] = {{"packed", {0, false}}, {"padded", {16, false}}, {"top-down", {0, true}}, {"padded top-down", {8, true}}};
  // The second window lies inside the bounds, so pixels outside it must keep the 0xAB fill.
  const OfxRectI windows[] = {bounds, {0, 4, 5, 8}};
  for (pixel_depth depth : {pixel_depth::u8, pixel_depth::u16, pixel_depth::f32})
    for (const auto& [name, layout] : layouts)
      for (const OfxRectI& window : windows) {
        SCOPED_TRACE(::testing::Message() << depth_name(depth) << ", " << name << ", window x " << window.x1 << ".."
                                          << window.x2);
        auto source = pattern(bounds, depth, layout);
        inst->set_input("Source", source);
        image output(bounds, depth, layout);
        fill(output, std::byte{0xAB});
        render_args args;
        args.window = window;
        ASSERT_EQ(inst->render(output, args), kOfxStatOK);
        EXPECT_TRUE(same_bytes(output, *expected_output(*source, output, window, l)));
      }
  // Counted after all 24 renders: the plug-in released every image it fetched.
  EXPECT_EQ(inst->unreleased_images(), 0);
}

// The output extends 2 pixels past the source on each side, and those pixels must come out as
// zeros.
TEST_F(OfxHostRender, PixelsOutsideTheSourceBecomeTransparentBlack) {
  const look l;
  auto inst = make(l);
  auto source = pattern({0, 0, 4, 4}, pixel_depth::f32);
  inst->set_input("Source", source);
  image output({-2, -2, 6, 6}, pixel_depth::f32);
  fill(output, std::byte{0xAB});
  ASSERT_EQ(inst->render(output), kOfxStatOK);
  EXPECT_TRUE(same_bytes(output, *expected_output(*source, output, output.bounds(), l)));
  EXPECT_EQ(output.get(-1, -1), (std::array<float, 4>{}));
}

// With invert off, zero offset and a white tint, the output is the input times gain. Gain keyed 0
// at t=0 and 1 at t=10 gives 0.5 at t=5. The render also moves the instance's current time to 5.
TEST_F(OfxHostRender, KeyedValuesFollowTheRenderTime) {
  look l;
  l.invert = false;
  l.offset = 0;
  l.tint = {1, 1, 1, 1};
  auto inst = make(l);
  inst->set_double("Gain", 0.0, 0.0);
  inst->set_double("Gain", 1.0, 10.0);
  auto source = pattern({0, 0, 3, 2}, pixel_depth::f32);
  inst->set_input("Source", source);
  image output(source->bounds(), pixel_depth::f32);
  render_args args;
  args.time = 5.0;
  ASSERT_EQ(inst->render(output, args), kOfxStatOK);
  l.gain = 0.5;
  EXPECT_TRUE(same_bytes(output, *expected_output(*source, output, output.bounds(), l)));
  EXPECT_EQ(inst->current_time(), 5.0);
}

// An instance with no Source connected, an abort, and each injected fault must all fail without
// writing a single output byte.
TEST_F(OfxHostRender, AbortFaultsAndMissingInputsFailTheRenderCleanly) {
  auto inst = make(look{});
  auto source = pattern({0, 0, 8, 8}, pixel_depth::u8);
  image output(source->bounds(), pixel_depth::u8);

  auto untouched = [&] {
    for (std::byte b : output.storage())
      if (b != std::byte{0xAB}) return false;
    return true;
  };
  auto unconnected = p->create_instance();
  fill(output, std::byte{0xAB});
  EXPECT_EQ(unconnected->render(output), kOfxStatFailed);
  EXPECT_TRUE(untouched());

  inst->set_input("Source", source);
  inst->set_abort(true);
  fill(output, std::byte{0xAB});
  EXPECT_EQ(inst->render(output), kOfxStatFailed);
  EXPECT_TRUE(untouched());
  inst->set_abort(false);

  struct fault_case {
    const char* function;
    OfxStatus injected;
    OfxStatus rendered;
  };
  for (const auto& c : {fault_case{"clipGetImage", kOfxStatFailed, kOfxStatFailed},
                        fault_case{"memoryAlloc", kOfxStatErrMemory, kOfxStatErrMemory},
                        fault_case{"abort", 1, kOfxStatFailed}}) {
    SCOPED_TRACE(c.function);
    h.fail_call(c.function, c.injected);
    fill(output, std::byte{0xAB});
    EXPECT_EQ(inst->render(output), c.rendered);
    EXPECT_TRUE(untouched());
    // Faults stay until cleared. After clearing, the same instance renders again, so a failure
    // leaves it usable.
    h.clear_faults();
    EXPECT_EQ(inst->render(output), kOfxStatOK);
  }
  // Only known function names can be faulted.
  EXPECT_THROW(h.fail_call("noSuchFunction", kOfxStatFailed), error);
  EXPECT_EQ(inst->unreleased_images(), 0);
}

// LeakSource makes the plug-in keep its source image, so each of the two renders leaves one image
// unreleased.
TEST_F(OfxHostRender, ImagesThePluginKeepsAreReclaimedAndCounted) {
  auto inst = make(look{});
  inst->set_bool("LeakSource", true);
  inst->set_input("Source", pattern({0, 0, 4, 4}, pixel_depth::u16));
  image output({0, 0, 4, 4}, pixel_depth::u16);
  ASSERT_EQ(inst->render(output), kOfxStatOK);
  ASSERT_EQ(inst->render(output), kOfxStatOK);
  EXPECT_EQ(inst->unreleased_images(), 2);
}

// render_strips splits the output into 4 parts, and the instance's exported counter must rise by
// exactly 4. The bytes must match one whole render.
TEST_F(OfxHostRender, StripsRenderedByManyThreadsMatchOneRender) {
  const look l;
  auto inst = make(l);
  auto source = pattern({0, 0, 64, 48}, pixel_depth::f32);
  inst->set_input("Source", source);
  image single(source->bounds(), pixel_depth::f32), strips(source->bounds(), pixel_depth::f32);
  ASSERT_EQ(inst->render(single), kOfxStatOK);
  auto instance_renders = reinterpret_cast<int (*)(void*)>(b->symbol("TestFilterInstanceRenders"));
  ASSERT_NE(instance_renders, nullptr);
  const int before = instance_renders(inst->instance_data());
  ASSERT_EQ(inst->render_strips(strips, {}, 4), kOfxStatOK);
  EXPECT_EQ(instance_renders(inst->instance_data()), before + 4);
  EXPECT_TRUE(same_bytes(single, strips));
  EXPECT_EQ(inst->region_of_definition(0.0).x2, 64.0);
}

// Four instances share one source and differ only in gain (0.25 to 1.0). Each thread writes only
// its own output and result slot. The threads are joined before any check, and the last of three
// rounds is compared.
TEST_F(OfxHostRender, InstancesRenderConcurrentlyFromHostThreads) {
  constexpr int count = 4;
  std::vector<std::unique_ptr<instance>> instances;
  std::vector<look> looks(count);
  auto source = pattern({0, 0, 32, 16}, pixel_depth::u16, {8, true});
  for (int i = 0; i < count; ++i) {
    looks[i].gain = 0.25 * (i + 1);
    instances.push_back(make(looks[i]));
    instances.back()->set_input("Source", source);
  }
  std::vector<std::unique_ptr<image>> outputs(count);
  std::vector<OfxStatus> results(count, kOfxStatFailed);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      outputs[i] = std::make_unique<image>(source->bounds(), pixel_depth::u16, image_layout{8, true});
      fill(*outputs[i], std::byte{0xAB});
      for (int round = 0; round < 3; ++round) results[i] = instances[i]->render(*outputs[i]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], kOfxStatOK);
    EXPECT_TRUE(same_bytes(*outputs[i], *expected_output(*source, *outputs[i], source->bounds(), looks[i])));
  }
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
