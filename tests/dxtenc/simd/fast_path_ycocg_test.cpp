// Scaled YCoCg twins: the conversion against the scalar kernel bit for bit (8-bit and 16-bit,
// any 16-bit word), and the luma and chroma blocks against small models of each tier's
// arithmetic (rounded products for AVX, fused steps for AVX2 + FMA3).
#include <cmath>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/simd/zi_fast_path.h"
#include "harness.h"

using namespace simdtest;

namespace {

constexpr size_t kRecordBytes = 64 * sizeof(float);  // what the engine hands slot 5
constexpr unsigned char kFill = 0x5A;                // marks floats nobody may write

struct ConvTwin {
  const char* name;
  DxtEncSimdTier tier;
  DxtEncYcocgLoadFn fn;
  bool wide;
};
const ConvTwin kConvTwins[] = {
    {"argb8_avx", DXTENC_TIER_AVX, zi_argb8_to_ycocg_avx, false},
    {"argb8_avx2", DXTENC_TIER_AVX2, zi_argb8_to_ycocg_avx2, false},
    {"argb15_avx", DXTENC_TIER_AVX, zi_argb15_1_le_to_ycocg_avx, true},
    {"argb15_avx2", DXTENC_TIER_AVX2, zi_argb15_1_le_to_ycocg_avx2, true},
};

bool fill_intact(const unsigned char* rec, size_t from_float, size_t to_float) {
  for (size_t i = from_float * 4; i < to_float * 4; ++i)
    if (rec[i] != kFill) return false;
  return true;
}

// Runs a conversion twin and the scalar kernel on the same source; returns false (with a
// message) on any difference in the written floats, the black flag or the untouched floats.
::testing::AssertionResult same_conversion(const ConvTwin& t, const unsigned char* src,
                                           long stride, const unsigned char* scalar_src,
                                           long scalar_stride) {
  Guarded twin_rec(kRecordBytes, 0, kFill), ref_rec(kRecordBytes, 0, kFill);
  long black = 7, ref_black = 7;
  t.fn(twin_rec.as<float>(), src, stride, &black);
  (t.wide ? argb15_1_le_to_ycocg_4x4_c : argb8_to_ycocg_4x4_c)(ref_rec.as<float>(), scalar_src,
                                                              scalar_stride, &ref_black);
  if (!twin_rec.intact()) return ::testing::AssertionFailure() << "wrote past the record";
  if (black != ref_black) return ::testing::AssertionFailure() << "black " << black;
  if (!fill_intact(twin_rec.data(), 18, 24) || !fill_intact(twin_rec.data(), 60, 64))
    return ::testing::AssertionFailure() << "wrote floats 18..23 or 60..63";
  if (black == 1) return ::testing::AssertionSuccess();
  if (std::memcmp(twin_rec.data(), ref_rec.data(), 18 * 4) != 0 ||
      std::memcmp(twin_rec.data() + 24 * 4, ref_rec.data() + 24 * 4, 36 * 4) != 0) {
    for (int i = 0; i < 60; ++i)
      if ((i < 18 || i >= 24) && std::memcmp(twin_rec.data() + 4 * i, ref_rec.data() + 4 * i, 4))
        return ::testing::AssertionFailure()
               << "float " << i << ": " << twin_rec.as<float>()[i] << " vs "
               << ref_rec.as<float>()[i];
  }
  return ::testing::AssertionSuccess();
}

// A 4x4 block as rows of 16 (8-bit) or 32 (16-bit) bytes.
std::vector<unsigned char> random_rows(std::mt19937& rng, bool wide, int kind) {
  const int n = 1 + int(rng() % 16);
  const auto b8 = block_argb8(rng, n, Palette(rng() % 4));
  if (!wide) return std::vector<unsigned char>(b8.begin(), b8.end());
  if (kind == 0) {
    const auto b = block_argb15(rng, b8);
    return std::vector<unsigned char>(b.begin(), b.end());
  }
  // Any 16-bit word, up to 65535: the chroma bracket stays exact in single precision.
  std::vector<unsigned char> b(128);
  for (auto& x : b) x = (unsigned char)(rng() & 255);
  return b;
}

TEST(FastPathYcocg, ConversionEqualsScalarBitForBit) {
  for (const auto& t : kConvTwins) {
    if (!tier_runs(t.tier)) continue;
    const uint32_t seed = base_seed() ^ 0x7c0c9u;
    std::mt19937 rng(seed);
    const size_t row = t.wide ? 32 : 16;
    for (int it = 0; it < 3000; ++it) {
      const auto rows = random_rows(rng, t.wide, it % 2);
      const long strides8[] = {16, 20, 64, -16, -48, 4096};
      const long strides16[] = {32, 40, 128, -32, -96, 8192};
      const long stride = t.wide ? strides16[it % 6] : strides8[it % 6];
      Source src(rng, rows.data(), row, stride, size_t(rng() % 32));
      ASSERT_TRUE(same_conversion(t, src.src0(), stride, src.src0(), stride))
          << t.name << " block " << it << " " << rerun(seed);
    }
  }
}

TEST(FastPathYcocg, WhiteAndFullScaleWordsGiveTheWhitePoint) {
  for (const auto& t : kConvTwins) {
    if (!tier_runs(t.tier)) continue;
    std::vector<unsigned char> rows(t.wide ? 128 : 64);
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = t.wide ? (unsigned char)((i & 1) ? 0x80 : 0) : 255;  // 32768 or 255
    Guarded rec(kRecordBytes, 0, kFill);
    long black = 7;
    t.fn(rec.as<float>(), rows.data(), t.wide ? 32 : 16, &black);
    EXPECT_EQ(black, 0);
    EXPECT_EQ(rec.as<float>()[5], 1.0f) << t.name;
    EXPECT_EQ(rec.as<float>()[24 + 5], 128.5f / 255.0f) << t.name;
    EXPECT_EQ(rec.as<float>()[40 + 5], 128.5f / 255.0f) << t.name;
  }
}

TEST(FastPathYcocg, BlackFlagIgnoresAlphaOnly) {
  for (const auto& t : kConvTwins) {
    if (!tier_runs(t.tier)) continue;
    std::mt19937 rng(base_seed());
    const size_t bytes = t.wide ? 128 : 64, px = t.wide ? 8 : 4, ch = t.wide ? 2 : 1;
    std::vector<unsigned char> rows(bytes, 0);
    for (size_t p = 0; p < 16; ++p)
      for (size_t k = 0; k < ch; ++k) rows[p * px + k] = (unsigned char)(rng() | 1);  // alpha
    Guarded rec(kRecordBytes, 0, kFill);
    long black = 7;
    t.fn(rec.as<float>(), rows.data(), long(px * 4), &black);
    EXPECT_EQ(black, 1) << t.name;
    EXPECT_TRUE(rec.intact()) << t.name;
    // One channel of one pixel set to its smallest step: not black, and as the scalar kernel.
    for (size_t c = 1; c < 4; ++c)
      for (size_t p : {size_t(0), size_t(9), size_t(15)}) {
        auto one = rows;
        one[p * px + c * ch] = 1;
        EXPECT_TRUE(same_conversion(t, one.data(), long(px * 4), one.data(), long(px * 4)))
            << t.name << " channel " << c << " pixel " << p;
      }
  }
}

// An odd 16-bit stride is used as given: the twin reads the rows where they lie, which the
// scalar kernel (rounding the stride to whole words) does not; compare with the scalar kernel on
// the same rows laid out contiguously.
TEST(FastPathYcocg, OddWideStrideIsUsedAsGiven) {
  for (const auto& t : kConvTwins) {
    if (!t.wide || !tier_runs(t.tier)) continue;
    const uint32_t seed = base_seed() ^ 0x0dd;
    std::mt19937 rng(seed);
    for (int it = 0; it < 400; ++it) {
      const auto rows = random_rows(rng, true, it % 2);
      const long stride = (it % 2) ? 33 + 2 * long(rng() % 20) : -33 - 2 * long(rng() % 20);
      Source src(rng, rows.data(), 32, stride, size_t(rng() % 8));
      ASSERT_TRUE(same_conversion(t, src.src0(), stride, rows.data(), 32))
          << t.name << " stride " << stride << " " << rerun(seed);
    }
  }
}

// ---- Tier models of the luma and chroma blocks ----

float clamp01(float v) { return std::fmax(std::fmin(v, 1.0f), 0.0f); }

// The luma block as the tier computes it: rounded steps, or the fused steps of AVX2 + FMA3.
uint64_t model_y(const float* rec, bool fused) {
  const float lo = rec[16], hi = rec[17];
  const float k32 = 0.03125f, sub = -1.0f / 510.0f, k14 = 1.0f / 14.0f, k7 = 1.0f / 7.0f;
  const float inset = fused ? std::fmaf(hi - lo, k32, sub) : (hi - lo) * k32 + sub;
  const float l = clamp01(lo + inset), h = clamp01(hi - inset);
  const int e0 = int(fused ? std::fmaf(h, 255.0f, 0.5f) : h * 255.0f + 0.5f);
  const int e1 = int(fused ? std::fmaf(l, 255.0f, 0.5f) : l * 255.0f + 0.5f);
  const float step = (h - l) * k14;
  float t[7];
  t[0] = l + step;
  t[1] = fused ? std::fmaf(std::fmaf(l, 6.0f, h), k7, step) : (6.0f * l + h) * k7 + step;
  for (int j = 2; j <= 5; ++j) {  // c_hi x h' + c_lo x l', c_hi = j, c_lo = 7 - j
    const float ch = float(j), cl = float(7 - j);
    t[j] = fused ? std::fmaf(std::fmaf(ch, h, cl * l), k7, step) : (ch * h + cl * l) * k7 + step;
  }
  t[6] = fused ? std::fmaf(std::fmaf(h, 6.0f, l), k7, step) : (6.0f * h + l) * k7 + step;
  uint64_t w = uint64_t(e0) | uint64_t(e1) << 8;
  for (int p = 0; p < 16; ++p) {
    unsigned n = 1;
    for (float x : t) n += rec[p] <= x ? 1 : 0;
    unsigned idx = n & 7;
    if (idx < 2) idx ^= 1;
    w |= uint64_t(idx) << (16 + 3 * p);
  }
  return w;
}

// The chroma block as the tier computes it (cocg = record float 24).
uint64_t model_cocg(const float* cocg, bool fused) {
  const float* co = cocg;
  const float* cg = cocg + 16;
  const float n128 = 128.0f / 255.0f;
  const float mco = (cocg[32] + cocg[34]) * 0.5f, mcg = (cocg[33] + cocg[35]) * 0.5f;
  float a[8], b[4];
  for (int p = 0; p < 8; ++p)
    a[p] = (co[p] - mco) * (cg[p] - mcg) + (co[p + 8] - mco) * (cg[p + 8] - mcg);
  for (int j = 0; j < 4; ++j) b[j] = a[j] + a[j + 4];
  const float s = (b[0] + b[1]) + (b[2] + b[3]);
  const bool other = std::signbit(s);
  // Ends as (Co, Cg): e[0..1] start, e[2..3] finish.
  float e[4] = {cocg[32], other ? cocg[35] : cocg[33], cocg[34], other ? cocg[33] : cocg[35]};
  float m = 0.0f;
  for (float& v : e) {
    v = v - n128;
    m = std::fmax(m, std::fabs(v));
  }
  const int scale = m < 32.0f / 255.0f ? 4 : (m < 64.0f / 255.0f ? 2 : 1);
  for (float& v : e) v = v * float(scale) + n128;
  for (int c = 0; c < 2; ++c) {
    const float d = (e[2 + c] - e[c]) * 0.0625f - 1.0f / 510.0f;
    e[c] += d;
    e[2 + c] -= d;
  }
  int q[4];
  for (int i = 0; i < 4; ++i) {
    const float g = (i & 1) ? 63.0f : 31.0f;
    const int v = int(fused ? std::fmaf(e[i], g, 0.5f) : e[i] * g + 0.5f);
    q[i] = std::min(std::max(v, 0), int(g));
  }
  const unsigned c0 = unsigned(q[2]) << 11 | unsigned(q[3]) << 5 | unsigned(scale - 1);
  const unsigned c1 = unsigned(q[0]) << 11 | unsigned(q[1]) << 5 | unsigned(scale - 1);
  float pe[4];  // decoded start (Co, Cg), finish (Co, Cg)
  for (int i = 0; i < 4; ++i) {
    const int x = (i & 1) ? (q[i] << 2 | q[i] >> 4) : (q[i] << 3 | q[i] >> 2);
    const float t = fused ? std::fmaf(float(x), 1.0f / 255.0f, -n128) : float(x) * (1.0f / 255.0f) - n128;
    pe[i] = t / float(scale) + n128;
  }
  float pco[4] = {pe[2], pe[0], 0, 0}, pcg[4] = {pe[3], pe[1], 0, 0};
  for (int k = 2; k < 4; ++k) {
    const float f = k == 2 ? 1.0f / 3.0f : 2.0f / 3.0f;
    pco[k] = fused ? std::fmaf(pco[1] - pco[0], f, pco[0]) : (pco[1] - pco[0]) * f + pco[0];
    pcg[k] = fused ? std::fmaf(pcg[1] - pcg[0], f, pcg[0]) : (pcg[1] - pcg[0]) * f + pcg[0];
  }
  uint64_t idx = 0;
  for (int p = 0; p < 16; ++p) {
    float d[4];
    for (int k = 0; k < 4; ++k) {
      const float x = co[p] - pco[k], y = cg[p] - pcg[k];
      d[k] = fused ? std::fmaf(y, y, x * x) : y * y + x * x;
    }
    const bool b0 = d[0] > d[3], b1 = d[1] > d[2], b2 = d[0] > d[2], b3 = d[1] > d[3],
               b4 = d[2] > d[3];
    const unsigned i = unsigned(b0 && b4) | unsigned((b1 && b2) || (b0 && b3)) << 1;
    idx |= uint64_t(i) << (2 * p);
  }
  return uint64_t(c0) | uint64_t(c1) << 16 | idx << 32;
}

struct BlockTwin {
  const char* name;
  DxtEncSimdTier tier;
  DxtEncCompYFn y;
  DxtEncCompCocgFn cocg;
  bool fused;
};
const BlockTwin kBlockTwins[] = {
    {"avx", DXTENC_TIER_AVX, zi_comp_y_avx, zi_comp_cocg_avx, false},
    {"avx2_fma3", DXTENC_TIER_AVX2_FMA3, zi_comp_y_avx2_fma3, zi_comp_cocg_avx2_fma3, true},
};

uint64_t le64(const unsigned char* p) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  return w;
}

// Checks both block twins of a tier on one record: output against the model, nothing written
// outside the 8 bytes, the record left as it was.
void check_blocks(const BlockTwin& t, const float* record, const std::string& what) {
  Guarded rec(kRecordBytes, 0, kFill);
  std::memcpy(rec.data(), record, 60 * sizeof(float));
  Guarded out_y(8), out_c(8);
  t.y(out_y.data(), rec.as<float>());
  t.cocg(out_c.data(), rec.as<float>() + 24);
  EXPECT_EQ(le64(out_y.data()), model_y(record, t.fused)) << t.name << " Y " << what;
  EXPECT_EQ(le64(out_c.data()), model_cocg(record + 24, t.fused)) << t.name << " CoCg " << what;
  EXPECT_TRUE(out_y.intact() && out_c.intact() && rec.intact()) << t.name << " " << what;
  EXPECT_EQ(std::memcmp(rec.data(), record, 60 * sizeof(float)), 0) << t.name << " " << what;
}

// A record filled by the scalar conversion of an 8-bit or 16-bit block.
std::vector<float> record_of(const std::vector<unsigned char>& rows, bool wide) {
  alignas(32) float rec[64] = {};
  long black = 0;
  (wide ? argb15_1_le_to_ycocg_4x4_c : argb8_to_ycocg_4x4_c)(rec, rows.data(), wide ? 32 : 16,
                                                              &black);
  return std::vector<float>(rec, rec + 64);
}

// A record from 16 chosen Y, Co, Cg values with their true extremes.
std::vector<float> record_from(const float* y, const float* co, const float* cg) {
  std::vector<float> r(64, 0.0f);
  for (int p = 0; p < 16; ++p) r[p] = y[p], r[24 + p] = co[p], r[40 + p] = cg[p];
  r[16] = *std::min_element(y, y + 16), r[17] = *std::max_element(y, y + 16);
  r[56] = *std::min_element(co, co + 16), r[57] = *std::min_element(cg, cg + 16);
  r[58] = *std::max_element(co, co + 16), r[59] = *std::max_element(cg, cg + 16);
  return r;
}

TEST(FastPathYcocg, BlocksMatchTheirTierModelOnConvertedBlocks) {
  for (const auto& t : kBlockTwins) {
    if (!tier_runs(t.tier)) continue;
    const uint32_t seed = base_seed() ^ 0xb10c;
    std::mt19937 rng(seed);
    for (int it = 0; it < 4000; ++it) {
      const bool wide = it % 3 == 0;
      const auto rec = record_of(random_rows(rng, wide, 0), wide);
      check_blocks(t, rec.data(), "block " + std::to_string(it) + " " + rerun(seed));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(FastPathYcocg, BlocksOnUniformDiagonalAndThresholdCases) {
  std::mt19937 rng(base_seed() ^ 0x7e57);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<std::pair<std::string, std::vector<float>>> cases;
  float y[16], co[16], cg[16];
  // Uniform blocks: the inset is negative and the ends straddle the common value.
  for (float v : {0.0f, 0.5f, 128.5f / 255.0f, 1.0f, 0.25f}) {
    std::fill(y, y + 16, v), std::fill(co, co + 16, v), std::fill(cg, cg + 16, 1.0f - v);
    cases.push_back({"uniform " + std::to_string(v), record_from(y, co, cg)});
  }
  // Co and Cg rising together, and Cg falling as Co rises, at several spreads (each scale).
  for (float spread : {0.05f, 0.3f, 0.6f, 0.95f})
    for (int dir : {1, -1}) {
      for (int p = 0; p < 16; ++p) {
        const float f = float(p) / 15.0f;
        y[p] = u(rng);
        co[p] = 0.5f + spread * (f - 0.5f);
        cg[p] = 0.5f + float(dir) * spread * (f - 0.5f) + 0.002f * u(rng);
      }
      cases.push_back({"diagonal " + std::to_string(spread) + " " + std::to_string(dir),
                       record_from(y, co, cg)});
    }
  // Y values exactly on each midpoint of each tier and one float either side of it.
  for (int it = 0; it < 200; ++it) {
    for (int p = 0; p < 16; ++p) y[p] = u(rng), co[p] = u(rng), cg[p] = u(rng);
    auto rec = record_from(y, co, cg);
    {
      // Recover the midpoints from the model (odd pixels: the fused tier's).
      const float lo = rec[16], hi = rec[17];
      std::vector<float> probe = rec;
      for (int p = 0; p < 16; ++p) {
        const bool fused = p & 1;
        // Bisect on [lo, hi] for the largest value at or below midpoint number (p % 7).
        float a = lo, b = hi;
        const int target = 7 - p % 7;  // values below or on this many midpoints
        auto count = [&](float v) {
          probe[0] = v;
          const unsigned idx = unsigned(model_y(probe.data(), fused) >> 16) & 7;
          const unsigned n = idx == 0 ? 1 : idx == 1 ? 8 : idx + 1;  // n = 1 + midpoints >= v
          return int(n) - 1;
        };
        if (count(a) < target || count(b) >= target) continue;
        for (int k = 0; k < 40; ++k) {
          const float mid = a + (b - a) * 0.5f;
          (count(mid) >= target ? a : b) = mid;
        }
        while (count(std::nextafter(a, 2.0f)) >= target) a = std::nextafter(a, 2.0f);
        const float pick[3] = {a, std::nextafter(a, 2.0f), std::nextafter(a, -1.0f)};
        rec[p] = std::min(std::max(pick[p % 3], lo), hi);
      }
    }
    cases.push_back({"thresholds " + std::to_string(it), rec});
  }
  // Chroma whose largest distance to the neutral point is exactly 64/255 (a Co below neutral;
  // no float lies exactly 32/255 from it): scale 1, not 2.
  int on_scale_threshold = 0;
  for (float k : {32.0f / 255.0f, 64.0f / 255.0f})
    for (float side : {1.0f, -1.0f}) {
      const float n128 = 128.0f / 255.0f;
      float v = n128 + side * k;
      for (int i = 0; i < 8 && std::fabs(v - n128) != k; ++i)
        v = std::nextafter(v, std::fabs(v - n128) < k ? side * 2.0f : n128);
      if (std::fabs(v - n128) != k) continue;
      for (int p = 0; p < 16; ++p) y[p] = u(rng), co[p] = n128, cg[p] = n128 + 0.01f * u(rng);
      co[3] = v;
      cases.push_back({"scale threshold", record_from(y, co, cg)});
      ++on_scale_threshold;
    }
  EXPECT_GE(on_scale_threshold, 1);
  for (const auto& t : kBlockTwins) {
    if (!tier_runs(t.tier)) continue;
    for (const auto& c : cases) check_blocks(t, c.second.data(), c.first);
  }
}

// The tier models hold what the scalar kernel computes except where each tier may differ;
// guard the models themselves: on converted blocks the AVX model's chroma block and the
// scalar kernel agree almost always.
TEST(FastPathYcocg, ModelsStayCloseToTheScalarKernel) {
  std::mt19937 rng(base_seed() ^ 0x5ca1);
  int differ = 0;
  const int n = 4000;
  for (int it = 0; it < n; ++it) {
    auto rec = record_of(random_rows(rng, it % 2 == 1, 0), it % 2 == 1);
    auto scalar = rec;
    unsigned char yb[8], cb[8];
    comp_y_c(yb, scalar.data());
    comp_cocg_c(cb, scalar.data() + 24);
    const uint64_t my = model_y(rec.data(), false), mc = model_cocg(rec.data() + 24, false);
    // Index fields of the luma block are the same; end bytes may differ by one.
    EXPECT_EQ(le64(yb) >> 16, my >> 16) << it;
    differ += le64(cb) != mc;
  }
  EXPECT_LT(differ, n / 100);
}

}  // namespace
