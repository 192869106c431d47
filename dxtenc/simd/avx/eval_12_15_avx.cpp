// Cluster-fit evaluators of 12 to 15 colours, AVX tier.
#define ZI_EVAL_TIER avx
#define ZI_EVAL_FMA 0
#define ZI_EVAL_LISTS "dxtenc/simd/eval_12_15.inc"
#include "dxtenc/simd/eval_unit.inc"

ZI_EVAL_12_15_KERNELS(ZI_EV_LIST, ZI_EV_EQ)
