// Shared set-up of the OpenFX plug-in tests: a temporary HOME and no theme
// server before the bundle is first loaded, a host with the real bundle
// loaded and described, and helpers for images and parameters.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/lut.h"
#include "tools/ofxhost/host.h"

namespace sorvane::ofx_testing {

using namespace sorvane::ofxhost;

inline std::filesystem::path ofx_bundle() { return SORVANE_OFX_BUNDLE; }

// The temporary HOME every test of the process runs with.
const std::string& temp_home();
// $DISPLAY as the process started with it; the tests run without one.
std::string& saved_display();

class ofx_test : public ::testing::Test {
 protected:
  host h;
  std::shared_ptr<bundle> b = h.load_bundle(ofx_bundle());
  std::shared_ptr<plugin> p = [this] {
    auto plug = b->get_plugin(0);
    plug->load_and_describe();
    return plug;
  }();

  // A created instance with the given host values (name, value) set first.
  std::unique_ptr<instance> make_instance(const std::vector<std::pair<std::string, double>>& values = {});
};

// Host values by name: booleans from 0 / 1, the rest as doubles.
void set_values(instance& inst, const std::vector<std::pair<std::string, double>>& values);

// The effect's 32-point result table for the given values, built by a
// component made through the bundle's own factory.
ov1::lut32 effect_lut(bundle& b, const std::vector<std::pair<std::string, double>>& values);

// The parameter values (name, value; booleans as 0 / 1) that a state text, as
// the plug-in writes it, restores in a component made through the bundle's
// own factory; empty when the text does not decode or is refused.
std::vector<std::pair<std::string, double>> state_values(bundle& b, const std::string& state_text);

// What the plug-in hands the effect for a stored pixel, per depth.
std::array<float, 4> plugin_input(const image& img, int x, int y);
// The stored value of an output channel v at a depth, computed independently
// of the plug-in: clamp with NaN as 0, scale, round half away from zero.
double stored_channel(float v, pixel_depth depth);

// The effect's output for one stored input pixel, as stored at `out_depth`.
std::array<double, 4> expected_pixel(const ov1::lut32& lut, const image& in, int x, int y, pixel_depth out_depth);
// The raw stored channels of a pixel (codes for integer depths).
std::array<double, 4> stored_pixel(const image& img, int x, int y);

// The state text the plug-in writes on an "Open GUI" press and a render.
std::string written_state(instance& inst, const std::shared_ptr<image>& source);

// A small source with a spread of colours, including black, white and greys.
std::shared_ptr<image> colour_chart(int width, int height, pixel_depth depth, image_layout layout = {});

}  // namespace sorvane::ofx_testing
