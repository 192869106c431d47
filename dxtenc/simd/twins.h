// The twin tables: one DxtEncDsp per tier and source format whose non-null slots hold the SIMD
// twins of that slot's scalar kernels. Each kernel family fills its own slots.
#pragma once

#include "dxtenc/dxtenc_dsp.h"
#include "dxtenc/dxtenc_hooks.h"

// [tier][0] serves 8-bit ARGB sources (format 0), [tier][1] 16-bit ARGB (format 5).
typedef DxtEncDsp DxtEncTwinTables[DXTENC_TIER_COUNT][2];

// Sets one slot in both format tables of a tier.
inline void dxtenc_twin_set(DxtEncTwinTables t, DxtEncSimdTier tier, unsigned slot, DxtEncAnyFn f) {
  dxtenc_dsp_set_slot(&t[tier][0], slot, f);
  dxtenc_dsp_set_slot(&t[tier][1], slot, f);
}
// Sets one slot of a tier per format: f8 for 8-bit sources, f16 for 16-bit ones.
inline void dxtenc_twin_set_fmt(DxtEncTwinTables t, DxtEncSimdTier tier, unsigned slot,
                                DxtEncAnyFn f8, DxtEncAnyFn f16) {
  dxtenc_dsp_set_slot(&t[tier][0], slot, f8);
  dxtenc_dsp_set_slot(&t[tier][1], slot, f16);
}
template <class Fn>
DxtEncAnyFn dxtenc_any(Fn f) {
  return reinterpret_cast<DxtEncAnyFn>(f);
}

// Evaluator twins come in pairs, one per tier (AVX, AVX + FMA3), named zi_<name>_avx and
// zi_<name>_avx_fma3; inside a filler with its tables in `t`:
#define DXTENC_EVAL_TWINS(slot, name)                                                   \
    dxtenc_twin_set(t, DXTENC_TIER_AVX, slot, dxtenc_any(zi_##name##_avx));             \
    dxtenc_twin_set(t, DXTENC_TIER_AVX_FMA3, slot, dxtenc_any(zi_##name##_avx_fma3));
// The eq, 2z, 1z and 0z evaluators of n colours.
#define DXTENC_EVAL_TWINS_N(n)                                                          \
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_EQ + (n - 2), lkcfeq_##n)                        \
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_2Z + (n - 2), lkcf##n##_2z)                      \
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_1Z + (n - 2), lkcf##n##_1z)                      \
    DXTENC_EVAL_TWINS(DXTENC_SLOT_LKCF_0Z + (n - 2), lkcf##n##_0z)

// One filler per kernel family, each in its own baseline unit.
void dxtenc_twins_loaders(DxtEncTwinTables t);     // slots 1, 2, 3, 4, 9, 10
void dxtenc_twins_fast_path(DxtEncTwinTables t);   // slots 5, 7, 8, 11, 12, 13, 15
void dxtenc_twins_front_end(DxtEncTwinTables t);   // slots 14, 17..46, 62..76
void dxtenc_twins_eval_2_6(DxtEncTwinTables t);    // evaluators of 2 to 6 colours
void dxtenc_twins_eval_7_11(DxtEncTwinTables t);   // evaluators of 7 to 11 colours
void dxtenc_twins_eval_12_15(DxtEncTwinTables t);  // evaluators of 12 to 15 colours
void dxtenc_twins_eval_16(DxtEncTwinTables t);     // evaluators of 16 colours

// The filled tables, built once on first use (baseline code: no tier instruction runs at load).
const DxtEncTwinTables& dxtenc_twin_tables();
