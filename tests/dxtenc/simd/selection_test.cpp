// Kernel selection: every slot of every context gets the twin of the rightmost tier that the
// reduced permission word allows, over simulated processors, permission words, codecs,
// qualities, source formats and opacity; and the twin tables hold exactly the families' rows.
#include <map>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/simd/zi_loaders.h"
#include "harness.h"
#include "platform/cpu_features.h"

using namespace simdtest;

namespace {

// Every family's rows by slot.
std::map<unsigned, TwinRow> all_rows() {
  std::map<unsigned, TwinRow> rows;
  for (auto family : {twin_rows_loaders, twin_rows_fast_path, twin_rows_front_end,
                      twin_rows_eval_2_6, twin_rows_eval_7_11, twin_rows_eval_12_15,
                      twin_rows_eval_16})
    for (const TwinRow& r : family()) {
      EXPECT_LT(r.slot, unsigned(DXTENC_SLOT_COUNT));
      EXPECT_TRUE(rows.emplace(r.slot, r).second) << "two rows for slot " << r.slot;
    }
  return rows;
}

// The bits of the reduced word each tier needs, in overlay order (a later tier wins).
struct TierBits {
  DxtEncSimdTier tier;
  unsigned bits;
};
const TierBits kOverlayOrder[] = {{DXTENC_TIER_AVX, 0x28},
                                  {DXTENC_TIER_AVX2, 0x88},
                                  {DXTENC_TIER_AVX2_FMA3, 0xC8},
                                  {DXTENC_TIER_AVX_FMA3, 0x68}};

// The word a context works with: the caller's word without the features the processor lacks,
// and without AVX2 for DXT1 and DXT5 at the slow quality.
unsigned reduced_word(unsigned perm, unsigned features, int codec, int quality) {
  unsigned f = perm;
  if (!(features & ZCPU_AVX)) {
    f &= ~0xE0u;
  } else {
    if (!(features & ZCPU_AVX2)) f &= ~0x80u;
    if (!(features & ZCPU_FMA3)) f &= ~0x40u;
  }
  if (quality > 2 && codec < 2) f &= ~0x80u;
  return f;
}

DxtEncDsp init_table(int codec, int quality, int fmt, int opaque, unsigned perm, int* status) {
  DxtEncodeurContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.opaque = (uint8_t)opaque;
  *status = dxtenc_init_context(&ctx, 16, 16, (DxtEncCodec)codec, (uint8_t)quality, 0,
                                (DxtEnc_PixFmt)fmt, DXTENC_PAD_REPEAT, 1, perm);
  return ctx.kernels;
}

}  // namespace

TEST(KernelSelection, EverySlotGetsTheRightmostAllowedTwin) {
  const auto rows = all_rows();
  const unsigned masks[] = {0u, ZCPU_AVX, ZCPU_AVX | ZCPU_FMA3, ZCPU_AVX | ZCPU_AVX2, ZCPU_ALL};
  const unsigned perms[] = {0x00, 0x28, 0x68, 0x88, 0xA8, 0xC8, 0xF8};
  int compared = 0;
  for (int codec = 0; codec <= 6; ++codec)
    for (int quality = 1; quality <= 3; ++quality)
      for (int fmt : {0, 5})
        for (int opaque : {0, 1}) {
          // The scalar table: what every slot holds without SIMD, null where the context has no
          // use for the slot.
          int base_status = 0;
          const DxtEncDsp base = init_table(codec, quality, fmt, opaque, 0, &base_status);
          for (unsigned mask : masks) {
            ZcpuMaskGuard guard(mask);
            const unsigned features = zcpu_features();
            for (unsigned perm : perms) {
              const std::string what = "mask " + std::to_string(mask) + " perm " +
                                       std::to_string(perm) + " codec " + std::to_string(codec) +
                                       " quality " + std::to_string(quality) + " fmt " +
                                       std::to_string(fmt) + " opaque " + std::to_string(opaque);
              int status = 0;
              const DxtEncDsp got = init_table(codec, quality, fmt, opaque, perm, &status);
              ASSERT_EQ(status, base_status) << what;
              const unsigned f = reduced_word(perm, features, codec, quality);
              for (unsigned slot = 0; slot < DXTENC_SLOT_COUNT; ++slot) {
                DxtEncAnyFn want = dxtenc_dsp_get_slot(&base, slot);
                const auto row = rows.find(slot);
                // An opaque context's alpha slot reads no pixels and has no twin.
                const bool opaque_alpha =
                    slot == DXTENC_SLOT_ALPHA && want == any(to_alpha_from_opaque);
                if (want && row != rows.end() && !opaque_alpha)
                  for (const TierBits& t : kOverlayOrder) {
                    const DxtEncAnyFn twin = (fmt == 5 ? row->second.fmt16 : row->second.fmt8)[t.tier];
                    if (twin && (f & t.bits) == t.bits) want = twin;
                  }
                EXPECT_EQ(dxtenc_dsp_get_slot(&got, slot), want) << what << " slot " << slot;
                ++compared;
              }
            }
          }
        }
  EXPECT_GT(compared, 0);
}

TEST(KernelSelection, TwinTablesHoldExactlyTheRows) {
  // Both ways: a twin in a table without its row, or a row whose twin is missing, fails.
  const auto rows = all_rows();
  for (int fmt : {0, 5})
    for (int t = 0; t < DXTENC_TIER_COUNT; ++t) {
      const DxtEncDsp* table = dxtenc_simd_twins((DxtEncSimdTier)t, (DxtEnc_PixFmt)fmt);
      ASSERT_NE(table, nullptr);
      for (unsigned slot = 0; slot < DXTENC_SLOT_COUNT; ++slot) {
        const auto row = rows.find(slot);
        const DxtEncAnyFn want =
            row == rows.end() ? nullptr : (fmt == 5 ? row->second.fmt16 : row->second.fmt8)[t];
        EXPECT_EQ(dxtenc_dsp_get_slot(table, slot), want)
            << "tier " << tier_name((DxtEncSimdTier)t) << " fmt " << fmt << " slot " << slot;
      }
    }
}

TEST(KernelSelection, LoaderAndAlphaSlotsByName) {
  // A few contexts spelled out, on this processor with the full word.
  if (!tier_available(DXTENC_TIER_AVX2)) GTEST_SKIP() << "processor lacks avx2";
  int status = 0;
  DxtEncDsp k = init_table(1, 1, 0, 0, 0xF8, &status);  // DXT5 Fast, 8-bit
  ASSERT_EQ(status, 0);
  EXPECT_EQ(k.to_alpha, zi_argb8_to_a_avx);
  EXPECT_EQ(k.to_p_rgb, zi_argb8_to_p_avx);
  EXPECT_EQ(k.get_min_max_5, zi_get_min_max_5_avx);
  EXPECT_EQ(k.fit_codes, zi_fit_codes_full_block_avx2);
  k = init_table(1, 1, 5, 1, 0xF8, &status);  // opaque 16-bit: the alpha slot stays scalar
  EXPECT_EQ(k.to_alpha, to_alpha_from_opaque);
  k = init_table(2, 1, 5, 0, 0x28, &status);  // luma, AVX only
  EXPECT_EQ(k.to_luma, zi_to_a_from_l_argb15_1_le_avx);
  EXPECT_EQ(k.fit_codes, zi_fit_codes_full_block_avx);
  k = init_table(3, 1, 0, 0, 0x88, &status);  // AVX2 without AVX: only the AVX2 fitting
  EXPECT_EQ(k.to_alpha, to_alpha_argb8);
  EXPECT_EQ(k.get_min_max_5, get_min_max_5_c);
  EXPECT_EQ(k.fit_codes, zi_fit_codes_full_block_avx2);
  k = init_table(0, 2, 0, 0, 0xF8, &status);  // DXT1 Normal
  EXPECT_EQ(k.to_p_rgb_2, zi_argb8_to_p_2_avx);
  k = init_table(1, 3, 0, 0, 0xF8, &status);  // DXT5 Slow: no AVX2 kernel
  EXPECT_EQ(k.fit_codes, zi_fit_codes_full_block_avx);
}
