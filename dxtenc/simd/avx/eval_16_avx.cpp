// Cluster-fit evaluators of 16 colours, AVX tier.
#define ZI_EVAL_TIER avx
#define ZI_EVAL_FMA 0
#define ZI_EVAL_LISTS "dxtenc/simd/eval_16.inc"
#include "dxtenc/simd/eval_unit.inc"

ZI_EVAL_16_KERNELS(ZI_EV_LIST16, ZI_EV_EQ)
