// Selection rows of the cluster-fit evaluators of 16 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_16() {
    std::vector<TwinRow> rows;
    const auto add = [&rows](unsigned slot, DxtEncAnyFn avx, DxtEncAnyFn fma) {
        TwinRow r{slot, {}, {}};
        r.fmt8[DXTENC_TIER_AVX] = r.fmt16[DXTENC_TIER_AVX] = avx;
        r.fmt8[DXTENC_TIER_AVX_FMA3] = r.fmt16[DXTENC_TIER_AVX_FMA3] = fma;
        rows.push_back(r);
    };
#define ZI_ROW(slot, name) add(slot, any(zi_##name##_avx), any(zi_##name##_avx_fma3));
    ZI_ROW(DXTENC_SLOT_LKCF16_EQ, lkcf16eq)
    ZI_ROW(DXTENC_SLOT_LKCF16_2Z, lkcf16_2z)
    ZI_ROW(DXTENC_SLOT_LKCF16_1Z, lkcf16_1z)
    ZI_ROW(DXTENC_SLOT_LKCF16_0Z, lkcf16_0z)
    ZI_ROW(DXTENC_SLOT_LKCF16_R, lkcf16_r)
#undef ZI_ROW
    return rows;
}
