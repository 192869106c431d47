// Shared by the cluster-fit evaluators' benchmarks (eval_*_bench.cpp): the scalar table or a
// tier's twins, the skip of a tier the processor lacks, and prepared range-sum buffers.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/dxtenc_hooks.h"

namespace evalbench {

// Floats from one block's range-sum buffer to the next's.
constexpr size_t kStride = CLUSTER_RANGE_SUM_BYTES / sizeof(float);

inline DxtEncDsp scalar_dsp() {
    DxtEncDsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    return dsp;
}

// tier -1: the scalar evaluators; else a DxtEncSimdTier's twins.
inline const DxtEncDsp& eval_table(int tier) {
    static const DxtEncDsp scalar = scalar_dsp();
    return tier < 0 ? scalar : *dxtenc_simd_twins(DxtEncSimdTier(tier), DXTENC_PIX_ARGB8);
}

// True (and the run marked skipped) when the processor lacks the tier.
inline bool lacks_tier(benchmark::State& state, int tier) {
    if (tier < 0 || dxtenc_tier_allowed(DxtEncSimdTier(tier), dxtenc_reduce_permission(0xE8))) return false;
    state.SkipWithError("processor lacks the tier");
    return true;
}

// Range sums of `blocks` blocks of random weighted points of n colours sorted along grey, like the
// pipeline's: counts summing to 16 with every colour at least once, one buffer every kStride floats.
// Made once per (n, seed, blocks).
inline const std::vector<float>& grey_range_sums(int n, unsigned seed, int blocks) {
    static std::map<std::tuple<int, unsigned, int>, std::vector<float>> made;
    std::vector<float>& out = made[std::make_tuple(n, seed, blocks)];
    if (!out.empty()) return out;
    const DxtEncDsp dsp = scalar_dsp();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    out.assign(kStride * blocks + 8, 0.0f);
    for (int blk = 0; blk < blocks; ++blk) {
        alignas(32) float pts[16][4];
        int counts[16];
        for (int c = 0; c < n; ++c) counts[c] = 1;
        for (int p = n; p < 16; ++p) counts[rng() % n]++;
        std::vector<float> keys(n);
        for (int c = 0; c < n; ++c) keys[c] = u(rng);
        std::sort(keys.begin(), keys.end());
        for (int c = 0; c < n; ++c) {
            const float w = std::sqrt(float(counts[c]));
            for (int x = 0; x < 3; ++x) pts[c][x] = w * std::fmin(1.0f, std::fmax(0.0f, keys[c] + 0.1f * (u(rng) - 0.5f)));
            pts[c][3] = w;
        }
        dsp.pc_cfv[n - 2](&pts[0][0], &out[kStride * blk]);
    }
    return out;
}

}  // namespace evalbench
