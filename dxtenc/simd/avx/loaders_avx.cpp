// AVX twins of the block loaders: a 4x4 block of packed 8-bit or 16-bit ARGB to colour planes
// (with the single-colour flag or the largest channel range), to its alpha plane or to its luma,
// with the plane's minimum and maximum. 128-bit AVX only.
#include <immintrin.h>

#include <cstdint>

#include "dxtenc/simd/zi_loaders.h"

namespace {
namespace avx {

// One row of four packed pixels to runs of four A, four R, four G and four B bytes.
alignas(16) static const unsigned char k_shuf_packed8_to_planar8[16] = {
    0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
// (S * 43691) >> 17 is S / 3 rounded down for S up to 765; taken as the high half of a 16-bit
// product, shifted once more.
alignas(16) static const unsigned short k_43691[8] = {43691, 43691, 43691, 43691,
                                                      43691, 43691, 43691, 43691};

struct Planes {
  __m128i a, r, g, b;
};

inline __m128i load_row8(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 32 bytes of 16-bit A, R, G, B to 16 bytes of 8-bit A, R, G, B: v >> 7 is at most 511, and the
// saturating pack turns 256 and above (every word from 32768 on) into 255.
inline __m128i load_row16(const unsigned char* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return _mm_packus_epi16(_mm_srli_epi16(lo, 7), _mm_srli_epi16(hi, 7));
}

// The block's four channel planes, each 16 bytes in pixel order. Rows step by the stride as
// given, for both formats.
template <bool WIDE>
inline Planes load_block(const unsigned char* src, long stride) {
  const __m128i shuf = _mm_load_si128(reinterpret_cast<const __m128i*>(k_shuf_packed8_to_planar8));
  __m128i s[4];
  for (int r = 0; r < 4; ++r) {
    const unsigned char* row = src + r * stride;
    s[r] = _mm_shuffle_epi8(WIDE ? load_row16(row) : load_row8(row), shuf);
  }
  const __m128i ar01 = _mm_unpacklo_epi32(s[0], s[1]);
  const __m128i ar23 = _mm_unpacklo_epi32(s[2], s[3]);
  const __m128i gb01 = _mm_unpackhi_epi32(s[0], s[1]);
  const __m128i gb23 = _mm_unpackhi_epi32(s[2], s[3]);
  Planes p;
  p.a = _mm_unpacklo_epi64(ar01, ar23);
  p.r = _mm_unpackhi_epi64(ar01, ar23);
  p.g = _mm_unpacklo_epi64(gb01, gb23);
  p.b = _mm_unpackhi_epi64(gb01, gb23);
  return p;
}

// Smallest and largest of 16 unsigned bytes.
inline unsigned min_u8(__m128i v) {
  v = _mm_min_epu8(v, _mm_unpackhi_epi64(v, v));
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(v)))) & 0xFFFFu;
}
inline unsigned max_u8(__m128i v) {
  return 255u - min_u8(_mm_xor_si128(v, _mm_set1_epi32(-1)));
}

inline void store_planes(unsigned char* dst, const Planes& p) {
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), p.r);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), p.g);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst + 32), p.b);
}

template <bool WIDE>
inline void to_planes_flag(unsigned char* dst, const unsigned char* src, long stride, long* flag) {
  const Planes p = load_block<WIDE>(src, stride);
  store_planes(dst, p);
  const __m128i zero = _mm_setzero_si128();
  const __m128i eq = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi8(p.r, _mm_shuffle_epi8(p.r, zero)),
                    _mm_cmpeq_epi8(p.g, _mm_shuffle_epi8(p.g, zero))),
      _mm_cmpeq_epi8(p.b, _mm_shuffle_epi8(p.b, zero)));
  *flag = _mm_movemask_epi8(eq) == 0xFFFF ? 1 : 0;
}

template <bool WIDE>
inline void to_planes_range(unsigned char* dst, const unsigned char* src, long stride,
                            long* range) {
  const Planes p = load_block<WIDE>(src, stride);
  store_planes(dst, p);
  unsigned r = max_u8(p.r) - min_u8(p.r);
  const unsigned g = max_u8(p.g) - min_u8(p.g);
  const unsigned b = max_u8(p.b) - min_u8(p.b);
  if (g > r) r = g;
  if (b > r) r = b;
  *range = long(r);
}

template <bool WIDE>
inline void to_alpha(unsigned char* dst, const unsigned char* src, long stride,
                     unsigned long long* min, unsigned long long* max) {
  const Planes p = load_block<WIDE>(src, stride);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), p.a);
  *min = min_u8(p.a);
  *max = max_u8(p.a);
}

template <bool WIDE>
inline void to_luma(unsigned char* dst, const unsigned char* src, long stride,
                    unsigned long long* min, unsigned long long* max) {
  const Planes p = load_block<WIDE>(src, stride);
  const __m128i zero = _mm_setzero_si128();
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k_43691));
  // R + G + B per pixel, exact in 16 bits (at most 765).
  const __m128i s_lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p.r, zero),
                                                   _mm_unpacklo_epi8(p.g, zero)),
                                     _mm_unpacklo_epi8(p.b, zero));
  const __m128i s_hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(p.r, zero),
                                                   _mm_unpackhi_epi8(p.g, zero)),
                                     _mm_unpackhi_epi8(p.b, zero));
  const __m128i l = _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(s_lo, k), 1),
                                     _mm_srli_epi16(_mm_mulhi_epu16(s_hi, k), 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), l);
  *min = min_u8(l);
  *max = max_u8(l);
}

}  // namespace avx
}  // namespace

void zi_argb8_to_p_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                       const unsigned char*, long stride0, long, long, long* flag) {
  avx::to_planes_flag<false>(dst, src0, stride0, flag);
}
void zi_argb15_1_le_to_p_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                             const unsigned char*, long stride0, long, long, long* flag) {
  avx::to_planes_flag<true>(dst, src0, stride0, flag);
}

void zi_argb8_to_p_2_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                         const unsigned char*, long stride0, long, long, long* range) {
  avx::to_planes_range<false>(dst, src0, stride0, range);
}
void zi_argb15_1_le_to_p_2_avx(unsigned char* dst, const unsigned char* src0,
                               const unsigned char*, const unsigned char*, long stride0, long,
                               long, long* range) {
  avx::to_planes_range<true>(dst, src0, stride0, range);
}

void zi_argb8_to_a_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                       long stride0, long, unsigned long long* min, unsigned long long* max) {
  avx::to_alpha<false>(dst, src0, stride0, min, max);
}
void zi_argb15_1_le_to_a_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                             long stride0, long, unsigned long long* min,
                             unsigned long long* max) {
  avx::to_alpha<true>(dst, src0, stride0, min, max);
}

void zi_to_a_from_l_argb8_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                              const unsigned char*, long stride0, long, long,
                              unsigned long long* min, unsigned long long* max) {
  avx::to_luma<false>(dst, src0, stride0, min, max);
}
void zi_to_a_from_l_argb15_1_le_avx(unsigned char* dst, const unsigned char* src0,
                                    const unsigned char*, const unsigned char*, long stride0,
                                    long, long, unsigned long long* min,
                                    unsigned long long* max) {
  avx::to_luma<true>(dst, src0, stride0, min, max);
}
