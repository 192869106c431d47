// Selection rows of the cluster-fit evaluators of 2 to 6 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_2_6() {
    std::vector<TwinRow> rows;
    const auto add = [&rows](unsigned slot, DxtEncAnyFn avx, DxtEncAnyFn fma) {
        TwinRow r{slot, {}, {}};
        r.fmt8[DXTENC_TIER_AVX] = r.fmt16[DXTENC_TIER_AVX] = avx;
        r.fmt8[DXTENC_TIER_AVX_FMA3] = r.fmt16[DXTENC_TIER_AVX_FMA3] = fma;
        rows.push_back(r);
    };
#define ZI_ROW(slot, name) add(slot, any(zi_##name##_avx), any(zi_##name##_avx_fma3));
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + 0, lkcf2_0z)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 0, lkcf2_r)
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + 1, lkcf3_0z)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 1, lkcf3_r)
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + 1, lkcfeq_3)
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + 2, lkcf4_0z)
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + 2, lkcfeq_4)
    ZI_ROW(DXTENC_SLOT_LKCF_2Z + 3, lkcf5_2z)
    ZI_ROW(DXTENC_SLOT_LKCF_1Z + 3, lkcf5_1z)
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + 3, lkcf5_0z)
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + 3, lkcfeq_5)
    ZI_ROW(DXTENC_SLOT_LKCF_2Z + 4, lkcf6_2z)
    ZI_ROW(DXTENC_SLOT_LKCF_1Z + 4, lkcf6_1z)
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + 4, lkcf6_0z)
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + 4, lkcfeq_6)
#undef ZI_ROW
    return rows;
}
