// Selection rows of the cluster fit's front end: colour sets, principal axis, projections and
// range-sum tables, each with its AVX twin only.
#include "harness.h"

#include "dxtenc/simd/zi_front_end.h"

namespace {

// Makes a row whose only twin is in the AVX column. fmt8 serves 8-bit sources and fmt16 16-bit
// ones.
simdtest::TwinRow avx_row(unsigned slot, DxtEncAnyFn fmt8, DxtEncAnyFn fmt16) {
  simdtest::TwinRow row = {slot, {nullptr, nullptr, nullptr, nullptr},
                           {nullptr, nullptr, nullptr, nullptr}};
  // The tier constant doubles as the column index, so the order of the tiers and of the row's
  // columns must stay the same.
  row.fmt8[DXTENC_TIER_AVX] = fmt8;
  row.fmt16[DXTENC_TIER_AVX] = fmt16;
  return row;
}

}  // namespace

std::vector<simdtest::TwinRow> simdtest::twin_rows_front_end() {
  using simdtest::any;
  std::vector<TwinRow> rows;
  // Building the colour set reads the source pixels, so this is the one row here whose twin
  // differs between the two formats.
  rows.push_back(avx_row(DXTENC_SLOT_CS_INIT, any(zi_cs_init_argb8_avx),
                         any(zi_cs_init_argb15_1_le_avx)));
  // Entry f is the kernel for f + 2 colours: entry 0 handles 2 and entry 14 handles 16. All
  // entries share one function type, so the compiler cannot notice one in the wrong place.
  const DxtEncAnyFn princc[15] = {
      any(zi_princc_2_avx),  any(zi_princc_3_avx),  any(zi_princc_4_avx),  any(zi_princc_5_avx),
      any(zi_princc_6_avx),  any(zi_princc_7_avx),  any(zi_princc_8_avx),  any(zi_princc_9_avx),
      any(zi_princc_10_avx), any(zi_princc_11_avx), any(zi_princc_12_avx), any(zi_princc_13_avx),
      any(zi_princc_14_avx), any(zi_princc_15_avx), any(zi_princc_16_avx)};
  const DxtEncAnyFn cf_dot[15] = {
      any(zi_cf_dot_2_avx),  any(zi_cf_dot_3_avx),  any(zi_cf_dot_4_avx),  any(zi_cf_dot_5_avx),
      any(zi_cf_dot_6_avx),  any(zi_cf_dot_7_avx),  any(zi_cf_dot_8_avx),  any(zi_cf_dot_9_avx),
      any(zi_cf_dot_10_avx), any(zi_cf_dot_11_avx), any(zi_cf_dot_12_avx), any(zi_cf_dot_13_avx),
      any(zi_cf_dot_14_avx), any(zi_cf_dot_15_avx), any(zi_cf_dot_16_avx)};
  const DxtEncAnyFn pc_cfv[15] = {
      any(zi_pc_cfv_2_avx),  any(zi_pc_cfv_3_avx),  any(zi_pc_cfv_4_avx),  any(zi_pc_cfv_5_avx),
      any(zi_pc_cfv_6_avx),  any(zi_pc_cfv_7_avx),  any(zi_pc_cfv_8_avx),  any(zi_pc_cfv_9_avx),
      any(zi_pc_cfv_10_avx), any(zi_pc_cfv_11_avx), any(zi_pc_cfv_12_avx), any(zi_pc_cfv_13_avx),
      any(zi_pc_cfv_14_avx), any(zi_pc_cfv_15_avx), any(zi_pc_cfv_16_avx)};
  // The slot is the family's base plus f, in step with the arrays above. These kernels no longer
  // depend on the source format, so both columns get the same pointer.
  for (unsigned f = 0; f < 15; ++f) rows.push_back(avx_row(DXTENC_SLOT_PRINCC + f, princc[f], princc[f]));
  for (unsigned f = 0; f < 15; ++f) rows.push_back(avx_row(DXTENC_SLOT_CF_DOT + f, cf_dot[f], cf_dot[f]));
  for (unsigned f = 0; f < 15; ++f) rows.push_back(avx_row(DXTENC_SLOT_PC_CFV + f, pc_cfv[f], pc_cfv[f]));
  return rows;
}
