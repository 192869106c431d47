// Whole frames through every codec the fast-path twins serve, with the permission word 0 (all
// scalar) and 0xF8 (every twin the processor allows): the decoded pictures keep their quality
// and only a few blocks change.
#include <cmath>

#include "dxtenc/dxtenc.h"
#include "harness.h"

// The test-only block decoders of the engine's tests, written from the published formats.
#include "../test_block_decoders.cpp"

using namespace simdtest;

namespace {

// Builds two seeded 8-bit ARGB frames, compresses each with the scalar kernels and again with the
// twins allowed, and compares the two outputs block by block and by PSNR. Both runs of a pair read
// the same source bytes, so the permission word is their only difference. The 16-bit sources are
// widened from the 8-bit frames, which stay the reference for every PSNR. Both dimensions are
// multiples of 4, giving 64 x 32 = 2048 whole blocks, and the block count in the test relies on
// that.
constexpr int kW = 256, kH = 128;

// 8-bit ARGB frames: a photograph-like one (gradients, noise, soft and hard edges) and one
// painted from a small palette in rectangles.
std::vector<uint8_t> photo_frame(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f((size_t)kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int n = int(rng() % 13) - 6;
      const double s = std::sin(x * 0.05) * std::cos(y * 0.07);
      // Tiles of 37 x 23 pixels are not multiples of 4, so most hard edges cut through a block
      // instead of running along its border.
      const bool edge = (x / 37 + y / 23) % 3 == 0;
      const int v[4] = {int(rng() & 255), int(128 + 100 * s) + n, (x * 255) / kW + n,
                        edge ? 220 - y + n : 40 + (y * 180) / kH + n};
      // The noise can leave the byte range: red at x = 0 with n = -6 is -6 and becomes 0, at x =
      // 255 with n = 6 it is 260 and becomes 255.
      for (int c = 0; c < 4; ++c) f[((size_t)y * kW + x) * 4 + c] = (uint8_t)std::clamp(v[c], 0, 255);
    }
  return f;
}

std::vector<uint8_t> palette_frame(uint32_t seed) {
  std::mt19937 rng(seed);
  const uint8_t pal[6][3] = {{0, 0, 0}, {255, 255, 255}, {200, 30, 40}, {20, 180, 60}, {30, 60, 220}, {250, 210, 0}};
  // The fill makes alpha opaque; later copies start at byte 1 of a pixel and write three bytes, so
  // it stays 255.
  std::vector<uint8_t> f((size_t)kW * kH * 4, 255);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) std::memcpy(&f[((size_t)y * kW + x) * 4 + 1], pal[0], 3);
  for (int r = 0; r < 60; ++r) {
    const int x0 = int(rng() % kW), y0 = int(rng() % kH), w = 1 + int(rng() % 60), h = 1 + int(rng() % 40);
    const uint8_t* c = pal[rng() % 6];
    for (int y = y0; y < std::min(kH, y0 + h); ++y)
      for (int x = x0; x < std::min(kW, x0 + w); ++x) std::memcpy(&f[((size_t)y * kW + x) * 4 + 1], c, 3);
  }
  return f;
}

// The same frame as 16-bit words: v << 7, and 255 as 32768.
std::vector<uint8_t> wide(const std::vector<uint8_t>& f8) {
  std::vector<uint8_t> f(f8.size() * 2);
  for (size_t i = 0; i < f8.size(); ++i) {
    // A plain shift would take 255 only to 32640, short of full scale; 254 gives 32512.
    const unsigned v = f8[i] == 255 ? 32768u : unsigned(f8[i]) << 7;
    f[2 * i] = uint8_t(v & 255), f[2 * i + 1] = uint8_t(v >> 8);
  }
  return f;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& src, bool is_wide, int codec, int quality,
                            unsigned permission) {
  DxtEncodeurContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  const auto fmt = is_wide ? DXTENC_PIX_ARGB15_1_LE : DXTENC_PIX_ARGB8;
  EXPECT_EQ(dxtenc_init_context(&ctx, kW, kH, DxtEncCodec(codec), uint8_t(quality), 0, fmt,
                                DXTENC_PAD_REPEAT, 1, permission),
            0);
  std::vector<uint8_t> out(get_dxt_buffer_size(kW, kH, DxtEncCodec(codec), DXTENC_PAD_REPEAT));
  const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  // Strides are in bytes: 1024 for 8-bit rows, 2048 for 16-bit rows.
  const long strides[4] = {kW * (is_wide ? 8L : 4L), 0, 0, 0};
  dxtenc_compress(&ctx, out.data(), planes, strides);
  return out;
}

double psnr_rgb(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& argb) {
  double se = 0;
  for (size_t p = 0; p < size_t(kW) * kH; ++p)
    for (int c = 0; c < 3; ++c) {
      // The source has alpha first and the decoded pixel has it last, hence the extra 1; alpha is
      // not scored.
      const double d = double(decoded[4 * p + c]) - double(argb[4 * p + 1 + c]);
      se += d * d;
    }
  const double mse = se / (double(kW) * kH * 3);
  // Identical pictures get a finite 99 dB, because two infinite values would subtract to NaN and
  // fail the comparison.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(FastPathFrames, TwinsKeepQualityOnEveryServedCodec) {
  if (!tier_available(DXTENC_TIER_AVX)) GTEST_SKIP() << "processor lacks avx";
  struct Codec { int codec, quality; testdec::Format f; };
  const Codec codecs[] = {{0, 1, testdec::Format::BC1}, {1, 1, testdec::Format::BC3},
                          {0, 2, testdec::Format::BC1}, {1, 2, testdec::Format::BC3},
                          {4, 1, testdec::Format::YCoCg}, {5, 1, testdec::Format::YCoCg}};
  const std::vector<uint8_t> frames[2] = {photo_frame(base_seed()), palette_frame(base_seed())};
  for (int fi = 0; fi < 2; ++fi)
    for (bool is_wide : {false, true})
      for (const auto& c : codecs) {
        const auto src = is_wide ? wide(frames[fi]) : frames[fi];
        const auto scalar = encode(src, is_wide, c.codec, c.quality, 0);
        const auto simd = encode(src, is_wide, c.codec, c.quality, DXTENC_PERM_ALL);
        const size_t bb = testdec::block_bytes(c.f), blocks = size_t(kW / 4) * (kH / 4);
        size_t differ = 0;
        for (size_t b = 0; b < blocks; ++b)
          differ += std::memcmp(&scalar[b * bb], &simd[b * bb], bb) != 0;
        const double ps = psnr_rgb(testdec::decode_texture(scalar.data(), kW, kH, c.f), frames[fi]);
        const double pv = psnr_rgb(testdec::decode_texture(simd.data(), kW, kH, c.f), frames[fi]);
        const std::string what = std::string(fi ? "palette" : "photo") + (is_wide ? " 16-bit" : " 8-bit") +
                                 " codec " + std::to_string(c.codec) + " q" + std::to_string(c.quality);
        EXPECT_LE(std::fabs(ps - pv), 0.05) << what << ": " << ps << " vs " << pv << " dB";
        // This is a 4 % limit in whole numbers: of 2048 blocks, 81 may differ (8100 <= 8192) but
        // 82 may not.
        EXPECT_LE(differ * 100, blocks * 4) << what << ": " << differ << " of " << blocks;
        // An absolute floor, since two equally bad outputs would pass both comparisons above.
        EXPECT_GT(ps, 20.0) << what;
      }
}

}  // namespace
