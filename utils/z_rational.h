// Frame rates as 32-bit fractions, and the fix-ups that keep them usable as movie time bases.
#pragma once

#include <cstdint>

// A frame rate: num frames per den units of time. In a movie num is the time scale and den
// the duration of one frame. A zero term marks an invalid rate.
struct ZRational {
  uint32_t num;
  uint32_t den;
};

void num_den_to_z_rational(ZRational* r, unsigned num, unsigned den);
double z_rational_to_double(const ZRational* r);

// num = round(x * prec), halves away from zero, low 32 bits kept; den = prec. Unchecked input.
void double_to_z_rational_custom_prec(ZRational* r, double x, unsigned prec);
// The same at precision 1000.
void double_to_z_rational(ZRational* r, double x);

// Integer fractions: whole rates become n/1, x/1001 is kept, anything else rounds to /1000.
// Throws std::runtime_error "Invalid num value : " / "Invalid den value : " for terms below 1.
void rational_int_to_z_rational(ZRational* r, int num, int den);
// The same with 64-bit terms, without the /1001 case.
void rational_pr_to_z_rational(ZRational* r, long long num, long long den);

// The host's 16.16 fixed-point rate. Throws std::runtime_error "Invalid fps value : " for v <= 0.
void fix_ae_to_z_rational(ZRational* r, int fps);

// Adjusts the rate so that frame_count * den fits in 32 bits (printing every change).
// Returns true when it changed or confirmed the rate by one of its rules; *made_integer is set
// when the rate became n/1. Never throws.
bool fix_mov_rational_for_duration(ZRational* r, unsigned frame_count, bool* made_integer);

bool is_2398_rational(const ZRational* r);
bool is_2997_rational(const ZRational* r);
bool is_5994_rational(const ZRational* r);
void set_2398_rational(ZRational* r);
void set_2997_rational(ZRational* r);
void set_5994_rational(ZRational* r);
