// Frame-rate rationals: conversions, NTSC cases and the duration fix-up with its printed texts.
#include "utils/z_rational.h"

#include <gtest/gtest.h>

#include "thrown_text.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "tests/excerpt.h"

namespace {

// Compares the terms, not the value: 50/2 and 25/1 count as different, since the tests pin which
// representation a conversion picks.
bool same(const ZRational& r, unsigned num, unsigned den) { return r.num == num && r.den == den; }

// The input is the rate times 65536. 1638400 / 65536 is exactly 25, so the denominator is 1. 98304
// / 65536 = 1.5 is not whole and becomes 1500/1000. 1571291 is about 23.976 and maps to the NTSC
// pair 24000/1001, while 59.94 gets no such treatment: 3928227 and 3928228 lie on either side of
// it and both round to 59940/1000.
TEST(ZRational, FromHostFixedPoint) {
  const struct {
    int v;
    unsigned num, den;
  } cases[] = {
      {1638400, 25, 1},         {1966080, 30, 1},      {65536, 1, 1},
      {1571291, 24000, 1001},   {1964114, 30000, 1001}, {819200, 12500, 1000},
      {3928227, 59940, 1000},   {3928228, 59940, 1000}, {1, 0, 1000},  // 1/65536 fps rounds to 0
      {98304, 1500, 1000},
  };
  for (const auto& c : cases) {
    // 7/7 matches no row, so a conversion that wrote nothing would fail.
    ZRational r{7, 7};
    fix_ae_to_z_rational(&r, c.v);
    EXPECT_TRUE(same(r, c.num, c.den)) << c.v << " -> " << r.num << "/" << r.den;
  }
}

TEST(ZRational, FromHostFixedPointRejectsNonPositiveAndKeepsRate) {
  // The error shows the raw fixed-point value, not a rate: -65536, not -1. The check comes before
  // any store, so the caller's 7/3 survives.
  for (int v : {0, -65536, -1}) {
    ZRational r{7, 3};
    EXPECT_EQ(thrown_text([&] { fix_ae_to_z_rational(&r, v); }), "Invalid fps value : " + std::to_string(v));
    EXPECT_TRUE(same(r, 7, 3));
  }
}

TEST(ZRational, FromIntegerFractions) {
  // The two conversions differ only for NTSC rates: 30000/1001 keeps its terms in the int version,
  // while the pr version gives 30000 * 1000 / 1001 = 29970.03, rounded to 29970/1000. Whole
  // quotients get denominator 1 in both, and 24/7 = 3.42857 becomes 3429/1000.
  const struct {
    long long num, den;
    unsigned i_num, i_den;   // rational_int_to_z_rational
    unsigned p_num, p_den;   // rational_pr_to_z_rational
  } cases[] = {
      {60, 2, 30, 1, 30, 1},
      {30000, 1001, 30000, 1001, 29970, 1000},
      {24000, 1001, 24000, 1001, 23976, 1000},
      {24, 7, 3429, 1000, 3429, 1000},
      {25, 1, 25, 1, 25, 1},
      {1, 3, 333, 1000, 333, 1000},
      {1, 2000, 1, 1000, 1, 1000},  // 0.5 rounds away from zero
  };
  for (const auto& c : cases) {
    ZRational r{};
    rational_int_to_z_rational(&r, static_cast<int>(c.num), static_cast<int>(c.den));
    EXPECT_TRUE(same(r, c.i_num, c.i_den)) << c.num << "/" << c.den << " int -> " << r.num << "/" << r.den;
    rational_pr_to_z_rational(&r, c.num, c.den);
    EXPECT_TRUE(same(r, c.p_num, c.p_den)) << c.num << "/" << c.den << " pr -> " << r.num << "/" << r.den;
  }
  // 64-bit terms: the low 32 bits of a whole quotient are kept.
  ZRational r{};
  // 4294967301 doesn't fit the 32-bit numerator; taking off 2^32 leaves 5.
  rational_pr_to_z_rational(&r, (1LL << 32) + 5, 1);
  EXPECT_TRUE(same(r, 5, 1));
}

TEST(ZRational, FromIntegerFractionsRejectsTermsBelowOne) {
  ZRational r{7, 3};
  EXPECT_EQ(thrown_text([&] { rational_int_to_z_rational(&r, 5, 0); }), "Invalid den value : 0");
  EXPECT_EQ(thrown_text([&] { rational_int_to_z_rational(&r, 0, 5); }), "Invalid num value : 0");
  // With both terms invalid the numerator is reported, so it is checked first.
  EXPECT_EQ(thrown_text([&] { rational_int_to_z_rational(&r, -3, 0); }), "Invalid num value : -3");
  // This value is outside the 32-bit range, so the message must be formatted from the full 64-bit
  // term.
  EXPECT_EQ(thrown_text([&] { rational_pr_to_z_rational(&r, 5, -9000000000LL); }),
            "Invalid den value : -9000000000");
  EXPECT_EQ(thrown_text([&] { rational_pr_to_z_rational(&r, -1, 1); }), "Invalid num value : -1");
  EXPECT_TRUE(same(r, 7, 3));
}

TEST(ZRational, DoubleConversions) {
  ZRational r{};
  // The last argument becomes the denominator, and the numerator is the value times it, rounded:
  // 29.97 * 100 gives 2997.
  double_to_z_rational_custom_prec(&r, 29.97, 100);
  EXPECT_TRUE(same(r, 2997, 100));
  double_to_z_rational_custom_prec(&r, 2.5, 1);  // halves away from zero
  EXPECT_TRUE(same(r, 3, 1));
  double_to_z_rational(&r, 23.976);
  EXPECT_TRUE(same(r, 23976, 1000));
  num_den_to_z_rational(&r, 30000, 1001);
  EXPECT_DOUBLE_EQ(z_rational_to_double(&r), 30000.0 / 1001.0);
  // A zero denominator is stored without complaint, and the division is done in floating point, so
  // the result is infinity rather than a crash.
  num_den_to_z_rational(&r, 1, 0);
  EXPECT_TRUE(std::isinf(z_rational_to_double(&r)));
}

TEST(ZRational, NtscTestsAndSetters) {
  ZRational r{};
  set_2398_rational(&r);
  EXPECT_TRUE(same(r, 24000, 1001));
  EXPECT_TRUE(is_2398_rational(&r));
  EXPECT_FALSE(is_2997_rational(&r));
  set_2997_rational(&r);
  EXPECT_TRUE(same(r, 30000, 1001));
  EXPECT_TRUE(is_2997_rational(&r));
  EXPECT_FALSE(is_5994_rational(&r));
  set_5994_rational(&r);
  EXPECT_TRUE(same(r, 60000, 1001));
  EXPECT_TRUE(is_5994_rational(&r));
  EXPECT_FALSE(is_2398_rational(&r));
  const ZRational unreduced{48000, 2002};  // equal in value, not in terms
  EXPECT_FALSE(is_2398_rational(&unreduced));
}

TEST(ZRational, DurationFixUp) {
  // The rate passes if frames * den fits in 32 bits, at most 4294967295. Otherwise denominators
  // 1000, 100, 10 and 1 are tried in turn: 5000000 frames at 1001 or 1000 is too many, but 5000000
  // * 100 fits, giving 2997/100. Coarser steps change the rate: 299.7 rounds to 300/10. Whole
  // rates are reduced silently and return true, even 25/1, which stays as it was.
  const struct {
    unsigned num, den, frames;
    bool ret, made_integer;
    unsigned new_num, new_den;
    const char* printed;
  } cases[] = {
      {30000, 1001, 100, false, false, 30000, 1001, ""},
      {30000, 1001, 5000000, true, false, 2997, 100,
       "ERROR src fps invalid : 30000/1001. Fps round 100 : 2997/100 \n"},
      {0, 1, 10, true, false, 25, 1, "ERROR src fps invalid : 0/1. Fps overwrite by 25/1\n"},
      {30, 0, 10, true, false, 25, 1, "ERROR src fps invalid : 30/0. Fps overwrite by 25/1\n"},
      {50, 2, 10, true, true, 25, 1, ""},
      {25, 1, 4000000000u, true, true, 25, 1, ""},
      // Just too long at /1001, fits at /1000.
      {30000, 1001, 4291000, true, false, 29970, 1000,
       "ERROR src fps invalid : 30000/1001. Fps round 1000 : 29970/1000 \n"},
      {30000, 1001, 100000000, true, false, 300, 10,
       "ERROR src fps invalid : 30000/1001. Fps round 10 : 300/10 \n"},
      {30000, 1001, 1000000000, true, false, 30, 1,
       "ERROR src fps invalid : 30000/1001. Fps round 1 : 30/1 \n"},
      // A rate that rounds to 0 at every precision has no usable base: 25/1.
      {1, 3000000, 2000, true, false, 25, 1, "ERROR src fps invalid : 1/3000000. Fps overwrite by 25/1\n"},
      // Boundary: frames x den exactly 2^32 - 1 still fits.
      {7, 3, 1431655765u, false, false, 7, 3, ""},
  };
  for (const auto& c : cases) {
    ZRational r{c.num, c.den};
    // Starts as the opposite of the expected value, so the function must set the flag in every
    // case, including when it leaves the rate alone.
    bool made_integer = !c.made_integer;
    testing::internal::CaptureStdout();
    const bool ret = fix_mov_rational_for_duration(&r, c.frames, &made_integer);
    const std::string out = testing::internal::GetCapturedStdout();
    // Adds the case to any failure reported until the end of this pass.
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " x " + std::to_string(c.frames));
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(made_integer, c.made_integer);
    EXPECT_TRUE(same(r, c.new_num, c.new_den)) << r.num << "/" << r.den;
    EXPECT_EQ(ztest::excerpt(out), c.printed);
  }
}

}  // namespace
