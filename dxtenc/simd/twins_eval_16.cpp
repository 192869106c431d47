// Twin-table entries of the cluster-fit evaluators of 16 colours (AVX and AVX + FMA3 tiers, both
// source formats).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_16(DxtEncTwinTables t) {
#define ZI_SET(slot, name)                                                       \
    dxtenc_twin_set(t, DXTENC_TIER_AVX, slot, dxtenc_any(zi_##name##_avx));      \
    dxtenc_twin_set(t, DXTENC_TIER_AVX_FMA3, slot, dxtenc_any(zi_##name##_avx_fma3));
    ZI_SET(DXTENC_SLOT_LKCF16_EQ, lkcf16eq)
    ZI_SET(DXTENC_SLOT_LKCF16_2Z, lkcf16_2z)
    ZI_SET(DXTENC_SLOT_LKCF16_1Z, lkcf16_1z)
    ZI_SET(DXTENC_SLOT_LKCF16_0Z, lkcf16_0z)
    ZI_SET(DXTENC_SLOT_LKCF16_R, lkcf16_r)
#undef ZI_SET
}
