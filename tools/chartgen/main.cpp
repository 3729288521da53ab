// sorvane-chartgen OUT.png [width height]: writes the sample colour chart as
// an 8-bit RGB PNG (1920 x 1080 unless a size is given).
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/chartgen/chart.h"
#include "tools/ofxhost/png_io.h"

namespace {

// Accepts only a whole decimal number between 1 and max_edge with no trailing characters; `out` is
// left unchanged on failure.
bool parse_edge(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > sorvane::ofxhost::image::max_edge) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1920, height = 1080;
  // Takes either just the output path or a path with both edges. A bad edge prints the usage and
  // exits with 2.
  if ((argc != 2 && argc != 4) || (argc == 4 && !(parse_edge(argv[2], width) && parse_edge(argv[3], height)))) {
    std::cerr << "usage: sorvane-chartgen OUT.png [width height]   (each 1.."
              << sorvane::ofxhost::image::max_edge << ")\n";
    return 2;
  }
  try {
    sorvane::ofxhost::image chart(width, height, sorvane::ofxhost::pixel_depth::u8);
    sorvane::chartgen::draw_chart(chart);
    // Writes 8-bit RGB without alpha, since the chart is drawn fully opaque.
    sorvane::ofxhost::write_png(argv[1], chart, {.bits = 8, .alpha = false});
    std::cout << "wrote " << argv[1] << " (" << width << " x " << height << ")\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "sorvane-chartgen: " << e.what() << "\n";
    return 1;
  }
}
