// AVX2 DXT1 colour-block writers: both float ends quantised in one vector, the 16 index bytes
// packed into the index word without a per-pixel loop, one 8-byte store.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2 {

alignas(32) static const float kCbGrid[8] = {31.0f, 63.0f, 31.0f, 0.0f, 31.0f, 63.0f, 31.0f, 0.0f};
alignas(32) static const int kCbMask[8] = {31, 63, 31, 0, 31, 63, 31, 0};
alignas(32) static const int kCbShift[8] = {11, 5, 0, 0, 11, 5, 0, 0};
alignas(32) static const float kCbHalf[1] = {0.5f};
alignas(32) static const signed char kCbPair[16] = {1, 4, 1, 4, 1, 4, 1, 4,
                                                    1, 4, 1, 4, 1, 4, 1, 4};
alignas(32) static const short kCbQuad[8] = {1, 16, 1, 16, 1, 16, 1, 16};

// Colour 0 and colour 1 from the packed ends a and b, with the index word: equal ends give a
// single-colour block; a below b exchanges the ends and flips every index (0<->1, 2<->3).
inline void pack_block(unsigned a, unsigned b, const unsigned char* indices, unsigned char* out) {
  unsigned long long w = a;
  if (a != b) {
    const int flip = a < b;
    const __m128i x = _mm_and_si128(
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)),
                      _mm_set1_epi8((char)flip)),
        _mm_set1_epi8(3));
    const __m128i pairs =
        _mm_maddubs_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kCbPair)));
    const __m128i quads =
        _mm_madd_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(kCbQuad)));
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(quads, quads), quads);
    const unsigned word = (unsigned)_mm_cvtsi128_si32(bytes);
    const unsigned c0 = flip ? b : a, c1 = flip ? a : b;
    w = (unsigned long long)(c0 | c1 << 16) | (unsigned long long)word << 32;
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvtsi64_si128((long long)w));
}

inline void write_float(const float* ends, const unsigned char* indices, unsigned char* out) {
  // max(v, 0) returns its second operand for a NaN, so a NaN end channel becomes 0.
  const __m256 v = _mm256_max_ps(_mm256_loadu_ps(ends), _mm256_setzero_ps());
  const __m256 t =
      _mm256_add_ps(_mm256_mul_ps(v, _mm256_load_ps(kCbGrid)), _mm256_broadcast_ss(kCbHalf));
  __m256i q = _mm256_and_si256(_mm256_cvttps_epi32(t),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(kCbMask)));
  q = _mm256_sllv_epi32(q, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCbShift)));
  q = _mm256_or_si256(q, _mm256_shuffle_epi32(q, 0x4E));
  q = _mm256_or_si256(q, _mm256_shuffle_epi32(q, 0xB1));
  const unsigned a = (unsigned)_mm_cvtsi128_si32(_mm256_castsi256_si128(q));
  const unsigned b = (unsigned)_mm_cvtsi128_si32(_mm256_extracti128_si256(q, 1));
  pack_block(a, b, indices, out);
  _mm256_zeroupper();
}

}  // namespace avx2
}  // namespace

void zi_write_colour_block_avx2(const float* ends, const unsigned char* indices,
                                unsigned char* out) {
  avx2::write_float(ends, indices, out);
}

// Ends already on the 5:6:5 grid; the packed colours keep their low 16 bits, as in the scalar
// writer, so any byte values give the same block.
void zi_write_colour_block_sf_avx2(const unsigned char* ends, const unsigned char* indices,
                                   unsigned char* out) {
  const unsigned a = ((unsigned)ends[0] << 11 | (unsigned)ends[1] << 5 | ends[2]) & 0xFFFFu;
  const unsigned b = ((unsigned)ends[4] << 11 | (unsigned)ends[5] << 5 | ends[6]) & 0xFFFFu;
  avx2::pack_block(a, b, indices, out);
}
