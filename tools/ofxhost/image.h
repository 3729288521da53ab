// RGBA images as an OpenFX host hands them to a plug-in: bounds in pixel
// coordinates, rows bottom to top from the data pointer, a signed row step
// that may include padding and is negative for top-down storage.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ofx/ofx_core.h"

namespace sorvane::ofxhost {

enum class pixel_depth { u8, u16, f32 };

// "OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat".
const char* depth_name(pixel_depth depth) noexcept;
std::optional<pixel_depth> depth_from_name(std::string_view name) noexcept;
// 8, 16 or 32; anything else has no depth.
std::optional<pixel_depth> depth_from_bits(int bits) noexcept;
int bytes_per_component(pixel_depth depth) noexcept;

struct image_layout {
  // Extra bytes after each row; a multiple of the component size.
  int row_padding = 0;
  // Top row first in memory: negative row bytes, data pointer at the last row.
  bool top_down = false;
};

class image {
 public:
  static constexpr int components = 4;
  // Largest edge accepted, so that sizes stay well inside int row bytes.
  static constexpr int max_edge = 1 << 15;

  image(OfxRectI bounds, pixel_depth depth, image_layout layout = {});
  image(int width, int height, pixel_depth depth, image_layout layout = {})
      : image(OfxRectI{0, 0, width, height}, depth, layout) {}

  const OfxRectI& bounds() const noexcept { return bounds_; }
  int width() const noexcept { return bounds_.x2 - bounds_.x1; }
  int height() const noexcept { return bounds_.y2 - bounds_.y1; }
  pixel_depth depth() const noexcept { return depth_; }
  const image_layout& layout() const noexcept { return layout_; }
  int row_bytes() const noexcept { return row_bytes_; }
  int pixel_bytes() const noexcept { return components * bytes_per_component(depth_); }

  // Address of the bottom-left pixel (bounds.x1, bounds.y1).
  void* data() noexcept { return origin_; }
  const void* data() const noexcept { return origin_; }
  bool contains(int x, int y) const noexcept {
    return x >= bounds_.x1 && x < bounds_.x2 && y >= bounds_.y1 && y < bounds_.y2;
  }
  std::byte* pixel_address(int x, int y) noexcept;
  const std::byte* pixel_address(int x, int y) const noexcept;

  // Normalised RGBA: bytes / 255, shorts / 65535, floats as stored.
  std::array<float, 4> get(int x, int y) const noexcept;
  // Integer depths clamp to [0, 1] and round to nearest; NaN stores 0.
  void set(int x, int y, const std::array<float, 4>& rgba) noexcept;

  // The whole allocation, padding included, so tests can plant sentinels.
  std::span<std::byte> storage() noexcept { return {storage_.get(), storage_size_}; }
  std::span<const std::byte> storage() const noexcept { return {storage_.get(), storage_size_}; }

 private:
  struct free_storage {
    void operator()(std::byte* p) const noexcept;
  };
  OfxRectI bounds_;
  pixel_depth depth_;
  image_layout layout_;
  int row_bytes_ = 0;
  std::size_t storage_size_ = 0;
  std::unique_ptr<std::byte[], free_storage> storage_;
  std::byte* origin_ = nullptr;
};

// A copy of `source` at another depth and layout (same bounds).
std::unique_ptr<image> convert_image(const image& source, pixel_depth depth, image_layout layout = {});

}  // namespace sorvane::ofxhost
