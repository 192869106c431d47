// The cluster-fit search of 2 to 6 colours alone (range sums prepared beforehand): the scalar
// evaluators against each SIMD tier's twins, over the same buffers in the same run.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/simd/zi_eval.h"

namespace {

constexpr int kBlocks = 512;

struct Buffers {
    std::vector<float> tables;  // kBlocks range-sum tables, each padded to CLUSTER_RANGE_SUM_BYTES
};

// Range sums of random weighted points of n colours sorted along grey, like the pipeline's.
const Buffers& buffers(int n) {
    static Buffers b[17];
    Buffers& out = b[n];
    if (!out.tables.empty()) return out;
    DxtEncDsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const size_t stride = CLUSTER_RANGE_SUM_BYTES / sizeof(float);
    out.tables.assign(stride * kBlocks + 8, 0.0f);
    for (int blk = 0; blk < kBlocks; ++blk) {
        alignas(32) float pts[16][4];
        // Counts summing to 16 with every colour at least once.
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
        dsp.pc_cfv[n - 2](&pts[0][0], &out.tables[stride * blk]);
    }
    return out;
}

struct Chain {
    DxtEncSplitEvalEqFn eq = nullptr;
    DxtEncSplitEvalFn list[4] = {nullptr, nullptr, nullptr, nullptr};  // 2z, 1z, 0z, r
};

Chain scalar_chain(int n) {
    DxtEncDsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
    Chain c;
    c.eq = n >= 3 ? dsp.lkcf_eq[n - 2] : nullptr;
    c.list[0] = dsp.lkcf_2z[n - 2];
    c.list[1] = dsp.lkcf_1z[n - 2];
    c.list[2] = dsp.lkcf_0z[n - 2];
    c.list[3] = dsp.lkcf_r[n - 2];
    return c;
}

Chain twin_chain(int n, DxtEncSimdTier tier) {
    const DxtEncDsp* t = dxtenc_simd_twins(tier, DXTENC_PIX_ARGB8);
    Chain c;
    c.eq = n >= 3 ? t->lkcf_eq[n - 2] : nullptr;
    c.list[0] = t->lkcf_2z[n - 2];
    c.list[1] = t->lkcf_1z[n - 2];
    c.list[2] = t->lkcf_0z[n - 2];
    c.list[3] = t->lkcf_r[n - 2];
    return c;
}

// Args: colour count, tier (-1 scalar, else DxtEncSimdTier).
void BM_Search(benchmark::State& state) {
    const int n = int(state.range(0));
    const int tier = int(state.range(1));
    if (tier >= 0 && !dxtenc_tier_allowed(DxtEncSimdTier(tier), dxtenc_reduce_permission(0xE8))) {
        state.SkipWithError("processor lacks the tier");
        return;
    }
    const Chain c = tier < 0 ? scalar_chain(n) : twin_chain(n, DxtEncSimdTier(tier));
    const Buffers& b = buffers(n);
    const size_t stride = CLUSTER_RANGE_SUM_BYTES / sizeof(float);
    alignas(32) float best[CLUSTER_BEST_FLOATS];
    unsigned char ijk[4];
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&b.tables[stride * blk]);
            std::memset(best, 0, sizeof best);
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            ijk[0] = 0, ijk[1] = 0, ijk[2] = 1;
            if (c.eq) c.eq(best, ijk, buf);
            for (int k = 0; k < 4; ++k)
                if (c.list[k]) c.list[k](best, ijk, buf, cluster_offset_table(n, k), cluster_candidate_table(n, k));
            benchmark::DoNotOptimize(best);
        }
    }
    state.counters["blocks/s"] = benchmark::Counter(double(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b) {
    for (int n = 2; n <= 6; ++n)
        for (int tier : {-1, int(DXTENC_TIER_AVX), int(DXTENC_TIER_AVX_FMA3)}) b->Args({n, tier});
}
BENCHMARK(BM_Search)->Apply(args);

}  // namespace
