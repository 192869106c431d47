// Test-only block decoders (see the header).
#include "test_block_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testdec {

namespace {

// Decodes compressed 4x4 blocks into 8-bit pixels and measures how far two images differ. Two
// primitives carry the work: decode_bc1 looks up 2-bit indices in a colour palette, and decode_bc4
// looks up 3-bit indices in a palette of single values. The 16-byte formats pass their first 8
// bytes to decode_bc4 and the rest to decode_bc1, then merge the two results. decode_texture picks
// a decoder per block and clips the pixels to the image. The functions share no state.
void expand565(unsigned c, int rgb[3]) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Copying the top bits into the low ones stretches the field over the full range: 31 gives 248 |
  // 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// Palette of a BC1 colour block: 4 RGBA entries.
void bc1_palette(const uint8_t* block, bool three_colour_mode, int pal[4][4]) {
  const unsigned c0 = block[0] | (block[1] << 8), c1 = block[2] | (block[3] << 8);
  int a[3], b[3];
  expand565(c0, a);
  expand565(c1, b);
  // The packed 16-bit words are compared, not the expanded colours. Equal endpoints therefore
  // select three colours when that mode is allowed.
  const bool four = c0 > c1 || !three_colour_mode;
  for (int ch = 0; ch < 3; ++ch) {
    pal[0][ch] = a[ch];
    pal[1][ch] = b[ch];
    if (four) {
      pal[2][ch] = (2 * a[ch] + b[ch]) / 3;
      pal[3][ch] = (a[ch] + 2 * b[ch]) / 3;
    } else {
      pal[2][ch] = (a[ch] + b[ch]) / 2;
      pal[3][ch] = 0;
    }
  }
  pal[0][3] = pal[1][3] = pal[2][3] = 255;
  pal[3][3] = four ? 255 : 0;
}

}  // namespace

void decode_bc1(const uint8_t* block, uint8_t rgba[64], bool three_colour_mode) {
  int pal[4][4];
  bc1_palette(block, three_colour_mode, pal);
  // The top byte is widened first because shifting it by 24 as an int could reach the sign bit.
  // Pixel 0 sits in the lowest two bits.
  const uint32_t idx = block[4] | (block[5] << 8) | (block[6] << 16) | ((uint32_t)block[7] << 24);
  for (int i = 0; i < 16; ++i) {
    const int k = (idx >> (2 * i)) & 3;
    for (int ch = 0; ch < 4; ++ch) rgba[4 * i + ch] = (uint8_t)pal[k][ch];
  }
}

void decode_bc4(const uint8_t* block, uint8_t values[16]) {
  const int e0 = block[0], e1 = block[1];
  int pal[8];
  pal[0] = e0;
  pal[1] = e1;
  if (e0 > e1) {
    // Six steps between the endpoints, with truncating division: for 255 and 0, entry 2 is 1530 /
    // 7 = 218.
    for (int k = 1; k <= 6; ++k) pal[1 + k] = ((7 - k) * e0 + k * e1) / 7;
  } else {
    // Equal endpoints also come here, leaving four steps plus fixed 0 and 255.
    for (int k = 1; k <= 4; ++k) pal[1 + k] = ((5 - k) * e0 + k * e1) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= (uint64_t)block[2 + i] << (8 * i);
  for (int i = 0; i < 16; ++i) values[i] = (uint8_t)pal[(bits >> (3 * i)) & 7];
}

void decode_bc3(const uint8_t* block, uint8_t rgba[64]) {
  uint8_t alpha[16];
  decode_bc4(block, alpha);
  decode_bc1(block + 8, rgba, false);
  // This must follow decode_bc1, which writes 255 into every alpha byte in four-colour mode.
  for (int i = 0; i < 16; ++i) rgba[4 * i + 3] = alpha[i];
}

void decode_ycocg_scaled(const uint8_t* block, uint8_t rgba[64]) {
  uint8_t y[16];
  decode_bc4(block, y);
  uint8_t col[64];
  decode_bc1(block + 8, col, false);
  for (int i = 0; i < 16; ++i) {
    // Blue carries the scale: 5-bit field 0, 1 or 3 expands to 0, 8 or 24 -> scale 1, 2, 4.
    const double scale = std::floor(col[4 * i + 2] / 8.0) + 1.0;
    // With Y 100 and colour (144, 128, 8), the scale is 2, co is 8 and cg is 0, giving RGB (108,
    // 100, 92).
    const double co = (col[4 * i + 0] - 128.0) / scale;
    const double cg = (col[4 * i + 1] - 128.0) / scale;
    const double yy = y[i];
    const double rgb[3] = {yy + co - cg, yy + cg, yy - co - cg};
    for (int ch = 0; ch < 3; ++ch) {
      const double v = std::floor(rgb[ch] + 0.5);
      // Clamping comes before the cast, since converting an out-of-range double to uint8_t is
      // undefined.
      rgba[4 * i + ch] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    rgba[4 * i + 3] = 255;
  }
}

size_t block_bytes(Format f) { return (f == Format::BC1 || f == Format::BC4) ? 8 : 16; }

std::vector<uint8_t> decode_texture(const uint8_t* data, int width, int height, Format f) {
  std::vector<uint8_t> img((size_t)width * height * 4);
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const uint8_t* blk = data + ((size_t)by * bw + bx) * block_bytes(f);
      uint8_t px[64];
      switch (f) {
        case Format::BC1: decode_bc1(blk, px); break;
        case Format::BC3: decode_bc3(blk, px); break;
        case Format::YCoCg: decode_ycocg_scaled(blk, px); break;
        case Format::BC4: {
          uint8_t v[16];
          decode_bc4(blk, v);
          for (int i = 0; i < 16; ++i) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = px[4 * i + 3] = v[i];
          break;
        }
      }
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int X = bx * 4 + x, Y = by * 4 + y;
          // Edge blocks still hold 16 pixels. At width 5, the second block contributes only its
          // first column.
          if (X >= width || Y >= height) continue;
          std::copy(px + 4 * (4 * y + x), px + 4 * (4 * y + x) + 4,
                    img.begin() + ((size_t)Y * width + X) * 4);
        }
    }
  }
  return img;
}

double rms_rgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned mask) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!((mask >> (i % 4)) & 1)) continue;
    const double d = (double)a[i] - (double)b[i];
    sum += d * d;
    ++n;
  }
  // An empty mask or empty image selects nothing, and the result is 0 instead of a division by
  // zero.
  return n ? std::sqrt(sum / n) : 0.0;
}

int max_abs_rgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned mask) {
  int m = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!((mask >> (i % 4)) & 1)) continue;
    m = std::max(m, std::abs((int)a[i] - (int)b[i]));
  }
  return m;
}

}  // namespace testdec
