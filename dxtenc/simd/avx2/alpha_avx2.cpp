// AVX2 twin of the alpha-block code fitting: all 16 values in one pass of 16-bit lanes.
#include <immintrin.h>

#include <cstdint>

#include "dxtenc/simd/zi_loaders.h"

namespace {
namespace avx2 {

// Byte shuffles that spread 16-bit code k over every word of each 128-bit lane.
#define ZI_WORD_K(k) 2 * k, 2 * k + 1
#define ZI_WORD_ROW(k)                                                                   \
  {ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), \
   ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), \
   ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k), ZI_WORD_K(k)}
alignas(32) static const unsigned char k_word_bcast[8][32] = {
    ZI_WORD_ROW(0), ZI_WORD_ROW(1), ZI_WORD_ROW(2), ZI_WORD_ROW(3),
    ZI_WORD_ROW(4), ZI_WORD_ROW(5), ZI_WORD_ROW(6), ZI_WORD_ROW(7)};
#undef ZI_WORD_ROW
#undef ZI_WORD_K
// 0xFFFF - k in every word (see the AVX kernel: the largest masked entry names the lowest index).
#define ZI_NOT_ROW(k)                                                                    \
  {0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, \
   0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, 0xFFFF - k, \
   0xFFFF - k, 0xFFFF - k}
alignas(32) static const unsigned short k_not_index[8][16] = {
    ZI_NOT_ROW(0), ZI_NOT_ROW(1), ZI_NOT_ROW(2), ZI_NOT_ROW(3),
    ZI_NOT_ROW(4), ZI_NOT_ROW(5), ZI_NOT_ROW(6), ZI_NOT_ROW(7)};
#undef ZI_NOT_ROW

inline __m256i load32(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

}  // namespace avx2
}  // namespace

void zi_fit_codes_full_block_avx2(const unsigned char* values, const unsigned char* codes,
                                  unsigned char* indices, unsigned long long* error) {
  const __m256i v =
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
  const __m256i c = _mm256_broadcastsi128_si256(
      _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes))));
  // Squared distances (at most 255^2: unsigned 16-bit) and their minimum per value.
  __m256i d[8];
  __m256i m = _mm256_set1_epi32(-1);
  for (int k = 0; k < 8; ++k) {
    const __m256i diff = _mm256_sub_epi16(v, _mm256_shuffle_epi8(c, avx2::load32(avx2::k_word_bcast[k])));
    d[k] = _mm256_mullo_epi16(diff, diff);
    m = _mm256_min_epu16(m, d[k]);
  }
  // Lowest index at the smallest distance.
  __m256i best = _mm256_setzero_si256();
  for (int k = 0; k < 8; ++k)
    best = _mm256_max_epu16(
        best, _mm256_and_si256(_mm256_cmpeq_epi16(d[k], m), avx2::load32(avx2::k_not_index[k])));
  const __m256i index = _mm256_xor_si256(best, _mm256_set1_epi32(-1));
  // The 16 distances summed in 32 bits.
  __m256i e = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(m)),
                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(m, 1)));
  __m128i e4 = _mm_add_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
  e4 = _mm_add_epi32(e4, _mm_shuffle_epi32(e4, 0x4E));
  e4 = _mm_add_epi32(e4, _mm_shuffle_epi32(e4, 0xB1));
  *error = (unsigned long long)(unsigned)_mm_cvtsi128_si32(e4);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(indices),
                   _mm_packus_epi16(_mm256_castsi256_si128(index),
                                    _mm256_extracti128_si256(index, 1)));
}
