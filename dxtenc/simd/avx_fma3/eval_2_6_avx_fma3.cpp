// Cluster-fit evaluators of 2 to 6 colours, AVX + FMA3 tier.
#define ZI_EVAL_TIER avx_fma3
#define ZI_EVAL_FMA 1
#define ZI_EVAL_LISTS "dxtenc/simd/eval_2_6.inc"
#include "dxtenc/simd/eval_unit.inc"

ZI_EVAL_2_6_KERNELS(ZI_EV_LIST, ZI_EV_EQ)
