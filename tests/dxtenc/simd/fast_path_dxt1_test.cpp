// DXT1 fast-path twins and the colour-block writers: match colours and the writers bit for bit
// against the scalar kernels; optimise colours bit for bit where the axis comes from the power
// iteration and against a model with the (299, 586, 114) default axis otherwise; the refit
// against a model of each tier's factor and rounding.
#include <algorithm>
#include <cmath>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/simd/zi_fast_path.h"
#include "harness.h"

using namespace simdtest;

namespace {

struct Planar {
  alignas(32) unsigned char p[48];
};

// Planes of a generated block (R[16], G[16], B[16]).
Planar planar_of(const std::array<unsigned char, 64>& b) {
  Planar o;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) o.p[16 * c + i] = b[4 * i + 1 + c];
  return o;
}

Planar random_planar(std::mt19937& rng) {
  return planar_of(block_argb8(rng, 1 + int(rng() % 16), Palette(rng() % 4)));
}

// ---- Match colours ----

struct McTwin {
  const char* name;
  DxtEncSimdTier tier;
  DxtEncMatchColoursFn fn;
};
const McTwin kMc[] = {{"avx", DXTENC_TIER_AVX, zi_mc_dxt1_avx},
                      {"avx2", DXTENC_TIER_AVX2, zi_mc_dxt1_avx2}};

// The three thresholds (low, half, high) of an end pair, from the expansion and thirds.
std::array<int, 3> thresholds(unsigned c0, unsigned c1, int dir[3]) {
  int e[2][3];
  for (int k = 0; k < 2; ++k) {
    const unsigned c = k ? c1 : c0;
    e[k][0] = expand_5_6[(c >> 11) & 31], e[k][1] = expand_5_6[32 + ((c >> 5) & 63)],
    e[k][2] = expand_5_6[c & 31];
  }
  int s[4] = {0, 0, 0, 0};
  for (int ch = 0; ch < 3; ++ch) {
    dir[ch] = e[0][ch] - e[1][ch];
    const int col[4] = {e[0][ch], e[1][ch], (2 * e[0][ch] + e[1][ch]) / 3,
                        (e[0][ch] + 2 * e[1][ch]) / 3};
    for (int k = 0; k < 4; ++k) s[k] += col[k] * dir[ch];
  }
  return {(s[1] + s[3]) >> 1, (s[3] + s[2]) >> 1, (s[2] + s[0]) >> 1};
}

TEST(FastPathDxt1, MatchEqualsScalarIncludingDotsOnThresholds) {
  const uint32_t seed = base_seed() ^ 0x3c;
  std::mt19937 rng(seed);
  int on_threshold[3] = {0, 0, 0};
  for (int it = 0; it < 6000; ++it) {
    Planar pl = random_planar(rng);
    unsigned c0 = rng() & 0xFFFF, c1 = rng() & 0xFFFF;
    if (it % 50 == 0) c1 = c0;  // equal ends: mask 0
    if (it % 3 == 1) {
      // Put some pixels exactly on a threshold: solve R dr + G dg + B db = t.
      int dir[3];
      const auto t = thresholds(c0, c1, dir);
      for (int p = 0; p < 16; p += 3) {
        const int which = int(rng() % 3);
        for (int tries = 0; tries < 300; ++tries) {
          const int r = int(rng() & 255), g = int(rng() & 255);
          const int rest = t[which] - r * dir[0] - g * dir[1];
          if (dir[2] == 0 ? rest != 0 : (rest % dir[2] != 0)) continue;
          const int b = dir[2] == 0 ? int(rng() & 255) : rest / dir[2];
          if (b < 0 || b > 255) continue;
          pl.p[p] = (unsigned char)r, pl.p[16 + p] = (unsigned char)g, pl.p[32 + p] = (unsigned char)b;
          ++on_threshold[which];
          break;
        }
      }
    }
    unsigned long long ref = 0;
    mc_dxt1(pl.p, c0, c1, &ref, expand_5_6);
    for (const auto& t : kMc) {
      if (!tier_runs(t.tier)) continue;
      Guarded src(48, size_t(rng() % 16)), out(8, 0, 0xEE);
      std::memcpy(src.data(), pl.p, 48);
      t.fn(src.data(), c0, c1, out.as<unsigned long long>(), expand_5_6);
      ASSERT_EQ(*out.as<unsigned long long>(), ref)
          << t.name << " c0 " << c0 << " c1 " << c1 << " " << rerun(seed);
      ASSERT_TRUE(out.intact() && src.intact());
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(on_threshold[k], 100) << "threshold " << k;
}

// ---- Optimise colours ----

struct OcTwin {
  const char* name;
  DxtEncSimdTier tier;
  DxtEncOptimizeColoursFn fn;
};
const OcTwin kOc[] = {{"avx", DXTENC_TIER_AVX, zi_oc_dxt1_avx},
                      {"avx2", DXTENC_TIER_AVX2, zi_oc_dxt1_avx2}};

struct OcResult {
  unsigned long long c0, c1;
  int imax, imin;
  bool default_axis;
};

// The optimise steps with a chosen green weight for the default axis.
OcResult model_oc(const unsigned char* pl, int default_green) {
  int sum[3], lo[3], hi[3], mean[3];
  for (int c = 0; c < 3; ++c) {
    sum[c] = 0, lo[c] = 255, hi[c] = 0;
    for (int i = 0; i < 16; ++i) {
      const int v = pl[16 * c + i];
      sum[c] += v, lo[c] = std::min(lo[c], v), hi[c] = std::max(hi[c], v);
    }
    mean[c] = (sum[c] + 8) >> 4;
  }
  int cov[3][3] = {};
  for (int i = 0; i < 16; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        cov[a][b] += (pl[16 * a + i] - mean[a]) * (pl[16 * b + i] - mean[b]);
  float f[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) f[a][b] = float(cov[a][b]) / 255.0f;
  float v[3] = {float(hi[0] - lo[0]), float(hi[1] - lo[1]), float(hi[2] - lo[2])};
  for (int it = 0; it < 4; ++it) {
    float n[3];
    for (int a = 0; a < 3; ++a) n[a] = (v[0] * f[0][a] + v[1] * f[1][a]) + v[2] * f[2][a];
    std::copy(n, n + 3, v);
  }
  const float magn = std::max(std::max(std::fabs(v[0]), std::fabs(v[1])), std::fabs(v[2]));
  int w[3] = {299, default_green, 114};
  OcResult r{};
  r.default_axis = magn < 4.0f;
  if (!r.default_axis) {
    const double k = 512.0 / double(magn);
    for (int a = 0; a < 3; ++a) w[a] = int(double(v[a]) * k);
  }
  int dmin = 0, dmax = 0;
  for (int i = 0; i < 16; ++i) {
    const int d = pl[i] * w[0] + pl[16 + i] * w[1] + pl[32 + i] * w[2];
    if (i == 0 || d < dmin) dmin = d, r.imin = i;
    if (i == 0 || d > dmax) dmax = d, r.imax = i;
  }
  auto q = [](int x, int n) { const int t = x * n + 128; return unsigned((t + (t >> 8)) >> 8); };
  auto pack = [&](int i) {
    return (unsigned long long)(q(pl[i], 31) << 11 | q(pl[16 + i], 63) << 5 | q(pl[32 + i], 31));
  };
  r.c0 = pack(r.imax), r.c1 = pack(r.imin);
  return r;
}

// A nearly flat block: a base colour and a few pixels a step or two away.
Planar flat_planar(std::mt19937& rng) {
  Planar pl;
  const int base[3] = {int(rng() % 250) + 3, int(rng() % 250) + 3, int(rng() % 250) + 3};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) pl.p[16 * c + i] = (unsigned char)base[c];
  for (int k = int(rng() % 3); k >= 0; --k) {
    const int i = int(rng() % 16);
    for (int c = 0; c < 3; ++c) pl.p[16 * c + i] = (unsigned char)(base[c] + int(rng() % 5) - 2);
  }
  return pl;
}

void check_oc(const Planar& pl, const std::string& what) {
  const OcResult m586 = model_oc(pl.p, 586);
  unsigned long long r0 = 0, r1 = 0;
  alignas(32) int ref_stats[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  oc_dxt1(pl.p, &r0, &r1, ref_stats);
  for (const auto& t : kOc) {
    if (!tier_runs(t.tier)) continue;
    Guarded stats(32, 0, 0x77);
    unsigned long long c0 = 1, c1 = 1;
    t.fn(pl.p, &c0, &c1, stats.as<int>());
    if (m586.default_axis) {
      EXPECT_EQ(c0, m586.c0) << t.name << " " << what;
      EXPECT_EQ(c1, m586.c1) << t.name << " " << what;
    } else {
      EXPECT_EQ(c0, r0) << t.name << " " << what;
      EXPECT_EQ(c1, r1) << t.name << " " << what;
    }
    for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(stats.as<int>()[k], ref_stats[k]) << t.name;
    EXPECT_EQ(stats.as<int>()[3], 0) << t.name;
    EXPECT_EQ(stats.as<int>()[7], 0) << t.name;
    EXPECT_TRUE(stats.intact()) << t.name;
  }
}

TEST(FastPathDxt1, OptimiseEqualsScalarOffTheDefaultAxisAndTheModelOnIt) {
  const uint32_t seed = base_seed() ^ 0x0c;
  std::mt19937 rng(seed);
  int flat = 0;
  for (int it = 0; it < 6000; ++it) {
    const Planar pl = it % 4 == 3 ? flat_planar(rng) : random_planar(rng);
    flat += model_oc(pl.p, 586).default_axis;
    // The model with the scalar kernel's 587 is the scalar kernel (keeps the model honest).
    const OcResult m587 = model_oc(pl.p, 587);
    unsigned long long r0 = 0, r1 = 0;
    alignas(32) int st[8] = {};
    oc_dxt1(pl.p, &r0, &r1, st);
    ASSERT_EQ(m587.c0, r0);
    ASSERT_EQ(m587.c1, r1);
    check_oc(pl, "block " + std::to_string(it) + " " + rerun(seed));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(flat, 500);
}

TEST(FastPathDxt1, OptimiseDefaultAxisUses586) {
  // A flat block where green 586 and 587 pick different extreme pixels: one pixel off the base
  // colour by (-11, 6, -2), whose dot is 1 below the base's with 586 and 5 above it with 587.
  Planar pl;
  const int base[3] = {128, 100, 60}, off[3] = {-11, 6, -2};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) pl.p[16 * c + i] = (unsigned char)(base[c] + (i == 7 ? off[c] : 0));
  const OcResult a = model_oc(pl.p, 586), b = model_oc(pl.p, 587);
  ASSERT_TRUE(a.default_axis);
  EXPECT_EQ(a.imin, 7);
  EXPECT_EQ(b.imax, 7);
  EXPECT_NE(a.c1, b.c1);
  check_oc(pl, "586 block");
  // Equal dots everywhere: pixel 0 is both extremes.
  Planar one;
  for (int i = 0; i < 48; ++i) one.p[i] = (unsigned char)(i < 16 ? 200 : i < 32 ? 17 : 90);
  check_oc(one, "one colour");
  // Two pixels sharing the largest dot: the lower-numbered one.
  Planar two = one;
  two.p[5] = two.p[11] = 255;
  check_oc(two, "tied maximum");
}

TEST(FastPathDxt1, OptimiseTiedExtremesOfDifferentColoursTakeTheLowestPixel) {
  // Red and green 0 or 255 together, blue 0 or 8 independent of them: the axis has no blue
  // weight, so the eight bright pixels share the largest dot (the dark ones the smallest) while
  // their blue codes differ. Rotating the layout puts the lowest of them in every lane.
  const int bright[8] = {1, 2, 5, 6, 9, 10, 13, 14};
  const int blue8[8] = {0, 3, 5, 7, 9, 11, 13, 14};
  for (int rot = 0; rot < 16; ++rot)
    for (int flip = 0; flip < 2; ++flip) {
      Planar pl;
      for (int i = 0; i < 16; ++i) {
        const int at = (i + rot) % 16;
        const bool on = std::count(bright, bright + 8, i) != 0;
        const bool b8 = (std::count(blue8, blue8 + 8, i) != 0) != (flip != 0);
        pl.p[at] = pl.p[16 + at] = on ? 255 : 0;
        pl.p[32 + at] = b8 ? 8 : 0;
      }
      const OcResult m = model_oc(pl.p, 586);
      ASSERT_FALSE(m.default_axis);
      int lowest = 16;
      for (int i : bright) lowest = std::min(lowest, (i + rot) % 16);
      ASSERT_EQ(m.imax, lowest);
      check_oc(pl, "rotation " + std::to_string(rot) + " flip " + std::to_string(flip));
    }
}

// ---- Refine colours ----

struct RcTwin {
  const char* name;
  DxtEncSimdTier tier;
  DxtEncRefineColoursFn fn;
  bool fused;
};
const RcTwin kRc[] = {{"avx", DXTENC_TIER_AVX, zi_rc_dxt1_avx, false},
                      {"avx2_fma3", DXTENC_TIER_AVX2_FMA3, zi_rc_dxt1_avx2_fma3, true}};

// The refit with the green factor f x (63/31 as a float), product and half rounded apart or fused.
void model_rc(const unsigned char* pl, unsigned mask, const int* sums, bool fused,
              unsigned long long* c0, unsigned long long* c1, bool scalar_green = false) {
  static const int w3[4] = {3, 0, 2, 1};
  int a1[3] = {0, 0, 0}, xx = 0, yy = 0, xy = 0;
  for (int p = 0; p < 16; ++p) {
    const int w = w3[(mask >> (2 * p)) & 3];
    for (int c = 0; c < 3; ++c) a1[c] += w * pl[16 * c + p];
    xx += w * w, yy += (3 - w) * (3 - w), xy += w * (3 - w);
  }
  const float frb = 0.36470589f / float(xx * yy - xy * xy);
  const float fg = scalar_green ? (63.0f * frb) / 31.0f : frb * (63.0f / 31.0f);
  unsigned q[2][3];
  for (int c = 0; c < 3; ++c) {
    const int a2 = 3 * sums[c] - a1[c];
    const int n[2] = {a1[c] * yy - a2 * xy, a2 * xx - a1[c] * xy};
    const float f = c == 1 ? fg : frb;
    const int top = c == 1 ? 63 : 31;
    for (int e = 0; e < 2; ++e) {
      const int v = int(fused ? std::fmaf(float(n[e]), f, 0.5f) : float(n[e]) * f + 0.5f);
      q[e][c] = unsigned(std::min(std::max(v, 0), top));
    }
  }
  *c0 = q[0][0] << 11 | q[0][1] << 5 | q[0][2];
  *c1 = q[1][0] << 11 | q[1][1] << 5 | q[1][2];
}

TEST(FastPathDxt1, RefineMatchesItsTierModelOnRandomMasks) {
  const uint32_t seed = base_seed() ^ 0x4c;
  std::mt19937 rng(seed);
  int clamped_low = 0, clamped_high = 0, differs_from_scalar = 0;
  const int n = 20000;
  for (int it = 0; it < n; ++it) {
    const Planar pl = random_planar(rng);
    unsigned mask = rng();
    if (it % 4 == 0) mask &= 0x55555555u * (rng() & 3);  // codes from a narrow choice
    if ((((uint64_t(mask) * 4) ^ mask) & 0xFFFFFFFFu) <= 3) continue;  // all codes equal
    alignas(32) int sums[8] = {0, 0, 0, int(rng()), 0, 0, 0, 0};  // element 3 plays no part
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 16; ++p) sums[c] += pl.p[16 * c + p];
    unsigned long long s0 = 0, s1 = 0;
    rc_dxt1(pl.p, &s0, &s1, mask, sums);
    for (const auto& t : kRc) {
      if (!tier_runs(t.tier)) continue;
      unsigned long long m0, m1, c0 = 0, c1 = 0;
      model_rc(pl.p, mask, sums, t.fused, &m0, &m1);
      t.fn(pl.p, &c0, &c1, mask, sums);
      ASSERT_EQ(c0, m0) << t.name << " mask " << mask << " " << rerun(seed);
      ASSERT_EQ(c1, m1) << t.name << " mask " << mask << " " << rerun(seed);
      differs_from_scalar += c0 != s0 || c1 != s1;
      for (unsigned long long c : {c0, c1}) {
        clamped_low += (c >> 11) == 0 || (c & 31) == 0;
        clamped_high += (c >> 11) == 31 || ((c >> 5) & 63) == 63;
      }
    }
  }
  EXPECT_GT(clamped_low, 100);
  EXPECT_GT(clamped_high, 100);
  EXPECT_LT(differs_from_scalar, n / 50);  // only rounding boundaries move an end
}

TEST(FastPathDxt1, RefineUsesTheSinglePrecisionGreenFactor) {
  // Blocks where f x (63/31) and (63 f) / 31 give different green ends are rare (about one in
  // 10^5 random ones): find a few, then check the twins against their models there.
  std::mt19937 rng(base_seed() ^ 0x6331);
  int found = 0;
  for (int it = 0; it < 3000000 && found < 4; ++it) {
    Planar pl;
    for (auto& x : pl.p) x = (unsigned char)(rng() & 255);
    const unsigned mask = rng();
    if ((((uint64_t(mask) * 4) ^ mask) & 0xFFFFFFFFu) <= 3) continue;
    alignas(32) int sums[8] = {};
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 16; ++p) sums[c] += pl.p[16 * c + p];
    unsigned long long a0, a1, b0, b1;
    model_rc(pl.p, mask, sums, false, &a0, &a1);
    model_rc(pl.p, mask, sums, false, &b0, &b1, true);
    if (a0 == b0 && a1 == b1) continue;
    ++found;
    unsigned long long s0 = 0, s1 = 0;
    rc_dxt1(pl.p, &s0, &s1, mask, sums);
    EXPECT_TRUE(s0 == b0 && s1 == b1) << "the scalar kernel rounds (63 f) / 31";
    for (const auto& t : kRc) {
      if (!tier_runs(t.tier)) continue;
      unsigned long long m0, m1, c0 = 0, c1 = 0;
      model_rc(pl.p, mask, sums, t.fused, &m0, &m1);
      t.fn(pl.p, &c0, &c1, mask, sums);
      EXPECT_EQ(c0, m0) << t.name << " mask " << mask;
      EXPECT_EQ(c1, m1) << t.name << " mask " << mask;
    }
  }
  EXPECT_EQ(found, 4);
}

// ---- Colour-block writers ----

TEST(FastPathWriter, FloatEndsOnEveryGridValueEqualScalar) {
  if (!tier_available(DXTENC_TIER_AVX2)) GTEST_SKIP() << "processor lacks avx2";
  const uint32_t seed = base_seed() ^ 0x15;
  std::mt19937 rng(seed);
  const float r31 = 1.0f / 31.0f, r63 = 1.0f / 63.0f;
  for (int it = 0; it < 20000; ++it) {
    // Each channel q x (nearest 1/31 or 1/63), rounded as the best record holds it.
    const int qa[3] = {it % 32, (it / 32) % 64, int(rng() % 32)};
    const int qb[3] = {int(rng() % 32), int(rng() % 64), (it / 7) % 32};
    float ends[8] = {qa[0] * r31, qa[1] * r63, qa[2] * r31, std::nanf(""),
                     qb[0] * r31, qb[1] * r63, qb[2] * r31, -5.0f};
    if (it % 9 == 0) std::copy(ends, ends + 3, ends + 4);        // equal ends
    if (it % 11 == 0) std::swap_ranges(ends, ends + 3, ends + 4);  // swapped
    unsigned char idx[16];
    for (auto& x : idx) x = (unsigned char)(rng() & 3);
    Guarded e(32, size_t(rng() % 32)), ix(16, size_t(rng() % 16)), out(8, size_t(rng() % 8), 0xEE);
    std::memcpy(e.data(), ends, 32);
    std::memcpy(ix.data(), idx, 16);
    unsigned char ref[8];
    write_colour_block_c(ends, idx, ref);
    zi_write_colour_block_avx2(e.as<float>(), ix.data(), out.data());
    ASSERT_EQ(std::memcmp(out.data(), ref, 8), 0) << "case " << it << " " << rerun(seed);
    ASSERT_TRUE(out.intact() && e.intact() && ix.intact());
  }
}

TEST(FastPathWriter, FloatEndsOutsideTheUnitRange) {
  if (!tier_available(DXTENC_TIER_AVX2)) GTEST_SKIP() << "processor lacks avx2";
  auto block = [](float r, float g, float b) {
    const float ends[8] = {r, g, b, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const unsigned char idx[16] = {0, 1, 2, 3};
    unsigned char out[8];
    zi_write_colour_block_avx2(ends, idx, out);
    return out[0] | out[1] << 8;
  };
  // Above 1 the truncated value keeps its low bits: 1.1 x 31 + 0.5 = 34.6 gives 34, stored as 2.
  EXPECT_EQ(block(1.1f, 0.0f, 0.0f), 2 << 11);
  EXPECT_EQ(block(0.0f, 1.1f, 0.0f), ((int(1.1f * 63.0f + 0.5f)) & 63) << 5);
  // Negative, NaN and overflowing ends give 0; with b = 0 the block is then one colour, 0.
  EXPECT_EQ(block(-0.5f, std::nanf(""), 3e9f), 0);
  EXPECT_EQ(block(1.0f, 1.0f, 1.0f), 0xFFFF);
}

TEST(FastPathWriter, PreQuantisedEndsEqualScalarForAnyBytes) {
  if (!tier_available(DXTENC_TIER_AVX2)) GTEST_SKIP() << "processor lacks avx2";
  const uint32_t seed = base_seed() ^ 0x16;
  std::mt19937 rng(seed);
  for (int it = 0; it < 20000; ++it) {
    unsigned char ends[8], idx[16];
    for (int k = 0; k < 8; ++k) ends[k] = (unsigned char)(rng() & (it % 2 ? 255 : (k % 4 == 1 ? 63 : 31)));
    if (it % 7 == 0) std::memcpy(ends + 4, ends, 3);
    for (auto& x : idx) x = (unsigned char)(rng() & 3);
    unsigned char ref[8], out[8];
    write_colour_block_sf_c(ends, idx, ref);
    zi_write_colour_block_sf_avx2(ends, idx, out);
    ASSERT_EQ(std::memcmp(out, ref, 8), 0) << "case " << it << " " << rerun(seed);
  }
  // Indices 0, 1, 2, 3 on pixels 0..3 with colour 0 above colour 1: index word 0xE4.
  const unsigned char ends[8] = {31, 63, 31, 0, 0, 0, 0, 0}, idx[16] = {0, 1, 2, 3};
  unsigned char out[8];
  zi_write_colour_block_sf_avx2(ends, idx, out);
  const unsigned char want[8] = {0xFF, 0xFF, 0, 0, 0xE4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
}

}  // namespace
