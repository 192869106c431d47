// The cluster-fit evaluators of 12 to 15 colours one list at a time (range sums prepared
// beforehand): the scalar evaluator against each SIMD tier's twin, over the same buffers in the
// same run.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <vector>

#include "bench/kernels/eval_bench_support.h"
#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"

namespace {

using evalbench::kStride;

constexpr int kBlocks = 256;

// Args: colour count, kind (0 2z, 1 1z, 2 0z, 3 r, 4 eq), tier (-1 scalar, else DxtEncSimdTier).
void BM_Eval12to15(benchmark::State& state) {
    const int n = int(state.range(0)), kind = int(state.range(1)), tier = int(state.range(2));
    if (evalbench::lacks_tier(state, tier)) return;
    const DxtEncDsp& d = evalbench::eval_table(tier);
    const DxtEncSplitEvalFn lists[4] = {d.lkcf_2z[n - 2], d.lkcf_1z[n - 2], d.lkcf_0z[n - 2], d.lkcf_r[n - 2]};
    const DxtEncSplitEvalEqFn eq = d.lkcf_eq[n - 2];
    const DxtEncSplitEvalFn list = kind < 4 ? lists[kind] : nullptr;
    const long* idx = kind < 4 ? cluster_offset_table(n, kind) : nullptr;
    const unsigned char* cand = kind < 4 ? cluster_candidate_table(n, kind) : nullptr;
    const auto& t = evalbench::grey_range_sums(n, unsigned(n), kBlocks);
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    unsigned char ijk[4] = {0, 0, 1, 0};
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&t[kStride * blk]);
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
