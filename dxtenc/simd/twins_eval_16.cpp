// Twin-table entries of the cluster-fit evaluators of 16 colours (AVX and AVX + FMA3 tiers, both
// source formats).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_16(DxtEncTwinTables t) {
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF16_EQ, lkcf16eq)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF16_2Z, lkcf16_2z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF16_1Z, lkcf16_1z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF16_0Z, lkcf16_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF16_R, lkcf16_r)
}
