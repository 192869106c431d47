// Cluster-fit evaluators of 16 colours, AVX tier.
#include <immintrin.h>

#include "dxtenc/simd/zi_eval.h"

namespace {
namespace avx {

#define ZI_EVAL_FMA 0
#include "dxtenc/simd/eval_engine.inc"
#include "dxtenc/simd/eval_16.inc"
#undef ZI_EVAL_FMA

}  // namespace avx
}  // namespace

#define ZI_LIST16(name)                                                                        \
    void zi_##name##_avx(float* best, unsigned char* ijk, const unsigned char* table,          \
                        const unsigned char* factor_ab16, const long* offsets,                 \
                        const unsigned char* candidates) {                                     \
        avx::ev_##name(best, ijk, table, factor_ab16, offsets, candidates);                    \
    }
#define ZI_EQ16(name)                                                                          \
    void zi_##name##_avx(float* best, unsigned char* ijk, const unsigned char* table) {        \
        avx::ev_##name(best, ijk, table);                                                      \
    }
ZI_EVAL_16_KERNELS(ZI_LIST16, ZI_EQ16)
