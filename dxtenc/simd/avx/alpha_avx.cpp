// AVX twins of the alpha-block kernels: the bounds of the six-value book and the fitting of 16
// values to 8 codes. 128-bit AVX integer instructions only.
#include <immintrin.h>

#include <cstdint>

#include "dxtenc/simd/zi_loaders.h"

namespace {
namespace avx {

// Byte shuffles that spread code k over every byte of a vector.
#define ZI_BYTE_ROW(k) {k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k}
alignas(16) static const unsigned char k_byte_bcast[8][16] = {
    ZI_BYTE_ROW(0), ZI_BYTE_ROW(1), ZI_BYTE_ROW(2), ZI_BYTE_ROW(3),
    ZI_BYTE_ROW(4), ZI_BYTE_ROW(5), ZI_BYTE_ROW(6), ZI_BYTE_ROW(7)};
#undef ZI_BYTE_ROW
// 255 - k in every byte: a distance equal to the smallest at index k maps to it, any other to
// 0, so the largest over k is 255 minus the lowest index at the smallest distance.
#define ZI_NOT_ROW(k)                                                                    \
  {255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k, \
   255 - k, 255 - k, 255 - k, 255 - k, 255 - k, 255 - k}
alignas(16) static const unsigned char k_not_index[8][16] = {
    ZI_NOT_ROW(0), ZI_NOT_ROW(1), ZI_NOT_ROW(2), ZI_NOT_ROW(3),
    ZI_NOT_ROW(4), ZI_NOT_ROW(5), ZI_NOT_ROW(6), ZI_NOT_ROW(7)};
#undef ZI_NOT_ROW

inline __m128i load16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// |a - b| per unsigned byte.
inline __m128i absdiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Sum of the squares of 16 unsigned bytes (at most 16 * 255^2).
inline unsigned sum_squares(__m128i m) {
  const __m128i lo = _mm_cvtepu8_epi16(m), hi = _mm_unpackhi_epi8(m, _mm_setzero_si128());
  __m128i e = _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0x4E));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0xB1));
  return unsigned(_mm_cvtsi128_si32(e));
}

}  // namespace avx
}  // namespace

void zi_get_min_max_5_avx(const unsigned char* values, unsigned long long* min,
                          unsigned long long* max) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi32(zero, zero);
  // Both bounds as minima: 0 reads as 255 for the smallest; for the largest every value v reads
  // as 255 - v, and 255 (then 0) as 255 too.
  const __m128i lo = _mm_or_si128(v, _mm_cmpeq_epi8(v, zero));
  const __m128i nv = _mm_xor_si128(v, ones);
  const __m128i hi = _mm_or_si128(nv, _mm_cmpeq_epi8(nv, zero));
  // The smaller byte of each pair as a word (its high byte meets 0), then the smallest word.
  const __m128i mlo = _mm_minpos_epu16(_mm_min_epu8(lo, _mm_srli_epi16(lo, 8)));
  const __m128i mhi = _mm_minpos_epu16(_mm_min_epu8(hi, _mm_srli_epi16(hi, 8)));
  // Word 0 of each, zero-extended; the largest is 255 - that word, the low byte of its
  // complement.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(min), _mm_cvtepu16_epi64(mlo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(max), _mm_cvtepu8_epi64(_mm_xor_si128(mhi, ones)));
}

// The nearest code by squared distance is the nearest by absolute distance, with the same ties,
// so all 16 values are fitted at once in byte lanes and only the smallest distances are squared.
void zi_fit_codes_full_block_avx(const unsigned char* values, const unsigned char* codes,
                                 unsigned char* indices, unsigned long long* error) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes));
  __m128i d[8];
  __m128i m = _mm_set1_epi32(-1);
  for (int k = 0; k < 8; ++k) {
    d[k] = avx::absdiff(v, _mm_shuffle_epi8(c, avx::load16(avx::k_byte_bcast[k])));
    m = _mm_min_epu8(m, d[k]);
  }
  __m128i best = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k)
    best = _mm_max_epu8(best, _mm_and_si128(_mm_cmpeq_epi8(d[k], m), avx::load16(avx::k_not_index[k])));
  *error = avx::sum_squares(m);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_xor_si128(best, _mm_set1_epi32(-1)));
}
