// Cluster-fit evaluators of 12 to 15 colours, AVX tier.
#include <immintrin.h>

#include "dxtenc/simd/zi_eval.h"

namespace {
namespace avx {

#define ZI_EVAL_FMA 0
#include "dxtenc/simd/eval_engine.inc"
#include "dxtenc/simd/eval_12_15.inc"
#undef ZI_EVAL_FMA

}  // namespace avx
}  // namespace

#define ZI_LIST(name)                                                                              \
    void zi_##name##_avx(float* best, unsigned char* ijk, const unsigned char* table,              \
                        const long* offsets, const unsigned char* candidates) {                    \
        avx::ev_##name(best, ijk, table, offsets, candidates);                                     \
    }
#define ZI_EQ(name)                                                                                \
    void zi_##name##_avx(float* best, unsigned char* ijk, const unsigned char* table) {            \
        avx::ev_##name(best, ijk, table);                                                          \
    }
ZI_EVAL_12_15_KERNELS(ZI_LIST, ZI_EQ)
