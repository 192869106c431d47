// AVX projections of N colours on the axis: key i = (r_i * a_x + g_i * a_y) + b_i * a_z, as the
// scalar kernel groups it. Lanes hold consecutive points (4 per 128-bit vector, 8 per 256-bit
// vector with points 0..3 in the lower half); lanes without a point project (0, 0, 0), and whole
// vectors are stored: 4 keys for N = 2..4, 8 for 5..8, 9 for 9 (the ninth alone), 12 for 10..12
// and 16 for 13..16.
#include <immintrin.h>

#include "dxtenc/simd/zi_front_end.h"

namespace {
namespace avx {

template <int N, int I>
__attribute__((always_inline)) inline __m128 point_or_zero(const float* points) {
  if constexpr (I < N) return _mm_load_ps(points + 4 * I);
  return _mm_setzero_ps();
}

// Keys of points First..First+3 from the broadcast axis components.
template <int N, int First>
__attribute__((always_inline)) inline __m128 keys4(const float* points, __m128 ax, __m128 ay,
                                                   __m128 az) {
  const __m128 p0 = point_or_zero<N, First + 0>(points), p1 = point_or_zero<N, First + 1>(points);
  const __m128 p2 = point_or_zero<N, First + 2>(points), p3 = point_or_zero<N, First + 3>(points);
  const __m128 t0 = _mm_unpacklo_ps(p0, p1), t1 = _mm_unpackhi_ps(p0, p1);
  const __m128 t2 = _mm_unpacklo_ps(p2, p3), t3 = _mm_unpackhi_ps(p2, p3);
  const __m128 r = _mm_movelh_ps(t0, t2), g = _mm_movehl_ps(t2, t0), b = _mm_movelh_ps(t1, t3);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, ax), _mm_mul_ps(g, ay)), _mm_mul_ps(b, az));
}

template <int N, int Lo, int Hi>
__attribute__((always_inline)) inline __m256 pair(const float* points) {
  // Named first: clang's _mm256_insertf128_ps is a macro, and a template argument list's comma
  // would split its arguments.
  const __m128 lo = point_or_zero<N, Lo>(points), hi = point_or_zero<N, Hi>(points);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Keys of points First..First+7.
template <int N, int First>
__attribute__((always_inline)) inline __m256 keys8(const float* points, __m256 ax, __m256 ay,
                                                   __m256 az) {
  const __m256 a = pair<N, First + 0, First + 4>(points), b = pair<N, First + 1, First + 5>(points);
  const __m256 c = pair<N, First + 2, First + 6>(points), d = pair<N, First + 3, First + 7>(points);
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  const __m256 r = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 g = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 bl = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, ax), _mm256_mul_ps(g, ay)),
                       _mm256_mul_ps(bl, az));
}

template <int N>
__attribute__((always_inline)) inline void project(float* keys, const float* points,
                                                   const float* axis) {
  if constexpr (N <= 4) {
    // One aligned load of the axis (its fourth float unused), one aligned store of 4 keys.
    const __m128 a = _mm_load_ps(axis);
    const __m128 ax = _mm_shuffle_ps(a, a, 0x00), ay = _mm_shuffle_ps(a, a, 0x55),
                 az = _mm_shuffle_ps(a, a, 0xAA);
    _mm_store_ps(keys, keys4<N, 0>(points, ax, ay, az));
  } else {
    const __m256 ax = _mm256_broadcast_ss(axis), ay = _mm256_broadcast_ss(axis + 1),
                 az = _mm256_broadcast_ss(axis + 2);
    _mm256_store_ps(keys, keys8<N, 0>(points, ax, ay, az));
    if constexpr (N == 9) {
      // The ninth key alone, written as one float.
      const __m128 p = _mm_load_ps(points + 32);
      const __m128 rx = _mm_mul_ss(p, _mm256_castps256_ps128(ax));
      const __m128 gy = _mm_mul_ss(_mm_movehdup_ps(p), _mm256_castps256_ps128(ay));
      const __m128 bz = _mm_mul_ss(_mm_movehl_ps(p, p), _mm256_castps256_ps128(az));
      _mm_store_ss(keys + 8, _mm_add_ss(_mm_add_ss(rx, gy), bz));
    } else if constexpr (N >= 10 && N <= 12) {
      _mm_store_ps(keys + 8, keys4<N, 8>(points, _mm256_castps256_ps128(ax),
                                         _mm256_castps256_ps128(ay), _mm256_castps256_ps128(az)));
    } else if constexpr (N >= 13) {
      _mm256_store_ps(keys + 8, keys8<N, 8>(points, ax, ay, az));
    }
  }
}

}  // namespace avx
}  // namespace

#define ZI_DEFINE_CF_DOT(n)                                                                   \
  extern "C" void zi_cf_dot_##n##_avx(float* keys, const float* points, const float* axis) { \
    avx::project<n>(keys, points, axis);                                                      \
  }
ZI_DEFINE_CF_DOT(2)
ZI_DEFINE_CF_DOT(3)
ZI_DEFINE_CF_DOT(4)
ZI_DEFINE_CF_DOT(5)
ZI_DEFINE_CF_DOT(6)
ZI_DEFINE_CF_DOT(7)
ZI_DEFINE_CF_DOT(8)
ZI_DEFINE_CF_DOT(9)
ZI_DEFINE_CF_DOT(10)
ZI_DEFINE_CF_DOT(11)
ZI_DEFINE_CF_DOT(12)
ZI_DEFINE_CF_DOT(13)
ZI_DEFINE_CF_DOT(14)
ZI_DEFINE_CF_DOT(15)
ZI_DEFINE_CF_DOT(16)
#undef ZI_DEFINE_CF_DOT
