// Scalar kernels on their own: padding, the generic loaders across pixel formats, RGBA loaders,
// index assignment of the DXT1 fast path, block statistics, and the planar packing path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dxtenc/dxtenc_kernels.h"
#include "engine_frames.h"
#include "tests/excerpt.h"

using namespace enginetest;

namespace {

// 16 pixels (R, G, B, A) written in a pixel format into a buffer with the given stride.
std::vector<uint8_t> pack(const uint8_t rgba[64], int fmt, long stride) {
  // The buffer is four strides long and starts as zeros, so the bytes between the end of a row and
  // the next stride stay 0.
  std::vector<uint8_t> buf((size_t)stride * 4, 0);
  for (int i = 0; i < 16; ++i) {
    const int x = i % 4, y = i / 4;
    const uint8_t* c = rgba + 4 * i;
    uint8_t* p8 = buf.data() + y * stride + 4 * x;
    uint8_t* p16 = buf.data() + y * stride + 8 * x;
    // Writes a 16-bit sample low byte first, whatever the byte order of the machine running the
    // test.
    auto w16 = [](uint8_t* q, unsigned v) { q[0] = (uint8_t)(v & 255), q[1] = (uint8_t)(v >> 8); };
    switch (fmt) {
      // Formats 0, 4 and 5 put alpha first: here it is c[3], and in the 16-bit cases the index (k
      // + 3) % 4 gives 3, 0, 1, 2 for k = 0 to 3.
      case 0: p8[0] = c[3], p8[1] = c[0], p8[2] = c[1], p8[3] = c[2]; break;
      case 1: p8[0] = c[2], p8[1] = c[1], p8[2] = c[0], p8[3] = c[3]; break;
      case 3: std::memcpy(p8, c, 4); break;
      // The 8-bit value sits in the high byte and 0x7F fills the low one. That is just under half
      // a step, so neither truncating nor rounding to the nearest value changes the result: 200
      // becomes 51327, and (51327 + 128) >> 8 is 200 again.
      case 4: for (int k = 0; k < 4; ++k) w16(p16 + 2 * k, (unsigned)c[(k + 3) % 4] << 8 | 0x7F); break;
      // Full scale in this format is 32768, not 255 << 7 = 32640, so 255 gets its own case; 200
      // becomes 25600.
      case 5: for (int k = 0; k < 4; ++k) w16(p16 + 2 * k, c[(k + 3) % 4] == 255 ? 32768u : (unsigned)c[(k + 3) % 4] << 7); break;
      case 6: for (int k = 0; k < 4; ++k) w16(p16 + 2 * k, (unsigned)c[k] << 8); break;
    }
  }
  return buf;
}

}  // namespace

// Runs the repeat, opaque black and full black kernels on a block with 3 x 2 pixels present, and
// compares the 16 output pixels with ones worked out by clamping coordinates or filling with
// black.
TEST(EngineKernels, PaddingKernels) {
  // A 3 x 2 corner of distinct pixels, 8-bit and 16-bit.
  for (int bpp : {4, 8}) {
    std::vector<uint8_t> src(2 * 3 * bpp);
    // Bytes count up from 1, so no two source pixels are alike and none can be mistaken for the
    // zeros of black padding.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i + 1);
    const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
    const long strides[4] = {3L * bpp + (bpp - 1), 0, 0, 0};  // not whole pixels: rounds down
    // Rows are laid out at the rounded pitch. For 4-byte pixels the stride passed is 15, which is
    // 3 whole pixels, so row 1 starts at byte 12; a kernel stepping by the raw 15 bytes would read
    // row 1 three bytes late.
    std::vector<uint8_t> padded_src(2 * (3 * bpp + (bpp - 1)) + bpp, 0);
    for (int y = 0; y < 2; ++y)
      std::memcpy(padded_src.data() + y * 3 * bpp, src.data() + y * 3 * bpp, 3 * bpp);
    planes[0] = padded_src.data();
    const DxtEncPadBlockFn fns[3] = {
        bpp == 4 ? pad_partial_block_argb8_repeat : pad_partial_block_argb15_1_le_repeat,
        bpp == 4 ? pad_partial_block_argb8_black_opaque : pad_partial_block_argb15_1_le_black_opaque,
        bpp == 4 ? pad_partial_block_argb8_black_full : pad_partial_block_argb15_1_le_black_full};
    for (int mode = 0; mode < 3; ++mode) {
      uint8_t out[16 * 8];
      // 0xEE occurs in none of the expected pixels, so a pixel the kernel fails to write shows up
      // as a mismatch.
      std::memset(out, 0xEE, sizeof out);
      fns[mode](out, planes, strides, 3, 2);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const uint8_t* got = out + (4 * y + x) * bpp;
          // Zeros are already the answer for a missing pixel in mode 2, and for the colour
          // channels in mode 1.
          std::vector<uint8_t> want(bpp, 0);
          if (x < 3 && y < 2) {
            std::memcpy(want.data(), src.data() + (y * 3 + x) * bpp, bpp);
          } else if (mode == 0) {
            // Repeat clamps to the last present column and row separately: pixel (3, 3) takes
            // source pixel (2, 1), while (0, 3) takes (0, 1).
            const int sx = x < 3 ? x : 2, sy = y < 2 ? y : 1;
            std::memcpy(want.data(), src.data() + (sy * 3 + sx) * bpp, bpp);
          } else if (mode == 1) {
            // Alpha is the first channel at both depths. In 16 bits opaque is 32768, bytes 00 80,
            // so just the second byte of the pixel is set.
            if (bpp == 4) want[0] = 0xFF;
            else want[1] = 0x80;
          }
          EXPECT_EQ(std::memcmp(got, want.data(), bpp), 0)
              << "bpp " << bpp << " mode " << mode << " pixel " << x << "," << y;
        }
    }
  }
}

// Packs the same 16 random pixels in each supported layout and expects identical planar colour,
// alpha and luma from the loaders, so the pixel format must not influence what the encoders see.
TEST(EngineKernels, GenericLoadersAgreeAcrossFormats) {
  std::mt19937 rng(21);
  for (int round = 0; round < 50; ++round) {
    uint8_t rgba[64];
    for (auto& v : rgba) v = (uint8_t)(rng() & 255);
    // Planar order is 16 reds, 16 greens, then 16 blues. Luma here is the plain mean of the three
    // channels, truncated: 10, 20, 31 gives 61 / 3 = 20.
    DXTENC_ALIGN uint8_t ref_planar[48], ref_alpha[16], ref_luma[16];
    for (int i = 0; i < 16; ++i) {
      for (int c = 0; c < 3; ++c) ref_planar[16 * c + i] = rgba[4 * i + c];
      ref_alpha[i] = rgba[4 * i + 3];
      ref_luma[i] = (uint8_t)((rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2]) / 3);
    }
    for (int fmt : {0, 1, 3, 4, 5, 6}) {
      // Eight spare bytes follow the four pixels of a row, so a loader that ignores the stride and
      // assumes tightly packed rows reads wrong pixels from row 1 on.
      const long stride = (fmt >= 4 ? 32 : 16) + 8;
      auto buf = pack(rgba, fmt, stride);
      const unsigned char* planes[4] = {buf.data(), buf.data(), buf.data(), buf.data()};
      const long strides[4] = {stride, stride, stride, stride};
      DXTENC_ALIGN uint8_t planar[48];
      long range = -1;
      to_planar_rgb_template_c(planar, planes, strides, &range, fmt, true);
      EXPECT_EQ(std::memcmp(planar, ref_planar, 48), 0) << "fmt " << fmt;
      uint8_t vals[16];
      unsigned long long mn = 0, mx = 0;
      to_alpha_template(vals, planes, strides, &mn, &mx, fmt, false);
      EXPECT_EQ(std::memcmp(vals, ref_alpha, 16), 0) << "fmt " << fmt;
      // The last argument switches from alpha to the mean of the colours. The minimum and maximum
      // must be replaced too, since they still hold the alpha extremes of the previous call.
      to_alpha_template(vals, planes, strides, &mn, &mx, fmt, true);
      EXPECT_EQ(std::memcmp(vals, ref_luma, 16), 0) << "fmt " << fmt;
      EXPECT_EQ(mn, *std::min_element(ref_luma, ref_luma + 16));
      EXPECT_EQ(mx, *std::max_element(ref_luma, ref_luma + 16));
    }
    // Planar formats 8 and 9.
    std::vector<uint8_t> p8(4 * 4 * 4), p16(4 * 4 * 8);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 16; ++i) {
        // One plane per channel in R, G, B, A order. The 16-bit planes carry the value in the high
        // byte, and 0x55 in the low byte must not leak into the result.
        p8[c * 16 + i] = rgba[4 * i + c];
        p16[c * 32 + 2 * i] = 0x55, p16[c * 32 + 2 * i + 1] = rgba[4 * i + c];
      }
    for (int fmt : {8, 9}) {
      const unsigned char* base = fmt == 8 ? p8.data() : p16.data();
      const int plane = fmt == 8 ? 16 : 32;
      const unsigned char* planes[4] = {base, base + plane, base + 2 * plane, base + 3 * plane};
      // A plane holds four rows, so its stride is a quarter of its size: 4 bytes in format 8 and 8
      // bytes in format 9.
      const long strides[4] = {plane / 4, plane / 4, plane / 4, plane / 4};
      DXTENC_ALIGN uint8_t planar[48];
      // Starting from -1 means the 0 expected below has to be written by the loader.
      long single = -1;
      to_planar_rgb_template_c(planar, planes, strides, &single, fmt, false);
      EXPECT_EQ(std::memcmp(planar, ref_planar, 48), 0) << "fmt " << fmt;
      EXPECT_EQ(single, 0);
      uint8_t vals[16];
      unsigned long long mn = 0, mx = 0;
      to_alpha_template(vals, planes, strides, &mn, &mx, fmt, false);
      EXPECT_EQ(std::memcmp(vals, ref_alpha, 16), 0) << "fmt " << fmt;
    }
  }
  // Unknown formats print their line and leave the outputs alone (the planar flag says 1).
  uint8_t planar[48] = {}, vals[16] = {};
  long flag = 0;
  unsigned long long mn = 7, mx = 7;
  const unsigned char* planes[4] = {planar, planar, planar, planar};
  const long strides[4] = {0, 0, 0, 0};
  // Capture has to begin before the two calls, because their error lines go to standard output and
  // are compared as text.
  testing::internal::CaptureStdout();
  to_planar_rgb_template_c(planar, planes, strides, &flag, 7, false);
  to_alpha_template(vals, planes, strides, &mn, &mx, 12, false);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "ERROR : to_planar_rgb_template_c : pix fmt non implemente : 7\n"
            "ERROR : to_rgba_template : pix fmt non gere\n");
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(mn, 7u);
}

// Checks the loaders that produce interleaved RGBA, then the ones that read 16 consecutive values
// from a block already gathered in memory.
TEST(EngineKernels, RgbaAndBlockLoaders) {
  uint8_t rgba[64];
  // Values run from 1 to 253 in steps of 4. None is 255, so an alpha of 255 further down can't
  // have come from the source.
  for (int i = 0; i < 64; ++i) rgba[i] = (uint8_t)(i * 4 + 1);
  auto b8 = pack(rgba, 0, 20);
  auto b16 = pack(rgba, 5, 40);
  uint8_t out[64];
  to_rgba_argb8(out, b8.data(), nullptr, nullptr, nullptr, 20, 0, 0, 0);
  EXPECT_EQ(std::memcmp(out, rgba, 64), 0);
  // The buffer was packed with a stride of 40; passing 41 must give the same pixels, so the loader
  // has to round the stride down to whole 16-bit samples.
  to_rgba_argb15_1_le(out, b16.data(), nullptr, nullptr, nullptr, 41, 0, 0, 0);  // odd stride
  EXPECT_EQ(std::memcmp(out, rgba, 64), 0);
  to_rgba_argb8_opaque(out, b8.data(), nullptr, nullptr, nullptr, 20, 0, 0, 0);
  to_rgba_argb15_1_le_opaque(out + 0, b16.data(), nullptr, nullptr, nullptr, 40, 0, 0, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], 255);
  EXPECT_EQ(out[0], rgba[0]);
  // Consecutive values.
  uint8_t words[32], vals[16];
  // The high byte is i, so the sample is i * 256 and loads as i * 2: sample 2 is 512, and 512 >> 7
  // = 4. Sample 3 is 0x8000, full scale, and loads as 255, which is also the expected maximum.
  for (int i = 0; i < 16; ++i) words[2 * i] = 0, words[2 * i + 1] = (uint8_t)(i == 3 ? 0x80 : i);
  unsigned long long mn = 0, mx = 0;
  to_alpha_from_block_argb15_1_le(vals, words, nullptr, 0, 0, &mn, &mx);
  EXPECT_EQ(vals[3], 255);
  EXPECT_EQ(vals[2], 4);
  EXPECT_EQ(mn, 0u);
  EXPECT_EQ(mx, 255u);
  // Takes the first 16 bytes of rgba as plain values, not as pixels, so the largest is 15 * 4 + 1
  // = 61.
  to_alpha_from_block_argb8(vals, rgba, nullptr, 0, 0, &mn, &mx);
  EXPECT_EQ(std::memcmp(vals, rgba, 16), 0);
  EXPECT_EQ(mx, 61u);
}

TEST(EngineKernels, MatchColoursPicksTheNearestProjection) {
  // Each pixel's code must be one whose palette projection is nearest its own projection
  // (within the one unit the halved thresholds may move it).
  std::mt19937 rng(77);
  for (int round = 0; round < 2000; ++round) {
    DXTENC_ALIGN uint8_t planar[48];
    for (auto& v : planar) v = (uint8_t)(rng() & 255);
    // The ends are random and unsorted, so colour 0 may be the smaller packed value; the palette
    // below is the four-colour one in either case.
    const unsigned long long c0 = rng() & 0xFFFF, c1 = rng() & 0xFFFF;
    unsigned long long mask = 0;
    mc_dxt1(planar, c0, c1, &mask, expand_5_6);
    // expand_5_6 holds the 32 expansions of 5-bit codes first and the 64 of 6-bit codes after
    // them, hence the offset of 32 for green.
    int e0[3] = {expand_5_6[(c0 >> 11) & 31], expand_5_6[32 + ((c0 >> 5) & 63)], expand_5_6[c0 & 31]};
    int e1[3] = {expand_5_6[(c1 >> 11) & 31], expand_5_6[32 + ((c1 >> 5) & 63)], expand_5_6[c1 & 31]};
    int pal[4][3];
    for (int c = 0; c < 3; ++c)
      pal[0][c] = e0[c], pal[1][c] = e1[c], pal[2][c] = (2 * e0[c] + e1[c]) / 3,
      pal[3][c] = (e0[c] + 2 * e1[c]) / 3;
    // Projections are taken along the line from colour 1 to colour 0. If both ends are equal this
    // is zero, every dot product is 0, and any code passes.
    int dir[3];
    for (int c = 0; c < 3; ++c) dir[c] = e0[c] - e1[c];
    auto dot = [&](const int* p) { return p[0] * dir[0] + p[1] * dir[1] + p[2] * dir[2]; };
    for (int i = 0; i < 16; ++i) {
      const int px[3] = {planar[i], planar[16 + i], planar[32 + i]};
      const int d = dot(px);
      int best = 1 << 30;
      for (int k = 0; k < 4; ++k) best = std::min(best, std::abs(d - dot(pal[k])));
      // Two bits per pixel, with pixel 0 in the lowest bits.
      const int code = (int)((mask >> (2 * i)) & 3);
      // Compares distances rather than codes, so a pixel midway between two palette entries may
      // take either one.
      EXPECT_LE(std::abs(d - dot(pal[code])), best + 1) << "round " << round << " pixel " << i;
    }
  }
}

TEST(EngineKernels, MatchColoursThresholdsGoUp) {
  // Colour 0 = red 3 (expands to 24), colour 1 = black: dots are 24 r; the thresholds are
  // low = 96, half = 288 and high = 480, each a whole number of steps, so a dot can sit on one.
  DXTENC_ALIGN uint8_t planar[48] = {};
  // The palette dots are 0, 192, 384 and 576 for codes 1, 3, 2 and 0, and the thresholds are their
  // midpoints. Reds 4, 12 and 20 land exactly on 96, 288 and 480 and must take the upper code; 3,
  // 11 and 19 stay just below.
  const struct { int r, code; } px[] = {{3, 1}, {4, 3}, {11, 3}, {12, 2}, {19, 2}, {20, 0}, {0, 1}, {24, 0}};
  for (int i = 0; i < 16; ++i) planar[i] = (uint8_t)px[i % 8].r;
  unsigned long long mask = 0;
  mc_dxt1(planar, 3ull << 11, 0, &mask, expand_5_6);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ((int)((mask >> (2 * i)) & 3), px[i % 8].code) << "red " << px[i % 8].r;
}

TEST(EngineKernels, FlatBlockTakesTheLumaAxis) {
  // (100, 100, 102) and (102, 100, 100), eight each: the power iteration cancels to (0, 0, 0),
  // so the luma axis (299, 587, 114) picks the ends, and the first pixel is not one of them.
  DXTENC_ALIGN uint8_t planar[48];
  for (int i = 0; i < 16; ++i) {
    // Red and blue move by 1 around their mean in opposite directions, so their variances sum to
    // 16 each and their covariance to -16. A vector with equal red and blue parts therefore
    // multiplies to zero.
    const bool q = i % 2 == 1;
    planar[i] = q ? 102 : 100, planar[16 + i] = 100, planar[32 + i] = q ? 100 : 102;
  }
  int stats[8] = {};
  unsigned long long c0 = 0, c1 = 0;
  oc_dxt1(planar, &c0, &c1, stats);
  auto pack = [](int r, int g, int b) {
    // Rounds v * n / 255 without dividing: for v = 100 and n = 63, t is 6428, and (6428 + 25) >> 8
    // = 25.
    auto q = [](int v, int n) { const int t = v * n + 128; return (t + (t >> 8)) >> 8; };
    return (unsigned long long)((q(r, 31) << 11) | (q(g, 63) << 5) | q(b, 31));
  };
  EXPECT_EQ(c0, pack(102, 100, 100));
  EXPECT_EQ(c1, pack(100, 100, 102));
}

// Pins the layout of stats: channel sums in slots 0 to 2 and rounded means in 4 to 6.
TEST(EngineKernels, BlockStatistics) {
  DXTENC_ALIGN uint8_t planar[48];
  for (int i = 0; i < 16; ++i) planar[i] = (uint8_t)(10 * i), planar[16 + i] = 7, planar[32 + i] = (uint8_t)(i == 0);
  // The -1 filling shows that slots 3 and 7 are left unwritten.
  int stats[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  unsigned long long c0 = 0, c1 = 0;
  oc_dxt1(planar, &c0, &c1, stats);
  EXPECT_EQ(stats[0], 1200);
  EXPECT_EQ(stats[1], 112);
  EXPECT_EQ(stats[2], 1);
  EXPECT_EQ(stats[3], -1);
  EXPECT_EQ(stats[4], (1200 + 8) >> 4);
  EXPECT_EQ(stats[5], 7);
  // Blue sums to 1, and (1 + 8) >> 4 rounds that to a mean of 0.
  EXPECT_EQ(stats[6], 0);
  EXPECT_EQ(stats[7], -1);
  // The ends are the extreme pixels along red: 150 and 0.
  EXPECT_EQ(c0 >> 11, (150u * 31 + 128 + ((150u * 31 + 128) >> 8)) >> 8);
  EXPECT_EQ(c1 >> 11, 0u);
  // The refit of a clean two-colour split recovers both colours.
  for (int i = 0; i < 16; ++i) planar[i] = i < 8 ? 255 : 0, planar[16 + i] = i < 8 ? 0 : 255, planar[32 + i] = 0;
  // Runs again on the new pixels because the refit is handed stats, which would otherwise still
  // describe the red ramp.
  oc_dxt1(planar, &c0, &c1, stats);
  unsigned long long mask = 0;
  // Pixels 8 to 15 get code 1 and pixels 0 to 7 keep code 0, so the mask is 0x55550000 and each
  // end is backed by eight pixels of a single colour.
  for (int i = 8; i < 16; ++i) mask |= 1ull << (2 * i);
  rc_dxt1(planar, &c0, &c1, mask, stats);
  EXPECT_EQ(c0, 31ull << 11);
  EXPECT_EQ(c1, 63ull << 5);
}

// Covers the arguments dxtenc_sgpu_init accepts, its slice plan, and the sample order
// dxtenc_sgpu_compress writes into the planes.
TEST(EngineKernels, PlanarPackingPath) {
  DxtEncSGpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  // Three refusals, each returning 1: a width that is not a multiple of 4, a codec outside the
  // YCoCg pair, and a BGRA source.
  EXPECT_EQ(dxtenc_sgpu_init(&ctx, 18, 16, DXTENC_CODEC_YCOCG_DXT5, 0, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 1), 1);
  EXPECT_EQ(dxtenc_sgpu_init(&ctx, 16, 16, DXTENC_CODEC_DXT1, 0, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 1), 1);
  EXPECT_EQ(dxtenc_sgpu_init(&ctx, 16, 16, DXTENC_CODEC_YCOCG_DXT5, 0, DXTENC_PIX_BGRA8, DXTENC_PAD_REPEAT, 1), 1);
  EXPECT_EQ(dxtenc_sgpu_init(&ctx, 16, 1080, DXTENC_CODEC_YCOCG_DXT5, 0, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 8), 0);
  // 1080 rows split into five slices of 216, a multiple of 4, so no slice cuts through a block.
  ASSERT_EQ(ctx.slice_count, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx.slice_row_count[i], 216);
  // Height 0 (a multiple of 4) is one slice here, where the block path plans 0.
  EXPECT_EQ(dxtenc_sgpu_init(&ctx, 16, 0, DXTENC_CODEC_YCOCG_DXT5, 0, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 8), 0);
  EXPECT_EQ(ctx.slice_count, 1);

  for (int fmt : {0, 5})
    for (int codec : {4, 5})
      for (uint32_t threads : {1u, 8u}) {
        const int w = 12, h = 520;
        Frame f = make_frame(w, h, Pattern::Noise, 11);
        const auto wide = to_argb15(f, true);
        const std::vector<uint8_t>& src = fmt == 0 ? f.px : wide;
        const long stride = fmt == 0 ? 4L * w : 8L * w;
        ASSERT_EQ(dxtenc_sgpu_init(&ctx, w, h, (DxtEncCodec)codec, 0, (DxtEnc_PixFmt)fmt, DXTENC_PAD_REPEAT, threads), 0);
        const size_t plane = get_pp_sgpu_plane_buffer_size(w, h, (DxtEnc_PixFmt)fmt, DXTENC_PAD_REPEAT);
        std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(plane, 0xCD));
        // The fourth plane receives alpha, which codec 5 needs; codec 4 is given a null pointer
        // there.
        unsigned char* dst[4] = {out[0].data(), out[1].data(), out[2].data(), codec == 5 ? out[3].data() : nullptr};
        const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
        const long strides[4] = {stride, 0, 0, 0};
        dxtenc_sgpu_compress(&ctx, dst, planes, strides);
        const int sample = fmt == 0 ? 1 : 2;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Planes are stored block by block, 16 samples at a time, not in picture rows. With w
            // = 12, pixel (5, 6) is in block 1 * 3 + 1 = 4 and is sample 64 + 8 + 1 = 73, which is
            // byte 146 in the 16-bit format.
            const size_t b = (size_t)(y / 4) * (w / 4) + x / 4;
            const size_t at = (16 * b + 4 * (y % 4) + x % 4) * sample;
            for (int c = 0; c < (codec == 5 ? 4 : 3); ++c) {
              const int word = (c + 1) % 4;  // planes R, G, B, A from the A, R, G, B pixel
              const uint8_t* want = src.data() + (size_t)y * stride + (fmt == 0 ? 4 * x + word : 8 * x + 2 * word);
              // Samples are compared as raw bytes: packing reorders them but must not convert
              // 16-bit values to 8 bits.
              ASSERT_EQ(std::memcmp(out[c].data() + at, want, sample), 0)
                  << "fmt " << fmt << " codec " << codec << " threads " << threads << " at " << x << "," << y << " plane " << c;
            }
          }
        if (codec == 4) {
          EXPECT_EQ(out[3][0], 0xCD);
        }
      }
}
