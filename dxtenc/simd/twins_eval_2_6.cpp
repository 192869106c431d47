// Twin-table entries of the cluster-fit evaluators of 2 to 6 colours (AVX and AVX + FMA3 tiers).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_eval.h"

// Registers the split evaluators for the smallest colour counts in both tiers, slot by slot,
// because the four-kind shorthand would name twins that zi_eval.h does not declare, such as
// lkcf4_2z. Kinds left out here stay null from the table's initial clearing.
void dxtenc_twins_eval_2_6(DxtEncTwinTables t) {
    // The offset is the colour count minus 2, so five colours use + 3.
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + 0, lkcf2_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 0, lkcf2_r)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + 1, lkcf3_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_R + 1, lkcf3_r)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_EQ + 1, lkcfeq_3)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + 2, lkcf4_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_EQ + 2, lkcfeq_4)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_2Z + 3, lkcf5_2z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_1Z + 3, lkcf5_1z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + 3, lkcf5_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_EQ + 3, lkcfeq_5)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_2Z + 4, lkcf6_2z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_1Z + 4, lkcf6_1z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + 4, lkcf6_0z)
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_EQ + 4, lkcfeq_6)
}
