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
// The alpha words of four 16-bit rows, gathered two rows per vector by blends, back in pixel
// order after the pack to bytes.
alignas(16) static const unsigned char k_alpha16_order[16] = {0, 4, 1, 5, 2, 6, 3, 7,
                                                              8, 12, 9, 13, 10, 14, 11, 15};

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

// Alpha plane of an 8-bit block: the A byte of each pixel, as dwords, packed to words then bytes.
inline void to_alpha8(unsigned char* dst, const unsigned char* src, long stride,
                      unsigned long long* min, unsigned long long* max) {
  const __m128i mask = load16(k_alpha8);
  __m128i a[4];
  for (int r = 0; r < 4; ++r) a[r] = _mm_and_si128(load_row8(src + r * stride), mask);
  const __m128i w01 = _mm_packus_epi32(a[0], a[1]), w23 = _mm_packus_epi32(a[2], a[3]);
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w01, w23));
  *min = min_w(_mm_min_epu16(w01, w23));
  *max = max_w(_mm_max_epu16(w01, w23));
}

// Alpha plane of a 16-bit block: the A word of each pixel gathered by shifts and blends (row r
// gives words A0, A2, A1, A3 at 0, 1, 4, 5; two rows share a vector), shifted and packed with
// saturation (every word from 32768 on gives 255) and put back in pixel order. The conversion
// never lowers a larger word, so the bounds are those of the words, converted.
inline __m128i alpha_words16(const unsigned char* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return _mm_blend_epi16(lo, _mm_slli_epi64(hi, 16), 0x22);
}
inline unsigned from16(unsigned v) { return v >= 32768u ? 255u : v >> 7; }
inline void to_alpha16(unsigned char* dst, const unsigned char* src, long stride,
                       unsigned long long* min, unsigned long long* max) {
  const __m128i x0 = alpha_words16(src), x1 = alpha_words16(src + stride);
  const __m128i x2 = alpha_words16(src + 2 * stride), x3 = alpha_words16(src + 3 * stride);
  const __m128i w01 = _mm_blend_epi16(x0, _mm_slli_epi64(x1, 32), 0xCC);
  const __m128i w23 = _mm_blend_epi16(x2, _mm_slli_epi64(x3, 32), 0xCC);
  const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(w01, 7), _mm_srli_epi16(w23, 7));
  _mm_store_si128(reinterpret_cast<__m128i*>(dst),
                  _mm_shuffle_epi8(bytes, load16(k_alpha16_order)));
  const __m128i ones = _mm_set1_epi32(-1);
  const unsigned lo = unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_min_epu16(w01, w23))));
  const unsigned hi = unsigned(_mm_cvtsi128_si32(
      _mm_minpos_epu16(_mm_xor_si128(_mm_max_epu16(w01, w23), ones))));
  *min = from16(lo & 0xFFFFu);
  *max = from16(~hi & 0xFFFFu);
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
