// AVX colour sets against the scalar loader: the same colours, numbering, counts and remap, with
// every point's fourth float 0, nothing written past the last colour, and the 16-bit rules of the
// twin (values above 32768 read 255, rows at the exact stride).
#include "harness.h"

#include "dxtenc/cluster_fit.h"
#include "dxtenc/simd/zi_front_end.h"

using namespace simdtest;

namespace {

// Non-zero on purpose: a fourth float that was never written fails the check for 0, and untouched
// bytes can be told from written ones. It also differs from the 0xA5 canary around the buffers.
constexpr unsigned char kGarbage = 0xC7;

// One call's outputs, in guarded buffers pre-filled with garbage.
struct SetOut {
  // Room for 16 colours of four floats, 16 * 16 = 256 bytes. Points before count() only exist
  // after run(); beyond them the buffer still holds garbage.
  Guarded points{256, 0, kGarbage};
  // 32 ints: the colour number of each of 16 pixels, then up to 16 pixel counts. Offset 16 puts
  // the map on a 16-byte but not a 32-byte boundary, so an aligned 32-byte store at its start
  // would fault.
  Guarded remap{128, 16, kGarbage};
  Guarded count{8, 0, kGarbage};
  unsigned long long n() { return *count.as<unsigned long long>(); }
  const float* point(int i) { return points.as<float>() + 4 * i; }
  int* map() { return remap.as<int>(); }
};

void run(DxtEncColourSetFn fn, SetOut& o, const unsigned char* src, long stride) {
  fn(o.points.as<float>(), o.count.as<unsigned long long>(), o.map(), src, nullptr, nullptr,
     stride, 0, 0);
}

// The twin's outputs agree with the scalar loader's, and nothing else was written.
void expect_same_set(SetOut& twin, SetOut& scalar, const std::string& where) {
  // A failed ASSERT leaves only this helper, so the calling test goes on to its next case. The
  // bounds on n below must hold before n is used to index the 16-entry buffers.
  ASSERT_TRUE(twin.points.intact() && twin.remap.intact() && twin.count.intact()) << where;
  const unsigned long long n = scalar.n();
  ASSERT_EQ(twin.n(), n) << where;
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 16u);
  for (unsigned i = 0; i < n; ++i) {
    // Compares the three colour floats as bits, so even a last-place rounding difference fails.
    // The fourth float is held to the bits of +0, and a -0 there would fail too.
    EXPECT_EQ(std::memcmp(twin.point(i), scalar.point(i), 12), 0) << where << " point " << i;
    uint32_t fourth;
    std::memcpy(&fourth, twin.point(i) + 3, 4);
    EXPECT_EQ(fourth, 0u) << where << " point " << i;
  }
  // Each point takes 16 bytes, so with n = 3 bytes 48 to 255 must still be garbage.
  for (size_t b = 16 * n; b < 256; ++b)
    ASSERT_EQ(twin.points.data()[b], kGarbage) << where << " point byte " << b;
  for (unsigned i = 0; i < 16 + n; ++i)
    EXPECT_EQ(twin.map()[i], scalar.map()[i]) << where << " remap " << i;
  // The used part is 16 + n ints: with n = 3, bytes 76 to 127 must be untouched.
  for (size_t b = 4 * (16 + n); b < 128; ++b)
    ASSERT_EQ(twin.remap.data()[b], kGarbage) << where << " count byte " << b;
}

// 8-bit block from 16-bit rows by the twin's rule: 32768 and above read 255, else v >> 7.
std::array<unsigned char, 64> narrow(const unsigned char* rows16) {
  std::array<unsigned char, 64> b{};
  for (int i = 0; i < 64; ++i) {
    const unsigned v = rows16[2 * i] | unsigned(rows16[2 * i + 1]) << 8;
    // The shift alone is not enough: 32768 >> 7 is 256, which would wrap to 0 in a byte. Just
    // below, 32767 >> 7 gives 255 and 32639 >> 7 gives 254.
    b[i] = (unsigned char)(v >= 32768 ? 255 : v >> 7);
  }
  return b;
}

}  // namespace

// Feeds one source to both loaders. The strides cover packed rows, gaps, an odd step and rows that
// run backwards in memory, and the trial number shifts the start by 0 to 4 bytes. Alpha is random,
// so a loader that let it into the colour key would count too many colours.
TEST(FrontEndColourSet, Argb8MatchesScalarOnEveryColourCount) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed();
  std::mt19937 rng(seed);
  for (int n = 1; n <= 16; ++n)
    for (Palette kind : {Palette::Random, Palette::NearGrey, Palette::TwoClusters, Palette::Collinear})
      for (long stride : {16L, 64L, 21L, -16L, -52L})
        for (int trial = 0; trial < 6; ++trial) {
          const auto block = block_argb8(rng, n, kind);
          const Source src(rng, block.data(), 16, stride, size_t(trial) % 5);
          SetOut twin, scalar;
          run(zi_cs_init_argb8_avx, twin, src.src0(), src.stride());
          run(cs_init_argb8, scalar, src.src0(), src.stride());
          // Checks the generated block as well as the loader: without exactly n colours the loop
          // would not cover every count.
          ASSERT_EQ(scalar.n(), unsigned(n));
          expect_same_set(twin, scalar, "N " + std::to_string(n) + " stride " +
                                            std::to_string(stride) + ", " + rerun(seed));
        }
}

TEST(FrontEndColourSet, Argb15MatchesScalarAtEvenStrides) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 1;
  std::mt19937 rng(seed);
  for (int n = 1; n <= 16; ++n)
    for (Palette kind : {Palette::Random, Palette::NearGrey, Palette::Collinear})
      for (long stride : {32L, 96L, 34L, -32L, -70L})
        for (int trial = 0; trial < 6; ++trial) {
          const auto b8 = block_argb8(rng, n, kind);
          // Each byte is widened to a random 16-bit value that narrows back to it, so pixels of
          // one colour usually differ in their raw bits yet must still merge, and the count stays
          // n.
          const auto b16 = block_argb15(rng, b8);
          const Source src(rng, b16.data(), 32, stride, size_t(trial) % 3);
          SetOut twin, scalar;
          run(zi_cs_init_argb15_1_le_avx, twin, src.src0(), src.stride());
          run(cs_init_argb15_1_le, scalar, src.src0(), src.stride());
          ASSERT_EQ(scalar.n(), unsigned(n));
          expect_same_set(twin, scalar, "N " + std::to_string(n) + " stride " +
                                            std::to_string(stride) + ", " + rerun(seed));
        }
}

TEST(FrontEndColourSet, Argb15ReadsAnyValueAtTheExactStride) {
  // Any 16-bit value, odd strides included: the twin sees the block that the 8-bit loader sees
  // once every value is narrowed by its rule.
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  const uint32_t seed = base_seed() + 2;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 400; ++trial) {
    unsigned char rows[128];
    const int palette = 1 + int(rng() % 6);
    uint16_t values[6][4];
    // About a quarter of the values fall in 32000 to 65535, to straddle the 32768 limit; the rest
    // are spread over the whole range.
    for (auto& c : values)
      for (auto& v : c) v = uint16_t(rng() % 4 == 0 ? 32000 + rng() % 33536 : rng() & 0xFFFF);
    for (int p = 0; p < 16; ++p)
      for (int ch = 0; ch < 4; ++ch) {
        // Each channel picks its own palette row, so even a few rows mix into many colours, while
        // a palette of 1 gives a single one. Alpha is fresh for each pixel.
        const uint16_t v = ch == 0 ? uint16_t(rng()) : values[rng() % palette][ch];
        rows[8 * p + 2 * ch] = (unsigned char)(v & 255);
        rows[8 * p + 2 * ch + 1] = (unsigned char)(v >> 8);
      }
    const long strides[] = {33L, -33L, 71L, -45L, 32L};
    const Source src(rng, rows, 32, strides[trial % 5], size_t(trial) % 4);
    const auto b8 = narrow(rows);
    SetOut twin, model;
    run(zi_cs_init_argb15_1_le_avx, twin, src.src0(), src.stride());
    // The model reads the narrowed rows packed at stride 16. Source lays the same rows out in the
    // same order whatever its stride, so pixel numbers match on both sides.
    run(cs_init_argb8, model, b8.data(), 16);
    expect_same_set(twin, model, "trial " + std::to_string(trial) + ", " + rerun(seed));
  }
}

// Expected results are written by hand here, so this test does not lean on the scalar loader being
// right.
TEST(FrontEndColourSet, NamedBlocks) {
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  struct Case {
    const char* name;
    int colour[16];     // palette index of each pixel
    int alpha_varies;   // alpha differs between pixels of one colour
    int expect_n;
    // Colours are numbered in the order they first appear: in "first seen", 3, 5, 7 and 9 become
    // 0, 1, 2 and 3. Every number below expect_n must occur, or the search for a first pixel below
    // would run off the array.
    int expect_remap[16];
  };
  const Case cases[] = {
      {"uniform", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sixteen", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0, 16,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"scattered", {1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 1, 2,
       {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"first seen", {3, 5, 3, 7, 5, 9, 9, 3, 7, 7, 5, 3, 9, 9, 9, 3}, 1, 4,
       {0, 1, 0, 2, 1, 3, 3, 0, 2, 2, 1, 0, 3, 3, 3, 0}},
      {"last alone", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4}, 0, 2,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases)
    for (long stride : {16L, -16L}) {
      unsigned char rows[64];
      for (int p = 0; p < 16; ++p) {
        const int k = c.colour[p];
        rows[4 * p] = (unsigned char)(c.alpha_varies ? 17 * p : 255);
        // For k from 0 to 15 all three channels fit in a byte, and distinct k give distinct
        // colours: k = 9 gives 144, 174, 81.
        rows[4 * p + 1] = (unsigned char)(16 * k);
        rows[4 * p + 2] = (unsigned char)(255 - 9 * k);
        rows[4 * p + 3] = (unsigned char)(k * k);
      }
      std::mt19937 rng(1);
      const Source src(rng, rows, 16, stride, 3);
      SetOut twin;
      run(zi_cs_init_argb8_avx, twin, src.src0(), src.stride());
      ASSERT_EQ(twin.n(), unsigned(c.expect_n)) << c.name;
      int sum = 0;
      for (int p = 0; p < 16; ++p) EXPECT_EQ(twin.map()[p], c.expect_remap[p]) << c.name << p;
      for (int i = 0; i < c.expect_n; ++i) {
        int pixels = 0;
        // The expected count comes from the expected map: "scattered" has 13 pixels of colour 0
        // and 3 of colour 1.
        for (int p = 0; p < 16; ++p) pixels += c.expect_remap[p] == i;
        EXPECT_EQ(twin.map()[16 + i], pixels) << c.name << " colour " << i;
        sum += twin.map()[16 + i];
        int first = 0;
        while (c.expect_remap[first] != i) ++first;
        // Compared bit for bit, so the loader's result must equal a single correctly rounded
        // division by 255.
        const float want[3] = {float(16 * c.colour[first]) / 255.0f,
                               float(255 - 9 * c.colour[first]) / 255.0f,
                               float(c.colour[first] * c.colour[first]) / 255.0f};
        EXPECT_EQ(std::memcmp(twin.point(i), want, 12), 0) << c.name << " colour " << i;
      }
      EXPECT_EQ(sum, 16) << c.name;
    }
}

TEST(FrontEndColourSet, SixteenBitEdgeValues) {
  // Channel values that must land on one key, and values that must not.
  SIMDTEST_REQUIRE_TIER(DXTENC_TIER_AVX);
  struct Pair {
    uint16_t a, b;
    bool same;
  };
  // By the narrowing rule 32640 and 32768 both read 255 and merge, while 32639 reads 254 and 127
  // and 128 read 0 and 1. 40000 against 256 is 255 against 2.
  const Pair pairs[] = {{32640, 32768, true}, {32767, 32768, true}, {32768, 40000, true},
                        {32768, 65535, true}, {0, 127, true},       {127, 128, false},
                        {32639, 32640, false}, {40000, 256, false}};
  for (const Pair& pr : pairs)
    for (int ch = 1; ch <= 3; ++ch) {
      unsigned char rows[128] = {0};
      for (int p = 0; p < 16; ++p) {
        const uint16_t v = p < 8 ? pr.a : pr.b;
        rows[8 * p + 2 * ch] = (unsigned char)(v & 255);
        rows[8 * p + 2 * ch + 1] = (unsigned char)(v >> 8);
        rows[8 * p] = (unsigned char)p;  // alpha differs: never part of the key
      }
      SetOut twin;
      run(zi_cs_init_argb15_1_le_avx, twin, rows, 32);
      EXPECT_EQ(twin.n(), pr.same ? 1u : 2u) << pr.a << " vs " << pr.b << " channel " << ch;
      // Pixels 8 to 15 hold b, so the last colour is b's, or the shared one when the pair merges.
      // Points leave alpha out, hence ch - 1.
      const float top = twin.point(twin.n() - 1)[ch - 1];
      if (pr.b >= 32768) {
        EXPECT_EQ(top, 1.0f) << pr.b;
      }
    }
}
