// Context set-up: buffer sizes, the slice plan, argument checks and their lines, the kernels a
// context installs, the permission-word reduction and print_cpu_info.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <numeric>

#include "dxtenc/bc7_compress.h"
#include "dxtenc/cluster_fit.h"
#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"
#include "engine_frames.h"
#include "platform/cpu_features.h"
#include "tests/excerpt.h"

using namespace enginetest;

namespace {

// Every byte starts at zero, so the compressor pointers are null and opaque is 0 until a test sets
// it. Set-up reads opaque from the context, so a test that wants it must assign it between fresh()
// and init().
DxtEncodeurContext fresh() {
  DxtEncodeurContext c;
  std::memset(&c, 0, sizeof c);
  return c;
}

// Codec, quality, format and padding are plain ints cast on the way in, so a test can pass values
// outside the enums, such as codec 200 or padding 7. Quality is narrowed to 8 bits, so 255 is the
// largest that arrives unchanged. The result is 0 when the context is accepted and 1 when it is
// refused.
int init(DxtEncodeurContext* c, uint16_t w, uint16_t h, int codec, int quality, int fmt = 0,
         int padding = 0, uint32_t threads = 1, uint32_t perm = DXTENC_PERM_ALL) {
  return dxtenc_init_context(c, w, h, (DxtEncCodec)codec, (uint8_t)quality, 0,
                             (DxtEnc_PixFmt)fmt, (DxtEncPaddingMode)padding, threads, perm);
}

}  // namespace

// Sizes are whole 4x4 blocks times bytes per block. Padding values 0 to 2 round up, so 1921 pixels
// make 481 blocks, while 3 drops the partial block and makes 480; a 3x3 image then has no block at
// all. The 24 bytes of codec 5 are a 16-byte and an 8-byte block, one for each of its two
// textures. The last row, 2^28 blocks of 8 bytes, is 2^31 and still fits.
TEST(EngineContext, BufferSizes) {
  struct Case { uint32_t w, h; int codec, pad; uint32_t want; };
  const Case cases[] = {
      {1921, 1081, 0, 0, 481u * 271 * 8}, {1921, 1081, 0, 1, 481u * 271 * 8},
      {1921, 1081, 0, 2, 481u * 271 * 8}, {1921, 1081, 0, 3, 480u * 270 * 8},
      {1921, 1081, 5, 0, 481u * 271 * 24}, {1920, 1080, 1, 0, 480u * 270 * 16},
      {1920, 1080, 6, 3, 480u * 270 * 16}, {8, 8, 7, 0, 4 * 24},
      {0, 0, 0, 0, 0}, {3, 3, 3, 3, 0},
      {65535, 65535, 0, 0, 16384u * 16384u * 8u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_dxt_buffer_size(c.w, c.h, (DxtEncCodec)c.codec, (DxtEncPaddingMode)c.pad), c.want)
        << c.w << "x" << c.h << " codec " << c.codec << " pad " << c.pad;
}

// A size of 0 is the refusal signal, so the arithmetic must be checked before it is cut to 32
// bits: 100000 x 100000 in DXT1 is 25000 * 25000 * 8 = 5,000,000,000 bytes, which would otherwise
// wrap to a plausible but far too small buffer.
TEST(EngineContext, SizesAbove32BitsAreRefused) {
  // 16384 x 16384 blocks of 16 bytes is exactly 2^32: one more than fits.
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_dxt_buffer_size(65535, 65535, DXTENC_CODEC_DXT5, DXTENC_PAD_REPEAT), 0u);
  EXPECT_EQ(get_dxt_buffer_size(100000, 100000, DXTENC_CODEC_DXT1, DXTENC_PAD_REPEAT), 0u);
  EXPECT_EQ(get_raw_buffer_size(70000, 70000, DXTENC_PIX_ARGB32), 0u);
  // One capture covers the three calls above, so this shows that the message was printed, not that
  // each call printed it.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("does not fit 32 bits"), std::string::npos);
  // A context whose texture would not fit is refused rather than overrun later.
  auto c = fresh();
  testing::internal::CaptureStdout();
  EXPECT_EQ(init(&c, 65535, 65535, 1, 1), 1);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "DxtEnc frame too large : 65535 x 65535\n");
  EXPECT_EQ(c.compress, nullptr);
  // The same dimensions pass with 8-byte blocks, so the limit is on the texture size and not on
  // the width or height. It also shows that a refused context can be initialised again.
  EXPECT_EQ(init(&c, 65535, 65535, 0, 1), 0);
}

// A raw line is counted in groups of four pixels and then aligned: 5 pixels of 8 bytes take 2
// groups, 2 * 4 * 8 = 64 bytes. The number of rows is rounded up to a multiple of 4 as well, which
// is why 5 rows of 128 bytes need 128 * 8.
TEST(EngineContext, RawAndPlanarSizes) {
  EXPECT_EQ(get_raw_buffer_line_size(1920, DXTENC_PIX_ARGB8), 7680u);
  EXPECT_EQ(get_raw_buffer_line_size(1921, DXTENC_PIX_ARGB8), 7712u);  // 481 * 16 = 7696 -> 7712
  EXPECT_EQ(get_raw_buffer_line_size(5, DXTENC_PIX_ARGB15_1_LE), 64u);
  EXPECT_EQ(get_raw_buffer_size(5, 5, DXTENC_PIX_ARGB32), 128u * 8);
  testing::internal::CaptureStdout();
  // An unsupported format prints its error line but still returns a non-zero size, so a caller
  // cannot detect it by testing for 0.
  EXPECT_EQ(get_raw_buffer_line_size(8, DXTENC_PIX_PLANAR8), 16u);  // 2 groups of 4 bytes: 8 + (8 & 28)
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "ERROR : get_raw_buffer_line_size : Unsupported pix fmt\n");
  EXPECT_EQ(get_pp_sgpu_plane_buffer_size(1920, 1080, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT),
            480u * 270 * 16);
  // Cropping leaves one whole block of a 6x6 image, here 32 bytes; the repeat padding on the next
  // line keeps 2 x 2 blocks, at 64 bytes each for that format.
  EXPECT_EQ(get_pp_sgpu_plane_buffer_size(6, 6, DXTENC_PIX_ARGB15_1_LE, DXTENC_PAD_CROP), 32u);
  EXPECT_EQ(get_pp_sgpu_plane_buffer_size(6, 6, DXTENC_PIX_NONE, DXTENC_PAD_REPEAT), 4u * 64);
}

// Whole block rows are shared out evenly and the first slices take the remainder: 1080 rows are
// 270 block rows, 270 / 8 = 33 with 6 left over, so six slices get 34 block rows (136) and two get
// 33 (132). With 1082 rows the two extra pixel rows go to the last slice, 132 + 2 = 134.
TEST(EngineContext, SlicePlans) {
  struct Case { uint32_t threads; uint16_t h; std::vector<int> rows; };
  const Case cases[] = {
      {8, 1080, {136, 136, 136, 136, 136, 136, 132, 132}},
      {8, 1082, {136, 136, 136, 136, 136, 136, 132, 134}},
      {8, 64, {32, 32}},
      {8, 32, {}},  // one slice
      {8, 33, {16, 17}},
      {1, 1080, {}},
      {8, 0, {}},
  };
  for (const auto& c : cases) {
    auto ctx = fresh();
    ASSERT_EQ(init(&ctx, 16, c.h, 0, 1, 0, 0, c.threads), 0);
    // An empty list stands for a plan that is not split. Only the count is checked then, and a
    // height of 0 has no slice at all rather than an empty one.
    if (c.rows.empty()) {
      EXPECT_EQ(ctx.slice_count, c.h == 0 ? 0 : 1) << c.h;
      continue;
    }
    ASSERT_EQ(ctx.slice_count, c.rows.size()) << c.h;
    int start = 0;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(ctx.slice_row_count[i], c.rows[i]) << c.h << " slice " << i;
      EXPECT_EQ(ctx.slice_start_row[i], start);
      start += c.rows[i];
    }
  }
  // 100 threads, 2160 rows: 64 slices, 28 of 36 rows then 36 of 32.
  auto ctx = fresh();
  ASSERT_EQ(init(&ctx, 16, 2160, 0, 1, 0, 0, 100), 0);
  ASSERT_EQ(ctx.slice_count, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ctx.slice_row_count[i], i < 28 ? 36 : 32) << i;
  EXPECT_EQ(ctx.slice_start_row[7], 252);
}

TEST(EngineContext, SlicePlanInvariantsForManyHeights) {
  for (uint32_t threads : {0u, 2u, 3u, 7u, 64u, 1000u})
    for (int h = 1; h < 700; h += 13) {
      auto ctx = fresh();
      ASSERT_EQ(init(&ctx, 8, (uint16_t)h, 0, 1, 0, 0, threads), 0);
      if (ctx.slice_count <= 1) continue;
      EXPECT_LE(ctx.slice_count, 64);
      // The row limit rounds up, so a slice can be shorter than 32 rows: 33 rows are split into 16
      // and 17.
      EXPECT_LE(ctx.slice_count, (h + 31) / 32);
      int sum = 0;
      for (int i = 0; i < ctx.slice_count; ++i) {
        EXPECT_EQ(ctx.slice_start_row[i], sum);
        // Slices must start on a block boundary, or one 4x4 block would belong to two slices.
        EXPECT_EQ(ctx.slice_start_row[i] % 4, 0);
        // The last slice is exempt because it takes the rows left over when the height is not a
        // multiple of 4.
        if (i + 1 < ctx.slice_count) {
          EXPECT_EQ(ctx.slice_row_count[i] % 4, 0);
        }
        EXPECT_GT(ctx.slice_row_count[i], 0);
        sum += ctx.slice_row_count[i];
      }
      EXPECT_EQ(sum, h) << "threads " << threads;
    }
}

TEST(EngineContext, ArgumentChecksPrintTheirLine) {
  // Each row breaks at least one rule, and the expected line tells which check answered. Where two
  // arguments are bad, the row also fixes the order of the checks, since only the first failure is
  // printed.
  struct Case { int codec, quality, fmt; const char* line; };
  const Case cases[] = {
      {0, 1, 1, "Pad invalid pix fmt : 1\n"},
      {9, 1, 4, "Pad invalid pix fmt : 4\n"},  // pixel format is checked before the codec
      {0, 0, 0, "DxtEnc DXT1 Qualite inconnu : 0\n"},
      {1, 4, 5, "DxtEnc DXT5 Qualite inconnu : 4\n"},
      {7, 1, 0, "DxtEnc invalid codec : 7\n"},
      {200, 1, 0, "DxtEnc invalid codec : 200\n"},
  };
  for (const auto& c : cases) {
    auto ctx = fresh();
    testing::internal::CaptureStdout();
    EXPECT_EQ(init(&ctx, 64, 64, c.codec, c.quality, c.fmt), 1);
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), c.line);
    EXPECT_EQ(ctx.compress, nullptr);
    EXPECT_EQ(ctx.compress_2, nullptr);
  }
}

// The context is first made valid with codec 5, which fills both compressor pointers. Starting
// from a zeroed context could not show that a refusal clears the pointers and kernels of an
// earlier success.
TEST(EngineContext, FailedReinitialisationLeavesNothingBehind) {
  auto ctx = fresh();
  ASSERT_EQ(init(&ctx, 8, 8, 5, 1), 0);
  ASSERT_NE(ctx.compress, nullptr);
  ASSERT_NE(ctx.compress_2, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(init(&ctx, 8, 8, 9, 1), 1);
  EXPECT_EQ(ctx.compress, nullptr);
  EXPECT_EQ(ctx.compress_2, nullptr);
  for (unsigned s = 0; s < DXTENC_SLOT_COUNT; ++s)
    EXPECT_EQ(dxtenc_dsp_get_slot(&ctx.kernels, s), nullptr) << s;
  // Compressing with the refused context writes nothing and says so.
  std::vector<uint8_t> src(8 * 8 * 4, 7), dst(256, 0xCD);
  const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const long strides[4] = {32, 0, 0, 0};
  dxtenc_compress(&ctx, dst.data(), planes, strides);
  // The capture still holds the line of the refused set-up as well, so the text is searched rather
  // than compared whole.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR : dxtenc_compress"), std::string::npos);
  for (uint8_t b : dst) ASSERT_EQ(b, 0xCD);
}

// The qualities include 0 and values above 3, which DXT1 and DXT5 refuse; for these codecs the
// argument must not cause a failure.
TEST(EngineContext, CodecsWithoutQualityAcceptAnyQuality) {
  for (int codec : {2, 3, 4, 5})
    for (int q : {0, 1, 2, 3, 9, 255}) {
      auto ctx = fresh();
      EXPECT_EQ(init(&ctx, 8, 8, codec, q), 0) << codec << " " << q;
      EXPECT_NE(ctx.compress, nullptr);
    }
}

TEST(EngineContext, NormalSlowAndBc7QualitiesInstallTheirCompressors) {
  // Normal and Slow DXT1/DXT5 run the cluster fit, each BC7 quality its own kit set-up.
  struct Case { int codec, quality; DxtEncCompressFn want; };
  const Case cases[] = {
      {0, 1, &compress_dxt1_low},      {0, 2, &compress_dxt1_medium},
      {0, 3, &compress_dxt1_sq2_high}, {1, 1, &compress_dxt5_low},
      {1, 2, &compress_dxt5_medium},   {1, 3, &compress_dxt5_sq2_high},
      {6, 1, &compress_bc7_low},       {6, 2, &compress_bc7_medium},
      {6, 3, &compress_bc7_high},
  };
  for (const auto& c : cases) {
    auto ctx = fresh();
    testing::internal::CaptureStdout();
    EXPECT_EQ(init(&ctx, 8, 8, c.codec, c.quality), 0) << c.codec << " q" << c.quality;
    // An accepted quality prints nothing, so even a warning that leaves the result at 0 fails
    // here.
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), "") << c.codec << " q" << c.quality;
    EXPECT_EQ(ctx.compress, c.want) << c.codec << " q" << c.quality;
  }
}

// The slot sets add up: codec 5 has those of codecs 3 and 4 together, one for each texture, and
// codec 1 has those of codec 0 plus the alpha slots 1, 3 and 4. The numbers are slot indices, so
// renumbering the slots means updating this table. Slots that a codec does not use must stay null.
TEST(EngineContext, InstalledSlotsPerCodec) {
  struct Case { int codec; uint8_t opaque; int fmt; std::vector<unsigned> slots; };
  const Case cases[] = {
      {0, 0, 0, {0, 9, 11, 12, 13}},
      {1, 0, 5, {0, 1, 3, 4, 9, 11, 12, 13}},
      {2, 0, 0, {0, 2, 3, 4}},
      {3, 1, 0, {0, 1, 3, 4}},
      {4, 0, 5, {0, 5, 7, 8}},
      {5, 0, 0, {0, 1, 3, 4, 5, 7, 8}},
  };
  // The same slots with or without SIMD twins.
  for (uint32_t perm : {0u, 0xF8u})
    for (const auto& c : cases) {
      auto ctx = fresh();
      ctx.opaque = c.opaque;
      ASSERT_EQ(init(&ctx, 8, 8, c.codec, 1, c.fmt, 0, 1, perm), 0);
      for (unsigned s = 0; s < DXTENC_SLOT_COUNT; ++s) {
        const bool want = std::find(c.slots.begin(), c.slots.end(), s) != c.slots.end();
        EXPECT_EQ(dxtenc_dsp_get_slot(&ctx.kernels, s) != nullptr, want)
            << "codec " << c.codec << " slot " << s << " perm " << perm;
      }
    }
  // The scalar kernels, by name (permission 0: no twin replaces them).
  auto ctx = fresh();
  ctx.opaque = 1;
  ASSERT_EQ(init(&ctx, 8, 8, 5, 1, 5, 1, 1, 0), 0);
  EXPECT_EQ(ctx.kernels.to_alpha, &to_alpha_from_opaque);
  EXPECT_EQ(ctx.kernels.pad_partial_block, &pad_partial_block_argb15_1_le_black_opaque);
  EXPECT_EQ(ctx.kernels.to_ycocg, &argb15_1_le_to_ycocg_4x4_c);
  EXPECT_EQ(ctx.compress_2, &compress_alpha_squish);
  // An opaque context keeps its alpha kernel whatever the word.
  ctx = fresh();
  ctx.opaque = 1;
  ASSERT_EQ(init(&ctx, 8, 8, 5, 1, 5, 1, 1, DXTENC_PERM_ALL), 0);
  EXPECT_EQ(ctx.kernels.to_alpha, &to_alpha_from_opaque);
  ctx = fresh();
  ASSERT_EQ(init(&ctx, 8, 8, 1, 1, 0, 7, 1, 0), 0);  // any other padding value pads transparent
  EXPECT_EQ(ctx.kernels.pad_partial_block, &pad_partial_block_argb8_black_full);
  EXPECT_EQ(ctx.kernels.to_alpha, &to_alpha_argb8);
  EXPECT_EQ(ctx.compress, &compress_dxt5_low);
}

// The rows show 0x20 going with AVX, 0x40 with FMA3 and 0x80 with AVX2, while 0x10 stays whatever
// the processor has. With AVX alone, 0xF8 loses 0x40 and 0x80 and becomes 0x38. Without AVX all
// three go, even if the other two features are present, which leaves 0x18.
TEST(EngineContext, PermissionReduction) {
  // The processor's missing features clear their bits; 0x08 and the bits below stay.
  struct Case { unsigned features, perm, want; };
  const unsigned avx = ZCPU_AVX, avx2 = ZCPU_AVX2, fma3 = ZCPU_FMA3;
  const Case cases[] = {
      {0, 0xF8, 0x18},           {0, 0xFF, 0x1F},           {0, 0x88, 0x08},
      {0, 0, 0},                 {avx, 0xF8, 0x38},         {avx, 0xFF, 0x3F},
      {avx, 0x88, 0x08},         {avx | fma3, 0xF8, 0x78},  {avx | fma3, 0xC8, 0x48},
      {avx | avx2, 0xF8, 0xB8},  {avx | avx2, 0x88, 0x88},  {avx | avx2 | fma3, 0xF8, 0xF8},
      {avx | avx2 | fma3, 0xFF, 0xFF}, {avx | avx2 | fma3, 0x60, 0x60},
      {avx2 | fma3, 0xF8, 0x18},  // no AVX: nothing wide at all
  };
  // The real features are read before the first mask is set, as the skip below must compare
  // against the processor and not against a masked set.
  const unsigned have = zcpu_features();
  int checked = 0;
  for (const auto& c : cases) {
    if ((have & c.features) != c.features) continue;  // a mask can only take features away
    ZcpuMaskGuard guard(c.features);
    EXPECT_EQ(dxtenc_reduce_permission(c.perm), c.want)
        << "features " << c.features << " perm " << c.perm;
    ++checked;
  }
  EXPECT_GE(checked, 4);  // the rows without AVX run on every processor
}

// Every tier needs 0x08 besides its own bits, so 0xF0 allows none. The tiers do not imply each
// other: 0x88 allows AVX2 but not AVX, whose bit 0x20 is missing. Only the word passed in counts
// here, so the rows hold on any processor.
TEST(EngineContext, TierRules) {
  struct Case { unsigned f; bool avx, avx2, avx2_fma3, avx_fma3; };
  const Case cases[] = {
      {0xF8, true, true, true, true},   {0xF0, false, false, false, false},
      {0x88, false, true, false, false}, {0x28, true, false, false, false},
      {0xC8, false, true, true, false},  {0x68, true, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dxtenc_tier_allowed(DXTENC_TIER_AVX, c.f) != 0, c.avx) << c.f;
    EXPECT_EQ(dxtenc_tier_allowed(DXTENC_TIER_AVX2, c.f) != 0, c.avx2) << c.f;
    EXPECT_EQ(dxtenc_tier_allowed(DXTENC_TIER_AVX2_FMA3, c.f) != 0, c.avx2_fma3) << c.f;
    EXPECT_EQ(dxtenc_tier_allowed(DXTENC_TIER_AVX_FMA3, c.f) != 0, c.avx_fma3) << c.f;
  }
}

TEST(EngineContext, OverlayKeepsScalarWhereNoTwinExists) {
  // Permission 0 keeps every slot scalar.
  auto scalar = fresh();
  ASSERT_EQ(init(&scalar, 8, 8, 1, 2, 0, 0, 1, 0), 0);
  EXPECT_EQ(scalar.kernels.mc_dxt1, &mc_dxt1);
  EXPECT_EQ(scalar.kernels.to_alpha, &to_alpha_argb8);
  EXPECT_EQ(scalar.kernels.fit_codes, &fit_codes_full_block_c);
  // Under the full word, a slot for which no tier has a twin keeps its scalar kernel.
  auto full = fresh();
  ASSERT_EQ(init(&full, 8, 8, 1, 2, 0, 0, 1, DXTENC_PERM_ALL), 0);
  EXPECT_EQ(full.kernels.pad_partial_block, &pad_partial_block_argb8_repeat);
  // Only slots without a twin in any tier are compared, because which kernel wins elsewhere
  // depends on the processor. Slots that this codec leaves null compare equal too.
  for (unsigned s = 0; s < DXTENC_SLOT_COUNT; ++s) {
    bool twin = false;
    for (int t = 0; t < DXTENC_TIER_COUNT; ++t)
      twin |= dxtenc_dsp_get_slot(dxtenc_simd_twins((DxtEncSimdTier)t, DXTENC_PIX_ARGB8), s) != nullptr;
    if (!twin) {
      EXPECT_EQ(dxtenc_dsp_get_slot(&full.kernels, s), dxtenc_dsp_get_slot(&scalar.kernels, s))
          << "slot " << s;
    }
  }
  // A twin in a tier's table wins over the scalar kernel only when the tier is allowed.
  DxtEncDsp dsp = {};
  dsp.get_min_max_5 = get_min_max_5_c;
  dxtenc_overlay_slot(&dsp, DXTENC_SLOT_MIN_MAX_5, 0xF8, DXTENC_PIX_ARGB8);
  const DxtEncMinMax5Fn twin = dxtenc_simd_twins(DXTENC_TIER_AVX, DXTENC_PIX_ARGB8)->get_min_max_5;
  const bool avx = (zcpu_features() & ZCPU_AVX) != 0;
  // The expectation covers a missing twin and a processor without AVX. It also relies on no wider
  // tier supplying a different twin for this slot; adding one that wins would change the expected
  // pointer.
  EXPECT_EQ(dsp.get_min_max_5, (twin && avx) ? twin : &get_min_max_5_c);
  dsp.get_min_max_5 = get_min_max_5_c;
  dxtenc_overlay_slot(&dsp, DXTENC_SLOT_MIN_MAX_5, 0x20, DXTENC_PIX_ARGB8);  // no 0x08: no SIMD
  EXPECT_EQ(dsp.get_min_max_5, &get_min_max_5_c);
}

namespace {

// The processor's own report of a feature, read from the kernel's cpuinfo flags.
bool cpuinfo_has(const std::string& flag) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    return (line + " ").find(" " + flag + " ") != std::string::npos;
  }
  return false;
}

// Returns 0 when the command cannot be started or prints no number; the caller asserts a positive
// count, so that shows as a failed test and not as a wrong expectation.
unsigned online_processors() {
  FILE* p = popen("nproc", "r");
  unsigned n = 0;
  if (p) {
    if (fscanf(p, "%u", &n) != 1) n = 0;
    pclose(p);
  }
  return n;
}

}  // namespace

TEST(EngineContext, PrintCpuInfo) {
  const unsigned n = online_processors();
  ASSERT_GT(n, 0u);
  // Slices of 32 rows at least, one per processor, at most 64; one slice on one processor.
  auto threads = [n](unsigned height) {
    const unsigned cap = n < 64 ? n : 64;
    if (cap < 2) return 1u;
    const unsigned by_rows = (height + 31) / 32;
    return cap < by_rows ? cap : by_rows;
  };
  {
    // The mask is confined to this block, so the loop below compares the unmasked features with
    // cpuinfo.
    ZcpuMaskGuard guard(0);
    testing::internal::CaptureStdout();
    print_cpu_info(1080);
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
              "Threads Use : " + std::to_string(threads(1080)) +
                  "\nSupported SIMD Features :\nAVX  : NO\nAVX2 : NO\nFMA3 : NO\n");
  }
  for (unsigned height : {0u, 1u, 100u, 4000u}) {
    testing::internal::CaptureStdout();
    print_cpu_info(static_cast<uint16_t>(height));
    const bool avx = cpuinfo_has("avx");
    const std::string want = "Threads Use : " + std::to_string(threads(height)) +
                             "\nSupported SIMD Features :\n" +
                             (avx ? "AVX  : YES\n" : "AVX  : NO\n") +
                             (avx && cpuinfo_has("avx2") ? "AVX2 : YES\n" : "AVX2 : NO\n") +
                             (avx && cpuinfo_has("fma") ? "FMA3 : YES\n" : "FMA3 : NO\n");
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), want) << "height " << height;
  }
}
