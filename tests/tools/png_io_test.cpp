// PNG reading and writing: round trips at every depth, the colour types and
// bit depths accepted on input, damaged and oversized files, safe replacement
// of the target; and the sample chart drawn into an image.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/tools/ofxhost_fixture.h"
#include "tools/chartgen/chart.h"
#include "tools/ofxhost/png_io.h"

namespace sorvane::ofxhost::testing {
namespace {

// Writes a PNG with libpng directly, samples given big-endian as in the file.
void write_raw_png(const std::filesystem::path& path, int width, int height, int colour, int bits,
                   const std::vector<unsigned char>& samples) {
  // No interlacing is set, so each png_write_row call below writes the next image row in order.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bits, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    // The palette has two entries, so samples may only be 0 or 1. The palette case writes index 1
    // then 0 and expects (200,100,50) then (10,20,30), each scaled by 257.
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
  }
  png_write_info(png, info);
  // Bytes per row are an even share of the samples, so callers pass exactly height rows of equal
  // length. The wide case passes max_edge + 1 bytes for one 8-bit grey row.
  const std::size_t row = samples.size() / height;
  for (int r = 0; r < height; ++r) png_write_row(png, const_cast<unsigned char*>(samples.data() + r * row));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

std::vector<char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OfxHostPng, RoundTripsEveryDepthThroughBothFileDepths) {
  scratch_dir dir;
  // Covers all three in-memory depths against both file depths, six combinations, each writing
  // over the same file.
  for (pixel_depth depth : {pixel_depth::u8, pixel_depth::u16, pixel_depth::f32})
    for (int bits : {8, 16}) {
      SCOPED_TRACE(::testing::Message() << depth_name(depth) << " as " << bits << "-bit");
      image source(5, 3, depth, {4, true});
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          source.set(x, y, {x / 4.0f, y / 2.0f, (x * y) / 8.0f, 1.0f - x / 8.0f});
      const auto path = dir / "round.png";
      write_png(path, source, {.bits = bits, .alpha = true});
      auto back = read_png(path, depth);
      ASSERT_EQ(back->width(), 5);
      ASSERT_EQ(back->height(), 3);
      // The coarser of the image and the file decides the step.
      const bool coarse = bits == 8 || depth == pixel_depth::u8;
      const float step = coarse ? 1.0f / 255.0f : 1.0f / 65535.0f;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(back->get(x, y)[c], source.get(x, y)[c], step * 0.5f + 1e-6f) << x << "," << y << "," << c;
    }
}

TEST(OfxHostPng, ExpandsGreyPaletteAndRgbToRgbaOfTheRequestedDepth) {
  scratch_dir dir;
  struct input_case {
    const char* name;
    int colour, bits;
    std::vector<unsigned char> samples;  // one row of 2 pixels
    // Expected RGBA per pixel as 16-bit codes. 8-bit samples scale by 257, so 255 maps to 65535.
    std::array<std::array<unsigned, 4>, 2> expected16;
  };
  const input_case cases[] = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, {0, 255}, {{{0, 0, 0, 65535}, {65535, 65535, 65535, 65535}}}},
      {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {51, 0, 102, 255},
       {{{51 * 257, 51 * 257, 51 * 257, 0}, {102 * 257, 102 * 257, 102 * 257, 65535}}}},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0, 1, 0xff, 0xff, 0, 0, 0x80, 0, 0, 2},
       {{{0x1234, 1, 0xffff, 65535}, {0, 0x8000, 2, 65535}}}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, {1, 0},
       {{{200 * 257, 100 * 257, 50 * 257, 65535}, {10 * 257, 20 * 257, 30 * 257, 65535}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "in.png";
    write_raw_png(path, 2, 1, c.colour, c.bits, c.samples);
    auto img = read_png(path, pixel_depth::u16);
    for (int x = 0; x < 2; ++x) {
      const auto px = img->get(x, 0);
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(static_cast<unsigned>(px[ch] * 65535.0f + 0.5f), c.expected16[x][ch]) << x << "," << ch;
    }
    // Reading the same file as float must give the alpha exactly, 0 or 1 in these cases, with no
    // rounding.
    EXPECT_EQ(read_png(path, pixel_depth::f32)->get(0, 0)[3], c.expected16[0][3] / 65535.0f);
  }
}

TEST(OfxHostPng, DamagedOrOversizedFilesGiveClearErrors) {
  scratch_dir dir;
  image small(4, 4, pixel_depth::u8);
  write_png(dir / "good.png", small);
  const auto good = file_bytes(dir / "good.png");
  std::ofstream(dir / "half.png", std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size() / 2));
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x5a;  // corrupts compressed data or a CRC
  std::ofstream(dir / "flipped.png", std::ios::binary).write(flipped.data(), static_cast<std::streamsize>(flipped.size()));
  std::ofstream(dir / "text.png") << "hello, not a picture";
  // Closing at once leaves a zero-length file.
  std::ofstream(dir / "empty.png").close();
  write_raw_png(dir / "wide.png", image::max_edge + 1, 1, PNG_COLOR_TYPE_GRAY, 8,
                std::vector<unsigned char>(image::max_edge + 1, 7));

  // missing.png is never written. Each error message must contain its file name, so every failure
  // identifies the file.
  for (const char* name : {"half.png", "flipped.png", "text.png", "empty.png", "missing.png", "wide.png"}) {
    SCOPED_TRACE(name);
    try {
      read_png(dir / name, pixel_depth::u8);
      // Reaching this line means the read succeeded, which counts as a failure here.
      ADD_FAILURE() << "read";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// Bitwise CRC of the kind PNG stores after each chunk. 0u - (c & 1u) is all ones only when the low
// bit is set, so the mask is applied only then.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

TEST(OfxHostPng, AHeaderClaimingMorePixelsThanTheFileHoldsIsRefusedBeforeAllocating) {
  scratch_dir dir;
  write_raw_png(dir / "tiny.png", 1, 1, PNG_COLOR_TYPE_GRAY, 8, {0});
  auto bytes = file_bytes(dir / "tiny.png");
  // After the 8-byte signature and 4-byte length, the first chunk's type sits at offset 12. Width
  // and height follow at 16..23, the rest of the 13-byte header at 24..28, and its CRC at 29..32.
  ASSERT_EQ(std::string(bytes.data() + 12, 4), "IHDR");
  // 30000 x 30000 in the header of a file of a few dozen bytes, CRC fixed up.
  const unsigned char size[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
  std::memcpy(bytes.data() + 16, size, 8);
  // The CRC covers the 4-byte type plus the 13 data bytes, 17 in all.
  const std::uint32_t crc = crc32(reinterpret_cast<const unsigned char*>(bytes.data()) + 12, 17);
  // The CRC is stored big-endian: i = 0 shifts by 24 to get the top byte.
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  std::ofstream(dir / "bomb.png", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  try {
    read_png(dir / "bomb.png", pixel_depth::f32);
    ADD_FAILURE() << "read";
  } catch (const error& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
}

TEST(OfxHostPng, AFailedWriteKeepsTheOldFile) {
  scratch_dir dir;
  image img(3, 3, pixel_depth::u8);
  write_png(dir / "keep.png", img);
  const auto before = file_bytes(dir / "keep.png");
  // A 12-bit request must throw and leave keep.png exactly as it was.
  EXPECT_THROW(write_png(dir / "keep.png", img, {.bits = 12}), error);
  // The parent directory does not exist, so this write must fail too.
  EXPECT_THROW(write_png(dir / "no-dir" / "x.png", img), error);
  EXPECT_EQ(file_bytes(dir / "keep.png"), before);
  // Exactly one entry means neither failed write left a partial or extra file beside keep.png.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ChartGen, HasRampsAndPrimariesWhereTheLayoutPutsThem) {
  image chart(200, 100, pixel_depth::u8);
  chartgen::draw_chart(chart);
  // Picture rows count from the top; image rows from the bottom.
  auto at = [&](int x, int row) { return chart.get(x, 99 - row); };
  float last = -1.0f;
  for (int x = 0; x < 200; ++x) {
    // Row 5 lies in the grey ramp band (rows 0..9 of 100), so red equals green and values never
    // fall from left to right.
    const auto px = at(x, 5);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_GE(px[0], last);
    last = px[0];
  }
  EXPECT_EQ(at(0, 5)[0], 0.0f);
  // ramp(199) is 199/199, exactly 1.
  EXPECT_EQ(at(199, 5)[0], 1.0f);
  // Row 19 falls in the red ramp band, rows 16..22.
  EXPECT_EQ(at(199, 19), (std::array<float, 4>{1, 0, 0, 1}));  // end of the red ramp
  // Row 90 is in the bottom patch band (rows 81..99). x = 10 picks patch 0 of 10, each 20 pixels
  // wide, clear of its 1-pixel border.
  EXPECT_EQ(at(10, 90), (std::array<float, 4>{1, 0, 0, 1}));   // red patch
  EXPECT_EQ(at(190, 90), (std::array<float, 4>{1, 1, 1, 1}));  // white patch
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
