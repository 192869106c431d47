// AVX2 twin of the alpha-block code fitting: the 16 values in byte lanes, twice over, against
// codes 0 to 3 in the low half and codes 4 to 7 in the high half of each step.
#include <immintrin.h>

#include <cstdint>

#include "dxtenc/simd/zi_loaders.h"

namespace {
namespace avx2 {

// Step j spreads code j over the low 16 bytes and code j + 4 over the high 16.
#define ZI_HALF(k) k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k
alignas(32) static const unsigned char k_code_bcast[4][32] = {
    {ZI_HALF(0), ZI_HALF(4)}, {ZI_HALF(1), ZI_HALF(5)}, {ZI_HALF(2), ZI_HALF(6)},
    {ZI_HALF(3), ZI_HALF(7)}};
// 255 minus the index of each half's code: the largest masked entry names the lowest index.
alignas(32) static const unsigned char k_not_index[4][32] = {
    {ZI_HALF(255), ZI_HALF(251)}, {ZI_HALF(254), ZI_HALF(250)}, {ZI_HALF(253), ZI_HALF(249)},
    {ZI_HALF(252), ZI_HALF(248)}};
#undef ZI_HALF

inline __m256i load32(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

inline __m256i absdiff(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

}  // namespace avx2
}  // namespace

// The nearest code by squared distance is the nearest by absolute distance, with the same ties;
// only the smallest distances are squared.
void zi_fit_codes_full_block_avx2(const unsigned char* values, const unsigned char* codes,
                                  unsigned char* indices, unsigned long long* error) {
  const __m256i v =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
  const __m256i c =
      _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes)));
  __m256i d[4];
  __m256i m2 = _mm256_set1_epi32(-1);
  for (int j = 0; j < 4; ++j) {
    d[j] = avx2::absdiff(v, _mm256_shuffle_epi8(c, avx2::load32(avx2::k_code_bcast[j])));
    m2 = _mm256_min_epu8(m2, d[j]);
  }
  const __m128i m = _mm_min_epu8(_mm256_castsi256_si128(m2), _mm256_extracti128_si256(m2, 1));
  const __m256i mm = _mm256_broadcastsi128_si256(m);
  __m256i best2 = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j)
    best2 = _mm256_max_epu8(
        best2, _mm256_and_si256(_mm256_cmpeq_epi8(d[j], mm), avx2::load32(avx2::k_not_index[j])));
  const __m128i best = _mm_max_epu8(_mm256_castsi256_si128(best2), _mm256_extracti128_si256(best2, 1));
  // Sum of the squared smallest distances.
  const __m256i m16 = _mm256_cvtepu8_epi16(m);
  const __m256i sq = _mm256_madd_epi16(m16, m16);
  __m128i e = _mm_add_epi32(_mm256_castsi256_si128(sq), _mm256_extracti128_si256(sq, 1));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0x4E));
  e = _mm_add_epi32(e, _mm_shuffle_epi32(e, 0xB1));
  *error = (unsigned long long)(unsigned)_mm_cvtsi128_si32(e);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_xor_si128(best, _mm_set1_epi32(-1)));
}
