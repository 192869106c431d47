// AVX2 twin of the partition ranking's axis kernel: eight groups side by side, one per lane, each
// taking the scalar kernel's steps in the same order (no fused multiply-add, power-of-two
// rescaling in integer lanes), so the axes and quotients are the scalar kernel's, bit for bit.
#include <cstdint>
#include <immintrin.h>

#include "platform/bc7enc/bc7enc_internal.h"

namespace {
namespace avx2 {

using bc7enc_detail::SpreadBatch;

constexpr int kLanes = 8;

// std::max(top, |x|): the larger, `top` when equal.
inline __m256 max_abs(__m256 top, __m256 x) {
    const __m256 ax = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_max_ps(ax, top);
}

// The power of two that brings a positive `top` into [1, 2), as power_of_two_scale.
inline __m256 power_of_two_scale(__m256 top) {
    __m256i e = _mm256_srli_epi32(_mm256_castps_si256(top), 23);
    e = _mm256_min_epi32(_mm256_max_epi32(e, _mm256_set1_epi32(1)), _mm256_set1_epi32(253));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(254), e), 23));
}

template <int N>
void spreads8(SpreadBatch& b, int g) {
    __m256 m[16];
    for (int k = 0; k < 16; ++k) m[k] = _mm256_load_ps(&b.m[k][g]);
    __m256 cov[4][4];
    for (int i = 0, k = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j, ++k)
            if (i < N && j < N)
                cov[i][j] = cov[j][i] = _mm256_sub_ps(_mm256_mul_ps(m[5 + k], m[0]), _mm256_mul_ps(m[1 + i], m[1 + j]));
    __m256 trace = _mm256_setzero_ps();
    for (int i = 0; i < N; ++i) trace = _mm256_add_ps(trace, cov[i][i]);
    // Power iteration from the column of the widest channel (the first of equals).
    __m256 lambda = cov[0][0], v[4];
    for (int r = 0; r < N; ++r) v[r] = cov[r][0];
    for (int c = 1; c < N; ++c) {
        const __m256 wider = _mm256_cmp_ps(cov[c][c], lambda, _CMP_GT_OQ);
        lambda = _mm256_blendv_ps(lambda, cov[c][c], wider);
        for (int r = 0; r < N; ++r) v[r] = _mm256_blendv_ps(v[r], cov[r][c], wider);
    }
    for (int it = 0; it < 3; ++it) {
        __m256 next[4], top = _mm256_setzero_ps();
        for (int i = 0; i < N; ++i) {
            next[i] = _mm256_setzero_ps();
            for (int j = 0; j < N; ++j) next[i] = _mm256_add_ps(next[i], _mm256_mul_ps(cov[i][j], v[j]));
            top = max_abs(top, next[i]);
        }
        if (it == 2) {
            __m256 dot = _mm256_setzero_ps(), vlen2 = _mm256_setzero_ps();
            for (int i = 0; i < N; ++i) {
                dot = _mm256_add_ps(dot, _mm256_mul_ps(next[i], v[i]));
                vlen2 = _mm256_add_ps(vlen2, _mm256_mul_ps(v[i], v[i]));
            }
            const __m256 some = _mm256_cmp_ps(vlen2, _mm256_setzero_ps(), _CMP_GT_OQ);
            lambda = _mm256_blendv_ps(lambda, _mm256_div_ps(dot, vlen2), some);
        }
        const __m256 scale = power_of_two_scale(top);
        for (int i = 0; i < N; ++i) v[i] = _mm256_mul_ps(next[i], scale);
    }
    for (int i = 0; i < 4; ++i) _mm256_store_ps(&b.axis[i][g], i < N ? v[i] : _mm256_setzero_ps());
    _mm256_store_ps(&b.lambda[g], lambda);
    _mm256_store_ps(&b.trace[g], trace);
}

} // namespace avx2
} // namespace

namespace bc7enc_detail {

// Columns past `count` up to the next multiple of 8 hold zeros: their results are dropped.
void spreads_avx2(SpreadBatch& batch, int count, int nch) {
    for (int g = 0; g < count; g += avx2::kLanes) {
        if (nch == 3)
            avx2::spreads8<3>(batch, g);
        else
            avx2::spreads8<4>(batch, g);
    }
}

} // namespace bc7enc_detail
