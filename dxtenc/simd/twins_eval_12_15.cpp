// Twin-table entries of the cluster-fit evaluators of 12 to 15 colours (AVX and AVX + FMA3 tiers).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

void dxtenc_twins_eval_12_15(DxtEncTwinTables t) {
    DXTENC_EVAL_TWINS_N(12)
    DXTENC_EVAL_TWINS_N(13)
    DXTENC_EVAL_TWINS_N(14)
    DXTENC_EVAL_TWINS_N(15)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 13, lkcf15_r)
}
