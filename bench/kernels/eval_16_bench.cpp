// The cluster-fit lists of 16 colours alone (range sums prepared beforehand): the scalar
// evaluators against each SIMD tier's twins, over the same buffers in the same run, per list and
// for the whole chain (eq, 2z, 1z, 0z, r) of a block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/kernels/eval_bench_support.h"
#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"

namespace {

using evalbench::kStride;

constexpr int kBlocks = 512;

// Range sums of sixteen distinct colours along a noisy line, sorted along it, like a
// photograph's blocks after the pipeline's ordering.
const std::vector<float>& buffers() {
    static std::vector<float> tables;
    if (!tables.empty()) return tables;
    const DxtEncDsp dsp = evalbench::scalar_dsp();
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    tables.assign(kStride * kBlocks + 8, 0.0f);
    for (int blk = 0; blk < kBlocks; ++blk) {
        alignas(32) float pts[16][4];
        std::vector<float> keys(16);
        for (float& k : keys) k = u(rng);
        std::sort(keys.begin(), keys.end());
        const float tint[3] = {u(rng), u(rng), u(rng)};
        for (int c = 0; c < 16; ++c) {
            for (int x = 0; x < 3; ++x)
                pts[c][x] = std::fmin(1.0f, std::fmax(0.0f, keys[c] * (0.5f + tint[x]) + 0.05f * (u(rng) - 0.5f)));
            pts[c][3] = 1.0f;
        }
        dsp.pc_cfv[14](&pts[0][0], &tables[kStride * blk]);
    }
    return tables;
}

// Args: list (0 2z, 1 1z, 2 0z, 3 r, 4 eq, 5 the whole chain), tier (-1 scalar, else DxtEncSimdTier).
void BM_Lists16(benchmark::State& state) {
    const int list = int(state.range(0));
    const int tier = int(state.range(1));
    if (evalbench::lacks_tier(state, tier)) return;
    const DxtEncDsp& d = evalbench::eval_table(tier);
    const DxtEncSplitEval16Fn fns[4] = {d.lkcf16_2z, d.lkcf16_1z, d.lkcf16_0z, d.lkcf16_r};
    const auto* fac = reinterpret_cast<const unsigned char*>(factor_ab16);
    const std::vector<float>& b = buffers();
    alignas(32) float best[CLUSTER_BEST_FLOATS];
    unsigned char ijk[4];
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&b[kStride * blk]);
            std::memset(best, 0, sizeof best);
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            ijk[0] = 0, ijk[1] = 0, ijk[2] = 1;
            if (list == 4 || list == 5) d.lkcf16_eq(best, ijk, buf);
            for (int k = 0; k < 4; ++k)
                if (list == k || list == 5)
                    fns[k](best, ijk, buf, fac, cluster_offset_table(16, k), cluster_candidate_table(16, k));
            benchmark::DoNotOptimize(best);
            benchmark::DoNotOptimize(ijk);
        }
    }
    state.counters["blocks/s"] = benchmark::Counter(double(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"list", "tier"});
    for (int list = 0; list <= 5; ++list)
        for (int tier : {-1, int(DXTENC_TIER_AVX), int(DXTENC_TIER_AVX_FMA3)}) b->Args({list, tier});
}
BENCHMARK(BM_Lists16)->Apply(args);

}  // namespace
