// Selection rows of the cluster-fit evaluators of 2 to 6 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_2_6() {
    std::vector<TwinRow> rows;
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + 0, lkcf2_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 0, lkcf2_r)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + 1, lkcf3_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 1, lkcf3_r)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_EQ + 1, lkcfeq_3)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + 2, lkcf4_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_EQ + 2, lkcfeq_4)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_2Z + 3, lkcf5_2z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_1Z + 3, lkcf5_1z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + 3, lkcf5_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_EQ + 3, lkcfeq_5)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_2Z + 4, lkcf6_2z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_1Z + 4, lkcf6_1z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + 4, lkcf6_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_EQ + 4, lkcfeq_6)
    return rows;
}
