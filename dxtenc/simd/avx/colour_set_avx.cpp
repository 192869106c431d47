// AVX colour sets: the 16 pixel keys sit in two 8-lane vectors (as floats, which hold every key
// exactly), so one compare per pair of rows finds every pixel of a colour at once. Pixels already
// numbered are skipped, rows above the pair of the pixel that opens a colour are not compared (an
// earlier pixel of that colour would have opened it), and the scan stops as soon as all 16 pixels
// are numbered.
#include <immintrin.h>

#include "dxtenc/simd/zi_front_end.h"

namespace {
namespace avx {

alignas(16) static const float k_255f[4] = {255.0f, 255.0f, 255.0f, 255.0f};
alignas(32) static const float k_1f[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Bits set in each byte value.
#define ZI_BITS2(n) n, n + 1, n + 1, n + 2
#define ZI_BITS4(n) ZI_BITS2(n), ZI_BITS2(n + 1), ZI_BITS2(n + 1), ZI_BITS2(n + 2)
#define ZI_BITS6(n) ZI_BITS4(n), ZI_BITS4(n + 1), ZI_BITS4(n + 1), ZI_BITS4(n + 2)
alignas(32) static const unsigned char k_bit_counts[256] = {ZI_BITS6(0), ZI_BITS6(1), ZI_BITS6(1),
                                                            ZI_BITS6(2)};
#undef ZI_BITS6
#undef ZI_BITS4
#undef ZI_BITS2

struct Scan {
  __m128i keys[4];   // (R | G << 8 | B << 16) per pixel, one vector per row
  __m256 fkeys[2];   // the same keys as floats (exact: below 2^24), rows 0-1 and rows 2-3
  __m256 remap[2];   // colour number per pixel as a float, set when the pixel is matched
  __m256 number;     // the number of the next colour, in every lane
  unsigned numbered; // bit p set once pixel p has its colour
  int colours;       // colours opened so far
};

// Pixel P, at its turn: opens the next colour unless an earlier colour already took it.
template <int P>
__attribute__((always_inline)) inline void visit(Scan& s, float* points, int* remap) {
  if (s.numbered & (1u << P)) return;
  const int k = s.colours++;
  const __m128i key = _mm_shuffle_epi32(s.keys[P / 4], _MM_SHUFFLE(P % 4, P % 4, P % 4, P % 4));
  // (R, G, B, 0) / 255, one division per channel as the scalar loader does.
  const __m128 rgb = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(key));
  _mm_store_ps(points + 4 * k, _mm_div_ps(rgb, _mm_load_ps(k_255f)));
  const __m128 fk = _mm_cvtepi32_ps(key);
  const __m256 fkey = _mm256_insertf128_ps(_mm256_castps128_ps256(fk), fk, 1);
  // Rows before the pixel's pair of rows hold no unmatched pixel of this colour.
  unsigned bits = 0;
#pragma GCC unroll 2
  for (int h = P / 8; h < 2; ++h) {
    const __m256 same = _mm256_cmp_ps(s.fkeys[h], fkey, _CMP_EQ_OQ);
    // Each lane is still 0 when its pixel is matched: OR puts the number in.
    s.remap[h] = _mm256_or_ps(s.remap[h], _mm256_and_ps(same, s.number));
    bits |= unsigned(_mm256_movemask_ps(same)) << (8 * h);
  }
  remap[16 + k] = k_bit_counts[bits & 255u] + k_bit_counts[bits >> 8];
  s.numbered |= bits;
  s.number = _mm256_add_ps(s.number, _mm256_load_ps(k_1f));
}

// Pixels P to 15 in turn, until every pixel has its colour.
template <int P>
__attribute__((always_inline)) inline void scan_from(Scan& s, float* points, int* remap) {
  if constexpr (P < 16) {
    visit<P>(s, points, remap);
    if (s.numbered != 0xFFFFu) scan_from<P + 1>(s, points, remap);
  }
}

// Numbers the colours of 16 keys (rows already reduced to 8-bit ARGB words).
__attribute__((always_inline)) inline void number_colours(Scan& s, float* points,
                                                         unsigned long long* count, int* remap) {
  for (int h = 0; h < 2; ++h) {
    const __m256i rows = _mm256_insertf128_si256(_mm256_castsi128_si256(s.keys[2 * h]),
                                                 s.keys[2 * h + 1], 1);
    s.fkeys[h] = _mm256_cvtepi32_ps(rows);
    s.remap[h] = _mm256_setzero_ps();
  }
  s.number = _mm256_setzero_ps();
  s.numbered = 0;
  s.colours = 0;
  scan_from<0>(s, points, remap);
  for (int h = 0; h < 2; ++h) {
    const __m256i numbers = _mm256_cvttps_epi32(s.remap[h]);
    _mm_store_si128(reinterpret_cast<__m128i*>(remap + 8 * h), _mm256_castsi256_si128(numbers));
    _mm_store_si128(reinterpret_cast<__m128i*>(remap + 8 * h + 4), _mm256_extractf128_si256(numbers, 1));
  }
  *count = static_cast<unsigned long long>(s.colours);
}

// The colour key of each pixel of a row of 8-bit ARGB words: R, G, B in bits 0..23, alpha gone.
inline __m128i keys_of(__m128i argb) { return _mm_srli_epi32(argb, 8); }

}  // namespace avx
}  // namespace

extern "C" void zi_cs_init_argb8_avx(float* points, unsigned long long* count, int* remap,
                                     const unsigned char* src0, const unsigned char*,
                                     const unsigned char*, long stride0, long, long) {
  avx::Scan s;
  for (int r = 0; r < 4; ++r)
    s.keys[r] = avx::keys_of(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + r * stride0)));
  avx::number_colours(s, points, count, remap);
}

extern "C" void zi_cs_init_argb15_1_le_avx(float* points, unsigned long long* count, int* remap,
                                           const unsigned char* src0, const unsigned char*,
                                           const unsigned char*, long stride0, long, long) {
  avx::Scan s;
  for (int r = 0; r < 4; ++r) {
    const unsigned char* row = src0 + r * stride0;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
    // v >> 7 is at most 511; the unsigned saturation of the pack makes 32768 and above 255.
    const __m128i argb = _mm_packus_epi16(_mm_srli_epi16(lo, 7), _mm_srli_epi16(hi, 7));
    s.keys[r] = avx::keys_of(argb);
  }
  avx::number_colours(s, points, count, remap);
}
