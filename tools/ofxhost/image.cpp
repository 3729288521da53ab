// RGBA host images and their depth conversions.
#include "tools/ofxhost/image.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/ofx/ofx_names.h"
#include "tools/ofxhost/error.h"

namespace sorvane::ofxhost {

namespace {

// Holds RGBA pixels at 8, 16 or 32 bits per component in one zeroed, 64-byte-aligned buffer and
// converts between depths. Rows are reached through a signed row stride from an origin pointer, so
// a top-down layout walks memory backwards from the last stored row while callers keep using
// bounds coordinates. get and set turn every depth into floats in 0..1 and back. convert_image
// copies rows when depths match, converts integer depths with integer arithmetic, and goes through
// get/set for any conversion to or from floats.
constexpr std::size_t storage_alignment = 64;

// Out-of-range values clamp, and the rest round to nearest: 0.5 gives 127.5 + 0.5 = 128.
std::uint8_t to_u8(float v) noexcept {
  if (!(v > 0.0f)) return 0;  // NaN and negatives
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// Same clamping and rounding at 16 bits: 0.5 gives 32767.5 + 0.5 = 32768.
std::uint16_t to_u16(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
}

}  // namespace

const char* depth_name(pixel_depth depth) noexcept {
  switch (depth) {
    case pixel_depth::u8: return kOfxBitDepthByte;
    case pixel_depth::u16: return kOfxBitDepthShort;
    case pixel_depth::f32: return kOfxBitDepthFloat;
  }
  return "";
}

std::optional<pixel_depth> depth_from_name(std::string_view name) noexcept {
  if (name == kOfxBitDepthByte) return pixel_depth::u8;
  if (name == kOfxBitDepthShort) return pixel_depth::u16;
  if (name == kOfxBitDepthFloat) return pixel_depth::f32;
  return std::nullopt;
}

std::optional<pixel_depth> depth_from_bits(int bits) noexcept {
  switch (bits) {
    case 8: return pixel_depth::u8;
    case 16: return pixel_depth::u16;
    case 32: return pixel_depth::f32;
    default: return std::nullopt;
  }
}

int bytes_per_component(pixel_depth depth) noexcept {
  switch (depth) {
    case pixel_depth::u8: return 1;
    case pixel_depth::u16: return 2;
    case pixel_depth::f32: return 4;
  }
  // Fallback for a value outside the enumeration.
  return 1;
}

// The alignment must match the one passed to operator new[] in the constructor, or the delete is
// undefined.
void image::free_storage::operator()(std::byte* p) const noexcept {
  ::operator delete[](p, std::align_val_t{storage_alignment});
}

image::image(OfxRectI bounds, pixel_depth depth, image_layout layout)
    : bounds_(bounds), depth_(depth), layout_(layout) {
  // Subtracting in 64 bits keeps x2 - x1 from overflowing int for extreme bounds.
  const std::int64_t w = std::int64_t{bounds.x2} - bounds.x1;
  const std::int64_t h = std::int64_t{bounds.y2} - bounds.y1;
  if (w < 0 || h < 0 || w > max_edge || h > max_edge)
    throw error("image bounds " + std::to_string(w) + " x " + std::to_string(h) + " outside 0.." +
                    std::to_string(max_edge),
                kOfxStatErrValue);
  const int bpc = bytes_per_component(depth);
  // A padding that is a multiple of the component size keeps every row start aligned for 16-bit
  // and float reads.
  if (layout.row_padding < 0 || layout.row_padding > (1 << 16) || layout.row_padding % bpc != 0)
    throw error("row padding " + std::to_string(layout.row_padding) + " is not a multiple of " +
                    std::to_string(bpc) + " in 0..65536",
                kOfxStatErrValue);
  // With four components, a 10-pixel-wide u16 image with 8 bytes of padding has a stride of 10 * 4
  // * 2 + 8 = 88.
  const std::int64_t stride = w * components * bpc + layout.row_padding;
  storage_size_ = static_cast<std::size_t>(stride * h);
  // A zero-sized image still gets one byte, so storage is never null.
  storage_.reset(static_cast<std::byte*>(
      ::operator new[](storage_size_ == 0 ? 1 : storage_size_, std::align_val_t{storage_alignment})));
  std::memset(storage_.get(), 0, storage_size_);
  // Top-down stores row y1 last in memory. With h = 3 and stride 88, rows y1, y1+1 and y1+2 start
  // at offsets 176, 88 and 0.
  row_bytes_ = static_cast<int>(layout.top_down ? -stride : stride);
  origin_ = storage_.get() + (layout.top_down && h > 0 ? (h - 1) * stride : 0);
}

// There is no bounds check, so x and y must lie inside bounds.
std::byte* image::pixel_address(int x, int y) noexcept {
  return origin_ + static_cast<std::ptrdiff_t>(y - bounds_.y1) * row_bytes_ +
         static_cast<std::ptrdiff_t>(x - bounds_.x1) * pixel_bytes();
}

const std::byte* image::pixel_address(int x, int y) const noexcept {
  return const_cast<image*>(this)->pixel_address(x, y);
}

std::array<float, 4> image::get(int x, int y) const noexcept {
  const std::byte* p = pixel_address(x, y);
  std::array<float, 4> out{};
  switch (depth_) {
    case pixel_depth::u8:
      for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(std::to_integer<unsigned>(p[c])) / 255.0f;
      break;
    case pixel_depth::u16: {
      std::uint16_t v[4];
      // memcpy reads the components without type-punning the byte pointer.
      std::memcpy(v, p, sizeof v);
      for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(v[c]) / 65535.0f;
      break;
    }
    case pixel_depth::f32: std::memcpy(out.data(), p, sizeof(float) * 4); break;
  }
  return out;
}

void image::set(int x, int y, const std::array<float, 4>& rgba) noexcept {
  std::byte* p = pixel_address(x, y);
  switch (depth_) {
    case pixel_depth::u8:
      for (int c = 0; c < 4; ++c) p[c] = static_cast<std::byte>(to_u8(rgba[c]));
      break;
    case pixel_depth::u16: {
      std::uint16_t v[4];
      for (int c = 0; c < 4; ++c) v[c] = to_u16(rgba[c]);
      std::memcpy(p, v, sizeof v);
      break;
    }
    case pixel_depth::f32: std::memcpy(p, rgba.data(), sizeof(float) * 4); break;
  }
}

std::unique_ptr<image> convert_image(const image& source, pixel_depth depth, image_layout layout) {
  // The output may have another layout, so rows are copied one by one through pixel_address rather
  // than as one block.
  auto out = std::make_unique<image>(source.bounds(), depth, layout);
  const OfxRectI& b = source.bounds();
  if (depth == source.depth()) {
    // n covers the pixels of one row only, never the row padding.
    const std::size_t n = static_cast<std::size_t>(source.width()) * source.pixel_bytes();
    for (int y = b.y1; y < b.y2; ++y) std::memcpy(out->pixel_address(b.x1, y), source.pixel_address(b.x1, y), n);
    return out;
  }
  // Integer to integer goes exactly: 8 -> 16 by 257, 16 -> 8 rounded.
  if (source.depth() == pixel_depth::u8 && depth == pixel_depth::u16) {
    for (int y = b.y1; y < b.y2; ++y) {
      const auto* s = reinterpret_cast<const std::uint8_t*>(source.pixel_address(b.x1, y));
      auto* d = reinterpret_cast<std::uint16_t*>(out->pixel_address(b.x1, y));
      // Multiplying by 257 maps 255 to 65535 and 0 to 0 exactly.
      for (int i = 0; i < source.width() * 4; ++i) d[i] = static_cast<std::uint16_t>(s[i] * 257u);
    }
    return out;
  }
  if (source.depth() == pixel_depth::u16 && depth == pixel_depth::u8) {
    for (int y = b.y1; y < b.y2; ++y) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(source.pixel_address(b.x1, y));
      auto* d = reinterpret_cast<std::uint8_t*>(out->pixel_address(b.x1, y));
      // Adding 32767 rounds to nearest: 32768 gives 8388607 / 65535 = 128, and 65535 gives 255.
      for (int i = 0; i < source.width() * 4; ++i) d[i] = static_cast<std::uint8_t>((s[i] * 255u + 32767u) / 65535u);
    }
    return out;
  }
  // Any conversion involving floats goes through get and set, so integer targets clamp to 0..1 and
  // NaN becomes 0.
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x) out->set(x, y, source.get(x, y));
  return out;
}

}  // namespace sorvane::ofxhost
