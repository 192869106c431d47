// The Fast DXT1 end colours and their refit on many random blocks, against a small model in
// double precision: the end colours are the block's extreme pixels along its principal axis,
// each channel rounded to the nearest 5- or 6-bit level; the refit is the least-squares solution
// for the block's codes, rounded to the nearest level and clamped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "dxtenc/dxtenc.h"
#include "dxtenc/dxtenc_kernels.h"

namespace {

unsigned long long pack(int r, int g, int b) { return (r << 11) | (g << 5) | b; }

// Nearest level of an 8-bit value on a grid of n + 1 levels.
int nearest(int v, int n) { return static_cast<int>(std::floor(v * n / 255.0 + 0.5)); }

struct Block {
  alignas(32) unsigned char planar[48];  // R[16], G[16], B[16]
};

// Random blocks of several kinds: noise, a line between two colours with noise, two clusters.
Block random_block(std::mt19937& rng) {
  Block b;
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 2), jitter(-5, 5);
  const int k = kind(rng);
  int e0[3], e1[3];
  for (int c = 0; c < 3; ++c) e0[c] = byte(rng), e1[c] = byte(rng);
  for (int i = 0; i < 16; ++i) {
    const double t = k == 2 ? (i % 2) : (i / 15.0);
    for (int c = 0; c < 3; ++c) {
      int v = k == 0 ? byte(rng) : static_cast<int>(e0[c] + t * (e1[c] - e0[c])) + jitter(rng);
      b.planar[16 * c + i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return b;
}

}  // namespace

TEST(Dxt1FastModel, EndColoursAreTheExtremePixelsRoundedToTheNearestLevel) {
  std::mt19937 rng(2024);
  int checked = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Block b = random_block(rng);
    unsigned long long c0 = 0, c1 = 0;
    int stats[8] = {0};
    oc_dxt1(b.planar, &c0, &c1, stats);
    double mean[3];
    for (int c = 0; c < 3; ++c) {
      int s = 0;
      for (int i = 0; i < 16; ++i) s += b.planar[16 * c + i];
      ASSERT_EQ(stats[c], s);
      ASSERT_EQ(stats[4 + c], static_cast<int>(std::floor(s / 16.0 + 0.5)));
      mean[c] = stats[4 + c];
    }
    // Principal axis in double precision: power iterations from the channel ranges.
    double cov[3][3] = {};
    double v[3];
    for (int c = 0; c < 3; ++c) {
      int lo = 255, hi = 0;
      for (int i = 0; i < 16; ++i) lo = std::min<int>(lo, b.planar[16 * c + i]), hi = std::max<int>(hi, b.planar[16 * c + i]);
      v[c] = hi - lo;
    }
    for (int i = 0; i < 16; ++i)
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
          cov[x][y] += (b.planar[16 * x + i] - mean[x]) * (b.planar[16 * y + i] - mean[y]) / 255.0;
    for (int it = 0; it < 4; ++it) {
      double w[3];
      for (int x = 0; x < 3; ++x) w[x] = v[0] * cov[x][0] + v[1] * cov[x][1] + v[2] * cov[x][2];
      for (int x = 0; x < 3; ++x) v[x] = w[x];
    }
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (m < 8.0) continue;  // near the flat-block switch: left to the worked cases
    double d[16];
    int imin = 0, imax = 0;
    for (int i = 0; i < 16; ++i) {
      d[i] = (b.planar[i] * v[0] + b.planar[16 + i] * v[1] + b.planar[32 + i] * v[2]) * (512.0 / m);
      if (d[i] < d[imin]) imin = i;
      if (d[i] > d[imax]) imax = i;
    }
    // Skip blocks whose extremes are not clear of the truncation to an integer axis.
    bool clear = true;
    for (int i = 0; i < 16; ++i) {
      const bool same_max = b.planar[i] == b.planar[imax] && b.planar[16 + i] == b.planar[16 + imax] &&
                            b.planar[32 + i] == b.planar[32 + imax];
      const bool same_min = b.planar[i] == b.planar[imin] && b.planar[16 + i] == b.planar[16 + imin] &&
                            b.planar[32 + i] == b.planar[32 + imin];
      if ((!same_max && d[imax] - d[i] < 800) || (!same_min && d[i] - d[imin] < 800)) clear = false;
    }
    if (!clear) continue;
    auto quantised = [&](int i) {
      return pack(nearest(b.planar[i], 31), nearest(b.planar[16 + i], 63), nearest(b.planar[32 + i], 31));
    };
    ASSERT_EQ(c0, quantised(imax)) << "trial " << trial;
    ASSERT_EQ(c1, quantised(imin)) << "trial " << trial;
    ++checked;
  }
  EXPECT_GT(checked, 10000);
}

TEST(Dxt1FastModel, RefitIsTheRoundedLeastSquaresSolution) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> code(0, 3);
  int checked = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Block b = random_block(rng);
    unsigned long long mask = 0;
    for (int i = 0; i < 16; ++i) mask |= static_cast<unsigned long long>(code(rng)) << (2 * i);
    if (((mask << 2) ^ mask) % (1ull << 32) <= 3) continue;  // every code equal: never refitted
    int stats[8] = {0};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) stats[c] += b.planar[16 * c + i];
    // Codes 0, 1, 2, 3 put the pixel at 1, 0, 2/3, 1/3 of the way from colour 1 to colour 0.
    static const double share[4] = {1.0, 0.0, 2.0 / 3, 1.0 / 3};
    double aa = 0, bb = 0, ab = 0, ax[3] = {}, bx[3] = {};
    for (int i = 0; i < 16; ++i) {
      const double a = share[(mask >> (2 * i)) & 3], s = 1 - a;
      aa += a * a, bb += s * s, ab += a * s;
      for (int c = 0; c < 3; ++c) ax[c] += a * b.planar[16 * c + i], bx[c] += s * b.planar[16 * c + i];
    }
    const double det = aa * bb - ab * ab;
    if (det < 1e-9) continue;
    unsigned long long want[2];
    bool near_half = false;
    for (int e = 0; e < 2; ++e) {
      int q[3];
      for (int c = 0; c < 3; ++c) {
        const double end = e == 0 ? (ax[c] * bb - bx[c] * ab) / det : (bx[c] * aa - ax[c] * ab) / det;
        const int n = c == 1 ? 63 : 31;
        const double level = end * n / 255.0;
        if (std::fabs(level - std::floor(level) - 0.5) < 1e-3) near_half = true;
        const int r = static_cast<int>(std::floor(level + 0.5));
        q[c] = r < 0 ? 0 : r > n ? n : r;
      }
      want[e] = pack(q[0], q[1], q[2]);
    }
    if (near_half) continue;  // single precision may land on either side
    unsigned long long c0 = 0, c1 = 0;
    rc_dxt1(b.planar, &c0, &c1, mask, stats);
    ASSERT_EQ(c0, want[0]) << "trial " << trial;
    ASSERT_EQ(c1, want[1]) << "trial " << trial;
    ++checked;
  }
  EXPECT_GT(checked, 15000);
}
