// AVX range-sum tables against a model of their own sums (runs summed from the left, a few runs
// of 4 to 6 colours as the sum of two shorter ones, the one-third and two-thirds parts as one
// product of the run's sum), bit for bit against the scalar builders for 2 and 3 colours, and
// not one byte written outside the table.
#include "front_end_support.h"
#include "harness.h"

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/simd/zi_front_end.h"

#include <functional>

using namespace simdtest;
using frontendtest::PageEnd;

namespace {

const DxtEncRangeSumFn kTwin[15] = {
    zi_pc_cfv_2_avx,  zi_pc_cfv_3_avx,  zi_pc_cfv_4_avx,  zi_pc_cfv_5_avx,  zi_pc_cfv_6_avx,
    zi_pc_cfv_7_avx,  zi_pc_cfv_8_avx,  zi_pc_cfv_9_avx,  zi_pc_cfv_10_avx, zi_pc_cfv_11_avx,
    zi_pc_cfv_12_avx, zi_pc_cfv_13_avx, zi_pc_cfv_14_avx, zi_pc_cfv_15_avx, zi_pc_cfv_16_avx};
const DxtEncRangeSumFn kScalar[15] = {pc_cfv2,  pc_cfv3,  pc_cfv4,  pc_cfv5,  pc_cfv6,
                                      pc_cfv7,  pc_cfv8,  pc_cfv9,  pc_cfv10, pc_cfv11,
                                      pc_cfv12, pc_cfv13, pc_cfv14, pc_cfv15, pc_cfv16};

int records(int n) { return n * (n + 1) / 2; }
// Table bytes: the records, then R + 1 weight floats (17 for 16 colours).
size_t table_bytes(int n) { return 48 * size_t(records(n)) + 4 * size_t(n == 16 ? 17 : records(n) + 1); }
int pos(int n, int s, int e) { return s * n - s * (s - 1) / 2 + (e - s); }
int record(int n, int s, int e) { return s == 0 ? pos(n, s, e) : pos(n, s, e) - 1; }

struct Vec {
  float v[4];
};
Vec operator+(const Vec& a, const Vec& b) {
  Vec r;
  for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] + b.v[l];
  return r;
}
Vec operator*(const Vec& a, const Vec& k) {
  Vec r;
  for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] * k.v[l];
  return r;
}

// The table of n sorted points as the twin's steps build it.
std::vector<float> model_table(int n, const float (*pts)[4]) {
  const Vec third = {{1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 9.0f}};
  const Vec two_thirds = {{2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 4.0f / 9.0f}};
  const float two_ninths = 2.0f / 9.0f;
  auto p = [&](int i) {
    Vec v;
    std::memcpy(v.v, pts[i], 16);
    return v;
  };
  std::function<Vec(int, int)> S = [&](int s, int e) -> Vec {
    if (e == s + 1) return p(s);
    if ((n == 5 || n == 6) && s == 0 && e == 4) return S(0, 2) + S(2, 4);
    if (n == 5 && s == 1 && e == 5) return S(1, 3) + S(3, 5);
    return S(s, e - 1) + p(e - 1);
  };
  auto scaled = [&](int s, int e, const Vec& k) -> Vec {
    if (e == s + 1) return p(s) * k;
    if (n == 3) return p(s) * k + p(s + 1) * k;
    return S(s, e) * k;
  };
  std::function<float(int, int)> F = [&](int s, int e) -> float {
    if (e == s + 1) return pts[s][3] * two_ninths;
    if ((n == 4 || n == 5) && s == 0 && e == 4) return F(0, 2) + F(2, 4);
    if (n == 5 && s == 0 && e == 5) return F(0, 3) + F(3, 5);
    if (n == 5 && s == 1 && e == 5) return F(1, 3) + F(3, 5);
    if (n == 6 && s == 0 && e == 6) return F(0, 3) + F(3, 6);
    if (n == 6 && s == 1 && e == 6) return F(1, 4) + F(4, 6);
    return F(s, e - 1) + F(e - 1, e);
  };
  std::vector<float> t(table_bytes(n) / 4, 0.0f);
  float* tail = t.data() + 12 * records(n);
  for (int s = 0; s < n; ++s)
    for (int e = s + 1; e <= n; ++e) {
      if (!(s == 0 && e == n)) {
        float* rec = t.data() + 12 * record(n, s, e);
        std::memcpy(rec, S(s, e).v, 16);
        std::memcpy(rec + 4, scaled(s, e, third).v, 16);
        std::memcpy(rec + 8, scaled(s, e, two_thirds).v, 16);
      }
      if (n != 16) tail[pos(n, s, e)] = F(s, e);
    }
  if (n == 16)
    for (int k = 1; k <= 16; ++k) tail[k] = float(2.0 * k / 9.0);  // nearest to 2k/9
  return t;
}

// Sorted points as the engine gathers them: (w r, w g, w b, w), or (r, g, b, 1) for 16 colours.
std::vector<float> sorted_points(std::mt19937& rng, int n, bool engine_weights) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), any_weight(0.5f, 4.0f);
  std::vector<float> p(4 * size_t(n));
  for (int i = 0; i < n; ++i) {
    const float w = n == 16 ? 1.0f : engine_weights ? cluster_sqrt_table[rng() % 16] : any_weight(rng);
    for (int x = 0; x < 3; ++x) p[4 * i + x] = w * (float(rng() % 256) / 255.0f);
    if (!engine_weights) p[4 * i] = w * unit(rng);
    p[4 * i + 3] = w;
  }
  return p;
}

// Builds into a guarded table at `offset` from a 64-byte boundary, pre-filled with garbage,
// the points against an unreadable page. False when a byte outside the table was written.
bool build(DxtEncRangeSumFn fn, int n, const std::vector<float>& points, size_t offset,
           unsigned char garbage, std::vector<float>& out) {
  PageEnd page;
  if (!page.ok()) return false;
  const float* p = page.place<float>(points.data(), 16 * size_t(n));
  Guarded table(table_bytes(n), offset, garbage);
  fn(p, table.as<float>());
  out.assign(table.as<float>(), table.as<float>() + table_bytes(n) / 4);
  return table.intact();
}

}  // namespace

TEST(FrontEndRangeSums, EveryByteAsTheStepsGiveItAndNoneOutside) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 20;
  std::mt19937 rng(seed);
  for (int n = 2; n <= 16; ++n)
    for (int trial = 0; trial < 60; ++trial) {
      const auto points = sorted_points(rng, n, trial % 2 == 0);
      const std::vector<float> want = model_table(n, reinterpret_cast<const float(*)[4]>(points.data()));
      std::vector<float> got;
      // 16- and 32-byte aligned tables; garbage of NaN bytes or of ordinary floats before.
      ASSERT_TRUE(build(kTwin[n - 2], n, points, trial % 3 == 1 ? 16 : 0,
                        trial % 2 ? 0xFF : 0x3C, got))
          << "N " << n << ": wrote outside the " << table_bytes(n) << "-byte table";
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0)
            << "N " << n << " byte " << 4 * i << ": " << got[i] << " vs " << want[i] << ", "
            << rerun(seed);
    }
}

TEST(FrontEndRangeSums, TwoAndThreeColoursAreTheScalarTable) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 21;
  std::mt19937 rng(seed);
  for (int n : {2, 3})
    for (int trial = 0; trial < 500; ++trial) {
      const auto points = sorted_points(rng, n, trial % 2 == 0);
      std::vector<float> got, want;
      ASSERT_TRUE(build(kTwin[n - 2], n, points, 0, 0xFF, got));
      ASSERT_TRUE(build(kScalar[n - 2], n, points, 0, 0x00, want));
      ASSERT_EQ(std::memcmp(got.data(), want.data(), table_bytes(n)), 0) << "N " << n << ", " << rerun(seed);
    }
}

TEST(FrontEndRangeSums, OneRoundingForTheScaledParts) {
  // Two points whose x lanes are 0.125 and 1.75: the one-third part of their run is
  // 1.875 times the one-third constant, 0.625, where the scalar builder's sum of rounded
  // products gives one unit more.
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const std::vector<float> points = {0.125f, 0.0f, 0.0f, 1.0f, 1.75f, 0.0f, 0.0f, 1.0f,
                                     0.5f,   0.5f, 0.5f, 1.0f, 0.25f, 0.0f, 1.0f, 1.0f};
  std::vector<float> got, scalar;
  ASSERT_TRUE(build(zi_pc_cfv_4_avx, 4, points, 0, 0xFF, got));
  ASSERT_TRUE(build(pc_cfv4, 4, points, 0, 0xFF, scalar));
  const int at = 12 * record(4, 0, 2) + 4;  // record [0, 2), part 1, x lane
  EXPECT_EQ(got[at], 0.625f);
  EXPECT_EQ(scalar[at], std::nextafter(0.625f, 1.0f));
}

TEST(FrontEndRangeSums, SixteenColoursFloatAreaIsConstant) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  std::mt19937 rng(base_seed() + 22);
  auto points = sorted_points(rng, 16, false);
  for (int i = 0; i < 16; ++i) points[4 * i + 3] = float(i);  // w lanes never reach the area
  std::vector<float> got, scalar;
  ASSERT_TRUE(build(zi_pc_cfv_16_avx, 16, points, 0, 0xFF, got));
  ASSERT_TRUE(build(pc_cfv16, 16, points, 0, 0x00, scalar));
  const float* area = got.data() + 6528 / 4;
  EXPECT_EQ(std::memcmp(area, scalar.data() + 6528 / 4, 68), 0);
  uint32_t bits[17];
  std::memcpy(bits, area, sizeof bits);
  EXPECT_EQ(bits[0], 0u);
  EXPECT_EQ(bits[1], 0x3E638E39u);
  EXPECT_EQ(bits[9], 0x40000000u);
  EXPECT_EQ(bits[11], 0x401C71C7u);
  EXPECT_EQ(bits[16], 0x40638E39u);
}
