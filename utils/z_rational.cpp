// Frame-rate rationals: conversions and the duration fix-up of the movie time base.
#include "utils/z_rational.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

// round() keeps halves away from zero; out-of-range products are the caller's affair, but they
// must not be undefined behaviour here, so they wrap like the integer they would have become.
uint32_t low32_of_rounded(double v) {
  const double r = std::round(v);
  // A double outside the target range can't be cast to an integer with defined behaviour, so NaN
  // and each range end are tested before the casts below.
  if (!(r == r)) return 0;  // NaN
  if (r >= 0) return r < 18446744073709551616.0 ? static_cast<uint32_t>(static_cast<uint64_t>(r)) : 0;
  // Negatives pass through int64_t first, because casting a negative double straight to an
  // unsigned type is undefined; -1.0 becomes 4294967295.
  return r >= -9223372036854775808.0 ? static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r))) : 0;
}

// The product is widened to 64 bits before multiplying, otherwise it would wrap and seem to fit.
// The num test matters after coarse rounding: 0.4 at precision 1 gives 0/1, which is rejected.
bool is_valid_fps_x_duration(const ZRational* r, unsigned frame_count) {
  return r->num != 0 && r->den != 0 &&
         static_cast<uint64_t>(frame_count) * r->den <= 0xFFFFFFFFull;
}

template <typename T>
[[noreturn]] void throw_invalid(const char* what, T value) {
  std::ostringstream ss;
  ss << what << value;
  throw std::runtime_error(ss.str());
}

}  // namespace

void num_den_to_z_rational(ZRational* r, unsigned num, unsigned den) {
  r->num = num;
  r->den = den;
}

double z_rational_to_double(const ZRational* r) {
  return static_cast<double>(r->num) / static_cast<double>(r->den);
}

void double_to_z_rational_custom_prec(ZRational* r, double x, unsigned prec) {
  // 24000/1001 at precision 1000 gives 23976.02, stored as 23976/1000; the fraction is not
  // reduced.
  r->num = low32_of_rounded(x * static_cast<double>(prec));
  r->den = prec;
}

void double_to_z_rational(ZRational* r, double x) { double_to_z_rational_custom_prec(r, x, 1000); }

void rational_int_to_z_rational(ZRational* r, int num, int den) {
  if (num < 1) throw_invalid("Invalid num value : ", num);
  if (den < 1) throw_invalid("Invalid den value : ", den);
  // Both terms are at least 1 here, so the remainder is defined and the casts to unsigned lose
  // nothing.
  if (num % den == 0) {
    num_den_to_z_rational(r, static_cast<unsigned>(num / den), 1);
  } else if (den == 1001) {
    num_den_to_z_rational(r, static_cast<unsigned>(num), 1001);  // NTSC family stays exact
  } else {
    double_to_z_rational(r, static_cast<double>(num) / static_cast<double>(den));
  }
}

void rational_pr_to_z_rational(ZRational* r, long long num, long long den) {
  if (num < 1) throw_invalid("Invalid num value : ", num);
  if (den < 1) throw_invalid("Invalid den value : ", den);
  if (num % den == 0) {
    num_den_to_z_rational(r, static_cast<uint32_t>(static_cast<unsigned long long>(num / den)), 1);
  } else {
    // 30000/1001 lands here and becomes 29970/1000, unlike in the int version.
    double_to_z_rational(r, static_cast<double>(num) / static_cast<double>(den));
  }
}

void fix_ae_to_z_rational(ZRational* r, int fps) {
  if (fps <= 0) throw_invalid("Invalid fps value : ", fps);
  // The low 16 bits hold the fraction, so a multiple of 65536 is a whole rate: 1638400 becomes
  // 25/1.
  if (fps % 65536 == 0) {
    num_den_to_z_rational(r, static_cast<unsigned>(fps / 65536), 1);
  } else if (fps == 1571291) {  // 23.976 in 16.16, rounded
    set_2398_rational(r);
  } else if (fps == 1964114) {  // 29.97 in 16.16, rounded
    set_2997_rational(r);
  } else {
    double_to_z_rational(r, fps / 65536.0);
  }
}

bool fix_mov_rational_for_duration(ZRational* r, unsigned frame_count, bool* made_integer) {
  *made_integer = false;
  // Kept because r is overwritten below, while the messages and the ratio need the original terms.
  const unsigned old_num = r->num;
  const unsigned old_den = r->den;
  if (old_num == 0 || old_den == 0) {
    printf("ERROR src fps invalid : %u/%u. Fps overwrite by 25/1\n", old_num, old_den);
    num_den_to_z_rational(r, 25, 1);
    return true;
  }
  // No duration test is needed: with den 1 the product is frame_count itself, which fits in 32
  // bits.
  if (old_num % old_den == 0) {
    num_den_to_z_rational(r, old_num / old_den, 1);
    *made_integer = true;
    return true;
  }
  // r stays untouched on this path. At 30000/1001 the limit is 4290676 frames.
  if (static_cast<uint64_t>(frame_count) * old_den <= 0xFFFFFFFFull) return false;

  // Coarser and coarser time bases until the whole duration fits in 32 bits.
  static const struct {
    unsigned prec;
    const char* message;
  } steps[] = {
      {1000, "ERROR src fps invalid : %u/%u. Fps round 1000 : %u/%u \n"},
      {100, "ERROR src fps invalid : %u/%u. Fps round 100 : %u/%u \n"},
      {10, "ERROR src fps invalid : %u/%u. Fps round 10 : %u/%u \n"},
      {1, "ERROR src fps invalid : %u/%u. Fps round 1 : %u/%u \n"},
  };
  // Each step rounds the original ratio, so errors don't add up. For 30000/1001 and 5000000
  // frames, 1000 still overflows (5000000000), and 100 gives 2997/100 with 500000000.
  const double x = static_cast<double>(old_num) / static_cast<double>(old_den);
  for (const auto& s : steps) {
    double_to_z_rational_custom_prec(r, x, s.prec);
    if (is_valid_fps_x_duration(r, frame_count)) {
      printf(s.message, old_num, old_den, r->num, r->den);
      return true;
    }
  }
  // At precision 1 the duration always fits, so this is reached only when the rate rounds to 0,
  // that is, below 0.5.
  printf("ERROR src fps invalid : %u/%u. Fps overwrite by 25/1\n", old_num, old_den);
  num_den_to_z_rational(r, 25, 1);
  return true;
}

// Terms are compared exactly, so an equal ratio such as 48000/2002 does not match.
bool is_2398_rational(const ZRational* r) { return r->num == 24000 && r->den == 1001; }
bool is_2997_rational(const ZRational* r) { return r->num == 30000 && r->den == 1001; }
bool is_5994_rational(const ZRational* r) { return r->num == 60000 && r->den == 1001; }
void set_2398_rational(ZRational* r) { num_den_to_z_rational(r, 24000, 1001); }
void set_2997_rational(ZRational* r) { num_den_to_z_rational(r, 30000, 1001); }
void set_5994_rational(ZRational* r) { num_den_to_z_rational(r, 60000, 1001); }
