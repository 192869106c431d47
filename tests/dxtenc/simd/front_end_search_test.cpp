// The cluster fit with the AVX front end (colour sets, axis, projections, range sums) in front of
// the scalar evaluators still reaches the brute-force minimum for every colour count; for 2 and
// 3 colours, where every front-end twin is exact, it is the scalar search bit for bit.
#include "harness.h"

#include "dxtenc/simd/zi_front_end.h"
#include "tests/dxtenc/cluster_test_support.h"

#include <cfloat>

using namespace simdtest;
using namespace clustertest;

namespace {

// Starts from the scalar table and replaces only the loader, axis, projection and range-sum
// entries, so the evaluators stay scalar and a failure points at the front end. Entry f of each
// array serves f + 2 colours, so the lists must stay in order from 2 to 16.
DxtEncDsp with_front_end_twins() {
  DxtEncDsp dsp = scalar_table();
  const DxtEncPrinccFn princc[15] = {
      zi_princc_2_avx,  zi_princc_3_avx,  zi_princc_4_avx,  zi_princc_5_avx,  zi_princc_6_avx,
      zi_princc_7_avx,  zi_princc_8_avx,  zi_princc_9_avx,  zi_princc_10_avx, zi_princc_11_avx,
      zi_princc_12_avx, zi_princc_13_avx, zi_princc_14_avx, zi_princc_15_avx, zi_princc_16_avx};
  const DxtEncCfDotFn cf_dot[15] = {
      zi_cf_dot_2_avx,  zi_cf_dot_3_avx,  zi_cf_dot_4_avx,  zi_cf_dot_5_avx,  zi_cf_dot_6_avx,
      zi_cf_dot_7_avx,  zi_cf_dot_8_avx,  zi_cf_dot_9_avx,  zi_cf_dot_10_avx, zi_cf_dot_11_avx,
      zi_cf_dot_12_avx, zi_cf_dot_13_avx, zi_cf_dot_14_avx, zi_cf_dot_15_avx, zi_cf_dot_16_avx};
  const DxtEncRangeSumFn pc_cfv[15] = {
      zi_pc_cfv_2_avx,  zi_pc_cfv_3_avx,  zi_pc_cfv_4_avx,  zi_pc_cfv_5_avx,  zi_pc_cfv_6_avx,
      zi_pc_cfv_7_avx,  zi_pc_cfv_8_avx,  zi_pc_cfv_9_avx,  zi_pc_cfv_10_avx, zi_pc_cfv_11_avx,
      zi_pc_cfv_12_avx, zi_pc_cfv_13_avx, zi_pc_cfv_14_avx, zi_pc_cfv_15_avx, zi_pc_cfv_16_avx};
  dsp.cs_init = zi_cs_init_argb8_avx;
  for (int f = 0; f < 15; ++f) {
    dsp.princc[f] = princc[f];
    dsp.cf_dot[f] = cf_dot[f];
    dsp.pc_cfv[f] = pc_cfv[f];
  }
  return dsp;
}

struct Found {
  alignas(32) float best[CLUSTER_BEST_FLOATS];
  unsigned char ijk[4];
};

// Runs the search on a 32-byte aligned copy of the sorted points, leaving the caller's set
// unchanged for the later error sums.
Found search(const DxtEncDsp& dsp, const Sorted& s) {
  alignas(32) float points[16][4];
  std::memcpy(points, s.points, sizeof points);
  Found f;
  std::memset(f.best, 0, sizeof f.best);
  // The search keeps the lowest error so far, so it starts from the largest float, with a valid
  // split in ijk.
  f.best[CLUSTER_BEST_ERROR] = FLT_MAX;
  f.ijk[0] = 0, f.ijk[1] = 0, f.ijk[2] = 1, f.ijk[3] = 0;
  cluster_fit_search(dsp, s.n, &points[0][0], f.best, f.ijk);
  return f;
}

}  // namespace

// Checks the result by its quality rather than its bits, since from 4 colours on the twins may
// round differently and settle on another split of equal error.
TEST(FrontEndSearch, ReachesTheBruteForceMinimumForEveryColourCount) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const DxtEncDsp twins = with_front_end_twins(), scalar = scalar_table();
  for (int n = 2; n <= 16; ++n)
    for (int trial = 0; trial < 60; ++trial) {
      // Each case has its own seed; with 60 trials, steps of 1000 per colour count keep them
      // apart, such as base + 2005 for n = 2, trial 5.
      const unsigned seed = base_seed() + 1000u * n + trial;
      std::mt19937 rng(seed);
      const Block block = random_block(rng, n, trial % 3 == 2);
      const Sorted s = sort_block(twins, block);
      ASSERT_EQ(s.n, n);
      const Found f = search(twins, s);
      // The splits must satisfy i <= j <= k <= n before they are used to divide the points into
      // sums.
      ASSERT_LE(f.ijk[0], f.ijk[1]);
      ASSERT_LE(f.ijk[1], f.ijk[2]);
      ASSERT_LE(f.ijk[2], n);
      const Sums m = split_sums(s, f.ijk[0], f.ijk[1], f.ijk[2]);
      const double a[3] = {f.best[0], f.best[1], f.best[2]}, b[3] = {f.best[4], f.best[5], f.best[6]};
      // The error is worked out again in double from the returned split and end points, so a wrong
      // error reported by the search cannot hide a poor fit.
      const double found = split_error(m, a, b), brute = brute_force_min(s);
      // Absolute near zero and relative for large errors: 1e-5 when the minimum is 0, 1e-4 when it
      // is 9.
      const double scale = 1e-5 * (1 + std::fabs(brute));
      EXPECT_NEAR(found, brute, scale) << "N " << n << ", " << rerun(seed);
      EXPECT_NEAR(f.best[CLUSTER_BEST_ERROR], found, scale) << "N " << n << ", " << rerun(seed);
      if (n <= 3) {
        // The scalar side sorts the block itself, so the comparison covers the loader and the
        // ordering as well as the sums.
        const Found g = search(scalar, sort_block(scalar, block));
        EXPECT_EQ(std::memcmp(f.best, g.best, 9 * sizeof(float)), 0) << "N " << n << ", " << rerun(seed);
        // Only the three split positions are compared; the fourth byte is left out.
        EXPECT_EQ(std::memcmp(f.ijk, g.ijk, 3), 0) << "N " << n << ", " << rerun(seed);
      }
    }
}
