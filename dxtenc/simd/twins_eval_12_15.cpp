// Twin-table entries of the cluster-fit evaluators of 12 to 15 colours (AVX and AVX + FMA3 tiers).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_12_15(DxtEncTwinTables t) {
#define ZI_SET(slot, name)                                                       \
    dxtenc_twin_set(t, DXTENC_TIER_AVX, slot, dxtenc_any(zi_##name##_avx));      \
    dxtenc_twin_set(t, DXTENC_TIER_AVX_FMA3, slot, dxtenc_any(zi_##name##_avx_fma3));
#define ZI_SET_N(n)                                                              \
    ZI_SET(DXTENC_SLOT_LKCF_EQ + (n - 2), lkcfeq_##n)                            \
    ZI_SET(DXTENC_SLOT_LKCF_2Z + (n - 2), lkcf##n##_2z)                          \
    ZI_SET(DXTENC_SLOT_LKCF_1Z + (n - 2), lkcf##n##_1z)                          \
    ZI_SET(DXTENC_SLOT_LKCF_0Z + (n - 2), lkcf##n##_0z)
    ZI_SET_N(12)
    ZI_SET_N(13)
    ZI_SET_N(14)
    ZI_SET_N(15)
    ZI_SET(DXTENC_SLOT_LKCF_R + 13, lkcf15_r)
#undef ZI_SET_N
#undef ZI_SET
}
