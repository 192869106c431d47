// Cluster-fit evaluators of 12 to 15 colours, AVX + FMA3 tier.
#define ZI_EVAL_TIER avx_fma3
#define ZI_EVAL_FMA 1
#define ZI_EVAL_LISTS "dxtenc/simd/eval_12_15.inc"
#include "dxtenc/simd/eval_unit.inc"

ZI_EVAL_12_15_KERNELS(ZI_EV_LIST, ZI_EV_EQ)
