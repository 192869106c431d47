// Exact ties at a block's minimum in the SIMD tiers of 16 colours. Their two-end kernels score
// i = 2..14 first and 1, 15 last, so where the scalar search keeps (15,15,15) against an equal
// (2,2,2), each tier keeps (2,2,2). The tier model confirms that both candidates form the same
// error in that tier's arithmetic; the whole search, with the tier's twins in the 16-colour slots,
// must then name (2,2,2) with that error.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "../cluster_ties.h"
#include "eval_model.h"
#include "harness.h"

namespace {

struct TierCase {
    DxtEncSimdTier tier;
    evalmodel::Tier model;
};

// The scalar table with the tier's twins over the five slots of 16 colours.
DxtEncDsp sixteen_colour_twins(DxtEncSimdTier tier) {
    DxtEncDsp dsp = clustertest::scalar_table();
    const DxtEncDsp* twins = dxtenc_simd_twins(tier, DXTENC_PIX_ARGB8);
    for (unsigned slot = DXTENC_SLOT_LKCF16_EQ; slot <= DXTENC_SLOT_LKCF16_R; ++slot) {
        const DxtEncAnyFn f = twins ? dxtenc_dsp_get_slot(twins, slot) : nullptr;
        EXPECT_NE(f, nullptr) << simdtest::tier_name(tier) << " slot " << slot;
        if (f) dxtenc_dsp_set_slot(&dsp, slot, f);
    }
    return dsp;
}

}  // namespace

TEST(ClusterTiesSimd, SixteenColoursEachTierKeepsTwoWhereTheScalarSearchKeepsFifteen) {
    const clustertest::Sorted s = clustertest::tie_fixture_16();
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    pc_cfv16(&s.points[0][0], table);
    const auto* buf = reinterpret_cast<const unsigned char*>(table);

    const TierCase tiers[] = {{DXTENC_TIER_AVX, evalmodel::Tier::avx16()},
                              {DXTENC_TIER_AVX_FMA3, evalmodel::Tier::avx_fma3_16()}};
    int ran = 0;
    for (const TierCase& t : tiers) {
        if (!simdtest::tier_runs(t.tier)) continue;
        ++ran;
        const char* name = simdtest::tier_name(t.tier);
        // Each candidate alone in the tier's arithmetic: 2 in the 256-bit form, 15 in the
        // 128-bit tail.
        const float seed[9] = {0, 0, 0, 0, 0, 0, 0, 0, FLT_MAX};
        const unsigned char none[3] = {0, 0, 1};
        evalmodel::Model two(16, buf, t.model, seed, none), fifteen(16, buf, t.model, seed, none);
        two.eq(2, t.model);
        fifteen.eq(15, t.model.tail());
        ASSERT_EQ(std::memcmp(&two.best[8], &fifteen.best[8], sizeof(float)), 0)
            << name << ": " << two.best[8] << " vs " << fifteen.best[8];

        const DxtEncDsp dsp = sixteen_colour_twins(t.tier);
        alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
        best[CLUSTER_BEST_ERROR] = FLT_MAX;
        unsigned char ijk[4] = {0, 0, 1, 0};
        alignas(32) float points[16][4];
        std::memcpy(points, s.points, sizeof points);
        cluster_fit_search(dsp, 16, &points[0][0], best, ijk);
        EXPECT_EQ(clustertest::Triple(ijk[0], ijk[1], ijk[2]), clustertest::Triple(2, 2, 2)) << name;
        EXPECT_EQ(std::memcmp(&best[CLUSTER_BEST_ERROR], &two.best[8], sizeof(float)), 0)
            << name << ": " << best[CLUSTER_BEST_ERROR] << " vs " << two.best[8];
    }
    if (ran == 0) GTEST_SKIP() << "processor lacks avx";
}
