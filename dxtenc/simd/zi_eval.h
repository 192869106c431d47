// The SIMD twins of the cluster-fit split evaluators, every colour count and kind, in the two
// tiers that have them: AVX (_avx) and AVX with FMA3 (_avx_fma3). Their signatures are the slot
// typedefs of dxtenc/dxtenc_dsp.h: DxtEncSplitEvalFn (2z, 1z, 0z and r lists of 2 to 15 colours),
// DxtEncSplitEvalEqFn (two-end candidates) and DxtEncSplitEval16Fn (lists of 16 colours).
// Each is defined in the tier unit of its colour-count range (dxtenc/simd/<tier>/eval_<range>_<tier>.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Declares the evaluator functions that the eval fillers store in the twin tables, with three
// parameter lists shared through macros. A filler pastes the tier suffix onto a base name, so each
// evaluator needs a declaration in both tiers or the filler does not compile. The functions return
// nothing; best and ijk are the only parameters pointing to writable data, so results leave
// through them. C linkage keeps parameter types out of the symbol names, so the linker cannot be
// relied on to catch a definition whose parameters differ.
#define ZI_EVAL_LIST_ARGS float* best, unsigned char* ijk, const unsigned char* table, \
    const long* offsets, const unsigned char* candidates
// Equal-end evaluators take no offsets or candidates, so they cannot be called through the list
// typedef.
#define ZI_EVAL_EQ_ARGS float* best, unsigned char* ijk, const unsigned char* table
// factor_ab16 sits before offsets, not at the end. Calling one of these through the five-parameter
// list type would therefore pass offsets where factor_ab16 is expected.
#define ZI_EVAL_16_ARGS float* best, unsigned char* ijk, const unsigned char* table, \
    const unsigned char* factor_ab16, const long* offsets, const unsigned char* candidates

// --- avx ---
void zi_lkcf5_2z_avx(ZI_EVAL_LIST_ARGS);
// The 2z kind starts at five colours; smaller counts have no twin to register.
void zi_lkcf6_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_2z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_2z_avx(ZI_EVAL_LIST_ARGS);
// The 1z kind covers the same counts as 2z, 5 to 15 in this list form.
void zi_lkcf5_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf6_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_1z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_1z_avx(ZI_EVAL_LIST_ARGS);
// The 0z kind reaches down to two colours, the only one of the four regular kinds that does.
void zi_lkcf2_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf3_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf4_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf5_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf6_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_0z_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_0z_avx(ZI_EVAL_LIST_ARGS);
// Remainder twins exist only for 2, 3, 7, 8, 10, 11 and 15 colours here, plus 16 below. That is
// why the fillers register r separately instead of through DXTENC_EVAL_TWINS_N.
void zi_lkcf2_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf3_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_r_avx(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_r_avx(ZI_EVAL_LIST_ARGS);
// The count follows the kind in these names, unlike lkcf5_2z. The family starts at three colours,
// which is slot offset 1.
void zi_lkcfeq_3_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_4_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_5_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_6_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_7_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_8_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_9_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_10_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_11_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_12_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_13_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_14_avx(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_15_avx(ZI_EVAL_EQ_ARGS);
// Sixteen colours break the lkcfeq_ naming pattern, so DXTENC_EVAL_TWINS_N(16) would not find this
// function. It keeps the three-parameter form and takes no factor_ab16.
void zi_lkcf16eq_avx(ZI_EVAL_EQ_ARGS);
// The list kinds of 16 colours need the extra factor table, and their filler uses separately named
// slots rather than a base plus 14.
void zi_lkcf16_2z_avx(ZI_EVAL_16_ARGS);
void zi_lkcf16_1z_avx(ZI_EVAL_16_ARGS);
void zi_lkcf16_0z_avx(ZI_EVAL_16_ARGS);
void zi_lkcf16_r_avx(ZI_EVAL_16_ARGS);
// --- avx_fma3 ---
void zi_lkcf5_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
// This tier repeats the AVX set name for name. A fused multiply-add rounds once instead of twice,
// so float results need not match the AVX tier bit for bit.
void zi_lkcf6_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_2z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf5_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf6_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_1z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf2_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf3_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf4_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf5_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf6_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf9_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf12_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf13_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf14_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_0z_avx_fma3(ZI_EVAL_LIST_ARGS);
// The gaps at 4, 5, 6, 9, 12, 13 and 14 colours match the AVX list; a new count has to be added to
// both tiers and to its filler.
void zi_lkcf2_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf3_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf7_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf8_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf10_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf11_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcf15_r_avx_fma3(ZI_EVAL_LIST_ARGS);
void zi_lkcfeq_3_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_4_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_5_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_6_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_7_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_8_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_9_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_10_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_11_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_12_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_13_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_14_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcfeq_15_avx_fma3(ZI_EVAL_EQ_ARGS);
void zi_lkcf16eq_avx_fma3(ZI_EVAL_EQ_ARGS);
// These share one parameter order with their AVX counterparts, so a caller can switch tiers by
// changing only the function pointer.
void zi_lkcf16_2z_avx_fma3(ZI_EVAL_16_ARGS);
void zi_lkcf16_1z_avx_fma3(ZI_EVAL_16_ARGS);
void zi_lkcf16_0z_avx_fma3(ZI_EVAL_16_ARGS);
void zi_lkcf16_r_avx_fma3(ZI_EVAL_16_ARGS);

#ifdef __cplusplus
}  // extern "C"
#endif
