// Twin-table entries of the fast-path family: scaled YCoCg (slots 5, 7, 8), the DXT1 fast path
// (slots 11 to 13) and the colour-block writer (slot 15).
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_fast_path.h"

void dxtenc_twins_fast_path(DxtEncTwinTables t) {
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_YCOCG, dxtenc_any(zi_argb8_to_ycocg_avx),
                      dxtenc_any(zi_argb15_1_le_to_ycocg_avx));
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX2, DXTENC_SLOT_YCOCG, dxtenc_any(zi_argb8_to_ycocg_avx2),
                      dxtenc_any(zi_argb15_1_le_to_ycocg_avx2));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_COMP_Y, dxtenc_any(zi_comp_y_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2_FMA3, DXTENC_SLOT_COMP_Y, dxtenc_any(zi_comp_y_avx2_fma3));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_COMP_COCG, dxtenc_any(zi_comp_cocg_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2_FMA3, DXTENC_SLOT_COMP_COCG,
                  dxtenc_any(zi_comp_cocg_avx2_fma3));

  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_MC_DXT1, dxtenc_any(zi_mc_dxt1_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2, DXTENC_SLOT_MC_DXT1, dxtenc_any(zi_mc_dxt1_avx2));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_OC_DXT1, dxtenc_any(zi_oc_dxt1_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2, DXTENC_SLOT_OC_DXT1, dxtenc_any(zi_oc_dxt1_avx2));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_RC_DXT1, dxtenc_any(zi_rc_dxt1_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2_FMA3, DXTENC_SLOT_RC_DXT1, dxtenc_any(zi_rc_dxt1_avx2_fma3));

  // The pre-quantised writer twin stays out of every table: slot 16 keeps its scalar kernel.
  dxtenc_twin_set(t, DXTENC_TIER_AVX2, DXTENC_SLOT_WRITE_COLOUR_BLOCK,
                  dxtenc_any(zi_write_colour_block_avx2));
}
