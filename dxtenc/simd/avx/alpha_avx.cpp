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
  const __m128i ones = _mm_set1_epi32(-1);
  // 0 reads as 255 for the minimum; for the maximum, 255 reads as 0 and every value v as
  // 255 - v, so both are minima. The two are folded side by side, one per 64-bit half.
  const __m128i lo = _mm_or_si128(v, _mm_cmpeq_epi8(v, zero));
  const __m128i hi = _mm_xor_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, ones), v), ones);
  __m128i m = _mm_min_epu8(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
  m = _mm_min_epu8(m, _mm_srli_epi64(m, 32));
  m = _mm_min_epu8(m, _mm_srli_epi64(m, 16));
  m = _mm_min_epu8(m, _mm_srli_epi64(m, 8));
  *min = unsigned(_mm_extract_epi8(m, 0));
  *max = 255u - unsigned(_mm_extract_epi8(m, 8));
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
