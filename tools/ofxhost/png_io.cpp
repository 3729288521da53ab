// libpng reader and writer for host images. libpng reports errors by
// longjmp, so every libpng call sits in a small function whose frame holds
// only plain C data; buffers are allocated by the C++ callers around them.
#include "tools/ofxhost/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ofxhost/error.h"
#include "tools/ofxhost/host.h"

namespace sorvane::ofxhost {

namespace {

struct png_failure {
  char message[256];
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct read_info {
  png_uint_32 width, height;
  int bit_depth;
  png_size_t file_row_bytes;  // one row as stored in the file, before expansion
};

// Deflate never expands more than about 1032 : 1, so a file can only hold
// pixel data up to that multiple of its own size.
constexpr std::uintmax_t max_inflation = 1100;
// Largest picture read, whatever the file claims: 8192 x 8192.
constexpr std::uintmax_t max_pixels = std::uintmax_t{1} << 26;

// Reads the header and sets the transforms that turn every colour type into
// RGBA at 8 or 16 bits, native byte order.
bool read_header(png_structp png, png_infop info, std::FILE* file, read_info* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, image::max_edge, image::max_edge);
  png_read_info(png, info);
  out->file_row_bytes = png_get_rowbytes(png, info);
  const int colour = png_get_color_type(png, info);
  png_set_expand(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  if (png_get_channels(png, info) != 4) png_error(png, "unexpected channel count after expansion");
  return true;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// libpng's output goes to the file staged last; the set keeps the reason the
// system gave when a write failed (libpng itself says only "Write Error").
void write_to_file(png_structp png, png_bytep data, png_size_t length) {
  if (static_cast<ov1::staged_files*>(png_get_io_ptr(png))->write(data, length)) png_error(png, "Write Error");
}

// Nothing is buffered here; the set flushes the file to disk when it is
// finished.
void flush_file(png_structp) {}

bool write_rows(png_structp png, png_infop info, ov1::staged_files* output, png_uint_32 width, png_uint_32 height,
                int bits, int colour, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, output, write_to_file, flush_file);
  png_set_IHDR(png, info, width, height, bits, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

std::string quoted(const std::filesystem::path& p) {
  std::string out(1, '\'');
  out += p.string();
  out += '\'';
  return out;
}

}  // namespace

std::unique_ptr<image> read_png(const std::filesystem::path& path, pixel_depth depth, image_layout layout) {
  file_ptr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw error("cannot open " + quoted(path) + ": " + std::strerror(errno), kOfxStatErrUnknown);
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    throw error(quoted(path) + " is not a PNG file", kOfxStatErrFormat);

  png_failure failure{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (!png) throw error("libpng: cannot create reader", kOfxStatErrMemory);
  png_infop info = png_create_info_struct(png);
  struct reader_guard {
    png_structp* png;
    png_infop* info;
    ~reader_guard() { png_destroy_read_struct(png, info, nullptr); }
  } guard{&png, &info};
  if (!info) throw error("libpng: cannot create reader", kOfxStatErrMemory);

  read_info header{};
  if (!read_header(png, info, file.get(), &header))
    throw error(quoted(path) + ": " + failure.message, kOfxStatErrFormat);
  if (header.width == 0 || header.height == 0 || header.width > image::max_edge || header.height > image::max_edge)
    throw error(quoted(path) + ": size " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                    " outside 1.." + std::to_string(image::max_edge),
                kOfxStatErrFormat);

  std::error_code ec;
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  const std::uintmax_t raw_size = std::uintmax_t{header.height} * (header.file_row_bytes + 1);
  if (std::uintmax_t{header.width} * header.height > max_pixels || ec || raw_size > file_size * max_inflation)
    throw error(quoted(path) + ": " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                    " pixels is too large for this reader or for the file's " + std::to_string(file_size) + " bytes",
                kOfxStatErrFormat);

  const pixel_depth native = header.bit_depth == 16 ? pixel_depth::u16 : pixel_depth::u8;
  auto decoded = std::make_unique<image>(static_cast<int>(header.width), static_cast<int>(header.height), native);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 r = 0; r < header.height; ++r)
    rows[r] = reinterpret_cast<png_bytep>(decoded->pixel_address(0, static_cast<int>(header.height - 1 - r)));
  if (!read_rows(png, info, rows.data())) throw error(quoted(path) + ": " + failure.message, kOfxStatErrFormat);

  if (depth == native && layout.row_padding == 0 && !layout.top_down) return decoded;
  return convert_image(*decoded, depth, layout);
}

void write_png(ov1::staged_files& files, const std::filesystem::path& path, const image& source,
               png_write_options options) {
  if (options.bits != 8 && options.bits != 16)
    throw error("PNG output must be 8 or 16 bits, not " + std::to_string(options.bits), kOfxStatErrValue);
  if (source.width() == 0 || source.height() == 0) throw error("cannot write an empty image", kOfxStatErrValue);

  // Convert to the file's sample format first, top row first, big-endian.
  const int channels = options.alpha ? 4 : 3;
  const int sample_bytes = options.bits / 8;
  const std::size_t row_size = static_cast<std::size_t>(source.width()) * channels * sample_bytes;
  std::vector<std::uint8_t> pixels(row_size * source.height());
  const auto is_word = source.depth() == pixel_depth::u16;
  const OfxRectI& b = source.bounds();
  for (int r = 0; r < source.height(); ++r) {
    const int y = b.y2 - 1 - r;
    std::uint8_t* out = pixels.data() + r * row_size;
    for (int x = b.x1; x < b.x2; ++x) {
      std::uint16_t v[4];
      if (source.depth() == pixel_depth::u8 || is_word) {
        const std::byte* p = source.pixel_address(x, y);
        for (int c = 0; c < 4; ++c) {
          unsigned raw;
          if (is_word) {
            std::uint16_t w;
            std::memcpy(&w, p + 2 * c, 2);
            raw = w;
          } else {
            raw = std::to_integer<unsigned>(p[c]);
          }
          if (options.bits == 8)
            v[c] = static_cast<std::uint16_t>(is_word ? (raw * 255u + 32767u) / 65535u : raw);
          else
            v[c] = static_cast<std::uint16_t>(is_word ? raw : raw * 257u);
        }
      } else {
        const auto f = source.get(x, y);
        const float scale = options.bits == 8 ? 255.0f : 65535.0f;
        for (int c = 0; c < 4; ++c)
          v[c] = !(f[c] > 0.0f) ? 0 : f[c] >= 1.0f ? static_cast<std::uint16_t>(scale)
                                                   : static_cast<std::uint16_t>(f[c] * scale + 0.5f);
      }
      for (int c = 0; c < channels; ++c) {
        if (sample_bytes == 1) {
          *out++ = static_cast<std::uint8_t>(v[c]);
        } else {
          *out++ = static_cast<std::uint8_t>(v[c] >> 8);
          *out++ = static_cast<std::uint8_t>(v[c] & 0xff);
        }
      }
    }
  }
  std::vector<png_bytep> rows(source.height());
  for (int r = 0; r < source.height(); ++r) rows[r] = pixels.data() + r * row_size;

  // Messages name the file asked for: the temporary beside it is ours, and
  // the reason it could not be made is the same for the file itself.
  const auto failed = [&](const std::string& reason) {
    return error("cannot write " + quoted(path) + ": " + reason, kOfxStatFailed);
  };
  if (const std::error_code e = files.stage(path.string())) throw failed(stage_failure(files, path, e));

  png_failure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Taken before the clean-up, which sets png to null.
  const bool created = png && info;
  const bool written = created && write_rows(png, info, &files, static_cast<png_uint_32>(source.width()),
                                             static_cast<png_uint_32>(source.height()), options.bits,
                                             options.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, rows.data());
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  // The reason given is the first failure's, of a write, the flush to disk
  // or the close.
  const std::error_code reason = files.finish();
  if (!created) throw failed("cannot create writer");
  if (reason) throw failed(reason.message());
  if (!written) throw failed(failure.message);
}

void write_png(const std::filesystem::path& path, const image& source, png_write_options options) {
  ov1::staged_files files;
  write_png(files, path, source, options);
  put_in_place(files);
}

}  // namespace sorvane::ofxhost
