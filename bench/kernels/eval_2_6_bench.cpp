// The cluster-fit search of 2 to 6 colours alone (range sums prepared beforehand), and each
// list alone: the scalar evaluators against each SIMD tier's twins, over the same buffers in the
// same run.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "bench/kernels/eval_bench_support.h"
#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"

namespace {

using evalbench::kStride;

constexpr int kBlocks = 512;

struct Chain {
    DxtEncSplitEvalEqFn eq = nullptr;
    DxtEncSplitEvalFn list[4] = {nullptr, nullptr, nullptr, nullptr};  // 2z, 1z, 0z, r
};

Chain chain_of(const DxtEncDsp& d, int n) {
    Chain c;
    c.eq = n >= 3 ? d.lkcf_eq[n - 2] : nullptr;
    c.list[0] = d.lkcf_2z[n - 2];
    c.list[1] = d.lkcf_1z[n - 2];
    c.list[2] = d.lkcf_0z[n - 2];
    c.list[3] = d.lkcf_r[n - 2];
    return c;
}

// Args: colour count, tier (-1 scalar, else DxtEncSimdTier).
void BM_Search(benchmark::State& state) {
    const int n = int(state.range(0));
    const int tier = int(state.range(1));
    if (evalbench::lacks_tier(state, tier)) return;
    const Chain c = chain_of(evalbench::eval_table(tier), n);
    const std::vector<float>& b = evalbench::grey_range_sums(n, unsigned(n), kBlocks);
    alignas(32) float best[CLUSTER_BEST_FLOATS];
    unsigned char ijk[4];
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk) {
            const auto* buf = reinterpret_cast<const unsigned char*>(&b[kStride * blk]);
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

// Each list alone: the scalar list against each tier's twin on the same buffers.
void BM_Eval2to6List(benchmark::State& state) { evalbench::run_list(state, 200u, kBlocks); }

void list_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "kind", "tier"});
    for (int n = 2; n <= 6; ++n)
        for (int kind : {evalbench::kEq, evalbench::k2z, evalbench::k1z, evalbench::k0z, evalbench::kR})
            if (kind == evalbench::kEq ? n >= 3 : cluster_list_size[n][kind] > 0)
                for (int tier : {-1, int(DXTENC_TIER_AVX), int(DXTENC_TIER_AVX_FMA3)}) b->Args({n, kind, tier});
}
BENCHMARK(BM_Eval2to6List)->Apply(list_args);

}  // namespace
