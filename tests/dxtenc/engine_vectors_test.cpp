// Worked byte vectors of the fast codecs: single-colour DXT1, the DXT5 Fast alpha rule, RGTC1
// alpha blocks and the scaled YCoCg special blocks. Every encoded vector is checked with the
// scalar kernels (permission 0) and with the twins this processor allows (0xF8): none of these
// blocks meets a case where the two may differ.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "dxtenc/dxtenc_kernels.h"
#include "engine_frames.h"
#include "test_block_decoders.h"

using namespace enginetest;

namespace {

// The permission word of the running vector test.
uint32_t g_permission = DXTENC_PERM_ALL;

class EngineVectorsAt : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { g_permission = GetParam(); }
  void TearDown() override { g_permission = DXTENC_PERM_ALL; }
};

// One 4x4 block of ARGB pixels (a, r, g, b per pixel) encoded as a 4x4 frame.
std::vector<uint8_t> encode_block(const std::vector<std::array<int, 4>>& px, DxtEncCodec codec,
                                  uint8_t opaque = 0) {
  Frame f;
  f.w = 4, f.h = 4, f.stride = 16;
  f.px.resize(64);
  for (int i = 0; i < 16; ++i) {
    const auto& p = px[px.size() == 1 ? 0 : i];
    for (int c = 0; c < 4; ++c) f.px[4 * i + c] = (uint8_t)p[c];
  }
  EncodeArgs a;
  a.codec = codec;
  a.opaque = opaque;
  a.permission = g_permission;
  bool ok = false;
  auto out = encode(f, a, &ok);
  EXPECT_TRUE(ok);
  return out;
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> o;
  for (int x : v) o.push_back((uint8_t)x);
  return o;
}

// Alpha block of 16 values through the RGTC1-from-alpha codec.
std::vector<uint8_t> alpha_block(const std::vector<int>& values) {
  std::vector<std::array<int, 4>> px;
  for (int i = 0; i < 16; ++i) px.push_back({values[i % values.size()], 0, 0, 0});
  return encode_block(px, DXTENC_CODEC_RGTC1_ALPHA);
}

}  // namespace

TEST(EngineVectors, DarkValuesMatchTheLowestCodesAndTheTopCodesExpandToWhite) {
  // The first eight values of each match table, and the expansion of the top and a middle code.
  const int m5[8][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 1}};
  const int m6[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(match5[i][0], m5[i][0]) << i;
    EXPECT_EQ(match5[i][1], m5[i][1]) << i;
    EXPECT_EQ(match6[i][0], m6[i][0]) << i;
    EXPECT_EQ(match6[i][1], m6[i][1]) << i;
  }
  EXPECT_EQ(expand_5_6[31], 255);
  EXPECT_EQ(expand_5_6[32 + 63], 255);
  EXPECT_EQ(expand_5_6[16], 132);
}

TEST(EngineVectors, ExpansionAndMatchTablesFollowTheirRule) {
  // Every entry rebuilt from the rule: over e1 (outer) and e0 (inner), the first pair with the
  // smallest |(2a + b) / 3 - i| + |a - b| * 3 / 100, a and b the expanded ends.
  for (int bits : {5, 6}) {
    const int size = 1 << bits;
    std::vector<int> e(size);
    for (int v = 0; v < size; ++v) {
      e[v] = bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4);
      EXPECT_EQ(expand_5_6[(bits == 5 ? 0 : 32) + v], e[v]) << bits << "-bit " << v;
    }
    for (int i = 0; i < 256; ++i) {
      int best = 256, b0 = 0, b1 = 0;
      for (int e1 = 0; e1 < size; ++e1)
        for (int e0 = 0; e0 < size; ++e0) {
          const int a = e[e0], b = e[e1];
          const int err = std::abs((2 * a + b) / 3 - i) + (std::abs(a - b) * 3) / 100;
          if (err < best) best = err, b0 = e0, b1 = e1;
        }
      const unsigned char* got = bits == 5 ? match5[i] : match6[i];
      EXPECT_EQ(got[0], b0) << bits << "-bit table, entry " << i;
      EXPECT_EQ(got[1], b1) << bits << "-bit table, entry " << i;
    }
  }
}

TEST_P(EngineVectorsAt, Dxt1FastSingleColourBlocks) {
  struct Case { int r, g, b; std::vector<uint8_t> want; };
  const Case cases[] = {
      {127, 127, 127, bytes({0x50, 0x84, 0x4E, 0x73, 0xAA, 0xAA, 0xAA, 0xAA})},
      {128, 128, 128, bytes({0x71, 0x8B, 0x4F, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF})},
      {255, 255, 255, bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0})},
      {0, 0, 0, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto out = encode_block({{255, c.r, c.g, c.b}}, DXTENC_CODEC_DXT1);
    EXPECT_EQ(hex(out.data(), 8), hex(c.want.data(), 8)) << c.r << "," << c.g << "," << c.b;
  }
  // Pixels differing only in alpha are one colour.
  std::vector<std::array<int, 4>> px;
  for (int i = 0; i < 16; ++i) px.push_back({i * 16, 127, 127, 127});
  auto out = encode_block(px, DXTENC_CODEC_DXT1);
  EXPECT_EQ(hex(out.data(), 8), "50 84 4E 73 AA AA AA AA");
}

TEST_P(EngineVectorsAt, Dxt1FastEqualEndsGiveOneColourBlock) {
  // (0,0,0) and (1,0,0) pack to the same 5:6:5 value: mask 0, refitted from the mean colour.
  std::vector<std::array<int, 4>> px;
  for (int i = 0; i < 16; ++i) px.push_back({255, i % 2, 0, 0});
  auto out = encode_block(px, DXTENC_CODEC_DXT1);
  EXPECT_EQ(hex(out.data(), 8), "00 00 00 00 00 00 00 00");
}

TEST_P(EngineVectorsAt, Dxt5FastAlphaHalf) {
  // Opaque, all zero, and uniform alpha.
  EXPECT_EQ(hex(encode_block({{255, 10, 20, 30}}, DXTENC_CODEC_DXT5).data(), 8),
            "FF 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(encode_block({{0, 10, 20, 30}}, DXTENC_CODEC_DXT5).data(), 8),
            "00 00 00 00 00 00 00 00");
  // The opaque flag ignores the source alpha.
  EXPECT_EQ(hex(encode_block({{7, 10, 20, 30}}, DXTENC_CODEC_DXT5, 1).data(), 8),
            "FF 00 00 00 00 00 00 00");
  // 0 and 255: ends (255, 0), 255 takes index 0 and 0 takes index 1.
  std::vector<std::array<int, 4>> px;
  for (int i = 0; i < 16; ++i) px.push_back({i % 3 == 0 ? 0 : 255, 10, 20, 30});
  auto out = encode_block(px, DXTENC_CODEC_DXT5);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= (uint64_t)out[2 + i] << (8 * i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((bits >> (3 * i)) & 7, i % 3 == 0 ? 1u : 0u) << i;
  // A narrow range (dist below 8) still decodes within one step of every value.
  px.clear();
  for (int i = 0; i < 16; ++i) px.push_back({100 + i % 4, 10, 20, 30});
  out = encode_block(px, DXTENC_CODEC_DXT5);
  EXPECT_EQ(out[0], 103);
  EXPECT_EQ(out[1], 100);
  uint8_t dec[64];
  testdec::decode_bc3(out.data(), dec);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(dec[4 * i + 3], 100 + i % 4, 1) << i;
}

TEST_P(EngineVectorsAt, AlphaBlocks) {
  EXPECT_EQ(hex(alpha_block({77}).data(), 8), "4D 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(alpha_block({0}).data(), 8), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(alpha_block({255}).data(), 8), "FF 00 00 00 00 00 00 00");

  auto idx = [](const std::vector<uint8_t>& b, int i) {
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= (uint64_t)b[2 + k] << (8 * k);
    return (int)((bits >> (3 * i)) & 7);
  };
  // Only 0 and 255: five-step book with ends 250 and 255; 0 -> index 6, 255 -> index 1.
  auto b = alpha_block({0, 255});
  EXPECT_EQ(b[0], 250);
  EXPECT_EQ(b[1], 255);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idx(b, i), i % 2 == 0 ? 6 : 1) << i;
  // 100 and 102: ranges widen; the five-step book wins the tie: ends 100, 105; indices 0 and 3.
  b = alpha_block({100, 102});
  EXPECT_EQ(b[0], 100);
  EXPECT_EQ(b[1], 105);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idx(b, i), i % 2 == 0 ? 0 : 3) << i;
  // 251 and 255: min5 moves to 250.
  b = alpha_block({251, 255});
  EXPECT_EQ(b[0], 250);
  EXPECT_EQ(b[1], 255);
  // A spread without extremes: the seven-step book, larger end first, minimum at index 1.
  std::vector<int> spread;
  for (int i = 0; i < 16; ++i) spread.push_back(40 + (i * 160) / 15);
  b = alpha_block(spread);
  EXPECT_EQ(b[0], 200);
  EXPECT_EQ(b[1], 40);
  EXPECT_EQ(idx(b, 0), 1);
  EXPECT_EQ(idx(b, 15), 0);
}

TEST(EngineVectors, AlphaKernels) {
  unsigned char v[16];
  unsigned long long mn = 1, mx = 1;
  for (int i = 0; i < 16; ++i) v[i] = i % 2 ? 255 : 0;
  get_min_max_5_c(v, &mn, &mx);
  EXPECT_EQ(mn, 255u);
  EXPECT_EQ(mx, 0u);
  // Ties go to the lowest index.
  const unsigned char codes[8] = {10, 20, 30, 40, 50, 60, 70, 20};
  for (int i = 0; i < 16; ++i) v[i] = 15;
  unsigned char ind[16];
  unsigned long long err = 0;
  fit_codes_full_block_c(v, codes, ind, &err);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ind[i], 0);
  EXPECT_EQ(err, 16u * 25u);
}

TEST_P(EngineVectorsAt, LumaAndSixteenBitAlpha) {
  EXPECT_EQ(hex(encode_block({{0, 255, 255, 255}}, DXTENC_CODEC_RGTC1_LUMA).data(), 8),
            "FF 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(encode_block({{0, 1, 1, 0}}, DXTENC_CODEC_RGTC1_LUMA).data(), 8),
            "00 00 00 00 00 00 00 00");
  // Format 5: alpha 32767 and 32768 load as 255, 16384 as 128.
  for (const auto& [word, want] : std::vector<std::pair<unsigned, int>>{
           {32767, 255}, {32768, 255}, {16384, 128}}) {
    std::vector<uint8_t> px(4 * 4 * 8, 0);
    for (int i = 0; i < 16; ++i) px[8 * i] = word & 255, px[8 * i + 1] = (uint8_t)(word >> 8);
    EncodeArgs a;
    a.codec = DXTENC_CODEC_RGTC1_ALPHA;
    a.fmt = DXTENC_PIX_ARGB15_1_LE;
    a.permission = g_permission;
    auto out = encode(px.data(), 32, 4, 4, a);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], want) << word;
  }
}

TEST_P(EngineVectorsAt, YcocgSpecialBlocks) {
  // Black (any alpha): zeros, then colour 0x8403.
  EXPECT_EQ(hex(encode_block({{17, 0, 0, 0}}, DXTENC_CODEC_YCOCG_DXT5).data(), 16),
            "00 00 00 00 00 00 00 00 03 84 00 00 00 00 00 00");
  // One pixel with R = 1 goes through the encoders; all black does not.
  for (int r : {0, 1}) {
    static int calls;
    calls = 0;
    DxtEncDsp dsp = {};
    dsp.to_ycocg = argb8_to_ycocg_4x4_c;
    dsp.comp_y = [](unsigned char* d, float*) { ++calls, std::memset(d, 0, 8); };
    dsp.comp_cocg = [](unsigned char* d, float*) { ++calls, std::memset(d, 0, 8); };
    std::vector<uint8_t> src(64, 0);
    src[4 * 5 + 1] = (uint8_t)r;
    src[0] = 255;
    const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
    const long strides[4] = {16, 0, 0, 0};
    uint8_t dst[16];
    compress_packed_dxt5_ycocg(dsp, dst, planes, strides);
    EXPECT_EQ(calls, r == 0 ? 0 : 2);
  }
  std::vector<uint8_t> out;
  // White: both luma ends 255, every luma index 0.
  out = encode_block({{255, 255, 255, 255}}, DXTENC_CODEC_YCOCG_DXT5);
  EXPECT_EQ(hex(out.data(), 8), "FF FF 00 00 00 00 00 00");
  // Grey: scale 4 (blue fields 3); pure red: scale 1 (blue fields 0).
  out = encode_block({{255, 128, 128, 128}}, DXTENC_CODEC_YCOCG_DXT5);
  EXPECT_EQ(out[8] & 31, 3);
  EXPECT_EQ(out[10] & 31, 3);
  out = encode_block({{255, 255, 0, 0}}, DXTENC_CODEC_YCOCG_DXT5);
  EXPECT_EQ(out[8] & 31, 0);
  EXPECT_EQ(out[10] & 31, 0);
  uint8_t dec[64];
  testdec::decode_ycocg_scaled(out.data(), dec);
  EXPECT_NEAR(dec[0], 255, 8);
  EXPECT_NEAR(dec[1], 0, 8);
  EXPECT_NEAR(dec[2], 0, 8);
}

TEST_P(EngineVectorsAt, YcocgDiagonalFollowsCovariance) {
  // Two colours with Co and Cg rising together, then Co rising while Cg falls: each lies on a
  // corner of the chroma box (the insets cost up to about 12), so the wrong diagonal would miss
  // both by far more than the bound.
  for (int dir : {1, -1}) {
    std::vector<std::array<int, 4>> px;
    for (int i = 0; i < 16; ++i) {
      const bool hi = (i * 7) % 3 == 0;
      if (dir > 0) px.push_back(hi ? std::array<int, 4>{255, 190, 150, 55} : std::array<int, 4>{255, 100, 60, 100});
      else px.push_back(hi ? std::array<int, 4>{255, 190, 90, 55} : std::array<int, 4>{255, 100, 180, 100});
    }
    auto out = encode_block(px, DXTENC_CODEC_YCOCG_DXT5);
    uint8_t dec[64];
    testdec::decode_ycocg_scaled(out.data(), dec);
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(dec[4 * i + c], px[i][c + 1], 16) << "dir " << dir << " pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Permission, EngineVectorsAt, testing::Values(0u, 0xF8u),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return i.param == 0 ? std::string("Scalar") : std::string("Simd");
                         });
