// Selection rows of the cluster-fit evaluators of 12 to 15 colours: the AVX twin, replaced by the
// AVX + FMA3 twin where that tier is allowed; the same for both source formats.
#include "dxtenc/simd/zi_eval.h"
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_12_15() {
    std::vector<TwinRow> rows;
    SIMDTEST_EVAL_ROWS_N(rows, 12)
    SIMDTEST_EVAL_ROWS_N(rows, 13)
    SIMDTEST_EVAL_ROWS_N(rows, 14)
    SIMDTEST_EVAL_ROWS_N(rows, 15)
    SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_R + 13, lkcf15_r)
    return rows;
}
