// Selection rows of the cluster-fit evaluators of 16 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_16() {
    std::vector<TwinRow> rows;
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF16_EQ, lkcf16eq)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF16_2Z, lkcf16_2z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF16_1Z, lkcf16_1z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF16_0Z, lkcf16_0z)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF16_R, lkcf16_r)
    return rows;
}
