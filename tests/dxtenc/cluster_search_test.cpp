// The table-driven cluster-fit search against an independent brute force in double precision:
// for blocks of exactly N distinct colours, every split of the sorted colours into four runs is
// solved by least squares, clamped and snapped, and the smallest error must be the search's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "cluster_test_support.h"

using namespace clustertest;

TEST(ClusterSearch, ReachesTheBruteForceMinimumForEveryColourCount) {
    const DxtEncDsp dsp = scalar_table();
    for (int n = 2; n <= 16; ++n) {
        for (int trial = 0; trial < 60; ++trial) {
            const unsigned seed = 1000u * n + trial;
            ASSERT_NO_FATAL_FAILURE(expect_search_reaches_brute_force(dsp, n, seed, trial % 3 == 2,
                                                                      "rerun: seed " + std::to_string(seed)));
        }
    }
}

TEST(ClusterSearch, EachGcfEntryPointSearchesItsOwnColourCount) {
    // Each entry point reaches the brute-force minimum of its count, bit for bit as the direct
    // evaluation gives it.
    const DxtEncDsp dsp = scalar_table();
    typedef void (*Gcf)(DxtEncDsp, float*, float*, unsigned char*);
    const Gcf gcf[15] = {gcf_2, gcf_3, gcf_4, gcf_5, gcf_6, gcf_7, gcf_8, gcf_9,
                         gcf_10, gcf_11, gcf_12, gcf_13, gcf_14, gcf_15, gcf_16};
    for (int n = 2; n <= 16; ++n)
        for (unsigned seed = 0; seed < 4; ++seed) {
            std::mt19937 rng(7700 + 31 * n + seed);
            Sorted s = sort_block(dsp, random_block(rng, n, seed % 2 == 1));
            alignas(32) float best[12] = {0};
            best[8] = FLT_MAX;
            unsigned char ijk[4] = {0, 0, 1, 0};
            gcf[n - 2](dsp, &s.points[0][0], best, ijk);
            Reference ref(s);
            ref.run();
            EXPECT_EQ(std::memcmp(best, ref.best, 9 * sizeof(float)), 0) << "N " << n;
            EXPECT_EQ(std::memcmp(ijk, ref.ijk, 3), 0) << "N " << n;
            const double brute = brute_force_min(s);
            const Sums m = split_sums(s, ijk[0], ijk[1], ijk[2]);
            const double a[3] = {best[0], best[1], best[2]}, b[3] = {best[4], best[5], best[6]};
            EXPECT_NEAR(split_error(m, a, b), brute, 1e-5 * (1 + std::fabs(brute))) << "N " << n;
        }
}

TEST(ClusterSearch, EveryBitAsTheFormulasGiveIt) {
    // Ends, error and split of the search equal, bit for bit, a direct evaluation of every
    // candidate in the schedules' order; near-grey blocks bring many near-ties.
    const DxtEncDsp dsp = scalar_table();
    for (int n = 2; n <= 16; ++n)
        for (int trial = 0; trial < 40; ++trial) {
            const unsigned seed = 5000u * n + trial;
            std::mt19937 rng(seed);
            const Sorted s = sort_block(dsp, random_block(rng, n, trial % 2 == 1));
            alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            unsigned char ijk[4] = {0, 0, 1, 0};
            cluster_fit_search(dsp, n, &s.points[0][0], best, ijk);
            Reference ref(s);
            ref.run();
            ASSERT_EQ(std::memcmp(best, ref.best, 9 * sizeof(float)), 0) << "rerun: N = " << n << ", seed " << seed;
            ASSERT_EQ(std::memcmp(ijk, ref.ijk, 3), 0) << "rerun: N = " << n << ", seed " << seed;
        }
}
