// Twin-table entries of the cluster fit's front end: colour sets (slot 14), principal axis
// (17..31), projections (32..46) and range-sum tables (62..76), all in the AVX tier.
#include "dxtenc/simd/twins.h"
#include "dxtenc/simd/zi_front_end.h"

// Registers the front-end kernels in the AVX tier: colour-set setup gets one function per source
// format, while the three per-count families go into both format tables alike. Each family is
// first listed in an array ordered by colour count, then one loop copies the arrays into
// consecutive slots.
void dxtenc_twins_front_end(DxtEncTwinTables t) {
  dxtenc_twin_set_fmt(t, DXTENC_TIER_AVX, DXTENC_SLOT_CS_INIT, dxtenc_any(zi_cs_init_argb8_avx),
                      dxtenc_any(zi_cs_init_argb15_1_le_avx));
  // Index f stands for f + 2 colours, so the order is binding. The typed array also lets the
  // compiler check each signature before dxtenc_any erases it.
  static const DxtEncPrinccFn princc[DXTENC_SIZED_FAMILY] = {
      zi_princc_2_avx,  zi_princc_3_avx,  zi_princc_4_avx,  zi_princc_5_avx,  zi_princc_6_avx,
      zi_princc_7_avx,  zi_princc_8_avx,  zi_princc_9_avx,  zi_princc_10_avx, zi_princc_11_avx,
      zi_princc_12_avx, zi_princc_13_avx, zi_princc_14_avx, zi_princc_15_avx, zi_princc_16_avx};
  static const DxtEncCfDotFn cf_dot[DXTENC_SIZED_FAMILY] = {
      zi_cf_dot_2_avx,  zi_cf_dot_3_avx,  zi_cf_dot_4_avx,  zi_cf_dot_5_avx,  zi_cf_dot_6_avx,
      zi_cf_dot_7_avx,  zi_cf_dot_8_avx,  zi_cf_dot_9_avx,  zi_cf_dot_10_avx, zi_cf_dot_11_avx,
      zi_cf_dot_12_avx, zi_cf_dot_13_avx, zi_cf_dot_14_avx, zi_cf_dot_15_avx, zi_cf_dot_16_avx};
  static const DxtEncRangeSumFn pc_cfv[DXTENC_SIZED_FAMILY] = {
      zi_pc_cfv_2_avx,  zi_pc_cfv_3_avx,  zi_pc_cfv_4_avx,  zi_pc_cfv_5_avx,  zi_pc_cfv_6_avx,
      zi_pc_cfv_7_avx,  zi_pc_cfv_8_avx,  zi_pc_cfv_9_avx,  zi_pc_cfv_10_avx, zi_pc_cfv_11_avx,
      zi_pc_cfv_12_avx, zi_pc_cfv_13_avx, zi_pc_cfv_14_avx, zi_pc_cfv_15_avx, zi_pc_cfv_16_avx};
  // At f = 14, the 16-colour entries land in slots 31, 46 and 76.
  for (unsigned f = 0; f < DXTENC_SIZED_FAMILY; ++f) {
    dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_PRINCC + f, dxtenc_any(princc[f]));
    dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_CF_DOT + f, dxtenc_any(cf_dot[f]));
    dxtenc_twin_set(t, DXTENC_TIER_AVX, DXTENC_SLOT_PC_CFV + f, dxtenc_any(pc_cfv[f]));
  }
}
