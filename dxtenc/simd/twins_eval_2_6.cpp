// Twin-table entries of the cluster-fit evaluators of 2 to 6 colours (AVX and AVX + FMA3 tiers).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_2_6(DxtEncTwinTables t) {
#define ZI_SET(slot, name)                                                       \
    dxtenc_twin_set(t, DXTENC_TIER_AVX, slot, dxtenc_any(zi_##name##_avx));      \
    dxtenc_twin_set(t, DXTENC_TIER_AVX_FMA3, slot, dxtenc_any(zi_##name##_avx_fma3));
    ZI_SET(DXTENC_SLOT_LKCF_0Z + 0, lkcf2_0z)
    ZI_SET(DXTENC_SLOT_LKCF_R + 0, lkcf2_r)
    ZI_SET(DXTENC_SLOT_LKCF_0Z + 1, lkcf3_0z)
    ZI_SET(DXTENC_SLOT_LKCF_R + 1, lkcf3_r)
    ZI_SET(DXTENC_SLOT_LKCF_EQ + 1, lkcfeq_3)
    ZI_SET(DXTENC_SLOT_LKCF_0Z + 2, lkcf4_0z)
    ZI_SET(DXTENC_SLOT_LKCF_EQ + 2, lkcfeq_4)
    ZI_SET(DXTENC_SLOT_LKCF_2Z + 3, lkcf5_2z)
    ZI_SET(DXTENC_SLOT_LKCF_1Z + 3, lkcf5_1z)
    ZI_SET(DXTENC_SLOT_LKCF_0Z + 3, lkcf5_0z)
    ZI_SET(DXTENC_SLOT_LKCF_EQ + 3, lkcfeq_5)
    ZI_SET(DXTENC_SLOT_LKCF_2Z + 4, lkcf6_2z)
    ZI_SET(DXTENC_SLOT_LKCF_1Z + 4, lkcf6_1z)
    ZI_SET(DXTENC_SLOT_LKCF_0Z + 4, lkcf6_0z)
    ZI_SET(DXTENC_SLOT_LKCF_EQ + 4, lkcfeq_6)
#undef ZI_SET
}
