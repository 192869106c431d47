// Cluster-fit evaluators of 7 to 11 colours, AVX + FMA3 tier.
#define ZI_EVAL_TIER avx_fma3
#define ZI_EVAL_FMA 1
#define ZI_EVAL_LISTS "dxtenc/simd/eval_7_11.inc"
#include "dxtenc/simd/eval_unit.inc"

ZI_EVAL_7_11_KERNELS(ZI_EV_LIST, ZI_EV_EQ)
