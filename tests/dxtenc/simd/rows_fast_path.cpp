// Selection rows of the fast-path family: scaled YCoCg (5, 7, 8), the DXT1 fast path (11 to 13)
// and the colour-block writer (15). Columns: AVX, AVX2, AVX2 + FMA3, AVX + FMA3. Slot 16 has no
// row: its twin is never installed.
#include "harness.h"

#include "dxtenc/simd/zi_fast_path.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_fast_path() {
  return {
      {DXTENC_SLOT_YCOCG,
       {any(zi_argb8_to_ycocg_avx), any(zi_argb8_to_ycocg_avx2), nullptr, nullptr},
       {any(zi_argb15_1_le_to_ycocg_avx), any(zi_argb15_1_le_to_ycocg_avx2), nullptr, nullptr}},
      {DXTENC_SLOT_COMP_Y,
       {any(zi_comp_y_avx), nullptr, any(zi_comp_y_avx2_fma3), nullptr},
       {any(zi_comp_y_avx), nullptr, any(zi_comp_y_avx2_fma3), nullptr}},
      {DXTENC_SLOT_COMP_COCG,
       {any(zi_comp_cocg_avx), nullptr, any(zi_comp_cocg_avx2_fma3), nullptr},
       {any(zi_comp_cocg_avx), nullptr, any(zi_comp_cocg_avx2_fma3), nullptr}},
      {DXTENC_SLOT_MC_DXT1,
       {any(zi_mc_dxt1_avx), any(zi_mc_dxt1_avx2), nullptr, nullptr},
       {any(zi_mc_dxt1_avx), any(zi_mc_dxt1_avx2), nullptr, nullptr}},
      {DXTENC_SLOT_OC_DXT1,
       {any(zi_oc_dxt1_avx), any(zi_oc_dxt1_avx2), nullptr, nullptr},
       {any(zi_oc_dxt1_avx), any(zi_oc_dxt1_avx2), nullptr, nullptr}},
      {DXTENC_SLOT_RC_DXT1,
       {any(zi_rc_dxt1_avx), nullptr, any(zi_rc_dxt1_avx2_fma3), nullptr},
       {any(zi_rc_dxt1_avx), nullptr, any(zi_rc_dxt1_avx2_fma3), nullptr}},
      {DXTENC_SLOT_WRITE_COLOUR_BLOCK,
       {nullptr, any(zi_write_colour_block_avx2), nullptr, nullptr},
       {nullptr, any(zi_write_colour_block_avx2), nullptr, nullptr}},
  };
}
