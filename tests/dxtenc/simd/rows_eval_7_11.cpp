// Selection rows of the cluster-fit evaluators of 7 to 11 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats. Nine colours have
// no remainder slot twin.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_7_11() {
    std::vector<TwinRow> rows;
    const auto add = [&rows](unsigned slot, DxtEncAnyFn avx, DxtEncAnyFn fma) {
        TwinRow r{slot, {}, {}};
        r.fmt8[DXTENC_TIER_AVX] = r.fmt16[DXTENC_TIER_AVX] = avx;
        r.fmt8[DXTENC_TIER_AVX_FMA3] = r.fmt16[DXTENC_TIER_AVX_FMA3] = fma;
        rows.push_back(r);
    };
#define ZI_ROW(slot, name) add(slot, any(zi_##name##_avx), any(zi_##name##_avx_fma3));
#define ZI_ROW_N(n)                                                \
    ZI_ROW(DXTENC_SLOT_LKCF_EQ + (n - 2), lkcfeq_##n)              \
    ZI_ROW(DXTENC_SLOT_LKCF_2Z + (n - 2), lkcf##n##_2z)            \
    ZI_ROW(DXTENC_SLOT_LKCF_1Z + (n - 2), lkcf##n##_1z)            \
    ZI_ROW(DXTENC_SLOT_LKCF_0Z + (n - 2), lkcf##n##_0z)
    ZI_ROW_N(7)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 5, lkcf7_r)
    ZI_ROW_N(8)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 6, lkcf8_r)
    ZI_ROW_N(9)
    ZI_ROW_N(10)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 8, lkcf10_r)
    ZI_ROW_N(11)
    ZI_ROW(DXTENC_SLOT_LKCF_R + 9, lkcf11_r)
#undef ZI_ROW_N
#undef ZI_ROW
    return rows;
}
