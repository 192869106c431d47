// Selection rows of the block loaders and the alpha-block kernels.
#include "dxtenc/simd/zi_loaders.h"
#include "harness.h"

// Loaders read source pixels, so their 8-bit and 16-bit entries differ. The min-max and
// code-fitting kernels work on 16 bytes already loaded, so the same pointers stand in both lists.
// Code fitting alone has a second twin, in the AVX2 column; a null entry means that the tier
// brings no twin of its own for that slot.
std::vector<simdtest::TwinRow> simdtest::twin_rows_loaders() {
  // Columns: AVX, AVX2, AVX2 + FMA3, AVX + FMA3; 8-bit sources, then 16-bit ones.
  return {
      {DXTENC_SLOT_ALPHA,
       {any(zi_argb8_to_a_avx), nullptr, nullptr, nullptr},
       {any(zi_argb15_1_le_to_a_avx), nullptr, nullptr, nullptr}},
      {DXTENC_SLOT_LUMA,
       {any(zi_to_a_from_l_argb8_avx), nullptr, nullptr, nullptr},
       {any(zi_to_a_from_l_argb15_1_le_avx), nullptr, nullptr, nullptr}},
      {DXTENC_SLOT_MIN_MAX_5,
       {any(zi_get_min_max_5_avx), nullptr, nullptr, nullptr},
       {any(zi_get_min_max_5_avx), nullptr, nullptr, nullptr}},
      {DXTENC_SLOT_FIT_CODES,
       {any(zi_fit_codes_full_block_avx), any(zi_fit_codes_full_block_avx2), nullptr, nullptr},
       {any(zi_fit_codes_full_block_avx), any(zi_fit_codes_full_block_avx2), nullptr, nullptr}},
      {DXTENC_SLOT_P_RGB,
       {any(zi_argb8_to_p_avx), nullptr, nullptr, nullptr},
       {any(zi_argb15_1_le_to_p_avx), nullptr, nullptr, nullptr}},
      {DXTENC_SLOT_P_RGB_2,
       {any(zi_argb8_to_p_2_avx), nullptr, nullptr, nullptr},
       {any(zi_argb15_1_le_to_p_2_avx), nullptr, nullptr, nullptr}},
  };
}
