// Twin-table entries of the cluster-fit evaluators of 7 to 11 colours (AVX and AVX + FMA3 tiers).
// Nine colours have no remainder list, so no r twin either.
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_7_11(DxtEncTwinTables t) {
    DXTENC_EVAL_TWINS_N(7)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 5, lkcf7_r)
    DXTENC_EVAL_TWINS_N(8)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 6, lkcf8_r)
    DXTENC_EVAL_TWINS_N(9)
    DXTENC_EVAL_TWINS_N(10)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 8, lkcf10_r)
    DXTENC_EVAL_TWINS_N(11)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 9, lkcf11_r)
}
