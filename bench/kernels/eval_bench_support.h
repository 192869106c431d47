// Shared by the cluster-fit evaluators' benchmarks (eval_*_bench.cpp): the scalar table or a
// tier's twins, the skip of a tier the processor lacks, and prepared range-sum buffers.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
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

enum Kind { k2z = 0, k1z = 1, k0z = 2, kR = 3, kEq = 4 };

inline DxtEncAnyFn list_fn(const DxtEncDsp& d, int n, int kind) {
    switch (kind) {
        case k2z: return reinterpret_cast<DxtEncAnyFn>(d.lkcf_2z[n - 2]);
        case k1z: return reinterpret_cast<DxtEncAnyFn>(d.lkcf_1z[n - 2]);
        case k0z: return reinterpret_cast<DxtEncAnyFn>(d.lkcf_0z[n - 2]);
        case kR: return reinterpret_cast<DxtEncAnyFn>(d.lkcf_r[n - 2]);
        default: return reinterpret_cast<DxtEncAnyFn>(d.lkcf_eq[n - 2]);
    }
}

// The loop and call alone: a list that scores nothing.
inline void no_list(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*) {}
inline void no_eq(float*, unsigned char*, const unsigned char*) {}

// One list alone over `blocks` prepared buffers (seed + n). Args: colour count, kind (0 2z, 1 1z,
// 2 0z, 3 r, 4 two-end), tier (-1 scalar, -2 the loop and call alone, else DxtEncSimdTier).
inline void run_list(benchmark::State& state, unsigned seed, int blocks) {
    const int n = int(state.range(0)), kind = int(state.range(1)), tier = int(state.range(2));
    if (lacks_tier(state, tier)) return;
    DxtEncAnyFn fn = list_fn(eval_table(tier), n, kind);
    if (tier == -2) fn = kind == kEq ? reinterpret_cast<DxtEncAnyFn>(&no_eq) : reinterpret_cast<DxtEncAnyFn>(&no_list);
    if (!fn) {
        state.SkipWithError("no such list");
        return;
    }
    benchmark::DoNotOptimize(fn);
    const std::vector<float>& b = grey_range_sums(n, seed + unsigned(n), blocks);
    const long* idx = kind == kEq ? nullptr : cluster_offset_table(n, kind);
    const unsigned char* cand = kind == kEq ? nullptr : cluster_candidate_table(n, kind);
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    unsigned char ijk[4] = {0, 0, 1, 0};
    for (auto _ : state) {
        for (int blk = 0; blk < blocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&b[kStride * blk]);
            // The lists read nothing of the record but its error: a fresh error makes every
            // block do the work of its first list.
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            ijk[0] = 0, ijk[1] = 0, ijk[2] = 1;
            if (kind == kEq)
                reinterpret_cast<DxtEncSplitEvalEqFn>(fn)(best, ijk, buf);
            else
                reinterpret_cast<DxtEncSplitEvalFn>(fn)(best, ijk, buf, idx, cand);
            benchmark::DoNotOptimize(best);
        }
    }
    state.counters["blocks/s"] = benchmark::Counter(double(blocks) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace evalbench
