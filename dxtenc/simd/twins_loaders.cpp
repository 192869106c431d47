// Twin-table entries of the block loaders and the alpha-block kernels.
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_loaders.h"

void dxtenc_twins_loaders(DxtEncTwinTables t) {
  // Slot 1 holds these only for contexts that are not opaque: an opaque context installs
  // to_alpha_from_opaque without an overlay.
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_ALPHA, dxtenc_any(zi_argb8_to_a_avx),
                      dxtenc_any(zi_argb15_1_le_to_a_avx));
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_LUMA, dxtenc_any(zi_to_a_from_l_argb8_avx),
                      dxtenc_any(zi_to_a_from_l_argb15_1_le_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_MIN_MAX_5, dxtenc_any(zi_get_min_max_5_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_FIT_CODES,
                  dxtenc_any(zi_fit_codes_full_block_avx));
  dxtenc_twin_set(t, DXTENC_TIER_AVX2, DXTENC_SLOT_FIT_CODES,
                  dxtenc_any(zi_fit_codes_full_block_avx2));
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_P_RGB, dxtenc_any(zi_argb8_to_p_avx),
                      dxtenc_any(zi_argb15_1_le_to_p_avx));
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_P_RGB_2, dxtenc_any(zi_argb8_to_p_2_avx),
                      dxtenc_any(zi_argb15_1_le_to_p_2_avx));
}
