// The cluster-fit evaluators of 12 to 15 colours one list at a time (range sums prepared
// beforehand): the scalar evaluator against each SIMD tier's twin, over the same buffers in the
// same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/simd/zi_eval.h"

namespace {

constexpr int kBlocks = 256;

// Range sums of random weighted points of n colours sorted along grey, like the pipeline's.
const std::vector<float>& tables(int n) {
    static std::vector<float> t[17];
    std::vector<float>& out = t[n];
    if (!out.empty()) return out;
    DxtEncDsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const size_t stride = CLUSTER_RANGE_SUM_BYTES / sizeof(float);
    out.assign(stride * kBlocks + 8, 0.0f);
    for (int blk = 0; blk < kBlocks; ++blk) {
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
        dsp.pc_cfv[n - 2](&pts[0][0], &out[stride * blk]);
    }
    return out;
}

// Args: colour count, kind (0 2z, 1 1z, 2 0z, 3 r, 4 eq), tier (-1 scalar, else DxtEncSimdTier).
void BM_Eval12to15(benchmark::State& state) {
    const int n = int(state.range(0)), kind = int(state.range(1)), tier = int(state.range(2));
    if (tier >= 0 && !dxtenc_tier_allowed(DxtEncSimdTier(tier), dxtenc_reduce_permission(0xE8))) {
        state.SkipWithError("processor lacks the tier");
        return;
    }
    DxtEncDsp scalar;
    std::memset(&scalar, 0, sizeof scalar);
    cluster_fit_install_scalar(&scalar, DXTENC_PIX_ARGB8);
    const DxtEncDsp& d = tier < 0 ? scalar : *dxtenc_simd_twins(DxtEncSimdTier(tier), DXTENC_PIX_ARGB8);
    const DxtEncSplitEvalFn lists[4] = {d.lkcf_2z[n - 2], d.lkcf_1z[n - 2], d.lkcf_0z[n - 2], d.lkcf_r[n - 2]};
    const DxtEncSplitEvalEqFn eq = d.lkcf_eq[n - 2];
    const DxtEncSplitEvalFn list = kind < 4 ? lists[kind] : nullptr;
    const long* idx = kind < 4 ? cluster_offset_table(n, kind) : nullptr;
    const unsigned char* cand = kind < 4 ? cluster_candidate_table(n, kind) : nullptr;
    const auto& t = tables(n);
    const size_t stride = CLUSTER_RANGE_SUM_BYTES / sizeof(float);
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    unsigned char ijk[4] = {0, 0, 1, 0};
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&t[stride * blk]);
            // The lists read nothing of the record but its error: a fresh error makes every
            // block do the work of its first list.
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            ijk[0] = 0, ijk[1] = 0, ijk[2] = 1;
            if (list)
                list(best, ijk, buf, idx, cand);
            else
                eq(best, ijk, buf);
            benchmark::DoNotOptimize(best);
        }
    }
    const int per_block = kind < 4 ? cluster_list_size[n][kind] : n - 1;
    state.counters["cand/s"] =
        benchmark::Counter(double(kBlocks) * per_block * state.iterations(), benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b) {
    for (int n = 12; n <= 15; ++n)
        for (int kind = 0; kind < 5; ++kind) {
            if (kind == 3 && n != 15) continue;
            for (int tier : {-1, int(DXTENC_TIER_AVX), int(DXTENC_TIER_AVX_FMA3)}) b->Args({n, kind, tier});
        }
}
BENCHMARK(BM_Eval12to15)->Apply(args);

}  // namespace
