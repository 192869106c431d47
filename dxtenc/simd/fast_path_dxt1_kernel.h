// The DXT1 fast-path kernels shared by every tier: index matching, the first end colours from
// the principal axis, and the least-squares refit. Each tier unit includes this file inside its
// own tier namespace (after <immintrin.h> and <cstdint>), so it is compiled with that unit's
// flags only: 256-bit integer work where __AVX2__ is defined, a fused refit where __FMA__ is.
// No include guard and no includes: it is meant to be textually included in a namespace.

alignas(32) static const int kDxDefaultAxis[4] = {299, 586, 114, 0};
alignas(32) static const float kDxRefit[4] = {0.36470589f, 63.0f / 31.0f, 0.5f, 4.0f};
alignas(32) static const int kDxRefitTop[4] = {31, 63, 31, 0};
alignas(32) static const int kDxPack[4] = {1 << 11, 1 << 5, 1, 0};
// Per 2-bit code: 3 x the weight of colour 0, and the three packed statistics.
alignas(32) static const signed char kDxW[16] = {3, 0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1};
alignas(32) static const unsigned char kDxXX[16] = {9, 0, 4, 1, 9, 0, 4, 1, 9, 0, 4, 1, 9, 0, 4, 1};
alignas(32) static const unsigned char kDxYY[16] = {0, 9, 1, 4, 0, 9, 1, 4, 0, 9, 1, 4, 0, 9, 1, 4};
alignas(32) static const unsigned char kDxXY[16] = {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2};
// Byte p takes the mask byte holding pixel p; the bit tables pick its low and high code bit.
alignas(32) static const unsigned char kDxSpread[16] = {0, 0, 0, 0, 1, 1, 1, 1,
                                                        2, 2, 2, 2, 3, 3, 3, 3};
alignas(32) static const unsigned char kDxBit0[16] = {1, 4, 16, 64, 1, 4, 16, 64,
                                                      1, 4, 16, 64, 1, 4, 16, 64};
alignas(32) static const unsigned char kDxBit1[16] = {2, 8, 32, 128, 2, 8, 32, 128,
                                                      2, 8, 32, 128, 2, 8, 32, 128};

inline __m128i dx_load(const void* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i dx_loadu(const void* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// ---- Match colours ----

// floor(x / 3) for x <= 765 is the high half of x * 21846.
alignas(32) static const short kDxThird[8] = {21846, 21846, 21846, 21846,
                                              21846, 21846, 21846, 21846};
// Per 128-bit lane: the 'below half' byte of each pixel, then its 'between' byte.
alignas(32) static const unsigned char kDxPair[32] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13,
                                                      6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11,
                                                      4, 12, 5, 13, 6, 14, 7, 15};

inline void dx_match(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
                     unsigned long long* mask, const unsigned char* expand) {
  // 16-bit lanes: r0 g0 b0 0 r1 g1 b1 0, and the same with the ends exchanged.
  __m128i e = _mm_insert_epi8(_mm_setzero_si128(), expand[(c0 >> 11) & 31], 0);
  e = _mm_insert_epi8(e, expand[32 + ((c0 >> 5) & 63)], 2);
  e = _mm_insert_epi8(e, expand[c0 & 31], 4);
  e = _mm_insert_epi8(e, expand[(c1 >> 11) & 31], 8);
  e = _mm_insert_epi8(e, expand[32 + ((c1 >> 5) & 63)], 10);
  e = _mm_insert_epi8(e, expand[c1 & 31], 12);
  const __m128i es = _mm_shuffle_epi32(e, 0x4E);
  const __m128i dir = _mm_sub_epi16(e, es);  // dr dg db 0, then negated
  const __m128i dd = _mm_unpacklo_epi64(dir, dir);
  // The inner palette colours (2 col0 + col1) / 3 and (col0 + 2 col1) / 3, rounded down.
  const __m128i inner = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(e, e), es), dx_load(kDxThird));
  // Stops s0, s1, s2, s3 along dir, then the halved sums (s1 + s3, s3 + s2, s2 + s0).
  const __m128i s = _mm_hadd_epi32(_mm_madd_epi16(e, dd), _mm_madd_epi16(inner, dd));
  const __m128i thr = _mm_srai_epi32(
      _mm_add_epi32(_mm_shuffle_epi32(s, 0x29), _mm_shuffle_epi32(s, 0x0F)), 1);  // low half high
  const __m128i r = dx_loadu(planar), g = dx_loadu(planar + 16), b = dx_loadu(planar + 32);
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
  // Pixel p's code: bit 0 = dot below half; bit 1 = below high and not below low (as
  // low <= half <= high). The two bits become the signs of neighbouring bytes.
#ifdef __AVX2__
  const __m256i wrg = _mm256_broadcastd_epi32(dir), wb = _mm256_broadcastd_epi32(_mm_srli_si128(dir, 4));
  const __m256i d0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(rg_lo), wrg),
                                      _mm256_madd_epi16(_mm256_cvtepu8_epi32(b), wb));
  const __m256i d1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(rg_hi), wrg),
                                      _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)), wb));
  const __m256i lo = _mm256_broadcastd_epi32(thr);
  const __m256i mid = _mm256_broadcastd_epi32(_mm_srli_si128(thr, 4));
  const __m256i hi = _mm256_broadcastd_epi32(_mm_srli_si128(thr, 8));
  const __m256i a = _mm256_packs_epi32(_mm256_cmpgt_epi32(mid, d0), _mm256_cmpgt_epi32(mid, d1));
  const __m256i bt = _mm256_packs_epi32(
      _mm256_andnot_si256(_mm256_cmpgt_epi32(lo, d0), _mm256_cmpgt_epi32(hi, d0)),
      _mm256_andnot_si256(_mm256_cmpgt_epi32(lo, d1), _mm256_cmpgt_epi32(hi, d1)));
  // Lanes hold pixels 0-3, 8-11 | 4-7, 12-15; the quadword permute restores the order.
  const __m256i pairs = _mm256_shuffle_epi8(
      _mm256_packs_epi16(a, bt), _mm256_load_si256(reinterpret_cast<const __m256i*>(kDxPair)));
  *mask = (unsigned long long)(unsigned)_mm256_movemask_epi8(_mm256_permute4x64_epi64(pairs, 0xD8));
#else
  const __m128i wrg = _mm_shuffle_epi32(dir, 0x00), wb = _mm_shuffle_epi32(dir, 0x55);
  const __m128i rg[4] = {_mm_cvtepu8_epi16(rg_lo), _mm_unpackhi_epi8(rg_lo, _mm_setzero_si128()),
                         _mm_cvtepu8_epi16(rg_hi), _mm_unpackhi_epi8(rg_hi, _mm_setzero_si128())};
  const __m128i bv[4] = {_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)),
                         _mm_cvtepu8_epi32(_mm_srli_si128(b, 8)),
                         _mm_cvtepu8_epi32(_mm_srli_si128(b, 12))};
  const __m128i lo = _mm_shuffle_epi32(thr, 0x00), mid = _mm_shuffle_epi32(thr, 0x55),
                hi = _mm_shuffle_epi32(thr, 0xAA);
  __m128i a[4], bt[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i d = _mm_add_epi32(_mm_madd_epi16(rg[k], wrg), _mm_madd_epi16(bv[k], wb));
    a[k] = _mm_cmpgt_epi32(mid, d);
    bt[k] = _mm_andnot_si128(_mm_cmpgt_epi32(lo, d), _mm_cmpgt_epi32(hi, d));
  }
  const __m128i a8 = _mm_packs_epi16(_mm_packs_epi32(a[0], a[1]), _mm_packs_epi32(a[2], a[3]));
  const __m128i b8 = _mm_packs_epi16(_mm_packs_epi32(bt[0], bt[1]), _mm_packs_epi32(bt[2], bt[3]));
  *mask = (unsigned long long)((unsigned)_mm_movemask_epi8(_mm_unpacklo_epi8(a8, b8)) |
                               (unsigned)_mm_movemask_epi8(_mm_unpackhi_epi8(a8, b8)) << 16);
#endif
  _mm256_zeroupper();
}

// ---- Optimise colours ----

// Pixel numbers, then 15 minus them.
alignas(32) static const int kDxPixel[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                             11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10,
                                             9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
alignas(32) static const int kDxLow4[4] = {15, 15, 15, 15};
alignas(32) static const int kDxRangeMask[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
// Word pairs for the covariance correction of the lanes (rr, rg, rb, gg) then (gb, bb, gb, bb):
// (my, mx) from the mean words, (Sx, Sy - 16 my) from the sum words 0..2 and the words 4..6.
alignas(32) static const unsigned char kDxMeanPairs[32] = {
    0, 1, 0, 1, 2, 3, 0, 1, 4, 5, 0, 1, 2, 3, 2, 3, 4, 5, 2, 3, 4, 5, 4, 5, 4, 5, 2, 3, 4, 5, 4, 5};
alignas(32) static const unsigned char kDxSumPairs[32] = {
    0, 1, 8, 9, 0, 1, 10, 11, 0, 1, 12, 13, 2, 3, 10, 11,
    2, 3, 12, 13, 4, 5, 12, 13, 2, 3, 12, 13, 4, 5, 12, 13};

// Pixel numbers of the smallest and of the largest dot R wr + G wg + B wb (the lowest-numbered
// pixel of each), for weight words w16 = 16 (wr, wg) in its first and 16 (wb, any) in its
// second dword. The dot times 16 (|16 dot| < 2^23) carries the pixel number (for the minimum)
// or 15 minus it (for the maximum) in its low bits, so one signed minimum and one maximum
// settle both the extreme and the tie.
inline void dx_extremes(__m128i r, __m128i g, __m128i b, __m128i w16, unsigned* imin,
                        unsigned* imax) {
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
#ifdef __AVX2__
  const __m256i wrg = _mm256_broadcastd_epi32(w16), wb = _mm256_broadcastd_epi32(_mm_srli_si128(w16, 4));
  const __m256i d0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(rg_lo), wrg),
                                      _mm256_madd_epi16(_mm256_cvtepu8_epi32(b), wb));
  const __m256i d1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(rg_hi), wrg),
                                      _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)), wb));
  const __m256i* const pix = reinterpret_cast<const __m256i*>(kDxPixel);
  const __m256i n8 = _mm256_min_epi32(_mm256_or_si256(d0, _mm256_load_si256(pix)),
                                      _mm256_or_si256(d1, _mm256_load_si256(pix + 1)));
  const __m256i x8 = _mm256_max_epi32(_mm256_or_si256(d0, _mm256_load_si256(pix + 2)),
                                      _mm256_or_si256(d1, _mm256_load_si256(pix + 3)));
  __m128i n = _mm_min_epi32(_mm256_castsi256_si128(n8), _mm256_extracti128_si256(n8, 1));
  __m128i x = _mm_max_epi32(_mm256_castsi256_si128(x8), _mm256_extracti128_si256(x8, 1));
#else
  const __m128i wrg = _mm_shuffle_epi32(w16, 0x00), wb = _mm_shuffle_epi32(w16, 0x55);
  const __m128i rg[4] = {_mm_cvtepu8_epi16(rg_lo), _mm_unpackhi_epi8(rg_lo, _mm_setzero_si128()),
                         _mm_cvtepu8_epi16(rg_hi), _mm_unpackhi_epi8(rg_hi, _mm_setzero_si128())};
  const __m128i bv[4] = {_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)),
                         _mm_cvtepu8_epi32(_mm_srli_si128(b, 8)),
                         _mm_cvtepu8_epi32(_mm_srli_si128(b, 12))};
  __m128i kn[4], kx[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i d = _mm_add_epi32(_mm_madd_epi16(rg[i], wrg), _mm_madd_epi16(bv[i], wb));
    kn[i] = _mm_or_si128(d, dx_load(kDxPixel + 4 * i));
    kx[i] = _mm_or_si128(d, dx_load(kDxPixel + 16 + 4 * i));
  }
  __m128i n = _mm_min_epi32(_mm_min_epi32(kn[0], kn[1]), _mm_min_epi32(kn[2], kn[3]));
  __m128i x = _mm_max_epi32(_mm_max_epi32(kx[0], kx[1]), _mm_max_epi32(kx[2], kx[3]));
#endif
  const __m128i low4 = dx_load(kDxLow4);
  n = _mm_min_epi32(n, _mm_shuffle_epi32(n, 0x4E));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  n = _mm_min_epi32(n, _mm_shuffle_epi32(n, 0xB1));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  *imin = (unsigned)_mm_cvtsi128_si32(_mm_and_si128(n, low4));
  *imax = (unsigned)_mm_cvtsi128_si32(_mm_andnot_si128(x, low4));
}

// The 5:6:5 codes of pixels given as words. With t = x n + 128 (below 2^14), the rounding
// (t + (t >> 8)) >> 8 equals the high half of t * 257 for every byte x and n = 31 or 63.
#ifdef __AVX2__
inline __m256i dx_codes(__m256i r, __m256i g, __m256i b) {
  const __m256i c128 = _mm256_set1_epi16(128), c257 = _mm256_set1_epi16(257);
  const __m256i c31 = _mm256_set1_epi16(31), c63 = _mm256_set1_epi16(63);
  const __m256i qr = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(r, c31), c128), c257);
  const __m256i qg = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(g, c63), c128), c257);
  const __m256i qb = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(b, c31), c128), c257);
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(qr, 11), _mm256_slli_epi16(qg, 5)), qb);
}
#else
inline __m128i dx_codes(__m128i r, __m128i g, __m128i b) {
  const __m128i c128 = _mm_set1_epi16(128), c257 = _mm_set1_epi16(257);
  const __m128i c31 = _mm_set1_epi16(31), c63 = _mm_set1_epi16(63);
  const __m128i qr = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(r, c31), c128), c257);
  const __m128i qg = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(g, c63), c128), c257);
  const __m128i qb = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(b, c31), c128), c257);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(qr, 11), _mm_slli_epi16(qg, 5)), qb);
}
#endif

inline void dx_optimise(const unsigned char* planar, unsigned long long* c0,
                        unsigned long long* c1, int* stats) {
  const __m128i r = dx_load(planar), g = dx_load(planar + 16), b = dx_load(planar + 32);
  const __m128i z = _mm_setzero_si128();
  // Sums (two 64-bit halves each), smallest and largest values.
  const __m128i sr = _mm_sad_epu8(r, z), sg = _mm_sad_epu8(g, z), sb = _mm_sad_epu8(b, z);
  const __m128i s_rg = _mm_add_epi32(_mm_unpacklo_epi32(sr, sg), _mm_unpackhi_epi32(sr, sg));
  const __m128i s_b0 = _mm_add_epi32(sb, _mm_srli_si128(sb, 8));
  const __m128i sums = _mm_unpacklo_epi64(s_rg, s_b0);  // S_R, S_G, S_B, 0
  const __m128i mean = _mm_srli_epi32(_mm_add_epi32(sums, _mm_set1_epi32(8)), 4);
  _mm_store_si128(reinterpret_cast<__m128i*>(stats), sums);
  _mm_store_si128(reinterpret_cast<__m128i*>(stats + 4), mean);  // (0 + 8) >> 4 = 0 in lane 3
  // Ranges: the smallest word of each channel and of its complement, gathered as dwords.
  __m128i mn[3], mx[3];
  const __m128i ch[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    const __m128i lo = _mm_cvtepu8_epi16(ch[c]), hi = _mm_unpackhi_epi8(ch[c], z);
    mn[c] = _mm_minpos_epu16(_mm_min_epu16(lo, hi));
    mx[c] = _mm_minpos_epu16(_mm_xor_si128(_mm_max_epu16(lo, hi), _mm_set1_epi16(-1)));
  }
  const __m128i words = dx_load(kDxRangeMask);
  const __m128i mn3 = _mm_and_si128(_mm_unpacklo_epi64(_mm_unpacklo_epi32(mn[0], mn[1]), mn[2]), words);
  const __m128i mx3 = _mm_and_si128(_mm_unpacklo_epi64(_mm_unpacklo_epi32(mx[0], mx[1]), mx[2]), words);
  const __m128i range = _mm_sub_epi32(_mm_sub_epi32(words, mx3), mn3);  // (0xFFFF - ~max) - min

  // Covariance about the rounded means, exact in 32-bit lanes, as the raw product sums P less
  // my Sx + mx (Sy - 16 my): the products need not wait for the means.
  const __m128i mm16 = _mm_packs_epi32(mean, mean);  // mr mg mb 0 as words
  const __m128i se16 = _mm_packs_epi32(sums, _mm_sub_epi32(sums, _mm_slli_epi32(mean, 4)));
  const __m128i term_a = _mm_madd_epi16(_mm_shuffle_epi8(mm16, dx_load(kDxMeanPairs)),
                                        _mm_shuffle_epi8(se16, dx_load(kDxSumPairs)));
  const __m128i term_b = _mm_madd_epi16(_mm_shuffle_epi8(mm16, dx_load(kDxMeanPairs + 16)),
                                        _mm_shuffle_epi8(se16, dx_load(kDxSumPairs + 16)));
  // Every pixel's 5:6:5 code, ready for the two picked at the end.
  alignas(32) unsigned short codes[16];
#ifdef __AVX2__
  const __m256i r16 = _mm256_cvtepu8_epi16(r), g16 = _mm256_cvtepu8_epi16(g),
                b16 = _mm256_cvtepu8_epi16(b);
  _mm256_store_si256(reinterpret_cast<__m256i*>(codes), dx_codes(r16, g16, b16));
  // Pairwise sums within each 128-bit half, then the two halves added.
  const __m256i h01 = _mm256_hadd_epi32(_mm256_madd_epi16(r16, r16), _mm256_madd_epi16(r16, g16));
  const __m256i h23 = _mm256_hadd_epi32(_mm256_madd_epi16(r16, b16), _mm256_madd_epi16(g16, g16));
  const __m256i h45 = _mm256_hadd_epi32(_mm256_madd_epi16(g16, b16), _mm256_madd_epi16(b16, b16));
  const __m256i ha = _mm256_hadd_epi32(h01, h23), hb = _mm256_hadd_epi32(h45, h45);
  const __m128i pa = _mm_add_epi32(_mm256_castsi256_si128(ha), _mm256_extracti128_si256(ha, 1));
  const __m128i pb = _mm_add_epi32(_mm256_castsi256_si128(hb), _mm256_extracti128_si256(hb, 1));
#else
  const __m128i r0 = _mm_cvtepu8_epi16(r), r1 = _mm_unpackhi_epi8(r, z);
  const __m128i g0 = _mm_cvtepu8_epi16(g), g1 = _mm_unpackhi_epi8(g, z);
  const __m128i b0 = _mm_cvtepu8_epi16(b), b1 = _mm_unpackhi_epi8(b, z);
  _mm_store_si128(reinterpret_cast<__m128i*>(codes), dx_codes(r0, g0, b0));
  _mm_store_si128(reinterpret_cast<__m128i*>(codes + 8), dx_codes(r1, g1, b1));
  const __m128i q[6] = {
      _mm_add_epi32(_mm_madd_epi16(r0, r0), _mm_madd_epi16(r1, r1)),
      _mm_add_epi32(_mm_madd_epi16(r0, g0), _mm_madd_epi16(r1, g1)),
      _mm_add_epi32(_mm_madd_epi16(r0, b0), _mm_madd_epi16(r1, b1)),
      _mm_add_epi32(_mm_madd_epi16(g0, g0), _mm_madd_epi16(g1, g1)),
      _mm_add_epi32(_mm_madd_epi16(g0, b0), _mm_madd_epi16(g1, b1)),
      _mm_add_epi32(_mm_madd_epi16(b0, b0), _mm_madd_epi16(b1, b1))};
  const __m128i pa = _mm_hadd_epi32(_mm_hadd_epi32(q[0], q[1]), _mm_hadd_epi32(q[2], q[3]));
  const __m128i h45 = _mm_hadd_epi32(q[4], q[5]);
  const __m128i pb = _mm_hadd_epi32(h45, h45);
#endif
  const __m128i cov_a = _mm_sub_epi32(pa, term_a);  // rr, rg, rb, gg
  const __m128i cov_b = _mm_sub_epi32(pb, term_b);  // gb, bb, gb, bb
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128 fa = _mm_div_ps(_mm_cvtepi32_ps(cov_a), k255);
  const __m128 fb = _mm_div_ps(_mm_cvtepi32_ps(cov_b), k255);
  // Power iteration on broadcast components, so no step waits for a shuffle of the last.
  const __m128 frr = _mm_shuffle_ps(fa, fa, 0x00), frg = _mm_shuffle_ps(fa, fa, 0x55),
               frb = _mm_shuffle_ps(fa, fa, 0xAA), fgg = _mm_shuffle_ps(fa, fa, 0xFF),
               fgb = _mm_shuffle_ps(fb, fb, 0x00), fbb = _mm_shuffle_ps(fb, fb, 0x55);
  const __m128 v0 = _mm_cvtepi32_ps(range);
  __m128 vr = _mm_shuffle_ps(v0, v0, 0x00), vg = _mm_shuffle_ps(v0, v0, 0x55),
         vb = _mm_shuffle_ps(v0, v0, 0xAA);
  for (int it = 0; it < 4; ++it) {
    const __m128 nr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vr, frr), _mm_mul_ps(vg, frg)), _mm_mul_ps(vb, frb));
    const __m128 ng = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vr, frg), _mm_mul_ps(vg, fgg)), _mm_mul_ps(vb, fgb));
    const __m128 nb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vr, frb), _mm_mul_ps(vg, fgb)), _mm_mul_ps(vb, fbb));
    vr = nr, vg = ng, vb = nb;
  }
  const __m128 v = _mm_blend_ps(_mm_blend_ps(vr, vg, 0x2), vb, 0x4);  // lane 3 plays no part
  const __m128 sign = _mm_set1_ps(-0.0f);
  const float magn = _mm_cvtss_f32(_mm_max_ps(
      _mm_max_ps(_mm_andnot_ps(sign, vr), _mm_andnot_ps(sign, vg)), _mm_andnot_ps(sign, vb)));
  __m128i w;
  if (magn < 4.0f) {
    w = dx_load(kDxDefaultAxis);  // a nearly flat block
  } else {
    const __m256d k = _mm256_set1_pd(512.0 / (double)magn);
    w = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(v), k));
  }
  // |w| <= 512: words 16 (wr, wg) and 16 (wb, lane 3), the latter meeting a zero high word.
  unsigned imin, imax;
  dx_extremes(r, g, b, _mm_slli_epi16(_mm_packs_epi32(w, w), 4), &imin, &imax);
  *c0 = codes[imax];
  *c1 = codes[imin];
  _mm256_zeroupper();
}

// ---- Refine colours ----

// Horizontal sum of the four 32-bit lanes of each of a, b, c, d into lanes 0..3.
inline __m128i dx_hsum4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_hadd_epi32(_mm_hadd_epi32(a, b), _mm_hadd_epi32(c, d));
}

inline void dx_refine(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                      unsigned long long mask, const int* stats) {
  const __m128i r = dx_load(planar), g = dx_load(planar + 16), b = dx_load(planar + 32);
  // Byte p = pixel p's 2-bit code.
  const __m128i mb = _mm_shuffle_epi8(_mm_cvtsi32_si128((int)(unsigned)mask), dx_load(kDxSpread));
  const __m128i bit0 = dx_load(kDxBit0), bit1 = dx_load(kDxBit1);
  const __m128i code = _mm_or_si128(
      _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(mb, bit0), bit0), _mm_set1_epi8(1)),
      _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(mb, bit1), bit1), _mm_set1_epi8(2)));
  const __m128i w = _mm_shuffle_epi8(dx_load(kDxW), code);
  const __m128i z = _mm_setzero_si128();
  // Sums of the three statistics (each below 256) and of w x value per channel.
  const __m128i sxx = _mm_sad_epu8(_mm_shuffle_epi8(dx_load(kDxXX), code), z);
  const __m128i syy = _mm_sad_epu8(_mm_shuffle_epi8(dx_load(kDxYY), code), z);
  const __m128i sxy = _mm_sad_epu8(_mm_shuffle_epi8(dx_load(kDxXY), code), z);
  const __m128i one16 = _mm_set1_epi16(1);
  const __m128i ar = _mm_madd_epi16(_mm_maddubs_epi16(r, w), one16);
  const __m128i ag = _mm_madd_epi16(_mm_maddubs_epi16(g, w), one16);
  const __m128i ab = _mm_madd_epi16(_mm_maddubs_epi16(b, w), one16);
  const __m128i a1 = dx_hsum4(ar, ag, ab, z);  // A1 of R, G, B, then 0
  const __m128i a2 = _mm_sub_epi32(_mm_mullo_epi32(dx_load(stats), _mm_set1_epi32(3)), a1);
  const int xx = _mm_cvtsi128_si32(sxx) + _mm_extract_epi32(sxx, 2);
  const int yy = _mm_cvtsi128_si32(syy) + _mm_extract_epi32(syy, 2);
  const int xy = _mm_cvtsi128_si32(sxy) + _mm_extract_epi32(sxy, 2);
  const __m128i xxv = _mm_set1_epi32(xx), yyv = _mm_set1_epi32(yy), xyv = _mm_set1_epi32(xy);
  const __m128i n0 = _mm_sub_epi32(_mm_mullo_epi32(a1, yyv), _mm_mullo_epi32(a2, xyv));
  const __m128i n1 = _mm_sub_epi32(_mm_mullo_epi32(a2, xxv), _mm_mullo_epi32(a1, xyv));
  const float frb = kDxRefit[0] / (float)(xx * yy - xy * xy);
  const float fg = frb * kDxRefit[1];
  const __m128 f = _mm_setr_ps(frb, fg, frb, frb);
  const __m128 half = _mm_broadcast_ss(kDxRefit + 2);
#ifdef __FMA__
  __m128i e0 = _mm_cvttps_epi32(_mm_fmadd_ps(_mm_cvtepi32_ps(n0), f, half));
  __m128i e1 = _mm_cvttps_epi32(_mm_fmadd_ps(_mm_cvtepi32_ps(n1), f, half));
#else
  __m128i e0 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(n0), f), half));
  __m128i e1 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(n1), f), half));
#endif
  const __m128i top = dx_load(kDxRefitTop), pack = dx_load(kDxPack);
  e0 = _mm_mullo_epi32(_mm_min_epi32(_mm_max_epi32(e0, z), top), pack);
  e1 = _mm_mullo_epi32(_mm_min_epi32(_mm_max_epi32(e1, z), top), pack);
  const __m128i c = dx_hsum4(e0, e1, z, z);
  *c0 = (unsigned long long)(unsigned)_mm_cvtsi128_si32(c);
  *c1 = (unsigned long long)(unsigned)_mm_extract_epi32(c, 1);
}
