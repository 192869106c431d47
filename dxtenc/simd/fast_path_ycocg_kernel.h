// The scaled YCoCg-DXT5 block kernels shared by every tier: conversion of a 4x4 block to the
// Y, Co, Cg record, the luma alpha block and the chroma colour block. Each tier unit includes this
// file inside its own tier namespace (after <immintrin.h> and <cstdint>), so it is compiled with
// that unit's flags only: 256-bit integer loads where __AVX2__ is defined, fused multiply-adds
// in the block kernels where __FMA__ is defined.
// No include guard and no includes: it is meant to be textually included in a namespace.

// Record layout (floats): Y[16], min Y, max Y, 6 unused, Co[16], Cg[16], min Co, min Cg,
// max Co, max Cg. The kernels store floats 0..17 and 24..59 and nothing else.

alignas(32) static const float kYcConst[8] = {2.0f, 0.25f, 128.0f, 255.0f,
                                              255.0f / 32768.0f, 0.0f, 0.0f, 0.0f};
alignas(32) static const int kYcNoAlpha8[4] = {-256, -256, -256, -256};  // 0xFFFFFF00
alignas(32) static const int kYcNoAlpha16[4] = {-65536, -1, -65536, -1};  // A words cleared
alignas(32) static const int kYcLow16[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                            0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
alignas(32) static const int kYcLowByte[4] = {255, 255, 255, 255};

inline __m256 yc_bcast(const float* p) { return _mm256_broadcast_ss(p); }

inline __m256 yc_join(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}
inline __m256 yc_join_i(__m128i lo, __m128i hi) {
  return _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

// R, G, B of the eight pixels of rows 2h and 2h + 1, as float vectors (before any scaling).
struct YcRows {
  __m256 r[2], g[2], b[2];
};

// 8-bit ARGB: pixel bytes A, R, G, B. Returns nonzero when some R, G or B is not 0.
inline int yc_load8(const unsigned char* src, long stride, YcRows* o) {
  __m128i row[4];
  for (int y = 0; y < 4; ++y)
    row[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride * y));
  const __m128i any = _mm_or_si128(_mm_or_si128(row[0], row[1]), _mm_or_si128(row[2], row[3]));
  const int nonblack =
      !_mm_testz_si128(any, _mm_load_si128(reinterpret_cast<const __m128i*>(kYcNoAlpha8)));
#ifdef __AVX2__
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kYcLow16));
  const __m256i byte = _mm256_srli_epi32(low, 8);
  for (int h = 0; h < 2; ++h) {
    const __m256i p =
        _mm256_inserti128_si256(_mm256_castsi128_si256(row[2 * h]), row[2 * h + 1], 1);
    o->r[h] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte));
    o->g[h] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte));
    o->b[h] = _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24));
  }
#else
  const __m128i byte = _mm_load_si128(reinterpret_cast<const __m128i*>(kYcLowByte));
  for (int h = 0; h < 2; ++h) {
    const __m128i p0 = row[2 * h], p1 = row[2 * h + 1];
    o->r[h] = _mm256_cvtepi32_ps(_mm256_castps_si256(
        yc_join_i(_mm_and_si128(_mm_srli_epi32(p0, 8), byte),
                  _mm_and_si128(_mm_srli_epi32(p1, 8), byte))));
    o->g[h] = _mm256_cvtepi32_ps(_mm256_castps_si256(
        yc_join_i(_mm_and_si128(_mm_srli_epi32(p0, 16), byte),
                  _mm_and_si128(_mm_srli_epi32(p1, 16), byte))));
    o->b[h] = _mm256_cvtepi32_ps(
        _mm256_castps_si256(yc_join_i(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24))));
  }
#endif
  return nonblack;
}

// 16-bit little-endian ARGB: pixel words A, R, G, B; rows step by the stride as given. The words
// are returned as integers converted to float (the caller scales them).
inline int yc_load16(const unsigned char* src, long stride, YcRows* o) {
#ifdef __AVX2__
  __m256i row[4];
  for (int y = 0; y < 4; ++y)
    row[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + stride * y));
  const __m256i any = _mm256_or_si256(_mm256_or_si256(row[0], row[1]),
                                      _mm256_or_si256(row[2], row[3]));
  const __m128i any4 = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
  const int nonblack =
      !_mm_testz_si128(any4, _mm_load_si128(reinterpret_cast<const __m128i*>(kYcNoAlpha16)));
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kYcLow16));
  for (int h = 0; h < 2; ++h) {
    // Dwords of a row: A|R<<16, G|B<<16 per pixel. Shifted: R, B; masked: A, G.
    const __m256 hi0 = _mm256_castsi256_ps(_mm256_srli_epi32(row[2 * h], 16));
    const __m256 hi1 = _mm256_castsi256_ps(_mm256_srli_epi32(row[2 * h + 1], 16));
    const __m256 lo0 = _mm256_castsi256_ps(_mm256_and_si256(row[2 * h], low));
    const __m256 lo1 = _mm256_castsi256_ps(_mm256_and_si256(row[2 * h + 1], low));
    // Even dwords, then the pixel order restored across the halves: 0 1 4 5 | 2 3 6 7.
    const __m256i r = _mm256_castps_si256(_mm256_shuffle_ps(hi0, hi1, 0x88));
    const __m256i b = _mm256_castps_si256(_mm256_shuffle_ps(hi0, hi1, 0xDD));
    const __m256i g = _mm256_castps_si256(_mm256_shuffle_ps(lo0, lo1, 0xDD));
    o->r[h] = _mm256_cvtepi32_ps(_mm256_permute4x64_epi64(r, 0xD8));
    o->g[h] = _mm256_cvtepi32_ps(_mm256_permute4x64_epi64(g, 0xD8));
    o->b[h] = _mm256_cvtepi32_ps(_mm256_permute4x64_epi64(b, 0xD8));
  }
#else
  __m128i half[8];  // row y: pixels 0, 1 then 2, 3
  for (int y = 0; y < 4; ++y) {
    half[2 * y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride * y));
    half[2 * y + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride * y + 16));
  }
  __m128i any = half[0];
  for (int i = 1; i < 8; ++i) any = _mm_or_si128(any, half[i]);
  const int nonblack =
      !_mm_testz_si128(any, _mm_load_si128(reinterpret_cast<const __m128i*>(kYcNoAlpha16)));
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kYcLow16));
  __m128 r[4], g[4], b[4];
  for (int y = 0; y < 4; ++y) {
    const __m128 hi0 = _mm_castsi128_ps(_mm_srli_epi32(half[2 * y], 16));
    const __m128 hi1 = _mm_castsi128_ps(_mm_srli_epi32(half[2 * y + 1], 16));
    const __m128 lo0 = _mm_castsi128_ps(_mm_and_si128(half[2 * y], low));
    const __m128 lo1 = _mm_castsi128_ps(_mm_and_si128(half[2 * y + 1], low));
    r[y] = _mm_shuffle_ps(hi0, hi1, 0x88);
    b[y] = _mm_shuffle_ps(hi0, hi1, 0xDD);
    g[y] = _mm_shuffle_ps(lo0, lo1, 0xDD);
  }
  for (int h = 0; h < 2; ++h) {
    o->r[h] = _mm256_cvtepi32_ps(_mm256_castps_si256(yc_join(r[2 * h], r[2 * h + 1])));
    o->g[h] = _mm256_cvtepi32_ps(_mm256_castps_si256(yc_join(g[2 * h], g[2 * h + 1])));
    o->b[h] = _mm256_cvtepi32_ps(_mm256_castps_si256(yc_join(b[2 * h], b[2 * h + 1])));
  }
#endif
  return nonblack;
}

// Smallest of lane 0..7 in lane 0 and largest in lane 1 of the result, for two vectors' lanes.
inline __m128 yc_min_max(__m256 lo, __m256 hi) {
  const __m128 n = _mm_min_ps(_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1));
  const __m128 x = _mm_max_ps(_mm256_castps256_ps128(hi), _mm256_extractf128_ps(hi, 1));
  const __m128 a = _mm_unpacklo_ps(n, x), b = _mm_unpackhi_ps(n, x);  // n0 x0 n1 x1 | n2 x2 n3 x3
  const __m128 c = _mm_blend_ps(_mm_min_ps(a, b), _mm_max_ps(a, b), 0xA);
  const __m128 d = _mm_movehl_ps(c, c);
  return _mm_blend_ps(_mm_min_ps(c, d), _mm_max_ps(c, d), 0x2);
}

// Fills the record from the rows' R, G, B (already scaled to 0..255).
inline void yc_store(float* out, const YcRows& v) {
  const __m256 two = yc_bcast(kYcConst + 0), quarter = yc_bcast(kYcConst + 1),
               c128 = yc_bcast(kYcConst + 2), c255 = yc_bcast(kYcConst + 3),
               zero = _mm256_setzero_ps();
  __m256 y[2], co[2], cg[2];
  for (int h = 0; h < 2; ++h) {
    const __m256 r = v.r[h], g = v.g[h], b = v.b[h];
    const __m256 g2 = _mm256_add_ps(g, g);
    const __m256 yy =
        _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(r, g2), b), two), quarter);
    const __m256 o = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(r, r), _mm256_add_ps(b, b)), two),
                      quarter),
        c128);
    const __m256 e = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(g2, r), b), two), quarter), c128);
    y[h] = _mm256_div_ps(_mm256_min_ps(_mm256_max_ps(yy, zero), c255), c255);
    co[h] = _mm256_div_ps(_mm256_min_ps(_mm256_max_ps(o, zero), c255), c255);
    cg[h] = _mm256_div_ps(_mm256_min_ps(_mm256_max_ps(e, zero), c255), c255);
    _mm256_store_ps(out + 8 * h, y[h]);
    _mm256_store_ps(out + 24 + 8 * h, co[h]);
    _mm256_store_ps(out + 40 + 8 * h, cg[h]);
  }
  const __m256 ylo = _mm256_min_ps(y[0], y[1]), yhi = _mm256_max_ps(y[0], y[1]);
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 16), yc_min_max(ylo, yhi));
  const __m128 co_mm = yc_min_max(_mm256_min_ps(co[0], co[1]), _mm256_max_ps(co[0], co[1]));
  const __m128 cg_mm = yc_min_max(_mm256_min_ps(cg[0], cg[1]), _mm256_max_ps(cg[0], cg[1]));
  // (min Co, min Cg, max Co, max Cg)
  _mm_store_ps(out + 56, _mm_unpacklo_ps(co_mm, cg_mm));
}

template <bool WIDE, bool RECORD_WHEN_BLACK>
inline void yc_convert(float* out, const unsigned char* src, long stride, long* black) {
  YcRows v;
  const int nonblack = WIDE ? yc_load16(src, stride, &v) : yc_load8(src, stride, &v);
  *black = nonblack ? 0 : 1;
  if (!nonblack && !RECORD_WHEN_BLACK) {
    _mm256_zeroupper();
    return;
  }
  if (WIDE) {
    const __m256 k = yc_bcast(kYcConst + 4);
    for (int h = 0; h < 2; ++h) {
      v.r[h] = _mm256_mul_ps(v.r[h], k);
      v.g[h] = _mm256_mul_ps(v.g[h], k);
      v.b[h] = _mm256_mul_ps(v.b[h], k);
    }
  }
  yc_store(out, v);
  _mm256_zeroupper();
}

// ---- Luma alpha block ----

alignas(32) static const float kYConst[8] = {0.03125f, -1.0f / 510.0f, 1.0f, 255.0f,
                                             0.5f, 1.0f / 14.0f, 1.0f / 7.0f, 0.0f};
// Thresholds t1..t7 in lanes 0..6 (lane 7 unused): the fused term's coefficient and the rounded
// term's coefficient; t2 pairs 6 with the low end, the others pair the first with the high end.
alignas(32) static const float kYFusedCoef[8] = {0.0f, 6.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 0.0f};
alignas(32) static const float kYRoundCoef[8] = {0.0f, 1.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f};
alignas(32) static const float kYPow8[8] = {1.0f,      8.0f,       64.0f,       512.0f,
                                            4096.0f,   32768.0f,   262144.0f,   2097152.0f};
alignas(32) static const float kYIdx[4] = {1.0f, 7.0f, 8.0f, 0.0f};
alignas(32) static const int kYShift3[8] = {0, 3, 6, 9, 12, 15, 18, 21};

#ifdef __FMA__
inline __m128 y_madd(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
inline __m256 y_madd(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
#else
inline __m128 y_madd(__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
inline __m256 y_madd(__m256 a, __m256 b, __m256 c) {
  return _mm256_add_ps(_mm256_mul_ps(a, b), c);
}
#endif

inline void y_block(unsigned char* dst, const float* ycocg) {
  const __m128 bounds = _mm_load_ps(ycocg + 16);
  const __m128 lo = _mm_shuffle_ps(bounds, bounds, 0x00), hi = _mm_shuffle_ps(bounds, bounds, 0x55);
  const __m128 zero = _mm_setzero_ps(), one = _mm_broadcast_ss(kYConst + 2);
  const __m128 inset =
      y_madd(_mm_sub_ps(hi, lo), _mm_broadcast_ss(kYConst + 0), _mm_broadcast_ss(kYConst + 1));
  const __m128 lo1 = _mm_max_ps(_mm_min_ps(_mm_add_ps(lo, inset), one), zero);
  const __m128 hi1 = _mm_max_ps(_mm_min_ps(_mm_sub_ps(hi, inset), one), zero);
  // End bytes: (hi', lo') * 255 + 0.5, truncated.
  const __m128i ends = _mm_cvttps_epi32(
      y_madd(_mm_unpacklo_ps(hi1, lo1), _mm_broadcast_ss(kYConst + 3), _mm_broadcast_ss(kYConst + 4)));
  const __m128 step = _mm_mul_ps(_mm_sub_ps(hi1, lo1), _mm_broadcast_ss(kYConst + 5));

  const __m256 lo8 = _mm256_insertf128_ps(_mm256_castps128_ps256(lo1), lo1, 1);
  const __m256 hi8 = _mm256_insertf128_ps(_mm256_castps128_ps256(hi1), hi1, 1);
  const __m256 step8 = _mm256_insertf128_ps(_mm256_castps128_ps256(step), step, 1);
  const __m256 fused_v = _mm256_blend_ps(hi8, lo8, 0x02), round_v = _mm256_blend_ps(lo8, hi8, 0x02);
  const __m256 inner = y_madd(_mm256_load_ps(kYFusedCoef), fused_v,
                              _mm256_mul_ps(_mm256_load_ps(kYRoundCoef), round_v));
  __m256 t = y_madd(inner, _mm256_broadcast_ss(kYConst + 6), step8);
  t = _mm256_blend_ps(t, _mm256_add_ps(lo8, step8), 0x01);
  // Each threshold in every lane, from the register (no trip through memory).
  const __m256 tlo = _mm256_permute2f128_ps(t, t, 0x00), thi = _mm256_permute2f128_ps(t, t, 0x11);
  const __m256 tj[7] = {_mm256_permute_ps(tlo, 0x00), _mm256_permute_ps(tlo, 0x55),
                        _mm256_permute_ps(tlo, 0xAA), _mm256_permute_ps(tlo, 0xFF),
                        _mm256_permute_ps(thi, 0x00), _mm256_permute_ps(thi, 0x55),
                        _mm256_permute_ps(thi, 0xAA)};

  const __m256 v0 = _mm256_load_ps(ycocg), v1 = _mm256_load_ps(ycocg + 8);
#ifdef __AVX2__
  // The comparison masks are -1 where the value is at or below a threshold: n = 1 - their sum,
  // in integers. index = n & 7, then 0 and 1 exchanged (1 -> 0, 8 -> 1, 2..7 stay).
  __m256i idx[2];
  const __m256 v[2] = {v0, v1};
  const __m256i one_i = _mm256_set1_epi32(1), seven_i = _mm256_set1_epi32(7),
                two_i = _mm256_set1_epi32(2);
  for (int h = 0; h < 2; ++h) {
    __m256i m[7];
    for (int j = 0; j < 7; ++j) m[j] = _mm256_castps_si256(_mm256_cmp_ps(v[h], tj[j], _CMP_LE_OQ));
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(m[0], m[1]), _mm256_add_epi32(m[2], m[3])),
        _mm256_add_epi32(_mm256_add_epi32(m[4], m[5]), m[6]));
    const __m256i n = _mm256_and_si256(_mm256_sub_epi32(one_i, sum), seven_i);
    // Index p at 3p within its half.
    idx[h] = _mm256_sllv_epi32(_mm256_xor_si256(n, _mm256_and_si256(_mm256_cmpgt_epi32(two_i, n), one_i)),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(kYShift3)));
  }
  // Disjoint bit fields: sums are ORs.
  const __m256i s = _mm256_hadd_epi32(idx[0], idx[1]);
  const __m256i s2 = _mm256_hadd_epi32(s, s);
  const __m128i words = _mm_add_epi32(_mm256_castsi256_si128(s2), _mm256_extracti128_si256(s2, 1));
#else
  const __m256 onev = _mm256_broadcast_ss(kYIdx + 0);
  // n = 1 + the number of thresholds at or above the value; the 0/1 terms add exactly in a tree.
  __m256 m0[7], m1[7];
  for (int j = 0; j < 7; ++j) {
    m0[j] = _mm256_and_ps(_mm256_cmp_ps(v0, tj[j], _CMP_LE_OQ), onev);
    m1[j] = _mm256_and_ps(_mm256_cmp_ps(v1, tj[j], _CMP_LE_OQ), onev);
  }
  __m256 n0 = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(m0[0], m0[1]), _mm256_add_ps(m0[2], m0[3])),
                            _mm256_add_ps(_mm256_add_ps(m0[4], m0[5]), _mm256_add_ps(m0[6], onev)));
  __m256 n1 = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(m1[0], m1[1]), _mm256_add_ps(m1[2], m1[3])),
                            _mm256_add_ps(_mm256_add_ps(m1[4], m1[5]), _mm256_add_ps(m1[6], onev)));
  // index = n & 7, then 0 and 1 exchanged: 1 -> 0, 8 -> 1, 2..7 stay.
  const __m256 seven = _mm256_broadcast_ss(kYIdx + 1), eight = _mm256_broadcast_ss(kYIdx + 2);
  n0 = _mm256_sub_ps(_mm256_sub_ps(n0, _mm256_and_ps(_mm256_cmp_ps(n0, eight, _CMP_EQ_OQ), seven)),
                     _mm256_and_ps(_mm256_cmp_ps(n0, onev, _CMP_EQ_OQ), onev));
  n1 = _mm256_sub_ps(_mm256_sub_ps(n1, _mm256_and_ps(_mm256_cmp_ps(n1, eight, _CMP_EQ_OQ), seven)),
                     _mm256_and_ps(_mm256_cmp_ps(n1, onev, _CMP_EQ_OQ), onev));
  // Place index p at 3p within each half (sums of disjoint bit fields, exact below 2^24).
  const __m256 pw = _mm256_load_ps(kYPow8);
  const __m256 s = _mm256_hadd_ps(_mm256_mul_ps(n0, pw), _mm256_mul_ps(n1, pw));
  const __m256 s2 = _mm256_hadd_ps(s, s);
  const __m128 tot = _mm_add_ps(_mm256_castps256_ps128(s2), _mm256_extractf128_ps(s2, 1));
  const __m128i words = _mm_cvttps_epi32(tot);
#endif
  const unsigned long long w =
      (unsigned long long)(unsigned)_mm_cvtsi128_si32(ends) |
      (unsigned long long)(unsigned)_mm_extract_epi32(ends, 1) << 8 |
      (unsigned long long)(unsigned)_mm_cvtsi128_si32(words) << 16 |
      (unsigned long long)(unsigned)_mm_extract_epi32(words, 1) << 40;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_cvtsi64_si128((long long)w));
  _mm256_zeroupper();
}

// ---- Chroma colour block ----

alignas(32) static const float kCConst[12] = {0.5f,          128.0f / 255.0f, 32.0f / 255.0f,
                                              64.0f / 255.0f, 0.0625f,        1.0f / 510.0f,
                                              1.0f / 255.0f,  1.0f,           2.0f,
                                              4.0f,           0.0f,           0.0f};
alignas(32) static const float kCGrid[4] = {31.0f, 63.0f, 31.0f, 63.0f};
alignas(32) static const int kCGridI[4] = {31, 63, 31, 63};
alignas(32) static const int kCExpandMul[4] = {8, 4, 8, 4};
alignas(32) static const float kCLerp[4] = {1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f};
alignas(32) static const int kCAbs[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};

// Scale choice: with lanes (m < 32/255, m < 64/255) as masks, these pick the factor (1, 2 or 4)
// and its exact reciprocal as sums over the set lanes.
alignas(32) static const float kCScaleLimits[4] = {32.0f / 255.0f, 64.0f / 255.0f,
                                                   32.0f / 255.0f, 64.0f / 255.0f};
alignas(32) static const float kCScaleUp[4] = {2.0f, 1.0f, 2.0f, 1.0f};
alignas(32) static const float kCScaleDown[4] = {0.25f, 0.5f, 0.25f, 0.5f};
// Per 128-bit lane: a pixel's code bit 0 byte, then its bit 1 byte.
alignas(32) static const unsigned char kCPair[32] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13,
                                                     6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11,
                                                     4, 12, 5, 13, 6, 14, 7, 15};

inline __m256 yc_twice(__m128 v) { return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1); }

inline void cocg_block(unsigned char* dst, const float* cocg) {
  const __m256 co[2] = {_mm256_load_ps(cocg), _mm256_load_ps(cocg + 8)};
  const __m256 cg[2] = {_mm256_load_ps(cocg + 16), _mm256_load_ps(cocg + 24)};
  const __m128 bounds = _mm_load_ps(cocg + 32);  // min Co, min Cg, max Co, max Cg
  const __m128 neutral = _mm_broadcast_ss(kCConst + 1);

  // Centre, then the covariance summed pairwise across lanes.
  const __m256 centre = yc_twice(_mm_mul_ps(_mm_add_ps(bounds, _mm_movehl_ps(bounds, bounds)),
                                            _mm_broadcast_ss(kCConst + 0)));
  const __m256 mco = _mm256_permute_ps(centre, 0x00), mcg = _mm256_permute_ps(centre, 0x55);
  const __m256 q0 = _mm256_mul_ps(_mm256_sub_ps(co[0], mco), _mm256_sub_ps(cg[0], mcg));
  const __m256 q1 = _mm256_mul_ps(_mm256_sub_ps(co[1], mco), _mm256_sub_ps(cg[1], mcg));
  const __m256 a = _mm256_add_ps(q0, q1);
  const __m128 b = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  const __m128 h = _mm_hadd_ps(b, b);
  const __m128 s = _mm_hadd_ps(h, h);  // (b0 + b1) + (b2 + b3) in every lane
  // A set sign bit takes the other diagonal: (min Co, max Cg) to (max Co, min Cg).
  const __m128 ends = _mm_blendv_ps(bounds, _mm_shuffle_ps(bounds, bounds, 0x6C), s);

  // Scale from the largest distance to the neutral point, chosen without a branch.
  const __m128 x = _mm_sub_ps(ends, neutral);
  __m128 m = _mm_and_ps(x, _mm_load_ps(reinterpret_cast<const float*>(kCAbs)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, 0x4E));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, 0xB1));
  const __m128 below = _mm_cmplt_ps(m, _mm_load_ps(kCScaleLimits));
  const __m128 up = _mm_and_ps(below, _mm_load_ps(kCScaleUp));
  const __m128 down = _mm_and_ps(below, _mm_load_ps(kCScaleDown));
  const __m128 one = _mm_broadcast_ss(kCConst + 7);
  const __m128 fs = _mm_add_ps(one, _mm_add_ps(up, _mm_shuffle_ps(up, up, 0xB1)));        // 1, 2, 4
  const __m128 inv = _mm_sub_ps(_mm_sub_ps(one, down), _mm_shuffle_ps(down, down, 0xB1));  // 1/fs
  const int below_bits = _mm_movemask_ps(below) & 3;  // 0, 2 (scale 2) or 3 (scale 4)
  const unsigned scale1 = (unsigned)((below_bits >> 1) | (below_bits & 1) << 1);  // scale - 1
  __m128 e = _mm_add_ps(_mm_mul_ps(x, fs), neutral);

  // Inset both ends along each channel.
  const __m128 d = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(e, e), e),
                                         _mm_broadcast_ss(kCConst + 4)),
                              _mm_broadcast_ss(kCConst + 5));
  const __m128 dd = _mm_movelh_ps(d, d);
  e = _mm_blend_ps(_mm_add_ps(e, dd), _mm_sub_ps(e, dd), 0xC);

  // Quantise to 5:6:5 (start Co, start Cg, finish Co, finish Cg).
  const __m128i grid = _mm_load_si128(reinterpret_cast<const __m128i*>(kCGridI));
  __m128i q = _mm_cvttps_epi32(y_madd(e, _mm_load_ps(kCGrid), _mm_broadcast_ss(kCConst + 0)));
  q = _mm_min_epi32(_mm_max_epi32(q, _mm_setzero_si128()), grid);
  const unsigned sq = (unsigned)_mm_cvtsi128_si32(q), sg = (unsigned)_mm_extract_epi32(q, 1),
                 fq = (unsigned)_mm_extract_epi32(q, 2), fg = (unsigned)_mm_extract_epi32(q, 3);
  const unsigned c0 = fq << 11 | fg << 5 | scale1;
  const unsigned c1 = sq << 11 | sg << 5 | scale1;

  // Decoded ends in the unscaled domain (1 / scale is exact), then the palette.
  const __m128i low = _mm_blend_epi16(_mm_srli_epi32(q, 2), _mm_srli_epi32(q, 4), 0xCC);
  const __m128i ex = _mm_or_si128(
      _mm_mullo_epi32(q, _mm_load_si128(reinterpret_cast<const __m128i*>(kCExpandMul))), low);
#ifdef __FMA__
  const __m128 t = _mm_fmsub_ps(_mm_cvtepi32_ps(ex), _mm_broadcast_ss(kCConst + 6), neutral);
#else
  const __m128 t =
      _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(ex), _mm_broadcast_ss(kCConst + 6)), neutral);
#endif
  const __m128 pe = _mm_add_ps(_mm_mul_ps(t, inv), neutral);  // P1 (lanes 0, 1), P0 (lanes 2, 3)
  const __m128 p0 = _mm_movehl_ps(pe, pe);
  const __m128 diff = _mm_sub_ps(pe, p0);
  const __m128 p23 = y_madd(_mm_movelh_ps(diff, diff), _mm_load_ps(kCLerp), p0);

  const __m256 pe8 = yc_twice(pe), p238 = yc_twice(p23);
  const __m256 pco[4] = {_mm256_permute_ps(pe8, 0xAA), _mm256_permute_ps(pe8, 0x00),
                         _mm256_permute_ps(p238, 0x00), _mm256_permute_ps(p238, 0xAA)};
  const __m256 pcg[4] = {_mm256_permute_ps(pe8, 0xFF), _mm256_permute_ps(pe8, 0x55),
                         _mm256_permute_ps(p238, 0x55), _mm256_permute_ps(p238, 0xFF)};
  __m256 bit0[2], bit1[2];
  for (int i = 0; i < 2; ++i) {
    __m256 dk[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 dco = _mm256_sub_ps(co[i], pco[k]), dcg = _mm256_sub_ps(cg[i], pcg[k]);
      dk[k] = y_madd(dcg, dcg, _mm256_mul_ps(dco, dco));
    }
    const __m256 b0 = _mm256_cmp_ps(dk[0], dk[3], _CMP_GT_OQ);
    const __m256 b1 = _mm256_cmp_ps(dk[1], dk[2], _CMP_GT_OQ);
    const __m256 b2 = _mm256_cmp_ps(dk[0], dk[2], _CMP_GT_OQ);
    const __m256 b3 = _mm256_cmp_ps(dk[1], dk[3], _CMP_GT_OQ);
    const __m256 b4 = _mm256_cmp_ps(dk[2], dk[3], _CMP_GT_OQ);
    bit0[i] = _mm256_and_ps(b0, b4);
    bit1[i] = _mm256_or_ps(_mm256_and_ps(b1, b2), _mm256_and_ps(b0, b3));
  }
  // The two code bits of pixel p become the signs of neighbouring bytes.
#ifdef __AVX2__
  const __m256i w0 = _mm256_packs_epi32(_mm256_castps_si256(bit0[0]), _mm256_castps_si256(bit0[1]));
  const __m256i w1 = _mm256_packs_epi32(_mm256_castps_si256(bit1[0]), _mm256_castps_si256(bit1[1]));
  // Lanes hold pixels 0-3, 8-11 | 4-7, 12-15; the quadword permute restores the order.
  const __m256i pairs = _mm256_shuffle_epi8(
      _mm256_packs_epi16(w0, w1), _mm256_load_si256(reinterpret_cast<const __m256i*>(kCPair)));
  const unsigned idx = (unsigned)_mm256_movemask_epi8(_mm256_permute4x64_epi64(pairs, 0xD8));
#else
  __m128i w[2][2];
  const __m256* const bits[2] = {bit0, bit1};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      w[j][i] = _mm_packs_epi32(_mm_castps_si128(_mm256_castps256_ps128(bits[j][i])),
                                _mm_castps_si128(_mm256_extractf128_ps(bits[j][i], 1)));
  const __m128i a8 = _mm_packs_epi16(w[0][0], w[0][1]), b8 = _mm_packs_epi16(w[1][0], w[1][1]);
  const unsigned idx = (unsigned)_mm_movemask_epi8(_mm_unpacklo_epi8(a8, b8)) |
                       (unsigned)_mm_movemask_epi8(_mm_unpackhi_epi8(a8, b8)) << 16;
#endif
  const unsigned long long wd =
      (unsigned long long)(c0 | c1 << 16) | (unsigned long long)idx << 32;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_cvtsi64_si128((long long)wd));
  _mm256_zeroupper();
}
