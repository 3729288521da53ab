// PNG files in and out of host images, through libpng. Reading accepts 8- and
// 16-bit grey, grey+alpha, RGB, RGBA and palette files and converts them to
// RGBA at the depth asked for; writing produces 8- or 16-bit RGB or RGBA.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/file_replace.h"
#include "tools/ofxhost/image.h"

namespace sorvane::ofxhost {

// Bottom-up image with bounds (0, 0, width, height): PNG's top row becomes
// y = height - 1. Throws error on a missing, damaged or oversized file.
std::unique_ptr<image> read_png(const std::filesystem::path& path, pixel_depth depth, image_layout layout = {});

struct png_write_options {
  int bits = 8;  // 8 or 16
  bool alpha = true;
};

// Writes through a temporary file beside `path` that is renamed over it, so
// an existing file is either replaced whole or left as it was.
void write_png(const std::filesystem::path& path, const image& source, png_write_options options = {});
// Stages the file that replaces `path` in `files`; the caller puts it in
// place. A failure throws an error that names `path` and the reason.
void write_png(ov1::staged_files& files, const std::filesystem::path& path, const image& source,
               png_write_options options = {});

}  // namespace sorvane::ofxhost
