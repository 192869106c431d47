// AVX range-sum tables, one straight-line body per colour count. Each run's sum is one vector
// addition to the sum of the run one colour shorter; its one-third and two-thirds parts are that
// sum times the constants (one rounding, where the scalar builder sums rounded per-point
// products). Records are whole aligned 16-byte stores; the weight floats are single-float stores,
// because the float area ends 4 bytes past a 16-byte boundary for most counts and a whole vector
// would run past the table. 128-bit instructions only, no fused multiply-add.
#include <immintrin.h>

#include "dxtenc/simd/zi_front_end.h"

namespace {
namespace avx {

alignas(16) static const float k_onethird_onethird2[4] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f,
                                                          1.0f / 9.0f};
alignas(16) static const float k_twothirds_twothirds2[4] = {2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f,
                                                            4.0f / 9.0f};
alignas(16) static const float k_2_div_9f[4] = {2.0f / 9.0f, 2.0f / 9.0f, 2.0f / 9.0f, 2.0f / 9.0f};
// 16 colours: float k of the area is k times the two-ninths constant, k = 1..16.
#define ZI_W29(k) float(k) * (2.0f / 9.0f)
alignas(16) static const float k_w29_16[16] = {
    ZI_W29(1),  ZI_W29(2),  ZI_W29(3),  ZI_W29(4),  ZI_W29(5),  ZI_W29(6),
    ZI_W29(7),  ZI_W29(8),  ZI_W29(9),  ZI_W29(10), ZI_W29(11), ZI_W29(12),
    ZI_W29(13), ZI_W29(14), ZI_W29(15), ZI_W29(16)};
#undef ZI_W29

// Record index and float index of the run [s, e) for N colours.
constexpr int pos(int n, int s, int e) { return s * n - s * (s - 1) / 2 + (e - s); }
constexpr int record(int n, int s, int e) { return s == 0 ? pos(n, s, e) : pos(n, s, e) - 1; }

__attribute__((always_inline)) inline void store_record(float* rec, __m128 sum, __m128 third,
                                                        __m128 two_thirds) {
  _mm_store_ps(rec, sum);
  _mm_store_ps(rec + 4, third);
  _mm_store_ps(rec + 8, two_thirds);
}

template <int N>
__attribute__((always_inline)) inline void build(const float* points, float* table) {
  constexpr int R = N * (N + 1) / 2;
  constexpr bool weighted = N != 16;
  float* const tail = table + 12 * R;
  const __m128 third = _mm_load_ps(k_onethird_onethird2);
  const __m128 two_thirds = _mm_load_ps(k_twothirds_twothirds2);
  const __m128 zero = _mm_setzero_ps();

  // The empty run.
  store_record(table, zero, zero, zero);
  _mm_store_ss(tail, zero);

  __m128 p[N], f[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    p[i] = _mm_load_ps(points + 4 * i);
    // The weight float of one colour: its w times two ninths.
    f[i] = weighted ? _mm_mul_ss(_mm_load_ss(points + 4 * i + 3), _mm_load_ss(k_2_div_9f)) : zero;
  }

#pragma GCC unroll 16
  for (int s = 0; s < N; ++s) {
    __m128 sum = p[s], weight = f[s];
    store_record(table + 12 * record(N, s, s + 1), sum, _mm_mul_ps(sum, third),
                 _mm_mul_ps(sum, two_thirds));
    if (weighted) _mm_store_ss(tail + pos(N, s, s + 1), weight);
#pragma GCC unroll 16
    for (int e = s + 2; e <= N; ++e) {
      // Run sums from the left; a few runs of 5 and 6 colours are the sum of two shorter ones.
      if (N == 5 && s == 0 && e == 4)
        sum = _mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3]));
      else if (N == 5 && s == 1 && e == 5)
        sum = _mm_add_ps(_mm_add_ps(p[1], p[2]), _mm_add_ps(p[3], p[4]));
      else if (N == 6 && s == 0 && e == 4)
        sum = _mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3]));
      else
        sum = _mm_add_ps(sum, p[e - 1]);
      if (!(s == 0 && e == N)) {
        __m128 part1, part2;
        if (N == 3) {
          // Three colours: the scaled parts of a two-colour run add the colours' scaled parts.
          part1 = _mm_add_ps(_mm_mul_ps(p[e - 2], third), _mm_mul_ps(p[e - 1], third));
          part2 = _mm_add_ps(_mm_mul_ps(p[e - 2], two_thirds), _mm_mul_ps(p[e - 1], two_thirds));
        } else {
          part1 = _mm_mul_ps(sum, third);
          part2 = _mm_mul_ps(sum, two_thirds);
        }
        store_record(table + 12 * record(N, s, e), sum, part1, part2);
      }
      if (weighted) {
        if ((N == 4 || N == 5) && s == 0 && e == 4)
          weight = _mm_add_ss(_mm_add_ss(f[0], f[1]), _mm_add_ss(f[2], f[3]));
        else if (N == 5 && s == 0 && e == 5)
          weight = _mm_add_ss(_mm_add_ss(_mm_add_ss(f[0], f[1]), f[2]), _mm_add_ss(f[3], f[4]));
        else if (N == 5 && s == 1 && e == 5)
          weight = _mm_add_ss(_mm_add_ss(f[1], f[2]), _mm_add_ss(f[3], f[4]));
        else if (N == 6 && s == 0 && e == 6)
          weight = _mm_add_ss(_mm_add_ss(_mm_add_ss(f[0], f[1]), f[2]),
                              _mm_add_ss(_mm_add_ss(f[3], f[4]), f[5]));
        else if (N == 6 && s == 1 && e == 6)
          weight = _mm_add_ss(_mm_add_ss(_mm_add_ss(f[1], f[2]), f[3]), _mm_add_ss(f[4], f[5]));
        else
          weight = _mm_add_ss(weight, f[e - 1]);
        _mm_store_ss(tail + pos(N, s, e), weight);
      }
    }
  }

  if (!weighted) {
    // Sixteen colours all weigh 1: the float of a run depends only on its length. Floats 1..16
    // start 4 bytes past a 16-byte boundary, hence unaligned stores.
    _mm_storeu_ps(tail + 1, _mm_load_ps(k_w29_16));
    _mm_storeu_ps(tail + 5, _mm_load_ps(k_w29_16 + 4));
    _mm_storeu_ps(tail + 9, _mm_load_ps(k_w29_16 + 8));
    _mm_storeu_ps(tail + 13, _mm_load_ps(k_w29_16 + 12));
  }
}

}  // namespace avx
}  // namespace

#define ZI_DEFINE_PC_CFV(n)                                                  \
  extern "C" void zi_pc_cfv_##n##_avx(const float* points, float* table) { \
    avx::build<n>(points, table);                                          \
  }
ZI_DEFINE_PC_CFV(2)
ZI_DEFINE_PC_CFV(3)
ZI_DEFINE_PC_CFV(4)
ZI_DEFINE_PC_CFV(5)
ZI_DEFINE_PC_CFV(6)
ZI_DEFINE_PC_CFV(7)
ZI_DEFINE_PC_CFV(8)
ZI_DEFINE_PC_CFV(9)
ZI_DEFINE_PC_CFV(10)
ZI_DEFINE_PC_CFV(11)
ZI_DEFINE_PC_CFV(12)
ZI_DEFINE_PC_CFV(13)
ZI_DEFINE_PC_CFV(14)
ZI_DEFINE_PC_CFV(15)
ZI_DEFINE_PC_CFV(16)
#undef ZI_DEFINE_PC_CFV
