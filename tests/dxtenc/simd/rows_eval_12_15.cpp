// Selection rows of the cluster-fit evaluators of 12 to 15 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_12_15() {
    std::vector<TwinRow> rows;
    const auto add = [&rows](unsigned slot, DxtEncAnyFn avx, DxtEncAnyFn fma) {
        TwinRow r{slot, {}, {}};
        r.fmt8[DXTENC_TIER_AVX] = r.fmt16[DXTENC_TIER_AVX] = avx;
        r.fmt8[DXTENC_TIER_AVX_FMA3] = r.fmt16[DXTENC_TIER_AVX_FMA3] = fma;
        rows.push_back(r);
    };
#define ZI_ROW(slot, name) add(slot, any(zi_##name##_avx), any(zi_##name##_avx_fma3));
#define ZI_ROWS_N(n)                                                             \
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + (n - 2), lkcfeq_##n)                            \
    ZI_ROW(DXTENC_SLOT_LKCF_2Z + (n - 2), lkcf##n##_2z)                          \
    ZI_ROW(DXTENC_SLOT_LKCF_1Z + (n - 2), lkcf##n##_1z)                          \
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + (n - 2), lkcf##n##_0z)
    ZI_ROWS_N(12)
    ZI_ROWS_N(13)
    ZI_ROWS_N(14)
    ZI_ROWS_N(15)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 13, lkcf15_r)
#undef ZI_ROWS_N
#undef ZI_ROW
    return rows;
}
