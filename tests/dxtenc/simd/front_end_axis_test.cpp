// AVX principal axis and projections. The axis is checked against a small model of its own
// steps (sums over 4 or 8 lanes folded pairwise, means always divided, the signed largest
// component taken as (u_y > u_x ? u_y : u_x) against u_z), and bit for bit against the scalar
// kernel for 2 and 3 colours; the keys bit for bit against the scalar projections.
#include "front_end_support.h"
#include "harness.h"

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/simd/zi_front_end.h"

using namespace simdtest;
using frontendtest::PageEnd;
using frontendtest::same_float;

namespace {

const DxtEncPrinccFn kPrincc[15] = {
    zi_princc_2_avx,  zi_princc_3_avx,  zi_princc_4_avx,  zi_princc_5_avx,  zi_princc_6_avx,
    zi_princc_7_avx,  zi_princc_8_avx,  zi_princc_9_avx,  zi_princc_10_avx, zi_princc_11_avx,
    zi_princc_12_avx, zi_princc_13_avx, zi_princc_14_avx, zi_princc_15_avx, zi_princc_16_avx};
const DxtEncPrinccFn kScalarPrincc[15] = {princc_2,  princc_3,  princc_4,  princc_5,  princc_6,
                                          princc_7,  princc_8,  princc_9,  princc_10, princc_11,
                                          princc_12, princc_13, princc_14, princc_15, princc_16};
const DxtEncCfDotFn kCfDot[15] = {
    zi_cf_dot_2_avx,  zi_cf_dot_3_avx,  zi_cf_dot_4_avx,  zi_cf_dot_5_avx,  zi_cf_dot_6_avx,
    zi_cf_dot_7_avx,  zi_cf_dot_8_avx,  zi_cf_dot_9_avx,  zi_cf_dot_10_avx, zi_cf_dot_11_avx,
    zi_cf_dot_12_avx, zi_cf_dot_13_avx, zi_cf_dot_14_avx, zi_cf_dot_15_avx, zi_cf_dot_16_avx};
const DxtEncCfDotFn kScalarCfDot[15] = {cf_dot_2,  cf_dot_3,  cf_dot_4,  cf_dot_5,  cf_dot_6,
                                        cf_dot_7,  cf_dot_8,  cf_dot_9,  cf_dot_10, cf_dot_11,
                                        cf_dot_12, cf_dot_13, cf_dot_14, cf_dot_15, cf_dot_16};

// Colours and weights as the engine hands them to the axis.
struct Colours {
  int n;
  alignas(32) float points[16][4];
  alignas(32) float weights[16];
};

// From a block of exactly n colours: the scalar colour set and the square roots of the counts.
Colours from_block(std::mt19937& rng, int n, Palette kind) {
  const auto block = block_argb8(rng, n, kind);
  Colours c;
  c.n = n;
  std::memset(c.points, 0xFF, sizeof c.points);  // the loader leaves the fourth floats alone
  alignas(32) int remap[32];
  unsigned long long count = 0;
  cs_init_argb8(&c.points[0][0], &count, remap, block.data(), nullptr, nullptr, 16, 0, 0);
  for (int i = 0; i < 16; ++i) c.weights[i] = i < n ? cluster_sqrt_table[remap[16 + i] - 1] : 0.0f;
  return c;
}

// Any points in [0, 1] with any weights from 1 to 4 (fifteen colours keep the engine's weights,
// whose sum the kernel takes as a constant).
Colours synthetic(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), weight(1.0f, 4.0f);
  Colours c;
  c.n = n;
  for (int i = 0; i < 16; ++i) {
    for (int x = 0; x < 3; ++x) c.points[i][x] = unit(rng);
    c.points[i][3] = std::nanf("");
    c.weights[i] = i < n ? (n == 15 ? 1.0f : weight(rng)) : 0.0f;
  }
  if (n == 15) c.weights[rng() % 15] = cluster_sqrt_table[1];
  return c;
}

// The axis from the steps, in plain single precision.
struct AxisModel {
  int n;
  const float (*p)[4];
  const float* w;

  // Sum of t(0..n-1): lanes of 4 (n <= 7) or 8 points, point k + lanes sharing lane k, then
  // folded pairwise.
  template <class Term>
  float sum(Term t) const {
    if (n == 2) return t(0) + t(1);
    if (n == 3) return (t(0) + t(1)) + t(2);
    const int lanes = n <= 7 ? 4 : 8;
    float s[8];
    for (int k = 0; k < lanes; ++k) s[k] = k + lanes < n ? t(k) + t(k + lanes) : t(k);
    if (lanes == 4) return (s[0] + s[1]) + (s[2] + s[3]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  }
  float weight(int i) const { return n == 16 ? 1.0f : w[i]; }

  void axis(float* out) const {
    const float total = n == 16 ? 16.0f : sum([&](int i) { return w[i]; });
    float mean[3];
    for (int c = 0; c < 3; ++c)
      mean[c] = sum([&](int i) { return n == 16 ? p[i][c] : w[i] * p[i][c]; }) / total;
    // cov[a][b] = sum of (w * d_b) * d_a; without weights d_b * d_a.
    float cov[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b)
        cov[a][b] = cov[b][a] = sum([&](int i) {
          const float da = p[i][a] - mean[a], db = p[i][b] - mean[b];
          return n == 16 ? db * da : (w[i] * db) * da;
        });
    float v[3] = {1.0f, 1.0f, 1.0f};
    for (int iter = 0; iter < 4; ++iter) {
      float u[3];
      for (int r = 0; r < 3; ++r) u[r] = (cov[r][0] * v[0] + cov[r][1] * v[1]) + cov[r][2] * v[2];
      const float t = u[1] > u[0] ? u[1] : u[0];
      const float m = t > u[2] ? t : u[2];
      const float s = 1.0f / m;
      for (int r = 0; r < 3; ++r) v[r] = u[r] * s;
    }
    std::memcpy(out, v, sizeof v);
  }
};

// Weights the kernel of n colours reads: 4, 8 or 16 floats; none for 16 colours.
int weights_read(int n) { return n <= 4 ? 4 : n <= 8 ? 8 : n < 16 ? 16 : 0; }

// Runs the twin with the points and weights against an unreadable page (a read past them
// faults), the axis in a guarded buffer full of garbage; returns false when the guard was hit.
bool twin_axis(const Colours& c, float* out) {
  PageEnd pts, wts;
  if (!pts.ok() || !wts.ok()) return false;
  // Points: N records end at the page (16 bytes before it for odd N from 8 on, which keeps the
  // 32-byte alignment; the NaN record there would poison the sums if it were read).
  const size_t gap = c.n >= 8 && c.n % 2 ? 16 : 0;
  const float* points = pts.place<float>(c.points, 16 * size_t(c.n), gap);
  // Two and three colours read four weights but use only theirs: the rest is made garbage.
  alignas(32) float w[16];
  std::memcpy(w, c.weights, sizeof w);
  for (int i = c.n; i < 4; ++i) w[i] = 7.0f + float(i);
  const int g = weights_read(c.n);
  const float* weights = g ? wts.place<float>(w, 4 * size_t(g)) : wts.unreadable<float>();
  Guarded axis(16, 0, 0x5A);
  kPrincc[c.n - 2](axis.as<float>(), points, weights);
  std::memcpy(out, axis.data(), 12);
  return axis.intact();
}

}  // namespace

TEST(FrontEndPrincipalAxis, FollowsItsLaneSumsForEveryColourCount) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 10;
  std::mt19937 rng(seed);
  for (int n = 2; n <= 16; ++n)
    for (int trial = 0; trial < 160; ++trial) {
      const Palette kinds[] = {Palette::Random, Palette::NearGrey, Palette::TwoClusters,
                               Palette::Collinear};
      const Colours c = trial % 5 == 4 ? synthetic(rng, n) : from_block(rng, n, kinds[trial % 4]);
      float want[3], got[3];
      AxisModel{n, c.points, c.weights}.axis(want);
      ASSERT_TRUE(twin_axis(c, got)) << "N " << n << ": wrote outside the axis";
      for (int x = 0; x < 3; ++x)
        ASSERT_TRUE(same_float(got[x], want[x]))
            << "N " << n << " trial " << trial << " lane " << x << ": " << got[x] << " vs "
            << want[x] << ", " << rerun(seed);
    }
}

TEST(FrontEndPrincipalAxis, TwoAndThreeColoursAreTheScalarAxis) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 11;
  std::mt19937 rng(seed);
  for (int n : {2, 3})
    for (int trial = 0; trial < 2000; ++trial) {
      const Colours c = trial % 2 ? synthetic(rng, n) : from_block(rng, n, Palette(trial % 4));
      float want[4], got[3];
      kScalarPrincc[n - 2](want, &c.points[0][0], c.weights);
      ASSERT_TRUE(twin_axis(c, got));
      for (int x = 0; x < 3; ++x)
        ASSERT_TRUE(same_float(got[x], want[x])) << "N " << n << " lane " << x << ", " << rerun(seed);
    }
}

TEST(FrontEndPrincipalAxis, NamedColourClouds) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  // Pure red and pure green of equal weight: every row sum is zero, the axis NaN.
  Colours rg{};
  rg.n = 2;
  rg.points[0][0] = 1.0f;
  rg.points[1][1] = 1.0f;
  rg.weights[0] = rg.weights[1] = cluster_sqrt_table[7];
  float got[3];
  ASSERT_TRUE(twin_axis(rg, got));
  for (float g : got) EXPECT_TRUE(std::isnan(g));

  // Shades of pure red: (u_x * (1 / u_x), 0, 0), zeros of either sign.
  for (int n : {3, 6, 11, 16}) {
    Colours red{};
    red.n = n;
    for (int i = 0; i < n; ++i) {
      red.points[i][0] = float(7 * i + 3) / 255.0f;
      red.weights[i] = n == 16 ? 1.0f : cluster_sqrt_table[i % 3];
    }
    ASSERT_TRUE(twin_axis(red, got));
    float want[3];
    AxisModel{n, red.points, red.weights}.axis(want);
    EXPECT_EQ(got[0], want[0]) << n;
    EXPECT_NEAR(got[0], 1.0f, 1e-6f) << n;
    EXPECT_EQ(got[1], 0.0f) << n;
    EXPECT_EQ(got[2], 0.0f) << n;
  }

  // A spread along blue alone: the axis is about (0, 0, 1).
  Colours blue{};
  blue.n = 9;
  for (int i = 0; i < 9; ++i) {
    blue.points[i][2] = float(i) / 8.0f;
    blue.weights[i] = 1.0f;
  }
  ASSERT_TRUE(twin_axis(blue, got));
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_NEAR(got[2], 1.0f, 1e-6f);
}

TEST(FrontEndPrincipalAxis, FifteenColoursWeighFourteenPlusRootTwo) {
  // Wherever the colour of two pixels stands, the engine's fifteen weights sum to the value the
  // kernel takes for them: the axis of real fifteen-colour blocks is the model's, which sums.
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  std::mt19937 rng(base_seed() + 12);
  for (int doubled = 0; doubled < 15; ++doubled) {
    Colours c = synthetic(rng, 15);
    for (int i = 0; i < 15; ++i) c.weights[i] = i == doubled ? cluster_sqrt_table[1] : 1.0f;
    float want[3], got[3];
    AxisModel{15, c.points, c.weights}.axis(want);
    ASSERT_TRUE(twin_axis(c, got));
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(same_float(got[x], want[x])) << doubled;
  }
}

TEST(FrontEndProjection, KeysAreTheScalarKeysAndWholeVectorsAreWritten) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 13;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  for (int n = 2; n <= 16; ++n) {
    const int written = n <= 4 ? 4 : n <= 8 ? 8 : n == 9 ? 9 : n <= 12 ? 12 : 16;
    for (int trial = 0; trial < 300; ++trial) {
      const Colours c = trial % 3 ? from_block(rng, n, Palette(trial % 4)) : synthetic(rng, n);
      alignas(16) float axis[4] = {spread(rng), spread(rng), spread(rng), std::nanf("")};
      if (trial % 7 == 0) kScalarPrincc[n - 2](axis, &c.points[0][0], c.weights);
      if (trial == 1) axis[1] = std::nanf("");
      float want[16];
      kScalarCfDot[n - 2](want, &c.points[0][0], axis);

      PageEnd pts, ax;
      ASSERT_TRUE(pts.ok() && ax.ok());
      const float* points = pts.place<float>(c.points, 16 * size_t(n));
      // 2..4 colours load the axis as one aligned vector; from 5 on only three floats are read.
      const float* axis_at = ax.place<float>(axis, n <= 4 ? 16 : 12);
      Guarded keys(4 * size_t(written), 0, 0x5A);
      kCfDot[n - 2](keys.as<float>(), points, axis_at);
      ASSERT_TRUE(keys.intact()) << "N " << n << ": wrote past " << written << " keys";
      const bool nan_axis = std::isnan(axis[0]) || std::isnan(axis[1]) || std::isnan(axis[2]);
      for (int i = 0; i < written; ++i) {
        const float k = keys.as<float>()[i];
        if (i < n)
          ASSERT_EQ(std::memcmp(&k, &want[i], 4), 0) << "N " << n << " key " << i << ", " << rerun(seed);
        else
          ASSERT_TRUE(nan_axis ? std::isnan(k) : k == 0.0f) << "N " << n << " key " << i;
      }
    }
  }
}
