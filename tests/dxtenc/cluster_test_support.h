// Shared by the cluster-fit tests and the SIMD twins' tests: blocks of exactly N colours, the
// scalar pipeline up to the sorted weighted points, a brute-force minimum in double precision and a
// plain bit-exact re-statement of the scalar search.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"

namespace clustertest {

// Builds random 16-pixel blocks, takes them through the scalar kernels to weighted points in
// sorted order, and checks a cluster-fit search against slower, plainer arithmetic. A candidate is
// three cuts i <= j <= k: points before i sit on end a, those up to j at two thirds a, those up to
// k at one third a, the rest on end b. split_sums and split_error score such a split in double,
// while Reference repeats the float operations step by step, since a different grouping could
// change the last bit. Colour counts run from 2 to 16.
struct Block {
    unsigned char argb[64];
};

// 16 pixels with exactly n distinct colours (each used at least once), in random places.
inline Block random_block(std::mt19937& rng, int n, bool near_grey) {
    // The standard fixes the engine's output but not how distributions and shuffle use it, so a
    // seed rebuilds the same block only with the same standard library.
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
    // The first n pixels take each colour once and the rest draw freely: with n = 5, pixels 0 to 4
    // take colours 0 to 4. This needs n <= 16.
    for (int p = 0; p < 16; ++p) which[p] = p < n ? p : std::uniform_int_distribution<int>(0, n - 1)(rng);
    std::shuffle(which.begin(), which.end(), rng);
    Block b;
    for (int p = 0; p < 16; ++p) {
        b.argb[4 * p] = static_cast<unsigned char>(byte(rng));
        for (int x = 0; x < 3; ++x) b.argb[4 * p + 1 + x] = static_cast<unsigned char>(colours[which[p]][x]);
    }
    return b;
}

// Lanes 0 to 2 hold colour times weight and lane 3 the weight itself. sort_block fills the first n
// rows only.
struct Sorted {
    int n;
    float points[16][4];
};

// The pipeline up to the sorted weighted points, through the scalar kernels.
inline Sorted sort_block(const DxtEncDsp& dsp, const Block& b) {
    alignas(32) ColourSet set;
    dsp.cs_init(&set.points[0][0], &set.count, set.remap, b.argb, nullptr, nullptr, 16, 0, 0);
    const int n = int(set.count);
    // The weight is the square root of the stored value, so 4 gives weight 2; slots past n get
    // zero.
    for (int c = 0; c < 16; ++c) set.weights[c] = c < n ? std::sqrt(float(set.remap[16 + c])) : 0.0f;
    alignas(32) float axis[4], keys[16] = {0};
    alignas(16) unsigned char order[16];
    // Starts as the identity so that, once sorted along with the keys, order[c] is the original
    // index of the point in place c.
    for (int c = 0; c < 16; ++c) order[c] = static_cast<unsigned char>(c);
    // The kernel tables start at two colours, hence n - 2; a block of one colour would index below
    // the table.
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

// With four points of weight 1 and cuts (1,2,3), alpha is 1, 2/3, 1/3, 0, giving a2 = b2 = 14/9
// and ab = 4/9.
inline Sums split_sums(const Sorted& s, int i, int j, int k) {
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

// Leaves out the constant sum of weight times squared colour, so values are usually negative and
// compare only between splits of the same points. One point of weight 1 at 0.5, fitted exactly in
// one channel, scores -0.25, not 0.
inline double split_error(const Sums& m, const double* a, const double* b) {
    double e = 0;
    for (int x = 0; x < 3; ++x)
        e += m.a2 * a[x] * a[x] + m.b2 * b[x] * b[x] +
             2 * (m.ab * a[x] * b[x] - m.ax[x] * a[x] - m.bx[x] * b[x]);
    return e;
}

// Tries every ordered triple of cuts, 969 of them for 16 points. The minimum is over splits with
// ends solved and then rounded, not over all possible end pairs.
inline double brute_force_min(const Sorted& s) {
    const int n = s.n;
    double best = 1e300;
    for (int i = 0; i <= n; ++i)
        for (int j = i; j <= n; ++j)
            for (int k = j; k <= n; ++k) {
                // With a single non-empty run all points share one alpha, so a2 * b2 equals ab *
                // ab and the determinant below would be zero.
                const int nonempty = (i > 0) + (j > i) + (k > j) + (n > k);
                if (nonempty < 2) continue;
                Sums m = split_sums(s, i, j, k);
                const double det = m.a2 * m.b2 - m.ab * m.ab;
                double a[3], b[3];
                for (int x = 0; x < 3; ++x) {
                    const double grid = x == 1 ? 63 : 31;
                    // Least-squares solution for each channel, clamped before rounding so the
                    // result stays on the 5:6:5 grid: 0.5 in red becomes 16/31.
                    a[x] = std::clamp((m.ax[x] * m.b2 - m.bx[x] * m.ab) / det, 0.0, 1.0);
                    b[x] = std::clamp((m.bx[x] * m.a2 - m.ax[x] * m.ab) / det, 0.0, 1.0);
                    a[x] = std::round(a[x] * grid) / grid;
                    b[x] = std::round(b[x] * grid) / grid;
                }
                best = std::min(best, split_error(m, a, b));
            }
    return best;
}


// The whole search of `dsp` on one random block of exactly n colours reaches the brute-force
// minimum, and its record's error is that of its own split and ends, scored in double. `where`
// says how to rerun a failure.
inline void expect_search_reaches_brute_force(const DxtEncDsp& dsp, int n, unsigned seed, bool near_grey,
                                              const std::string& where) {
    std::mt19937 rng(seed);
    const Sorted s = sort_block(dsp, random_block(rng, n, near_grey));
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(s.n, n);
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    // Lets the first finite candidate win. If the search stored nothing, this value would remain
    // and fail the last check.
    best[CLUSTER_BEST_ERROR] = FLT_MAX;
    unsigned char ijk[4] = {0, 0, 1, 0};
    cluster_fit_search(dsp, n, &s.points[0][0], best, ijk);
    ASSERT_LE(ijk[0], ijk[1]);
    ASSERT_LE(ijk[1], ijk[2]);
    ASSERT_LE(int(ijk[2]), n);
    const Sums m = split_sums(s, ijk[0], ijk[1], ijk[2]);
    const double a[3] = {best[0], best[1], best[2]}, b[3] = {best[4], best[5], best[6]};
    const double found = split_error(m, a, b);
    const double brute = brute_force_min(s);
    // Relative for large errors, with a floor of 1e-5 near zero: a minimum of -3 allows 4e-5.
    const double tol = 1e-5 * (1 + std::fabs(brute));
    EXPECT_NEAR(found, brute, tol) << "N " << n << ", " << where;
    EXPECT_NEAR(best[CLUSTER_BEST_ERROR], found, tol) << "N " << n << ", " << where;
}

// RGB of the 16 pixels of a DXT1 colour block (four-colour and three-colour modes).
inline void decode_dxt1(const unsigned char* blk, unsigned char rgb[16][3]) {
    const unsigned c0 = blk[0] | blk[1] << 8, c1 = blk[2] | blk[3] << 8;
    int pal[4][3];
    for (int e = 0; e < 2; ++e) {
        const unsigned c = e ? c1 : c0;
        // Integer division truncates: level 16 of 31 becomes 131, where bit replication would give
        // 132.
        pal[e][0] = int((c >> 11) & 31) * 255 / 31;
        pal[e][1] = int((c >> 5) & 63) * 255 / 63;
        pal[e][2] = int(c & 31) * 255 / 31;
    }
    for (int x = 0; x < 3; ++x) {
        // The order of the raw 16-bit ends selects the mode; equal ends fall into the three-colour
        // branch, where index 3 is black.
        if (c0 > c1) {
            pal[2][x] = (2 * pal[0][x] + pal[1][x]) / 3;
            pal[3][x] = (pal[0][x] + 2 * pal[1][x]) / 3;
        } else {
            pal[2][x] = (pal[0][x] + pal[1][x]) / 2;
            pal[3][x] = 0;
        }
    }
    // Two bits per pixel, lowest first, so pixel 5 uses bits 10 and 11. The last byte is widened
    // before the shift because 128 or more shifted by 24 does not fit a signed int.
    const uint32_t bits = blk[4] | blk[5] << 8 | blk[6] << 16 | uint32_t(blk[7]) << 24;
    for (int p = 0; p < 16; ++p)
        for (int x = 0; x < 3; ++x) rgb[p][x] = (unsigned char)pal[(bits >> (2 * p)) & 3][x];
}

// A plain re-statement of the search, bit for bit: run sums formed point by point, every
// candidate of the lists scored straight from its (i, j, k) in single precision, strict updates.
// It shares only the candidate order with the code under test.
struct Reference {
    // Held by reference, so the points must outlive this object.
    const Sorted& s;
    static constexpr float kThird = 1.0f / 3.0f, kNinth = 1.0f / 9.0f, kTwoThirds = 2.0f / 3.0f,
                           kFourNinths = 4.0f / 9.0f, kTwoNinths = 2.0f / 9.0f;
    // End a is in 0 to 2, end b in 4 to 6 and the error in 8; slots 3 and 7 stay zero. The record
    // carries over between calls, so scoring one candidate alone needs a fresh object.
    float best[9];
    unsigned char ijk[3] = {0, 0, 1};

    explicit Reference(const Sorted& sorted) : s(sorted) {
        for (float& b : best) b = 0.0f;
        best[8] = FLT_MAX;
    }
    // Sum 0, 1 or 2 of the run [b, e) per lane, summed from the left; false when the run is empty.
    bool part(int b, int e, int which, float* out) const {
        // Leaves out untouched, so callers must test the result before reading it.
        if (b == e) return false;
        for (int l = 0; l < 4; ++l) {
            // Colour lanes scale by alpha, but the weight lane scales by its square, so it
            // accumulates a2 or b2 directly.
            const float f = which == 0 ? 1.0f : l == 3 ? (which == 1 ? kNinth : kFourNinths)
                                                       : (which == 1 ? kThird : kTwoThirds);
            float sum = 0.0f;
            for (int c = b; c < e; ++c) {
                const float v = which == 0 ? s.points[c][l] : s.points[c][l] * f;
                // Starts from the first value instead of adding it to 0.0f, which would turn -0.0
                // into +0.0.
                sum = c == b ? v : sum + v;
            }
            out[l] = sum;
        }
        return true;
    }
    // Both middle runs have alpha * beta = 2/9, so j is not needed. At 16 colours the weights are
    // 1 and one product replaces the sum: i = 4, k = 12 gives 8 * 2/9.
    float cross(int i, int k) const {
        if (i == k) return 0.0f;
        if (s.n == 16) return float(k - i) * kTwoNinths;
        float sum = 0.0f;
        for (int c = i; c < k; ++c) sum = c == i ? s.points[c][3] * kTwoNinths : sum + s.points[c][3] * kTwoNinths;
        return sum;
    }
    static float snap(float x, float grid, float recip) {
        // Written as a comparison so that NaN becomes 0.
        x = x > 0.0f ? x : 0.0f;
        x = x < 1.0f ? x : 1.0f;
        return std::round(x * grid) * recip;
    }
    void offer(const float* a, const float* b, const float* ax, const float* bx, float a2, float b2,
               float ab, int i, int j, int k) {
        float e[3];
        for (int c = 0; c < 3; ++c)
            e[c] = ((a[c] * a[c]) * a2 + (b[c] * b[c]) * b2) + 2.0f * (((a[c] * b[c]) * ab - a[c] * ax[c]) - b[c] * bx[c]);
        const float error = (e[0] + e[1]) + e[2];
        // On a tie the candidate offered first stays, so call order matters; a NaN error is never
        // accepted.
        if (best[8] > error) {
            for (int c = 0; c < 3; ++c) {
                best[c] = a[c];
                best[4 + c] = b[c];
            }
            best[8] = error;
            ijk[0] = static_cast<unsigned char>(i);
            ijk[1] = static_cast<unsigned char>(j);
            ijk[2] = static_cast<unsigned char>(k);
        }
    }
    // Without middle runs ab is zero and the two ends separate: each is the weighted mean of its
    // own run. Needs 0 < i < n.
    void two_end(int i) {
        float s0[4] = {0}, s3[4] = {0}, a[3], b[3];  // zeroed for the compiler: neither run is empty
        part(0, i, 0, s0);
        part(i, s.n, 0, s3);
        const float grid[3] = {31, 63, 31}, recip[3] = {1.0f / 31.0f, 1.0f / 63.0f, 1.0f / 31.0f};
        const float a2 = s.n == 16 ? float(i) : s0[3], b2 = s.n == 16 ? float(16 - i) : s3[3];
        for (int c = 0; c < 3; ++c) {
            // Multiplying by a reciprocal and dividing can round differently, so the two forms are
            // not interchangeable here.
            float ma = s.n == 16 ? s0[c] * (1.0f / float(i)) : s0[c] / s0[3];
            float mb = s.n == 16 ? s3[c] * (1.0f / float(16 - i)) : s3[c] / s3[3];
            ma = ma < 1.0f ? ma : 1.0f;
            mb = mb < 1.0f ? mb : 1.0f;
            a[c] = std::round(ma * grid[c]) * recip[c];
            b[c] = std::round(mb * grid[c]) * recip[c];
        }
        offer(a, b, s0, s3, a2, b2, 0.0f, i, i, i);
    }
    // Needs at least two non-empty runs, or the determinant is zero. Names with p feed end a and
    // those with q feed end b.
    void split(int i, int j, int k) {
        float p0[4], p1[4], p2[4], p3[4], q1[4], q2[4], ax[4], bx[4];
        const bool h0 = part(0, i, 0, p0), h1 = part(i, j, 2, p1) && part(i, j, 1, q1);
        const bool h2 = part(j, k, 1, p2) && part(j, k, 2, q2), h3 = part(k, s.n, 0, p3);
        for (int l = 0; l < 4; ++l) {
            // Middle runs first, then the end run.
            float ma = h1 && h2 ? p1[l] + p2[l] : h1 ? p1[l] : h2 ? p2[l] : 0.0f;
            float mb = h1 && h2 ? q1[l] + q2[l] : h1 ? q1[l] : h2 ? q2[l] : 0.0f;
            // An empty run is skipped, not added as zero. Lane 3 ends up as a2 in ax and b2 in bx.
            ax[l] = h0 ? (h1 || h2 ? p0[l] + ma : p0[l]) : ma;
            bx[l] = h3 ? (h1 || h2 ? mb + p3[l] : p3[l]) : mb;
        }
        const float ab = cross(i, k);
        float factor;
        if (s.n == 16) {
            const long l1 = j - i, l2 = k - j;
            // Counts in ninths keep the determinant exact until the one division. Cuts (4,8,12)
            // give x = y = 56 and z = 16, so the factor is 81/2880.
            const long x = 9 * i + 4 * l1 + l2, y = 9 * (16 - k) + l1 + 4 * l2, z = 2 * (l1 + l2);
            factor = float(81.0 / double(x * y - z * z));
        } else {
            factor = 1.0f / (ax[3] * bx[3] - ab * ab);
        }
        const float grid[3] = {31, 63, 31}, recip[3] = {1.0f / 31.0f, 1.0f / 63.0f, 1.0f / 31.0f};
        float a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = snap((ax[c] * bx[3] - bx[c] * ab) * factor, grid[c], recip[c]);
            b[c] = snap((bx[c] * ax[3] - ax[c] * ab) * factor, grid[c], recip[c]);
        }
        offer(a, b, ax, bx, ax[3], bx[3], ab, i, j, k);
    }
    void run() {
        const int n = s.n;
        if (n == 16) {
            // The order is part of the expected result, since it settles ties: 1 and 15 come
            // before the rest.
            for (int i : {1, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) two_end(i);
        } else {
            // Two colours skip this step and go straight to the candidate lists.
            for (int i = 1; i < n && n >= 3; ++i) two_end(i);
        }
        for (int kind = 0; kind < 4; ++kind) {
            const unsigned char* c = cluster_candidate_table(n, kind);
            // Each candidate takes three bytes, so x = 2 reads bytes 6 to 8; a null table is
            // passed over.
            for (int x = 0; c && x < cluster_list_size[n][kind]; ++x) split(c[3 * x], c[3 * x + 1], c[3 * x + 2]);
        }
    }
};

inline DxtEncDsp scalar_table() {
    DxtEncDsp dsp;
    // Entries the installer does not set stay zero instead of holding garbage.
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    return dsp;
}

// A natural-looking frame: smooth shading, soft edges, texture and a little noise.
inline std::vector<unsigned char> natural_frame(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / w, v = float(y) / h;
            // A logistic edge around (0.6, 0.4): nearly 1 at the centre, 0.5 at distance 0.25,
            // then falling towards 0.
            const float disc = 1.0f / (1.0f + std::exp(40.0f * (std::hypot(u - 0.6f, v - 0.4f) - 0.25f)));
            const float tex = 0.5f + 0.5f * std::sin(37.0f * u + 11.0f * std::sin(9.0f * v));
            float c[3] = {60 + 120 * v + 60 * disc + 20 * tex, 90 + 80 * u * v + 30 * tex - 50 * disc,
                          140 - 90 * u + 100 * disc * tex};
            unsigned char* p = &px[(size_t(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>(255 * (0.5f + 0.5f * tex));
            // Clamped before the cast, because converting an out-of-range float to unsigned char
            // is undefined. Noise is drawn per channel, so the loop order shapes the frame for a
            // given seed.
            for (int k = 0; k < 3; ++k)
                p[1 + k] = static_cast<unsigned char>(std::fmin(255.0f, std::fmax(0.0f, c[k] + noise(rng))));
        }
    return px;
}

}  // namespace clustertest
