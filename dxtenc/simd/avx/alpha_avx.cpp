// AVX twins of the alpha-block kernels: the bounds of the six-value book and the fitting of 16
// values to 8 codes. 128-bit AVX integer instructions only.
#include <immintrin.h>

#include <cstdint>

#include "dxtenc/simd/zi_loaders.h"

namespace {
namespace avx {

// Byte shuffles that spread 16-bit code k over every word of a vector.
#define ZI_WORD_K(k) 2 * k, 2 * k + 1
#define ZI_WORD_ROW(k) \
  {ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), \
   ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k)}
alignas(16) static const unsigned char k_word_bcast[8][16] = {
    ZI_WORD_ROW(0), ZI_WORD_ROW(1), ZI_WORD_ROW(2), ZI_WORD_ROW(3),
    ZI_WORD_ROW(4), ZI_WORD_ROW(5), ZI_WORD_ROW(6), ZI_WORD_ROW(7)};
#undef ZI_WORD_ROW
#undef ZI_WORD_K
// 0xFFFF - k in every word: an equal distance at index k maps to it, others to 0, so the
// largest is 0xFFFF minus the lowest index at the smallest distance.
alignas(16) static const unsigned short k_not_index[8][8] = {
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE},
    {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
    {0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC},
    {0xFFFB, 0xFFFB, 0xFFFB, 0xFFFB, 0xFFFB, 0xFFFB, 0xFFFB, 0xFFFB},
    {0xFFFA, 0xFFFA, 0xFFFA, 0xFFFA, 0xFFFA, 0xFFFA, 0xFFFA, 0xFFFA},
    {0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9},
    {0xFFF8, 0xFFF8, 0xFFF8, 0xFFF8, 0xFFF8, 0xFFF8, 0xFFF8, 0xFFF8}};

inline __m128i load16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

inline unsigned min_u8(__m128i v) {
  v = _mm_min_epu8(v, _mm_unpackhi_epi64(v, v));
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(v)))) & 0xFFFFu;
}
inline unsigned max_u8(__m128i v) {
  return 255u - min_u8(_mm_xor_si128(v, _mm_set1_epi32(-1)));
}

// Eight values (16-bit lanes) against the eight codes: the index of the nearest code (lowest on
// ties) and its squared distance. A distance is at most 255^2 and fits an unsigned 16-bit lane.
inline void fit8(__m128i v, const __m128i codes, __m128i* index, __m128i* dist) {
  __m128i d[8];
  __m128i m = _mm_set1_epi32(-1);
  for (int k = 0; k < 8; ++k) {
    const __m128i diff = _mm_sub_epi16(v, _mm_shuffle_epi8(codes, load16(k_word_bcast[k])));
    d[k] = _mm_mullo_epi16(diff, diff);
    m = _mm_min_epu16(m, d[k]);
  }
  __m128i best = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k)
    best = _mm_max_epu16(best, _mm_and_si128(_mm_cmpeq_epi16(d[k], m), load16(k_not_index[k])));
  *index = _mm_xor_si128(best, _mm_set1_epi32(-1));
  *dist = m;
}

}  // namespace avx
}  // namespace

void zi_get_min_max_5_avx(const unsigned char* values, unsigned long long* min,
                          unsigned long long* max) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  // 0 reads as 255 for the minimum, 255 as 0 for the maximum.
  *min = avx::min_u8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero)));
  *max = avx::max_u8(_mm_andnot_si128(_mm_cmpeq_epi8(v, ones), v));
}

void zi_fit_codes_full_block_avx(const unsigned char* values, const unsigned char* codes,
                                 unsigned char* indices, unsigned long long* error) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i c = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes)));
  const __m128i zero = _mm_setzero_si128();
  __m128i i_lo, i_hi, d_lo, d_hi;
  avx::fit8(_mm_unpacklo_epi8(v, zero), c, &i_lo, &d_lo);
  avx::fit8(_mm_unpackhi_epi8(v, zero), c, &i_hi, &d_hi);
  // The 16 distances summed in 32 bits.
  __m128i e = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(d_lo, zero), _mm_unpackhi_epi16(d_lo, zero)),
                            _mm_add_epi32(_mm_unpacklo_epi16(d_hi, zero), _mm_unpackhi_epi16(d_hi, zero)));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0x4E));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0xB1));
  *error = (unsigned long long)(unsigned)_mm_cvtsi128_si32(e);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(i_lo, i_hi));
}
