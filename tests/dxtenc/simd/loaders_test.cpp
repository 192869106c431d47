// The block-loader and alpha-block twins against their scalar twins, bit for bit, on generated
// blocks at many strides and misalignments; the two ways the 16-bit loader twins may differ,
// against a model of their rule; and the edge values.
#include <vector>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/simd/zi_loaders.h"
#include "harness.h"

using namespace simdtest;

namespace {

const Palette kPalettes[] = {Palette::Random, Palette::NearGrey, Palette::TwoClusters,
                             Palette::Collinear};
// 8-bit rows may start anywhere; 16-bit rows are compared with the scalar loader at even strides
// only (it rounds an odd stride down).
const long kStrides8[] = {16, 17, 23, 64, 7680, -16, -21, -64};
// A 16-bit row is four pixels of four words, 32 bytes, so 32 is the tightest stride without
// overlap. Negative strides put each next row lower in memory.
const long kStrides16[] = {32, 34, 96, 15360, -32, -40, -128};
// The odd values put 16-bit words on odd addresses, so a loader that relied on aligned source
// reads would show up here.
const size_t kMisalign[] = {0, 1, 3, 13};

// One block laid into a source, with its description for failure messages.
struct Laid {
  Source src;
  std::string what;
};

// Calls f(Laid) for blocks of 1..16 colours of every palette, at every stride and misalignment,
// in 8-bit or (wide) 16-bit ARGB. Alpha is random in half of the blocks and fixed in the others.
template <class F>
void for_each_block(uint32_t seed, bool wide, F&& f) {
  std::mt19937 rng(seed);
  for (int n = 1; n <= 16; ++n)
    for (Palette kind : kPalettes) {
      // Even colour counts draw one alpha value for the whole block; odd counts pass -1 instead of
      // a value.
      const int alpha = (n % 2) ? -1 : int(rng() & 255);
      const auto b8 = block_argb8(rng, n, kind, alpha);
      const auto b16 = block_argb15(rng, b8);
      // The pointer refers to the local arrays of this iteration, which outlive every Source built
      // from it below.
      const unsigned char* rows = wide ? b16.data() : b8.data();
      for (long stride : wide ? std::vector<long>(std::begin(kStrides16), std::end(kStrides16))
                              : std::vector<long>(std::begin(kStrides8), std::end(kStrides8)))
        for (size_t mis : kMisalign) {
          Laid l{Source(rng, rows, wide ? 32 : 16, stride, mis), ""};
          l.what = "n " + std::to_string(n) + " palette " + std::to_string(int(kind)) +
                   " stride " + std::to_string(stride) + " misalign " + std::to_string(mis) +
                   "; " + rerun(seed);
          // The source lives for this one call only, so f must not keep src0() or a reference to l
          // afterwards.
          f(l);
        }
    }
}

// Runs a planar loader (slots 9, 10) into a 16-byte-aligned guarded block.
struct PlanarOut {
  // Three planes of 16 bytes in the order R, G, B. Alpha is not part of the planar output.
  std::vector<unsigned char> bytes;
  // The plain loaders give 1 if the block has a single RGB colour and 0 otherwise; the "_2"
  // loaders give the largest max minus min of any one channel, 0 to 255.
  long result;
  bool intact;
};
PlanarOut run_planar(DxtEncPlanarRgbLoadFn fn, const unsigned char* src, long stride,
                     size_t dst_offset = 0) {
  Guarded dst(48, dst_offset, 0x5A);
  // Neither a flag nor a range can be -7, so a twin that leaves the result unwritten cannot match
  // a loader that sets it.
  long result = -7;
  // Packed ARGB needs only the first pointer and the first stride. The one-byte array and the
  // strides 999 and -999 fill the remaining parameters with values that lead to no usable pixels.
  const unsigned char junk[1] = {0};
  fn(dst.data(), src, junk, junk, stride, 999, -999, &result);
  // The planes are copied out and the guards checked here, before dst goes out of scope.
  return {std::vector<unsigned char>(dst.data(), dst.data() + 48), result, dst.intact()};
}

// Runs an alpha (slot 1) or luma (slot 2) loader.
struct PlaneOut {
  std::vector<unsigned char> bytes;
  unsigned long long min, max;
  bool intact;
};
PlaneOut run_alpha(DxtEncAlphaLoadFn fn, const unsigned char* src, long stride,
                   size_t dst_offset = 0) {
  Guarded dst(16, dst_offset, 0x5A);
  // Both start above 255, the largest byte, so a minimum or maximum that is never stored cannot
  // pass for a real one.
  unsigned long long mn = 1000, mx = 1000;
  const unsigned char junk[1] = {0};
  fn(dst.data(), src, junk, stride, 12345, &mn, &mx);
  return {std::vector<unsigned char>(dst.data(), dst.data() + 16), mn, mx, dst.intact()};
}
PlaneOut run_luma(DxtEncLumaLoadFn fn, const unsigned char* src, long stride,
                  size_t dst_offset = 0) {
  Guarded dst(16, dst_offset, 0x5A);
  unsigned long long mn = 1000, mx = 1000;
  const unsigned char junk[1] = {0};
  // The luma signature takes two spare pointers and two spare strides where the alpha one takes
  // one of each; apart from that this runner mirrors run_alpha.
  fn(dst.data(), src, junk, junk, stride, 3, -3, &mn, &mx);
  return {std::vector<unsigned char>(dst.data(), dst.data() + 16), mn, mx, dst.intact()};
}

// The expected side comes first. Only the guards of got are checked, so the twin has to be the
// second argument; a scalar loader passed as want is not tested for stray writes.
void expect_same(const PlanarOut& want, const PlanarOut& got, const std::string& what) {
  EXPECT_EQ(got.bytes, want.bytes) << what;
  EXPECT_EQ(got.result, want.result) << what;
  EXPECT_TRUE(got.intact) << what;
}
void expect_same(const PlaneOut& want, const PlaneOut& got, const std::string& what) {
  EXPECT_EQ(got.bytes, want.bytes) << what;
  EXPECT_EQ(got.min, want.min) << what;
  EXPECT_EQ(got.max, want.max) << what;
  EXPECT_TRUE(got.intact) << what;
}

struct PlanarPair {
  const char* name;
  DxtEncPlanarRgbLoadFn scalar, twin;
  // Tells which source the pair reads: true for 32-byte rows of 16-bit words, false for 16-byte
  // rows of bytes. It must agree with the loaders in the row, because the tests build their blocks
  // from it.
  bool wide;
};
const PlanarPair kPlanar[] = {
    {"argb8_to_p", to_p_rgb_argb8, zi_argb8_to_p_avx, false},
    {"argb15_to_p", to_p_rgb_argb15_1_le, zi_argb15_1_le_to_p_avx, true},
    {"argb8_to_p_2", to_p_rgb_2_argb8, zi_argb8_to_p_2_avx, false},
    {"argb15_to_p_2", to_p_rgb_2_argb15_1_le, zi_argb15_1_le_to_p_2_avx, true},
};
struct AlphaPair {
  const char* name;
  DxtEncAlphaLoadFn scalar, twin;
  bool wide;
};
const AlphaPair kAlpha[] = {
    {"argb8_to_a", to_alpha_argb8, zi_argb8_to_a_avx, false},
    {"argb15_to_a", to_alpha_argb15_1_le, zi_argb15_1_le_to_a_avx, true},
};
struct LumaPair {
  const char* name;
  DxtEncLumaLoadFn scalar, twin;
  bool wide;
};
const LumaPair kLuma[] = {
    {"argb8_luma", to_alpha_argb8_luma, zi_to_a_from_l_argb8_avx, false},
    {"argb15_luma", to_alpha_argb15_1_le_luma, zi_to_a_from_l_argb15_1_le_avx, true},
};

// A model of the 16-bit twins' loading: rows at the exact stride, every word of 32768 or more
// read as 255, any other as v >> 7. Gives the four planes A, R, G, B.
std::array<std::array<unsigned char, 16>, 4> model_planes16(const unsigned char* src, long stride) {
  // The first index is the channel in ARGB order, the second the pixel counted row by row, so
  // planes[1][6] is the red of row 1, column 2.
  std::array<std::array<unsigned char, 16>, 4> planes{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int ch = 0; ch < 4; ++ch) {
        // A pixel takes 8 bytes and a channel 2. At stride 32, row 1, column 2, channel 3 (blue)
        // starts at byte 32 + 16 + 6 = 54.
        const unsigned char* p = src + r * stride + 8 * c + 2 * ch;
        // Joining two bytes, low one first, works at odd addresses too, where reading through a
        // uint16_t pointer would not be valid C++.
        const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        // 32767 >> 7 is 255, but 32768 >> 7 is 256 and would become 0 when cut to a byte, so words
        // from 32768 up are set to 255 before the cast.
        planes[ch][4 * r + c] = (unsigned char)(v >= 32768 ? 255 : v >> 7);
      }
  return planes;
}

}  // namespace

TEST(LoaderTwins, PlanarLoadersMatchScalar) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  for (const auto& k : kPlanar)
    for_each_block(base_seed() + 1, k.wide, [&](const Laid& l) {
      const auto want = run_planar(k.scalar, l.src.src0(), l.src.stride());
      // Both offsets are 16-byte aligned, as the planar twins require, but 16 is not 32-byte
      // aligned, so a twin may not assume more than 16.
      for (size_t off : {0u, 16u})
        expect_same(want, run_planar(k.twin, l.src.src0(), l.src.stride(), off),
                    std::string(k.name) + " " + l.what);
    });
}

TEST(LoaderTwins, AlphaAndLumaLoadersMatchScalar) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  for (const auto& k : kAlpha)
    for_each_block(base_seed() + 2, k.wide, [&](const Laid& l) {
      const auto want = run_alpha(k.scalar, l.src.src0(), l.src.stride());
      // 48 is a multiple of 16 but not of 32, which checks that the alpha twin needs no more than
      // 16-byte alignment.
      for (size_t off : {0u, 48u})
        expect_same(want, run_alpha(k.twin, l.src.src0(), l.src.stride(), off),
                    std::string(k.name) + " " + l.what);
    });
  // The luma plane needs no alignment.
  for (const auto& k : kLuma)
    for_each_block(base_seed() + 3, k.wide, [&](const Laid& l) {
      const auto want = run_luma(k.scalar, l.src.src0(), l.src.stride());
      for (size_t off : {0u, 1u, 7u})
        expect_same(want, run_luma(k.twin, l.src.src0(), l.src.stride(), off),
                    std::string(k.name) + " " + l.what);
    });
}

TEST(LoaderTwins, SixteenBitEdgeValuesMatchScalar) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  // These sit on the steps of v >> 7: 127 gives 0, 128 gives 1, 256 and 383 both give 2, and
  // 32640, 32767 and 32768 all give 255. Larger words are left out because there the twins may
  // differ from the scalar loaders.
  const uint16_t edges[] = {0, 127, 128, 256, 383, 32640, 32767, 32768};
  const uint32_t seed = base_seed() + 4;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 400; ++trial) {
    std::array<unsigned char, 128> rows{};
    // Few distinct words per block so that single-colour blocks and small ranges occur.
    const int spread = 1 + trial % 8;
    for (int i = 0; i < 64; ++i) {
      // The trial picks the first edge and spread limits how many follow it. Trial 0 uses word 0
      // alone, trial 1 mixes 127 and 128, trial 2 mixes 128, 256 and 383, and trial 7 can use all
      // eight.
      const uint16_t w = edges[(trial + rng() % spread) % 8];
      rows[2 * i] = (unsigned char)(w & 255);
      rows[2 * i + 1] = (unsigned char)(w >> 8);
    }
    Source s(rng, rows.data(), 32, trial % 2 ? 32 : -48, trial % 5);
    const std::string what = "trial " + std::to_string(trial) + "; " + rerun(seed);
    for (const auto& k : kPlanar)
      if (k.wide)
        expect_same(run_planar(k.scalar, s.src0(), s.stride()),
                    run_planar(k.twin, s.src0(), s.stride()), std::string(k.name) + " " + what);
    for (const auto& k : kAlpha)
      if (k.wide)
        expect_same(run_alpha(k.scalar, s.src0(), s.stride()),
                    run_alpha(k.twin, s.src0(), s.stride()), std::string(k.name) + " " + what);
    for (const auto& k : kLuma)
      if (k.wide)
        expect_same(run_luma(k.scalar, s.src0(), s.stride()),
                    run_luma(k.twin, s.src0(), s.stride()), std::string(k.name) + " " + what);
  }
}

TEST(LoaderTwins, SixteenBitTwinsReadWordsAboveFullAndOddStridesByTheirRule) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 5;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 600; ++trial) {
    std::array<unsigned char, 128> rows{};
    for (int i = 0; i < 64; ++i) {
      // Any 16-bit word, often above 32768.
      const uint16_t w = (trial % 3 == 0) ? uint16_t(32768 + rng() % 32768) : uint16_t(rng());
      rows[2 * i] = (unsigned char)(w & 255);
      rows[2 * i + 1] = (unsigned char)(w >> 8);
    }
    // Three of the four strides are odd. The scalar loader rounds those down, so it cannot serve
    // as the reference here and the model takes its place. Every stride is at least 32 in size, so
    // rows never overlap.
    const long stride = (trial % 4 == 0) ? 33 : (trial % 4 == 1) ? -35 : (trial % 4 == 2) ? 32 : 63;
    Source s(rng, rows.data(), 32, stride, trial % 7);
    const std::string what = "trial " + std::to_string(trial) + " stride " +
                             std::to_string(stride) + "; " + rerun(seed);
    // The model reads the same memory at the same stride as the twins, so a difference can only
    // come from how the words are addressed or converted.
    const auto m = model_planes16(s.src0(), s.stride());
    std::vector<unsigned char> planes(m[1].begin(), m[1].end());
    planes.insert(planes.end(), m[2].begin(), m[2].end());
    planes.insert(planes.end(), m[3].begin(), m[3].end());
    // These start as for a block of one colour: the flag can only drop to 0 and the range can only
    // grow.
    int single = 1, range = 0;
    for (int ch = 1; ch < 4; ++ch) {
      const auto [lo, hi] = std::minmax_element(m[ch].begin(), m[ch].end());
      // Each channel is measured by itself and the widest one counts. With R from 10 to 20 and G
      // from 5 to 40 the range is 35, whatever the distance between R and G.
      range = std::max(range, int(*hi) - int(*lo));
      // Every pixel is compared with pixel 0 of its own channel, so the three channels may differ
      // from each other without clearing the flag.
      for (int p = 0; p < 16; ++p) single &= m[ch][p] == m[ch][0];
    }
    expect_same(PlanarOut{planes, single, true},
                run_planar(zi_argb15_1_le_to_p_avx, s.src0(), s.stride()), "flag " + what);
    expect_same(PlanarOut{planes, range, true},
                run_planar(zi_argb15_1_le_to_p_2_avx, s.src0(), s.stride()), "range " + what);
    std::vector<unsigned char> alpha(m[0].begin(), m[0].end()), luma(16);
    // Luma is the mean of the bytes already reduced from 16 bits, rounded down. The sum is formed
    // in int, so 255 + 255 + 255 does not wrap.
    for (int p = 0; p < 16; ++p) luma[p] = (unsigned char)((m[1][p] + m[2][p] + m[3][p]) / 3);
    const auto [alo, ahi] = std::minmax_element(alpha.begin(), alpha.end());
    const auto [llo, lhi] = std::minmax_element(luma.begin(), luma.end());
    expect_same(PlaneOut{alpha, *alo, *ahi, true},
                run_alpha(zi_argb15_1_le_to_a_avx, s.src0(), s.stride()), "alpha " + what);
    expect_same(PlaneOut{luma, *llo, *lhi, true},
                run_luma(zi_to_a_from_l_argb15_1_le_avx, s.src0(), s.stride()), "luma " + what);
  }
  // Where the two rules meet (words up to 32768, even strides) the model is the scalar loader.
  std::array<unsigned char, 128> rows{};
  for (int i = 0; i < 64; ++i) {
    // The modulus 32769 keeps 32768 itself in reach, the largest word on which both rules agree.
    const uint16_t w = uint16_t(rng() % 32769);
    rows[2 * i] = (unsigned char)(w & 255), rows[2 * i + 1] = (unsigned char)(w >> 8);
  }
  Source s(rng, rows.data(), 32, 40, 3);
  const auto m = model_planes16(s.src0(), s.stride());
  const auto a = run_alpha(to_alpha_argb15_1_le, s.src0(), s.stride());
  // This ties the model to the scalar loader, so the checks above do not rest on the model alone.
  // Only alpha is compared, but the model converts every channel the same way.
  EXPECT_EQ(a.bytes, std::vector<unsigned char>(m[0].begin(), m[0].end()));
}

TEST(LoaderTwins, WorkedBlocks) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  // Builds a 4x4 block in A, R, G, B byte order by asking colour_of for the colour of each pixel 0
  // to 15.
  auto pixel_block = [](auto colour_of) {
    std::array<unsigned char, 64> b{};
    for (int p = 0; p < 16; ++p) {
      const std::array<int, 4> c = colour_of(p);
      for (int ch = 0; ch < 4; ++ch) b[4 * p + ch] = (unsigned char)c[ch];
    }
    return b;
  };
  std::mt19937 rng(base_seed());
  // flag is the result expected from the plain planar twin and range the one from its "_2" form,
  // for the same block.
  struct Case { std::string what; std::array<unsigned char, 64> block; long flag, range; };
  const Case cases[] = {
      {"alpha only differs", pixel_block([](int p) { return std::array<int, 4>{p * 16, 9, 99, 199}; }), 1, 0},
      {"one pixel one step in B",
       pixel_block([](int p) { return std::array<int, 4>{255, 9, 99, p == 11 ? 200 : 199}; }), 0, 1},
      {"black", pixel_block([](int) { return std::array<int, 4>{0, 0, 0, 0}; }), 1, 0},
      {"black and white", pixel_block([](int p) { return std::array<int, 4>{7, p % 2 ? 255 : 0, p % 2 ? 255 : 0, p % 2 ? 255 : 0}; }), 0, 255},
  };
  for (const auto& c : cases) {
    Source s(rng, c.block.data(), 16, 16, 1);
    EXPECT_EQ(run_planar(zi_argb8_to_p_avx, s.src0(), 16).result, c.flag) << c.what;
    EXPECT_EQ(run_planar(zi_argb8_to_p_2_avx, s.src0(), 16).result, c.range) << c.what;
  }
  // Any single pixel one step off in any channel breaks the single colour.
  for (int odd = 0; odd < 16; ++odd)
    for (int ch = 1; ch < 4; ++ch) {
      auto b = pixel_block([](int) { return std::array<int, 4>{255, 40, 50, 60}; });
      // ch starts at 1 to skip alpha, which may vary without breaking the single colour. The base
      // values 40, 50 and 60 leave room for the step, so the byte cannot wrap.
      b[4 * odd + ch] += 1;
      EXPECT_EQ(run_planar(zi_argb8_to_p_avx, b.data(), 16).result, 0) << odd << " " << ch;
      EXPECT_EQ(run_planar(zi_argb8_to_p_2_avx, b.data(), 16).result, 1) << odd << " " << ch;
    }
  // 16-bit words 256 and 383 both read as 2: one colour.
  std::array<unsigned char, 128> w{};
  for (int i = 0; i < 64; ++i) {
    // Every third word is 383 and the rest 256, so each channel holds both. The flag must be taken
    // after the reduction to 8 bits; comparing the raw words would give 0.
    const uint16_t v = (i % 3) ? 256 : 383;
    w[2 * i] = (unsigned char)(v & 255), w[2 * i + 1] = (unsigned char)(v >> 8);
  }
  const auto flag16 = run_planar(zi_argb15_1_le_to_p_avx, w.data(), 32);
  EXPECT_EQ(flag16.result, 1);
  EXPECT_EQ(flag16.bytes[0], 2);
  // Luma: (255,255,255) -> 255, (1,1,0) -> 0, (2,1,0) -> 1, (0,0,0) -> 0; uniform gives min = max.
  const std::array<std::array<int, 3>, 4> rgb = {{{255, 255, 255}, {1, 1, 0}, {2, 1, 0}, {0, 0, 0}}};
  // The mean is rounded down: (1 + 1 + 0) / 3 is 0 and (2 + 1 + 0) / 3 is exactly 1.
  const int luma[4] = {255, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    // Alpha is 17, unlike any expected luma, so a twin that mixed alpha into the result would
    // fail.
    const auto b = pixel_block([&](int) { return std::array<int, 4>{17, rgb[i][0], rgb[i][1], rgb[i][2]}; });
    const auto out = run_luma(zi_to_a_from_l_argb8_avx, b.data(), 16);
    EXPECT_EQ(out.bytes, std::vector<unsigned char>(16, (unsigned char)luma[i])) << i;
    EXPECT_EQ(out.min, (unsigned long long)luma[i]);
    EXPECT_EQ(out.max, (unsigned long long)luma[i]);
  }
}

namespace {

struct FitOut {
  std::array<unsigned char, 16> idx;
  // Sum over the 16 values of the squared distance to the chosen code.
  unsigned long long err;
};
FitOut fit(DxtEncFitCodesFn fn, const std::array<unsigned char, 16>& values,
           const std::array<unsigned char, 8>& codes) {
  // Odd offsets: the twins need no alignment.
  Guarded v(16, 3), c(8, 5), i(16, 9, 0xEE);
  std::memcpy(v.data(), values.data(), 16);
  std::memcpy(c.data(), codes.data(), 8);
  FitOut o;
  // A nonzero start shows whether the kernel stores its total or adds to what was there: the edge
  // cases expect exactly 0 and would get 99.
  o.err = 99;
  fn(v.data(), c.data(), i.data(), &o.err);
  std::memcpy(o.idx.data(), i.data(), 16);
  EXPECT_TRUE(v.intact() && c.intact() && i.intact());
  return o;
}

// Lists the twins this machine may run, with names for failure messages. Each tier is tested
// separately, so the AVX twin is still covered where AVX2 is also present.
std::vector<std::pair<const char*, DxtEncFitCodesFn>> fit_twins() {
  std::vector<std::pair<const char*, DxtEncFitCodesFn>> t;
  if (tier_runs(DXTENC_TIER_AVX)) t.push_back({"avx", zi_fit_codes_full_block_avx});
  if (tier_runs(DXTENC_TIER_AVX2)) t.push_back({"avx2", zi_fit_codes_full_block_avx2});
  return t;
}

}  // namespace

TEST(AlphaTwins, MinMax5MatchesScalar) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 6;
  std::mt19937 rng(seed);
  auto check = [&](const std::array<unsigned char, 16>& v, const std::string& what) {
    // The scalar and twin results start from different values, so two functions that both stored
    // nothing would not compare equal.
    unsigned long long smn = 7, smx = 7, tmn = 9, tmx = 9;
    get_min_max_5_c(v.data(), &smn, &smx);
    Guarded g(16, 11);
    std::memcpy(g.data(), v.data(), 16);
    zi_get_min_max_5_avx(g.data(), &tmn, &tmx);
    EXPECT_EQ(tmn, smn) << what;
    EXPECT_EQ(tmx, smx) << what;
  };
  for (int trial = 0; trial < 5000; ++trial) {
    std::array<unsigned char, 16> v;
    // Mixes of the extremes, their neighbours and anything.
    const unsigned char pool[] = {0, 1, 2, 127, 128, 253, 254, 255};
    // Two trials in three draw from the pool, which makes 0 and 255 frequent. Those are the two
    // values this minimum and maximum leave out.
    for (auto& x : v) x = (trial % 3) ? pool[rng() % 8] : (unsigned char)rng();
    check(v, "trial " + std::to_string(trial) + "; " + rerun(seed));
  }
  std::array<unsigned char, 16> v;
  v.fill(0);
  check(v, "all 0");
  v.fill(255);
  check(v, "all 255");
  for (int i = 0; i < 16; ++i) v[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 255 : 7);
  unsigned long long mn = 0, mx = 0;
  zi_get_min_max_5_avx(v.data(), &mn, &mx);
  // A third of the values are 0 and another third 255, yet both results are 7, because the
  // extremes are skipped.
  EXPECT_EQ(mn, 7u);
  EXPECT_EQ(mx, 7u);
  v.fill(0);
  zi_get_min_max_5_avx(v.data(), &mn, &mx);
  // With nothing left after skipping 0 and 255, the minimum stays 255 and the maximum 0. A minimum
  // above the maximum therefore marks a block made only of extremes.
  EXPECT_EQ(mn, 255u);
  EXPECT_EQ(mx, 0u);
}

TEST(AlphaTwins, FitCodesMatchScalar) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 7;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 5000; ++trial) {
    std::array<unsigned char, 16> v;
    std::array<unsigned char, 8> c;
    for (auto& x : v) x = (unsigned char)rng();
    // Even trials keep v fully random and choose eight codes from six possible ones, so at least
    // two codes always coincide. Odd trials build a book from lo and hi and then replace v with
    // values near it.
    if (trial % 2) {
      // The two books the alpha compressor builds.
      int lo = int(rng() % 250), hi = lo + 5 + int(rng() % (251 - lo));
      if (hi > 255) hi = 255;
      // With lo 10 and hi 60 this book is 10, 60, 20, 30, 40, 50, 0, 255. The other starts with
      // hi, then lo: for lo 0 and hi 70 it is 70, 0, 10, 20, 30, 40, 50, 60.
      if (trial % 4 == 1)
        c = {(unsigned char)lo, (unsigned char)hi, (unsigned char)((4 * lo + hi) / 5),
             (unsigned char)((3 * lo + 2 * hi) / 5), (unsigned char)((2 * lo + 3 * hi) / 5),
             (unsigned char)((lo + 4 * hi) / 5), 0, 255};
      else
        for (int k = 0; k < 8; ++k) c[k] = (unsigned char)(k < 2 ? (k ? lo : hi) : ((8 - k) * lo + (k - 1) * hi) / 7);
      // Values run from lo - 3 to hi + 3, so some fall just outside the end points; the clamp
      // keeps them within a byte.
      for (auto& x : v) x = (unsigned char)std::clamp(lo - 3 + int(rng() % (hi - lo + 7)), 0, 255);
    } else {
      // Few distinct codes: ties and duplicates.
      for (auto& x : c) x = (unsigned char)((rng() % 6) * 51);
    }
    const auto want = fit(fit_codes_full_block_c, v, c);
    for (const auto& [name, fn] : fit_twins()) {
      const auto got = fit(fn, v, c);
      EXPECT_EQ(got.idx, want.idx) << name << " trial " << trial << "; " << rerun(seed);
      EXPECT_EQ(got.err, want.err) << name << " trial " << trial << "; " << rerun(seed);
    }
  }
}

TEST(AlphaTwins, FitCodesEdges) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  std::array<unsigned char, 16> v;
  for (const auto& [name, fn] : fit_twins()) {
    // Halfway between two codes: the lower index.
    v.fill(10);
    // The value 10 is 2 away from both 12 at index 1 and 8 at index 2. Index 1 wins, and each
    // value adds 2 * 2 = 4 to the error.
    auto o = fit(fn, v, {200, 12, 8, 100, 100, 100, 100, 100});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.idx[i], 1) << name;
    EXPECT_EQ(o.err, 16u * 4u) << name;
    // Duplicate codes: the first.
    v.fill(0);
    o = fit(fn, v, {5, 9, 0, 0, 0, 77, 0, 3});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.idx[i], 2) << name;
    EXPECT_EQ(o.err, 0u) << name;
    // Values on the codes: error 0, each its own index.
    const std::array<unsigned char, 8> codes = {3, 250, 40, 90, 130, 170, 210, 255};
    // Steps of 5 modulo 8 visit 0, 5, 2, 7, 4, 1, 6, 3, so every code is used twice, out of order.
    // The codes are all distinct, which leaves one right index for each value.
    for (int i = 0; i < 16; ++i) v[i] = codes[(i * 5) % 8];
    o = fit(fn, v, codes);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.idx[i], (i * 5) % 8) << name;
    EXPECT_EQ(o.err, 0u) << name;
    // The largest error.
    v.fill(0);
    o = fit(fn, v, {255, 255, 255, 255, 255, 255, 255, 255});
    // The total is 1040400, far beyond 16 bits, so a kernel that summed in 16-bit lanes would
    // wrap.
    EXPECT_EQ(o.err, 16u * 255u * 255u) << name;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.idx[i], 0) << name;
    // Indices written over the values they were fitted from.
    std::mt19937 rng(base_seed() + 8);
    for (auto& x : v) x = (unsigned char)rng();
    const std::array<unsigned char, 8> c = {0, 255, 36, 73, 109, 146, 182, 219};
    const auto want = fit(fit_codes_full_block_c, v, c);
    std::array<unsigned char, 16> inplace = v;
    unsigned long long err = 0;
    // Input and output are the same array, so a kernel must read each value before storing an
    // index over it; otherwise it would fit its own indices.
    fn(inplace.data(), c.data(), inplace.data(), &err);
    EXPECT_EQ(inplace, want.idx) << name;
    EXPECT_EQ(err, want.err) << name;
  }
}
