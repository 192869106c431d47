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
alignas(16) static const unsigned short k_00ff[8] = {255, 255, 255, 255, 255, 255, 255, 255};
alignas(16) static const unsigned short k_0001[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// The A byte of each packed 8-bit pixel.
alignas(16) static const unsigned int k_alpha8[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// Per packed 8-bit pixel: 0 x A + 1 x R and 1 x G + 1 x B.
alignas(16) static const signed char k_rgb_weights[16] = {0, 1, 1, 1, 0, 1, 1, 1,
                                                          0, 1, 1, 1, 0, 1, 1, 1};
// The alpha bytes of four 16-bit rows, rows 0 and 1 (then 2 and 3) interleaved, back in pixel
// order.
alignas(16) static const unsigned char k_alpha16_order[16] = {0, 2, 4, 6, 1, 3, 5, 7,
                                                              8, 10, 12, 14, 9, 11, 13, 15};

struct Planes {
  __m128i a, r, g, b;
};

inline __m128i load16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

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
  const __m128i shuf = load16(k_shuf_packed8_to_planar8);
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

// Smallest and largest of eight words of 0 to 255.
inline unsigned min_w(__m128i w) {
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(w))) & 0xFFFFu;
}
inline unsigned max_w(__m128i w) { return 255u - min_w(_mm_xor_si128(w, load16(k_00ff))); }

// Smallest and largest of 16 unsigned bytes: byte pairs folded into words first.
inline unsigned min_u8(__m128i v) {
  return min_w(_mm_min_epu16(_mm_and_si128(v, load16(k_00ff)), _mm_srli_epi16(v, 8)));
}
inline unsigned max_u8(__m128i v) {
  return max_w(_mm_max_epu16(_mm_and_si128(v, load16(k_00ff)), _mm_srli_epi16(v, 8)));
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

// Word 0 of v, zero-extended, stored as an unsigned 64-bit number.
inline void store_word0(unsigned long long* dst, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_cvtepu16_epi64(v));
}

// Alpha plane of an 8-bit block: the A byte of each pixel, as dwords, packed to words then bytes.
// The bounds come from the words; the largest as the complement of the smallest complement.
inline void to_alpha8(unsigned char* dst, const unsigned char* src, long stride,
                      unsigned long long* min, unsigned long long* max) {
  const __m128i mask = load16(k_alpha8);
  __m128i a[4];
  for (int r = 0; r < 4; ++r) a[r] = _mm_and_si128(load_row8(src + r * stride), mask);
  const __m128i w01 = _mm_packus_epi32(a[0], a[1]), w23 = _mm_packus_epi32(a[2], a[3]);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w01, w23));
  const __m128i ones = _mm_cmpeq_epi32(w01, w01);
  store_word0(min, _mm_minpos_epu16(_mm_min_epu16(w01, w23)));
  store_word0(max, _mm_xor_si128(
                       _mm_minpos_epu16(_mm_xor_si128(_mm_max_epu16(w01, w23), ones)), ones));
}

// Alpha plane of a 16-bit block. Dwords 0 and 2 of each half-row hold A | R << 16 of its two
// pixels, so one float shuffle gives a row's four; two rows share a vector by a word blend
// (row 0's A words even, row 1's odd). v >> 7 is at most 511, and the saturating pack turns 256
// and above (every word from 32768 on) into 255; a byte shuffle restores pixel order. The
// conversion never lowers a larger word, so the bounds are those of the shifted words, capped
// at 255.
inline __m128i alpha_row16(const unsigned char* p) {
  const __m128 lo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128 hi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return _mm_castps_si128(_mm_shuffle_ps(lo, hi, 0x88));
}
inline __m128i alpha_rows16(const unsigned char* p, long stride) {
  const __m128i even = alpha_row16(p), odd = alpha_row16(p + stride);
  return _mm_srli_epi16(_mm_blend_epi16(even, _mm_slli_epi32(odd, 16), 0xAA), 7);
}
inline void to_alpha16(unsigned char* dst, const unsigned char* src, long stride,
                       unsigned long long* min, unsigned long long* max) {
  const __m128i s01 = alpha_rows16(src, stride), s23 = alpha_rows16(src + 2 * stride, stride);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst),
                  _mm_shuffle_epi8(_mm_packus_epi16(s01, s23), load16(k_alpha16_order)));
  const __m128i top = load16(k_00ff);
  store_word0(min, _mm_minpos_epu16(_mm_min_epu16(_mm_min_epu16(s01, s23), top)));
  // 255 - min(v, 255) per word, saturating; the low byte of the complement of its smallest is
  // the largest.
  const __m128i mx = _mm_minpos_epu16(_mm_subs_epu16(top, _mm_max_epu16(s01, s23)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(max),
                   _mm_cvtepu8_epi64(_mm_xor_si128(mx, _mm_cmpeq_epi32(mx, mx))));
}

// Luma of one row of four 8-bit pixels: (R + G + B) per pixel as dwords.
inline __m128i rgb_sums(__m128i row) {
  return _mm_madd_epi16(_mm_maddubs_epi16(row, load16(k_rgb_weights)), load16(k_0001));
}

// Luma plane: per pixel S = R + G + B (at most 765), then (S * 43691) >> 17.
template <bool WIDE>
inline void to_luma(unsigned char* dst, const unsigned char* src, long stride,
                    unsigned long long* min, unsigned long long* max) {
  __m128i s[4];
  for (int r = 0; r < 4; ++r) {
    const unsigned char* row = src + r * stride;
    s[r] = rgb_sums(WIDE ? load_row16(row) : load_row8(row));
  }
  const __m128i k = load16(k_43691);
  const __m128i l01 = _mm_srli_epi16(_mm_mulhi_epu16(_mm_packs_epi32(s[0], s[1]), k), 1);
  const __m128i l23 = _mm_srli_epi16(_mm_mulhi_epu16(_mm_packs_epi32(s[2], s[3]), k), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(l01, l23));
  *min = min_w(_mm_min_epu16(l01, l23));
  *max = max_w(_mm_max_epu16(l01, l23));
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
  avx::to_alpha8(dst, src0, stride0, min, max);
}
void zi_argb15_1_le_to_a_avx(unsigned char* dst, const unsigned char* src0, const unsigned char*,
                             long stride0, long, unsigned long long* min,
                             unsigned long long* max) {
  avx::to_alpha16(dst, src0, stride0, min, max);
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
