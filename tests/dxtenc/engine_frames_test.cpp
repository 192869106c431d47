// Whole frames through the engine: decoded error on real-looking pictures, exact RGTC1 blocks,
// sliced against one-slice output, padding at small sizes on exact-size sources, the two-texture
// codec, 16-bit sources and the opaque flag.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_frames.h"
#include "test_block_decoders.h"

using namespace enginetest;
using testdec::Format;

namespace {

const int kFastCodecs[] = {0, 1, 2, 3, 4, 5};

Format format_of(int codec) {
  switch (codec) {
    case 0: return Format::BC1;
    case 1: return Format::BC3;
    case 2: case 3: return Format::BC4;
    default: return Format::YCoCg;
  }
}

EncodeArgs args(int codec, uint32_t threads = 1, int padding = 0) {
  EncodeArgs a;
  a.codec = (DxtEncCodec)codec;
  a.threads = threads;
  a.padding = (DxtEncPaddingMode)padding;
  return a;
}

}  // namespace

TEST(EngineFrames, DecodedErrorOnPictures) {
  // Bounds (RMS per channel) are generous against each codec's usual error and far below what a
  // wrong end order, index or channel would give. The edge picture puts up to four unrelated
  // colours in one block, which two-end formats cannot hold.
  struct Case { int codec; Pattern p; unsigned mask; double rms; };
  const Case cases[] = {
      {0, Pattern::Gradient, 7, 3.0},  {0, Pattern::Edges, 7, 16.0},   {0, Pattern::Noise, 7, 60},
      {1, Pattern::Gradient, 15, 3.0}, {1, Pattern::Edges, 15, 16.0},  {1, Pattern::Noise, 15, 60},
      {4, Pattern::Gradient, 7, 3.0},  {4, Pattern::Edges, 7, 18.0},  {4, Pattern::Noise, 7, 70},
      {3, Pattern::Gradient, 8, 1.5},  {3, Pattern::Edges, 8, 1.0},   {3, Pattern::Noise, 8, 25},
  };
  for (const auto& c : cases) {
    const uint32_t seed = 1234;
    Frame f = make_frame(131, 77, c.p, seed);
    bool ok = false;
    auto tex = encode(f, args(c.codec), &ok);
    ASSERT_TRUE(ok);
    auto dec = testdec::decode_texture(tex.data(), f.w, f.h, format_of(c.codec));
    if (c.codec == 3)  // the BC4 decode spreads the value over all four channels
      for (size_t i = 0; i < dec.size(); i += 4) dec[i + 3] = dec[i];
    const double rms = testdec::rms_rgba(rgba_of(f), dec, c.mask);
    EXPECT_LT(rms, c.rms) << "codec " << c.codec << " pattern " << (int)c.p << " seed " << seed;
    if (c.codec == 0) {
      // Opaque DXT1 must never select the transparent entry of the three-colour mode.
      for (size_t i = 3; i < dec.size(); i += 4) ASSERT_EQ(dec[i], 255) << "pixel " << i / 4;
    }
  }
}

TEST(EngineFrames, LumaCodecTracksLuma) {
  Frame f = make_frame(64, 48, Pattern::Gradient, 7);
  auto tex = encode(f, args(2));
  auto dec = testdec::decode_texture(tex.data(), f.w, f.h, Format::BC4);
  double sum = 0;
  for (int i = 0; i < f.w * f.h; ++i) {
    const int luma = (f.px[4 * i + 1] + f.px[4 * i + 2] + f.px[4 * i + 3]) / 3;
    sum += (dec[4 * i] - luma) * (dec[4 * i] - luma);
  }
  EXPECT_LT(std::sqrt(sum / (f.w * f.h)), 1.5);
}

TEST(EngineFrames, TwoValueRgtc1BlocksDecodeExactly) {
  // Every block holds two random values in a random pattern: RGTC1 stores both exactly.
  const uint32_t seed = 99;
  std::mt19937 rng(seed);
  Frame f = make_frame(256, 128, Pattern::Flat, 0);
  for (int by = 0; by < 32; ++by)
    for (int bx = 0; bx < 64; ++bx) {
      const int a = rng() % 256, b = (by * 64 + bx) % 7 == 0 ? (a + 1 + rng() % 4) % 256 : rng() % 256;
      const unsigned pattern = rng();
      for (int i = 0; i < 16; ++i) {
        uint8_t* q = f.at(bx * 4 + i % 4, by * 4 + i / 4);
        const int v = (pattern >> i) & 1 ? a : b;
        q[0] = (uint8_t)v, q[1] = q[2] = q[3] = (uint8_t)v;
      }
    }
  for (int codec : {2, 3}) {
    auto tex = encode(f, args(codec, 4));
    auto dec = testdec::decode_texture(tex.data(), f.w, f.h, Format::BC4);
    EXPECT_EQ(testdec::max_abs_rgba(rgba_of(f), dec, codec == 3 ? 8 : 1), 0)
        << "codec " << codec << " seed " << seed;
  }
}

TEST(EngineFrames, SlicedOutputEqualsOneSlice) {
  const int widths[] = {1, 3, 5, 13, 31, 66};
  const int heights[] = {1, 2, 3, 4, 5, 7, 31, 32, 33, 63, 64, 65, 100, 127, 130, 257};
  for (int codec : kFastCodecs)
    for (int padding : {0, 3})
      for (int w : widths)
        for (int h : heights) {
          Frame f = make_frame(w, h, Pattern::Noise, (uint32_t)(w * 1000 + h));
          const auto one = encode(f, args(codec, 1, padding));
          for (uint32_t threads : {2u, 7u, 64u}) {
            bool ok = false;
            const auto many = encode(f, args(codec, threads, padding), &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(one, many) << "codec " << codec << " padding " << padding << " " << w
                                 << "x" << h << " threads " << threads;
          }
        }
}

TEST(EngineFrames, PaddingModesOnExactSizeSources) {
  // Sources of exactly stride x height bytes: an over-read of the edge blocks is caught by the
  // sanitizers, an over-write of the texture by the guard bytes after it.
  for (int fmt : {0, 5})
    for (int padding : {0, 1, 2, 3, 7})
      for (int codec : kFastCodecs)
        for (int w = 1; w <= 9; ++w)
          for (int h = 1; h <= 9; ++h) {
            Frame f = make_frame(w, h, Pattern::Gradient, 5);
            std::vector<uint8_t> src = fmt == 0 ? f.px : to_argb15(f);
            const long stride = fmt == 0 ? 4L * w : 8L * w;
            src.shrink_to_fit();
            EncodeArgs a = args(codec, 1, padding);
            a.fmt = (DxtEnc_PixFmt)fmt;
            bool ok = false;
            auto tex = encode(src.data(), stride, w, h, a, &ok);
            ASSERT_TRUE(ok) << "fmt " << fmt << " padding " << padding << " codec " << codec
                            << " " << w << "x" << h;
            const size_t blocks = padding == 3 ? (size_t)(w / 4) * (h / 4)
                                               : (size_t)((w + 3) / 4) * ((h + 3) / 4);
            const size_t per = codec == 0 || codec == 2 || codec == 3 ? 8 : (codec == 5 ? 24 : 16);
            ASSERT_EQ(tex.size(), blocks * per);
          }
}

TEST(EngineFrames, PaddedPixelsFollowTheMode) {
  // A uniform opaque colour at 5 x 5: repeat keeps every block alike; opaque black puts black in
  // the missing places; transparent black puts alpha 0 there.
  Frame f = make_frame(5, 5, Pattern::Flat, 0);
  for (int padding : {0, 1, 2}) {
    auto tex = encode(f, args(1, 1, padding));  // DXT5 Fast
    ASSERT_EQ(tex.size(), 4u * 16);
    uint8_t px[64];
    testdec::decode_bc3(tex.data() + 3 * 16, px);  // corner block: one present pixel
    const uint8_t* missing = px + 4 * 15;
    if (padding == 0) {
      for (int b = 1; b < 4; ++b) EXPECT_EQ(std::memcmp(tex.data(), tex.data() + 16 * b, 16), 0);
    } else {
      EXPECT_LT(missing[0] + missing[1] + missing[2], 24) << padding;
      EXPECT_EQ(missing[3], padding == 1 ? 255 : 0);
    }
    EXPECT_NEAR(px[0], 200, 8);
    EXPECT_NEAR(px[3], 255, 0);
  }
}

TEST(EngineFrames, TwoTextureCodecIsYcocgThenAlpha) {
  for (int w : {16, 33, 70})
    for (int h : {8, 37, 129})
      for (uint32_t threads : {1u, 8u}) {
        Frame f = make_frame(w, h, Pattern::Noise, (uint32_t)(w + h));
        auto both = encode(f, args(5, threads));
        auto ycocg = encode(f, args(4, threads));
        auto alpha = encode(f, args(3, threads));
        ycocg.insert(ycocg.end(), alpha.begin(), alpha.end());
        ASSERT_EQ(both, ycocg) << w << "x" << h << " threads " << threads;
      }
}

TEST(EngineFrames, SixteenBitSourcesGiveTheSameBytes) {
  // Loaders bring each channel to 8 bits first, so an exact 16-bit twin of an 8-bit frame gives
  // the same texture; YCoCg scales 16-bit values in floats, so only 0 and full scale agree there.
  for (Pattern p : {Pattern::Gradient, Pattern::Noise, Pattern::Edges}) {
    Frame f = make_frame(37, 23, p, 3);
    const auto wide = to_argb15(f);
    for (int codec : {0, 1, 2, 3}) {
      EncodeArgs a = args(codec, 3);
      const auto narrow_tex = encode(f, a);
      a.fmt = DXTENC_PIX_ARGB15_1_LE;
      ASSERT_EQ(encode(wide.data(), 8L * f.w, f.w, f.h, a), narrow_tex)
          << "codec " << codec << " pattern " << (int)p;
    }
  }
  Frame f = make_frame(21, 14, Pattern::Noise, 8);
  for (auto& v : f.px) v = v < 128 ? 0 : 255;
  const auto wide = to_argb15(f, true);
  for (int codec : {4, 5}) {
    EncodeArgs a = args(codec);
    const auto narrow_tex = encode(f, a);
    a.fmt = DXTENC_PIX_ARGB15_1_LE;
    ASSERT_EQ(encode(wide.data(), 8L * f.w, f.w, f.h, a), narrow_tex) << "codec " << codec;
  }
}

TEST(EngineFrames, OpaqueFlagTakesAlphaAs255) {
  Frame f = make_frame(19, 11, Pattern::Noise, 4);
  const size_t blocks = 5 * 3;
  auto check_alpha_blocks = [&](const std::vector<uint8_t>& tex, size_t first, size_t step) {
    for (size_t b = 0; b < blocks; ++b)
      ASSERT_EQ(hex(tex.data() + first + b * step, 8), "FF 00 00 00 00 00 00 00") << b;
  };
  EncodeArgs a = args(1);
  a.opaque = 1;
  auto dxt5 = encode(f, a);
  check_alpha_blocks(dxt5, 0, 16);
  a.codec = DXTENC_CODEC_RGTC1_ALPHA;
  check_alpha_blocks(encode(f, a), 0, 8);
  a.codec = DXTENC_CODEC_YCOCG_DXT5_RGTC1;
  auto q = encode(f, a);
  check_alpha_blocks(q, blocks * 16, 8);
  // The colour halves do not depend on the flag.
  auto plain = encode(f, args(1));
  for (size_t b = 0; b < blocks; ++b)
    EXPECT_EQ(std::memcmp(dxt5.data() + 16 * b + 8, plain.data() + 16 * b + 8, 8), 0) << b;
  a.codec = DXTENC_CODEC_DXT1;
  EXPECT_EQ(encode(f, a), encode(f, args(0)));
}
