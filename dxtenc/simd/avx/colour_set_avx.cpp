// AVX colour sets: the 16 pixel keys sit in four row vectors, so one compare per row finds every
// pixel of a colour at once. Pixels already numbered are skipped, rows above the pixel that opens
// a colour are not compared (an earlier pixel of that colour would have opened it), and the scan
// stops as soon as all 16 pixels are numbered.
#include <immintrin.h>

#include "dxtenc/simd/zi_front_end.h"

namespace {
namespace avx {

alignas(16) static const float k_255f[4] = {255.0f, 255.0f, 255.0f, 255.0f};

// Bits set in a 16-bit mask (this tier may not use the popcount instruction).
inline unsigned bit_count16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

struct Scan {
  __m128i keys[4];   // (R | G << 8 | B << 16) per pixel, one vector per row
  __m128i remap[4];  // colour number per pixel, ORed in when the pixel is matched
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
  const __m128i number = _mm_set1_epi32(k);
  unsigned bits = 0;
#pragma GCC unroll 4
  for (int r = P / 4; r < 4; ++r) {
    const __m128i same = _mm_cmpeq_epi32(s.keys[r], key);
    s.remap[r] = _mm_or_si128(s.remap[r], _mm_and_si128(same, number));
    bits |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(same))) << (4 * r);
  }
  remap[16 + k] = int(bit_count16(bits));
  s.numbered |= bits;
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
  for (int r = 0; r < 4; ++r) s.remap[r] = _mm_setzero_si128();
  s.numbered = 0;
  s.colours = 0;
  scan_from<0>(s, points, remap);
  for (int r = 0; r < 4; ++r)
    _mm_store_si128(reinterpret_cast<__m128i*>(remap + 4 * r), s.remap[r]);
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
