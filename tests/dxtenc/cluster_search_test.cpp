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

#include "dxtenc/cluster_fit.h"

namespace {

struct Block {
    unsigned char argb[64];
};

// 16 pixels with exactly n distinct colours (each used at least once), in random places.
Block random_block(std::mt19937& rng, int n, bool near_grey) {
    std::uniform_int_distribution<int> byte(0, 255), small(-12, 12);
    std::vector<std::array<int, 3>> colours;
    while (int(colours.size()) < n) {
        std::array<int, 3> c;
        if (near_grey) {
            int g = byte(rng);
            for (int x = 0; x < 3; ++x) c[x] = std::clamp(g + small(rng), 0, 255);
        } else {
            for (int x = 0; x < 3; ++x) c[x] = byte(rng);
        }
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    std::vector<int> which(16);
    for (int p = 0; p < 16; ++p) which[p] = p < n ? p : std::uniform_int_distribution<int>(0, n - 1)(rng);
    std::shuffle(which.begin(), which.end(), rng);
    Block b;
    for (int p = 0; p < 16; ++p) {
        b.argb[4 * p] = static_cast<unsigned char>(byte(rng));
        for (int x = 0; x < 3; ++x) b.argb[4 * p + 1 + x] = static_cast<unsigned char>(colours[which[p]][x]);
    }
    return b;
}

struct Sorted {
    int n;
    float points[16][4];
};

// The pipeline up to the sorted weighted points, through the scalar kernels.
Sorted sort_block(const DxtEncDsp& dsp, const Block& b) {
    alignas(32) ColourSet set;
    dsp.cs_init(&set.points[0][0], &set.count, set.remap, b.argb, nullptr, nullptr, 16, 0, 0);
    const int n = int(set.count);
    for (int c = 0; c < 16; ++c) set.weights[c] = c < n ? std::sqrt(float(set.remap[16 + c])) : 0.0f;
    alignas(32) float axis[4], keys[16] = {0};
    alignas(16) unsigned char order[16];
    for (int c = 0; c < 16; ++c) order[c] = static_cast<unsigned char>(c);
    dsp.princc[n - 2](axis, &set.points[0][0], set.weights);
    dsp.cf_dot[n - 2](keys, &set.points[0][0], axis);
    dsp.sort[n - 2](keys, order);
    Sorted s;
    s.n = n;
    for (int c = 0; c < n; ++c) {
        const float w = n == 16 ? 1.0f : set.weights[order[c]];
        for (int x = 0; x < 3; ++x) s.points[c][x] = w * set.points[order[c]][x];
        s.points[c][3] = w;
    }
    return s;
}

struct Sums {
    double ax[3], bx[3], a2, b2, ab;
};

Sums split_sums(const Sorted& s, int i, int j, int k) {
    Sums m{};
    for (int c = 0; c < s.n; ++c) {
        const double alpha = c < i ? 1 : c < j ? 2.0 / 3 : c < k ? 1.0 / 3 : 0;
        const double beta = 1 - alpha;
        const double w = s.points[c][3];
        for (int x = 0; x < 3; ++x) {
            m.ax[x] += alpha * s.points[c][x];
            m.bx[x] += beta * s.points[c][x];
        }
        m.a2 += alpha * alpha * w;
        m.b2 += beta * beta * w;
        m.ab += alpha * beta * w;
    }
    return m;
}

double split_error(const Sums& m, const double* a, const double* b) {
    double e = 0;
    for (int x = 0; x < 3; ++x)
        e += m.a2 * a[x] * a[x] + m.b2 * b[x] * b[x] +
             2 * (m.ab * a[x] * b[x] - m.ax[x] * a[x] - m.bx[x] * b[x]);
    return e;
}

double brute_force_min(const Sorted& s) {
    const int n = s.n;
    double best = 1e300;
    for (int i = 0; i <= n; ++i)
        for (int j = i; j <= n; ++j)
            for (int k = j; k <= n; ++k) {
                const int nonempty = (i > 0) + (j > i) + (k > j) + (n > k);
                if (nonempty < 2) continue;
                Sums m = split_sums(s, i, j, k);
                const double det = m.a2 * m.b2 - m.ab * m.ab;
                double a[3], b[3];
                for (int x = 0; x < 3; ++x) {
                    const double grid = x == 1 ? 63 : 31;
                    a[x] = std::clamp((m.ax[x] * m.b2 - m.bx[x] * m.ab) / det, 0.0, 1.0);
                    b[x] = std::clamp((m.bx[x] * m.a2 - m.ax[x] * m.ab) / det, 0.0, 1.0);
                    a[x] = std::round(a[x] * grid) / grid;
                    b[x] = std::round(b[x] * grid) / grid;
                }
                best = std::min(best, split_error(m, a, b));
            }
    return best;
}

DxtEncDsp scalar_table() {
    DxtEncDsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    return dsp;
}

}  // namespace

TEST(ClusterSearch, ReachesTheBruteForceMinimumForEveryColourCount) {
    const DxtEncDsp dsp = scalar_table();
    for (int n = 2; n <= 16; ++n) {
        for (int trial = 0; trial < 60; ++trial) {
            const unsigned seed = 1000u * n + trial;
            std::mt19937 rng(seed);
            const Block block = random_block(rng, n, trial % 3 == 2);
            const Sorted s = sort_block(dsp, block);
            ASSERT_EQ(s.n, n);

            alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            unsigned char ijk[4] = {0, 0, 1, 0};
            cluster_fit_search(dsp, n, &s.points[0][0], best, ijk);

            ASSERT_LE(ijk[0], ijk[1]);
            ASSERT_LE(ijk[1], ijk[2]);
            ASSERT_LE(ijk[2], n);
            // The search's own split and ends, scored in double.
            const Sums m = split_sums(s, ijk[0], ijk[1], ijk[2]);
            const double a[3] = {best[0], best[1], best[2]}, b[3] = {best[4], best[5], best[6]};
            const double found = split_error(m, a, b);
            const double brute = brute_force_min(s);
            const double scale = 1e-5 * (1 + std::fabs(brute));
            EXPECT_NEAR(found, brute, scale) << "rerun: N = " << n << ", seed " << seed;
            EXPECT_NEAR(best[CLUSTER_BEST_ERROR], found, scale) << "seed " << seed;
        }
    }
}

TEST(ClusterSearch, GcfMatchesTheSearchThroughTheTable) {
    const DxtEncDsp dsp = scalar_table();
    typedef void (*Gcf)(DxtEncDsp, float*, float*, unsigned char*);
    const Gcf gcf[15] = {gcf_2, gcf_3, gcf_4, gcf_5, gcf_6, gcf_7, gcf_8, gcf_9,
                         gcf_10, gcf_11, gcf_12, gcf_13, gcf_14, gcf_15, gcf_16};
    std::mt19937 rng(77);
    for (int n = 2; n <= 16; ++n) {
        Sorted s = sort_block(dsp, random_block(rng, n, false));
        alignas(32) float best1[12] = {0}, best2[12] = {0};
        best1[8] = best2[8] = FLT_MAX;
        unsigned char ijk1[4] = {0, 0, 1, 0}, ijk2[4] = {0, 0, 1, 0};
        cluster_fit_search(dsp, n, &s.points[0][0], best1, ijk1);
        gcf[n - 2](dsp, &s.points[0][0], best2, ijk2);
        EXPECT_EQ(std::memcmp(best1, best2, 9 * sizeof(float)), 0) << n;
        EXPECT_EQ(std::memcmp(ijk1, ijk2, 3), 0) << n;
    }
}
