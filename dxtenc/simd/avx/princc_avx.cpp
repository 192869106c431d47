// AVX principal axis of N weighted colours, one unrolled body per N. The points are transposed
// into channel vectors once (4 lanes for N <= 7, point k sharing a lane with point k + 4; 8 lanes
// from N = 8 on, point k sharing with point k + 8); missing points are zero with weight zero, so
// their terms are exact zeros. Sums are folded pairwise across the lanes, then four power
// iterations from (1, 1, 1) run on the 3x3 covariance held as three column vectors.
#include <immintrin.h>

#include "dxtenc/simd/zi_front_end.h"

namespace {
namespace avx {

alignas(16) static const float k_1f[4] = {1.0f, 1.0f, 1.0f, 1.0f};
alignas(16) static const int k_lane_1[4] = {1, 1, 1, 1};
alignas(16) static const int k_lane_2[4] = {2, 2, 2, 2};
alignas(16) static const float k_16f[4] = {16.0f, 16.0f, 16.0f, 16.0f};
// Fifteen colours in sixteen pixels: fourteen weigh 1, one weighs sqrt(2); their float sum, in
// any order and association, is this value (the float nearest to 14 + sqrt(2)).
alignas(16) static const float k_total_weight_15[4] = {15.4142132f, 15.4142132f, 15.4142132f,
                                                      15.4142132f};

// ---- 4 lanes (N = 2..7) -------------------------------------------------------------------

struct Channels4 {
  __m128 r, g, b;
};

// Points first..first+3 as channel vectors; points at or past N are zero and never read.
template <int N, int First>
__attribute__((always_inline)) inline Channels4 channels4(const float* points) {
  __m128 p[4];
  for (int i = 0; i < 4; ++i)
    p[i] = First + i < N ? _mm_load_ps(points + 4 * (First + i)) : _mm_setzero_ps();
  const __m128 t0 = _mm_unpacklo_ps(p[0], p[1]), t1 = _mm_unpackhi_ps(p[0], p[1]);
  const __m128 t2 = _mm_unpacklo_ps(p[2], p[3]), t3 = _mm_unpackhi_ps(p[2], p[3]);
  return {_mm_movelh_ps(t0, t2), _mm_movehl_ps(t2, t0), _mm_movelh_ps(t1, t3)};
}

// (a, b, c, d) lane totals, each ((x0 + x1) + (x2 + x3)).
inline __m128 fold4(__m128 a, __m128 b, __m128 c, __m128 d) {
  return _mm_hadd_ps(_mm_hadd_ps(a, b), _mm_hadd_ps(c, d));
}

// ---- 8 lanes (N = 8..16) ------------------------------------------------------------------

struct Channels8 {
  __m256 r, g, b;
};

template <int N, int I>
__attribute__((always_inline)) inline __m128 point_or_zero(const float* points) {
  if constexpr (I < N) return _mm_load_ps(points + 4 * I);
  return _mm_setzero_ps();
}

// Points first..first+7 as channel vectors, points first..first+3 in the lower half.
template <int N, int First>
__attribute__((always_inline)) inline Channels8 channels8(const float* points) {
  // Each half named first: clang's _mm256_insertf128_ps is a macro, and a template argument
  // list's comma would split its arguments.
  const __m128 a0 = point_or_zero<N, First + 0>(points), a1 = point_or_zero<N, First + 4>(points);
  const __m128 b0 = point_or_zero<N, First + 1>(points), b1 = point_or_zero<N, First + 5>(points);
  const __m128 c0 = point_or_zero<N, First + 2>(points), c1 = point_or_zero<N, First + 6>(points);
  const __m128 d0 = point_or_zero<N, First + 3>(points), d1 = point_or_zero<N, First + 7>(points);
  const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(a0), a1, 1);
  const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(b0), b1, 1);
  const __m256 c = _mm256_insertf128_ps(_mm256_castps128_ps256(c0), c1, 1);
  const __m256 d = _mm256_insertf128_ps(_mm256_castps128_ps256(d0), d1, 1);
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  return {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
          _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
          _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0))};
}

// (a, b, c, d) lane totals, each ((x0 + x1) + (x2 + x3)) + ((x4 + x5) + (x6 + x7)).
inline __m128 fold8(__m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
  return _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
}

// The same totals in both halves, for lane broadcasts without crossing halves.
inline __m256 fold8_wide(__m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
  return _mm256_add_ps(h, _mm256_permute2f128_ps(h, h, 0x01));
}

template <int L>
inline __m256 lane8(__m256 v) {
  return _mm256_permute_ps(v, _MM_SHUFFLE(L, L, L, L));
}

// ---- shared tail --------------------------------------------------------------------------

template <int L>
inline __m128 lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

// 1 / m for the signed largest component m of u, picked as (u_y > u_x ? u_y : u_x) and then that
// against u_z, in all four lanes. The reciprocals of all three components are divided at once
// while the pick is made, and the picked lane is then moved into place: the same value as dividing
// after the pick, but the comparisons no longer stand before the division.
__attribute__((always_inline)) inline __m128 reciprocal_of_largest(__m128 u, __m128 one) {
  const __m128 r = _mm_div_ps(one, u);
  const __m128 ux = lane<0>(u), uy = lane<1>(u), uz = lane<2>(u);
  const __m128 y_wins = _mm_cmp_ps(uy, ux, _CMP_GT_OQ);
  const __m128 t_wins = _mm_cmp_ps(_mm_max_ps(uy, ux), uz, _CMP_GT_OQ);
  // Lane index of the pick: 2 unless t wins, then 1 if u_y won, else 0.
  const __m128 two = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(k_lane_2)));
  const __m128 one_i = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(k_lane_1)));
  const __m128 pick = _mm_blendv_ps(two, _mm_and_ps(y_wins, one_i), t_wins);
  return _mm_permutevar_ps(r, _mm_castps_si128(pick));
}

// c1 = (C_rr, C_rg, C_rb, C_gg), c2 = (C_gb, C_bb, ., .): four power iterations, axis written.
__attribute__((always_inline)) inline void power_iterations(float* axis, __m128 c1, __m128 c2) {
  // Columns of the symmetric matrix; their fourth lanes are never read into lanes 0..2.
  const __m128 col0 = c1;
  const __m128 col1 = _mm_shuffle_ps(c1, c2, _MM_SHUFFLE(0, 0, 3, 1));  // rg gg gb
  const __m128 col2 =
      _mm_shuffle_ps(_mm_shuffle_ps(c1, c2, _MM_SHUFFLE(0, 0, 2, 2)), c2,
                     _MM_SHUFFLE(1, 1, 2, 0));  // rb gb bb
  const __m128 one = _mm_load_ps(k_1f);
  // First product with (1, 1, 1): the row sums.
  __m128 u = _mm_add_ps(_mm_add_ps(col0, col1), col2);
  for (int iter = 0; iter < 3; ++iter) {
    const __m128 s = reciprocal_of_largest(u, one);
    u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col0, _mm_mul_ps(lane<0>(u), s)),
                              _mm_mul_ps(col1, _mm_mul_ps(lane<1>(u), s))),
                   _mm_mul_ps(col2, _mm_mul_ps(lane<2>(u), s)));
  }
  _mm_store_ps(axis, _mm_mul_ps(u, reciprocal_of_largest(u, one)));
}

template <int N>
__attribute__((always_inline)) inline void principal_axis4(float* axis, const float* points,
                                                           const float* weights) {
  static_assert(N >= 2 && N <= 7, "4-lane counts");
  const Channels4 lo = channels4<N, 0>(points);
  __m128 w0 = _mm_load_ps(weights);
  if constexpr (N == 2) w0 = _mm_blend_ps(w0, _mm_setzero_ps(), 0xC);
  if constexpr (N == 3) w0 = _mm_blend_ps(w0, _mm_setzero_ps(), 0x8);

  __m128 sw = w0, sr = _mm_mul_ps(w0, lo.r), sg = _mm_mul_ps(w0, lo.g), sb = _mm_mul_ps(w0, lo.b);
  Channels4 hi = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  __m128 w1 = _mm_setzero_ps();
  if constexpr (N > 4) {
    hi = channels4<N, 4>(points);
    w1 = _mm_load_ps(weights + 4);
    sw = _mm_add_ps(sw, w1);
    sr = _mm_add_ps(sr, _mm_mul_ps(w1, hi.r));
    sg = _mm_add_ps(sg, _mm_mul_ps(w1, hi.g));
    sb = _mm_add_ps(sb, _mm_mul_ps(w1, hi.b));
  }
  const __m128 sums = fold4(sr, sg, sb, sw);  // (S_r, S_g, S_b, W)
  const __m128 mean = _mm_div_ps(sums, lane<3>(sums));
  const __m128 mr = lane<0>(mean), mg = lane<1>(mean), mb = lane<2>(mean);

  __m128 rr, rg, rb, gg, gb, bb;
  {
    const __m128 dr = _mm_sub_ps(lo.r, mr), dg = _mm_sub_ps(lo.g, mg), db = _mm_sub_ps(lo.b, mb);
    const __m128 er = _mm_mul_ps(w0, dr), eg = _mm_mul_ps(w0, dg), eb = _mm_mul_ps(w0, db);
    rr = _mm_mul_ps(er, dr);
    rg = _mm_mul_ps(eg, dr);
    rb = _mm_mul_ps(eb, dr);
    gg = _mm_mul_ps(eg, dg);
    gb = _mm_mul_ps(eb, dg);
    bb = _mm_mul_ps(eb, db);
  }
  if constexpr (N > 4) {
    const __m128 dr = _mm_sub_ps(hi.r, mr), dg = _mm_sub_ps(hi.g, mg), db = _mm_sub_ps(hi.b, mb);
    const __m128 er = _mm_mul_ps(w1, dr), eg = _mm_mul_ps(w1, dg), eb = _mm_mul_ps(w1, db);
    rr = _mm_add_ps(rr, _mm_mul_ps(er, dr));
    rg = _mm_add_ps(rg, _mm_mul_ps(eg, dr));
    rb = _mm_add_ps(rb, _mm_mul_ps(eb, dr));
    gg = _mm_add_ps(gg, _mm_mul_ps(eg, dg));
    gb = _mm_add_ps(gb, _mm_mul_ps(eb, dg));
    bb = _mm_add_ps(bb, _mm_mul_ps(eb, db));
  }
  power_iterations(axis, fold4(rr, rg, rb, gg), fold4(gb, bb, gb, bb));
}

template <int N>
__attribute__((always_inline)) inline void principal_axis8(float* axis, const float* points,
                                                           const float* weights) {
  static_assert(N >= 8 && N <= 16, "8-lane counts");
  constexpr bool weighted = N != 16;
  const Channels8 lo = channels8<N, 0>(points);
  __m256 w0 = _mm256_setzero_ps(), w1 = _mm256_setzero_ps();
  __m256 sr = lo.r, sg = lo.g, sb = lo.b;
  if constexpr (weighted) {
    w0 = _mm256_loadu_ps(weights);
    sr = _mm256_mul_ps(w0, lo.r);
    sg = _mm256_mul_ps(w0, lo.g);
    sb = _mm256_mul_ps(w0, lo.b);
  }
  __m256 sw = w0;
  Channels8 hi = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  if constexpr (N > 8) {
    hi = channels8<N, 8>(points);
    if constexpr (weighted) {
      w1 = _mm256_loadu_ps(weights + 8);
      sw = _mm256_add_ps(sw, w1);
      sr = _mm256_add_ps(sr, _mm256_mul_ps(w1, hi.r));
      sg = _mm256_add_ps(sg, _mm256_mul_ps(w1, hi.g));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(w1, hi.b));
    } else {
      sr = _mm256_add_ps(sr, hi.r);
      sg = _mm256_add_ps(sg, hi.g);
      sb = _mm256_add_ps(sb, hi.b);
    }
  }
  const __m256 sums = fold8_wide(sr, sg, sb, sw);  // (S_r, S_g, S_b, W) in both halves
  __m256 total;
  if constexpr (N == 16)
    total = _mm256_broadcast_ss(k_16f);
  else if constexpr (N == 15)
    total = _mm256_broadcast_ss(k_total_weight_15);
  else
    total = lane8<3>(sums);
  const __m256 mean = _mm256_div_ps(sums, total);
  const __m256 mr = lane8<0>(mean), mg = lane8<1>(mean), mb = lane8<2>(mean);

  __m256 rr, rg, rb, gg, gb, bb;
  {
    const __m256 dr = _mm256_sub_ps(lo.r, mr), dg = _mm256_sub_ps(lo.g, mg),
                 db = _mm256_sub_ps(lo.b, mb);
    __m256 er = dr, eg = dg, eb = db;
    if constexpr (weighted) {
      er = _mm256_mul_ps(w0, dr);
      eg = _mm256_mul_ps(w0, dg);
      eb = _mm256_mul_ps(w0, db);
    }
    rr = _mm256_mul_ps(er, dr);
    rg = _mm256_mul_ps(eg, dr);
    rb = _mm256_mul_ps(eb, dr);
    gg = _mm256_mul_ps(eg, dg);
    gb = _mm256_mul_ps(eb, dg);
    bb = _mm256_mul_ps(eb, db);
  }
  if constexpr (N > 8) {
    const __m256 dr = _mm256_sub_ps(hi.r, mr), dg = _mm256_sub_ps(hi.g, mg),
                 db = _mm256_sub_ps(hi.b, mb);
    __m256 er = dr, eg = dg, eb = db;
    if constexpr (weighted) {
      er = _mm256_mul_ps(w1, dr);
      eg = _mm256_mul_ps(w1, dg);
      eb = _mm256_mul_ps(w1, db);
    }
    rr = _mm256_add_ps(rr, _mm256_mul_ps(er, dr));
    rg = _mm256_add_ps(rg, _mm256_mul_ps(eg, dr));
    rb = _mm256_add_ps(rb, _mm256_mul_ps(eb, dr));
    gg = _mm256_add_ps(gg, _mm256_mul_ps(eg, dg));
    gb = _mm256_add_ps(gb, _mm256_mul_ps(eb, dg));
    bb = _mm256_add_ps(bb, _mm256_mul_ps(eb, db));
  }
  const __m128 c1 = fold8(rr, rg, rb, gg), c2 = fold8(gb, bb, gb, bb);
  power_iterations(axis, c1, c2);
}

}  // namespace avx
}  // namespace

#define ZI_DEFINE_PRINCC(n, body)                                                            \
  extern "C" void zi_princc_##n##_avx(float* axis, const float* points, const float* weights) { \
    avx::body<n>(axis, points, weights);                                                     \
  }
ZI_DEFINE_PRINCC(2, principal_axis4)
ZI_DEFINE_PRINCC(3, principal_axis4)
ZI_DEFINE_PRINCC(4, principal_axis4)
ZI_DEFINE_PRINCC(5, principal_axis4)
ZI_DEFINE_PRINCC(6, principal_axis4)
ZI_DEFINE_PRINCC(7, principal_axis4)
ZI_DEFINE_PRINCC(8, principal_axis8)
ZI_DEFINE_PRINCC(9, principal_axis8)
ZI_DEFINE_PRINCC(10, principal_axis8)
ZI_DEFINE_PRINCC(11, principal_axis8)
ZI_DEFINE_PRINCC(12, principal_axis8)
ZI_DEFINE_PRINCC(13, principal_axis8)
ZI_DEFINE_PRINCC(14, principal_axis8)
ZI_DEFINE_PRINCC(15, principal_axis8)
ZI_DEFINE_PRINCC(16, principal_axis8)
#undef ZI_DEFINE_PRINCC
