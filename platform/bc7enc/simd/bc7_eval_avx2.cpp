// AVX2 twin of the kit's palette evaluation: all 16 texels in two vectors of 32-bit lanes, the
// projection in single precision with the scalar kernel's order of operations (no fused
// multiply-add), so the indices and the error are the scalar kernel's, bit for bit.
#include <cstdint>
#include <immintrin.h>

#include "platform/bc7enc/bc7enc_internal.h"

namespace {
namespace avx2 {

using bc7enc_detail::EvalTask;

// Lanes of the texels in `mask`, texels 8h..8h+7.
inline __m256i lane_mask(unsigned mask, int h) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i m = _mm256_set1_epi32(static_cast<int>((mask >> (8 * h)) & 0xFFu));
    return _mm256_cmpeq_epi32(_mm256_and_si256(m, bits), bits);
}

// Palette entry k (per lane) of one channel: 8 entries in one register, 16 in two.
template <bool Wide>
inline __m256i entry(__m256i lo, __m256i hi, __m256i k) {
    const __m256i v = _mm256_permutevar8x32_epi32(lo, k);
    if (!Wide) return v;
    return _mm256_blendv_epi8(v, _mm256_permutevar8x32_epi32(hi, k), _mm256_cmpgt_epi32(k, _mm256_set1_epi32(7)));
}

// Palette entries of one channel for the interpolation weights iw (entries 8 apart per call).
inline __m256i palette(__m256i iw, int e0, int e1) {
    const __m256i a = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(64), iw), _mm256_set1_epi32(e0));
    const __m256i b = _mm256_mullo_epi32(iw, _mm256_set1_epi32(e1));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_set1_epi32(32)), 6);
}

// Weighted squared distance of every lane to its palette entry k. Every product and sum is an
// integer below 2^24, so single precision holds it exactly and is quicker than 32-bit multiplies.
template <int NCH, bool Wide>
inline __m256 distance_lane(const __m256i* x, const __m256* w, const __m256i* lo, const __m256i* hi, __m256i k) {
    __m256 e = _mm256_setzero_ps();
    for (int c = 0; c < NCH; ++c) {
        const __m256 d = _mm256_cvtepi32_ps(_mm256_sub_epi32(x[c], entry<Wide>(lo[c], hi[c], k)));
        e = _mm256_add_ps(e, _mm256_mul_ps(w[c], _mm256_mul_ps(d, d)));
    }
    return e;
}

// Keeps the strictly nearer of the two, and its entry.
inline void keep_nearer(__m256& best, __m256i& bk, __m256 e, __m256i k) {
    const __m256 nearer = _mm256_cmp_ps(e, best, _CMP_LT_OQ);
    best = _mm256_blendv_ps(best, e, nearer);
    bk = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(bk), _mm256_castsi256_ps(k), nearer));
}

template <int NCH, int Levels>
uint64_t evaluate(const EvalTask& t, uint8_t* idx) {
    __m256 w[4];
    __m256i lo[4], hi[4];
    __m128 wd[4];
    const __m256i iw_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.iw));
    const __m256i iw_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.iw + 8));
    for (int c = 0; c < NCH; ++c) {
        w[c] = _mm256_set1_ps(static_cast<float>(t.w[c]));
        lo[c] = palette(iw_lo, t.e0[c], t.e1[c]);
        hi[c] = Levels > 8 ? palette(iw_hi, t.e0[c], t.e1[c]) : lo[c];
        wd[c] = _mm_set1_ps(Levels > 4 ? t.wd[c] : 0.0f);
    }
    __m256i sum = _mm256_setzero_si256();
    alignas(32) int32_t best_k[16];
    for (int h = 0; h < 2; ++h) {
        const __m256i live = lane_mask(t.mask, h);
        if (_mm256_testz_si256(live, live)) continue;
        __m256i x[4];
        for (int c = 0; c < NCH; ++c) x[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.ch[c] + 8 * h));
        __m256 best;
        __m256i bk;
        if (Levels == 4) {
            best = distance_lane<NCH, false>(x, w, lo, hi, _mm256_setzero_si256());
            bk = _mm256_setzero_si256();
            for (int k = 1; k < 4; ++k) {
                const __m256i kk = _mm256_set1_epi32(k);
                keep_nearer(best, bk, distance_lane<NCH, false>(x, w, lo, hi, kk), kk);
            }
        } else {
            __m256 proj = _mm256_set1_ps(0.5f);
            for (int c = 0; c < NCH; ++c) {
                const __m256 d = _mm256_cvtepi32_ps(_mm256_sub_epi32(x[c], _mm256_set1_epi32(t.e0[c])));
                proj = _mm256_add_ps(proj, _mm256_mul_ps(d, _mm256_set_m128(wd[c], wd[c])));
            }
            proj = _mm256_min_ps(_mm256_max_ps(proj, _mm256_setzero_ps()), _mm256_set1_ps(64.0f));
            const __m256i k0 = _mm256_i32gather_epi32(t.guess, _mm256_cvttps_epi32(proj), 4);
            const __m256i one = _mm256_set1_epi32(1);
            const __m256i k_lo = _mm256_max_epi32(_mm256_sub_epi32(k0, one), _mm256_setzero_si256());
            const __m256i k_hi = _mm256_min_epi32(_mm256_add_epi32(k0, one), _mm256_set1_epi32(Levels - 1));
            constexpr bool wide = Levels > 8;
            // The scalar kernel tries k0 - 1, k0, k0 + 1 in order and keeps the first of equals.
            best = distance_lane<NCH, wide>(x, w, lo, hi, k_lo);
            bk = k_lo;
            keep_nearer(best, bk, distance_lane<NCH, wide>(x, w, lo, hi, k0), k0);
            keep_nearer(best, bk, distance_lane<NCH, wide>(x, w, lo, hi, k_hi), k_hi);
        }
        sum = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_cvtps_epi32(best), live));
        _mm256_store_si256(reinterpret_cast<__m256i*>(best_k + 8 * h), bk);
    }
    for (unsigned m = t.mask; m; m &= m - 1) {
        const int i = __builtin_ctz(m);
        idx[i] = static_cast<uint8_t>(best_k[i]);
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

template <int NCH>
uint64_t by_levels(const EvalTask& t, uint8_t* idx) {
    switch (t.levels) {
    case 4: return evaluate<NCH, 4>(t, idx);
    case 8: return evaluate<NCH, 8>(t, idx);
    default: return evaluate<NCH, 16>(t, idx);
    }
}

} // namespace avx2
} // namespace

namespace bc7enc_detail {

// Weights are at most kMaxKernelWeight, so a texel's error stays below 2^24 and the 16 below 2^31.
uint64_t evaluate_avx2(const EvalTask& task, uint8_t* idx, uint64_t /*bound*/) {
    switch (task.nch) {
    case 1: return avx2::by_levels<1>(task, idx);
    case 3: return avx2::by_levels<3>(task, idx);
    default: return avx2::by_levels<4>(task, idx);
    }
}

} // namespace bc7enc_detail
