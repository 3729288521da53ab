/*
 * Shared helpers for the OFX host tests: a global environment that moves HOME to a scratch folder
 * and hides DISPLAY, setters for instance parameters, and a way to work out what each graded pixel
 * must be. effect_lut and state_values load the effect through the bundle's create_ccomponent
 * export rather than through the OFX layer, so they read the table and the parameter values the
 * bundle itself holds. expected_pixel runs an input pixel through such a table and rounds it the
 * way the host stores it, so tests can compare it for equality with stored_pixel. colour_chart
 * makes the input images the tests grade.
 */
#include "tests/hosts/ofx/ofx_env.h"

#include <stdlib.h>

#include <sodium.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effect/sorvane.h"
#include "framework/component.h"
#include "tests/support/bare_host.h"
#include "tests/support/scratch_home.h"

namespace sorvane::ofx_testing {

// The scratch folder keyed by the same name that SetUp passes to use_scratch_home; TearDown
// removes it with all its contents.
const std::string& temp_home() { return sorvane_testing::scratch_home("sorvane-ofx"); }

// A function-local static, so the DISPLAY that SetUp takes away is kept for the rest of the
// process; it stays empty when the tests started without one.
std::string& saved_display() {
  static std::string display;
  return display;
}

namespace {

// The theme store reads HOME when the bundle first uses it; the bundle finds
// its resources itself, from its own Contents/Resources.
class ofx_environment : public ::testing::Environment {
 public:
  // DISPLAY is saved before it is unset, so the editor tests can give the bundle that server back.
  void SetUp() override {
    sorvane_testing::use_scratch_home("sorvane-ofx");
    // The bundle's tests run as on a render node: an "Open GUI" press finds
    // no display and the render goes on. Tests of the editor window give it
    // one of their own.
    if (const char* display = std::getenv("DISPLAY")) saved_display() = display;
    ::unsetenv("DISPLAY");
  }
  // The error_code overload keeps a folder that is already gone from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(temp_home(), ec);
  }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new ofx_environment);

}  // namespace

// The values are set before create(), so the instance is created with them already in place.
std::unique_ptr<instance> ofx_test::make_instance(const std::vector<std::pair<std::string, double>>& values) {
  auto inst = p->new_instance();
  set_values(*inst, values);
  EXPECT_EQ(inst->create(), kOfxStatOK);
  return inst;
}

// For a boolean parameter any nonzero value means true; every other type goes through set_double.
void set_values(instance& inst, const std::vector<std::pair<std::string, double>>& values) {
  for (const auto& [name, v] : values) {
    if (inst.param_type(name) == kOfxParamTypeBoolean)
      inst.set_bool(name, v != 0.0);
    else
      inst.set_double(name, v);
  }
}

// Throws runtime_error when the factory export, a named parameter or the LUT exporter is missing,
// or when the table is not 32 points on each edge.
ov1::lut32 effect_lut(bundle& b, const std::vector<std::pair<std::string, double>>& values) {
  auto factory = reinterpret_cast<ov1::icomponent_v1* (*)()>(b.symbol("create_ccomponent"));
  if (!factory) throw std::runtime_error("the bundle exports no create_ccomponent");
  std::shared_ptr<ov1::icomponent_v1> component(factory());
  component->initialize(std::make_shared<sorvane_testing::bare_host>());
  for (const auto& [name, v] : values) {
    auto param = component->get_parameter(name);
    if (!param) throw std::runtime_error("no parameter " + name);
    ov1::param_value value = param->get_param_value();
    if (value.type == ov1::param_type::boolean)
      value.value.b = v != 0.0;
    else
      value.value.f = static_cast<float>(v);
    param->set_param_value(value, true);
  }
  component->notify(ov1::event{ov1::event_render_setup, 0, {}, {}});
  ov1::iobject* exporter = nullptr;
  if (!component->query_interface("lut_exporter", &exporter) || !exporter)
    throw std::runtime_error("the effect exports no LUT");
  ov1::lut_argb_variable table;
  static_cast<ov1::lut_exporter*>(exporter)->get_lut(&table);
  // The edge and size checks come before memcpy, so exactly lut32::size entries are copied into
  // the returned table.
  if (table.edge != 32 || table.entries.size() != ov1::lut32::size) throw std::runtime_error("not a 32-point table");
  ov1::lut32 lut;
  std::memcpy(lut.data(), table.entries.data(), sizeof(ov1::argb_float) * ov1::lut32::size);
  return lut;
}

// The state text is original-variant base64. Returns an empty vector when decoding fails or
// set_state refuses the bytes, and the tests read that as "does not restore".
std::vector<std::pair<std::string, double>> state_values(bundle& b, const std::string& state_text) {
  auto factory = reinterpret_cast<ov1::icomponent_v1* (*)()>(b.symbol("create_ccomponent"));
  if (!factory) throw std::runtime_error("the bundle exports no create_ccomponent");
  std::shared_ptr<ov1::icomponent_v1> component(factory());
  component->initialize(std::make_shared<sorvane_testing::bare_host>());
  std::vector<uint8_t> bytes(state_text.size());
  std::size_t n = 0;
  const char* end = nullptr;
  // With no characters to ignore, decoding stops at the first character outside the alphabet. The
  // end check then rejects that text, for example one with a trailing newline.
  if (sodium_base642bin(bytes.data(), bytes.size(), state_text.data(), state_text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != state_text.data() + state_text.size())
    return {};
  bytes.resize(n);
  if (!component->set_state(bytes, true)) return {};
  std::vector<std::pair<std::string, double>> values;
  // Only boolean parameters (as 1 or 0) and continuous parameters are listed; parameters of any
  // other type are left out.
  for (int i = 0; i < component->get_parameter_count(); ++i) {
    auto param = component->get_parameter(i);
    if (!param) continue;
    const ov1::param_value v = param->get_param_value();
    if (v.type == ov1::param_type::boolean)
      values.emplace_back(param->get_name(), v.value.b ? 1.0 : 0.0);
    else if (v.type == ov1::param_type::continuous)
      values.emplace_back(param->get_name(), v.value.f);
  }
  return values;
}

// Converts to floats in [0,1]. A u8 code of 128 gives 128/255 ≈ 0.502, and u16 codes are divided
// by 65535. f32 values are clamped, but NaN passes through.
std::array<float, 4> plugin_input(const image& img, int x, int y) {
  const std::byte* px = img.pixel_address(x, y);
  std::array<float, 4> v{};
  for (int c = 0; c < 4; ++c) {
    switch (img.depth()) {
      case pixel_depth::u8:
        v[c] = static_cast<float>(std::to_integer<uint8_t>(px[c])) / 255.0f;
        break;
      case pixel_depth::u16: {
        uint16_t code;
        std::memcpy(&code, px + 2 * c, 2);
        v[c] = static_cast<float>(code) / 65535.0f;
        break;
      }
      case pixel_depth::f32: {
        float f;
        std::memcpy(&f, px + 4 * c, 4);
        v[c] = std::isnan(f) ? f : std::fmin(1.0f, std::fmax(0.0f, f));
        break;
      }
    }
  }
  return v;
}

// f32 values pass unchanged. Integer depths clamp, turn NaN into 0, then scale and round: 0.5 at
// u8 gives 127.5, which rounds to 128.
double stored_channel(float v, pixel_depth depth) {
  if (depth == pixel_depth::f32) return v;
  const float clamped = std::isnan(v) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, v));
  const float white = depth == pixel_depth::u8 ? 255.0f : 65535.0f;
  return std::round(clamped * white);
}

std::array<double, 4> expected_pixel(const ov1::lut32& lut, const image& in, int x, int y, pixel_depth out_depth) {
  const auto rgba = plugin_input(in, x, y);
  // argb_float takes alpha first, so rgba[3] leads. The result is returned in r, g, b, a order to
  // match stored_pixel.
  const ov1::argb_float out = ov1::lut_transform_pixel(lut, ov1::argb_float{rgba[3], rgba[0], rgba[1], rgba[2]});
  return {stored_channel(out.r, out_depth), stored_channel(out.g, out_depth), stored_channel(out.b, out_depth),
          stored_channel(out.a, out_depth)};
}

// Returns the raw stored codes without scaling, so they compare directly with expected_pixel's
// rounded values.
std::array<double, 4> stored_pixel(const image& img, int x, int y) {
  const std::byte* px = img.pixel_address(x, y);
  std::array<double, 4> v{};
  for (int c = 0; c < 4; ++c) {
    switch (img.depth()) {
      case pixel_depth::u8:
        v[c] = std::to_integer<uint8_t>(px[c]);
        break;
      case pixel_depth::u16: {
        uint16_t code;
        std::memcpy(&code, px + 2 * c, 2);
        v[c] = code;
        break;
      }
      case pixel_depth::f32: {
        float f;
        std::memcpy(&f, px + 4 * c, 4);
        v[c] = f;
        break;
      }
    }
  }
  return v;
}

// Presses "Open GUI" before rendering into an f32 image, then returns what the instance left in
// binaryStateParam.
std::string written_state(instance& inst, const std::shared_ptr<image>& source) {
  inst.set_input("Source", source);
  EXPECT_EQ(inst.press_button("Open GUI"), kOfxStatOK);
  image out(source->bounds(), pixel_depth::f32);
  EXPECT_EQ(inst.render(out), kOfxStatOK);
  return inst.get_string("binaryStateParam");
}

std::shared_ptr<image> colour_chart(int width, int height, pixel_depth depth, image_layout layout) {
  auto img = std::make_shared<image>(width, height, depth, layout);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red ramps across x and green down y, with 0.5 for a one-pixel side. Blue steps through 11
      // levels: at x=2, y=1, (6+5)%11 gives 0. Alpha cycles through 0, 1/3, 2/3 and 1.
      const float r = width > 1 ? static_cast<float>(x) / static_cast<float>(width - 1) : 0.5f;
      const float g = height > 1 ? static_cast<float>(y) / static_cast<float>(height - 1) : 0.5f;
      const float b = static_cast<float>((x * 3 + y * 5) % 11) / 10.0f;
      const float a = static_cast<float>((x + y) % 4) / 3.0f;
      img->set(x, y, {r, g, b, a});
    }
  return img;
}

}  // namespace sorvane::ofx_testing
