// Selection rows of the cluster-fit evaluators of 7 to 11 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats. Nine colours have
// no remainder slot twin.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_7_11() {
    std::vector<TwinRow> rows;
    SIMDTEST_EVAL_ROWS_N(rows, 7)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 5, lkcf7_r)
    SIMDTEST_EVAL_ROWS_N(rows, 8)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 6, lkcf8_r)
    SIMDTEST_EVAL_ROWS_N(rows, 9)
    SIMDTEST_EVAL_ROWS_N(rows, 10)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 8, lkcf10_r)
    SIMDTEST_EVAL_ROWS_N(rows, 11)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 9, lkcf11_r)
    return rows;
}
