// The cluster-fit evaluators of 7 to 11 colours: each list alone (range sums prepared
// beforehand), the scalar list against each SIMD tier's twin on the same buffers; and a Slow
// DXT1 frame whose blocks hold 7 to 11 colours each, on one thread, scalar against SIMD.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <vector>

#include "bench/kernels/eval_bench_support.h"
#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc.h"
#include "dxtenc/dxtenc_hooks.h"

namespace {

using evalbench::kStride;

constexpr int kBlocks = 512;

using evalbench::k2z;
using evalbench::k1z;
using evalbench::k0z;
using evalbench::kR;
using evalbench::kEq;

// Args: colour count, kind (0 2z, 1 1z, 2 0z, 3 r, 4 two-end), tier (-1 scalar, -2 the loop and
// call alone, else DxtEncSimdTier).
void BM_Eval7to11List(benchmark::State& state) { evalbench::run_list(state, 700u, kBlocks); }

void list_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "kind", "tier"});
    for (int n = 7; n <= 11; ++n)
        for (int kind : {kEq, k2z, k1z, k0z, kR})
            if (kind != kR || cluster_list_size[n][kR] > 0)
                for (int tier : {-1, int(DXTENC_TIER_AVX), int(DXTENC_TIER_AVX_FMA3)}) b->Args({n, kind, tier});
    b->Args({10, kR, -2});
}
BENCHMARK(BM_Eval7to11List)->Apply(list_args);

// A 512x512 frame whose 4x4 blocks each hold exactly 7 to 11 distinct colours around a local
// colour, every colour on at least one pixel.
const std::vector<unsigned char>& palette_frame() {
    static std::vector<unsigned char> px;
    if (!px.empty()) return px;
    constexpr int w = 512, h = 512;
    px.resize(size_t(w) * h * 4);
    std::mt19937 rng(711);
    std::uniform_int_distribution<int> spread(-40, 40);
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            const int n = 7 + (by * (w / 4) + bx) % 5;
            const int base[3] = {40 + bx, 60 + by, 200 - (bx + by) / 2};
            std::vector<unsigned> colours;
            while (int(colours.size()) < n) {
                unsigned c = 0;
                for (int x = 0; x < 3; ++x) c = c << 8 | unsigned(std::clamp(base[x] + spread(rng), 0, 255));
                if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
            }
            int which[16];
            for (int p = 0; p < 16; ++p) which[p] = p < n ? p : int(rng() % n);
            std::shuffle(which, which + 16, rng);
            for (int p = 0; p < 16; ++p) {
                unsigned char* q = &px[(size_t(by * 4 + p / 4) * w + bx * 4 + p % 4) * 4];
                q[0] = 255;
                q[1] = (unsigned char)(colours[which[p]] >> 16);
                q[2] = (unsigned char)(colours[which[p]] >> 8);
                q[3] = (unsigned char)colours[which[p]];
            }
        }
    return px;
}

// Args: permission word (0 scalar, 0x68 AVX + FMA3 twins, 0xF8 all twins). One thread, Slow DXT1.
void BM_Eval7to11SlowPaletteFrame(benchmark::State& state) {
    constexpr int w = 512, h = 512;
    const uint32_t word = uint32_t(state.range(0));
    if (word != 0 && !dxtenc_tier_allowed(DXTENC_TIER_AVX_FMA3, dxtenc_reduce_permission(word))) {
        state.SkipWithError("processor lacks AVX + FMA3");
        return;
    }
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    if (dxtenc_init_context(&ctx, w, h, DxtEncCodec(0), 3, 0, DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 1, word) != 0) {
        state.SkipWithError("context");
        return;
    }
    const auto& px = palette_frame();
    std::vector<unsigned char> dst(get_dxt_buffer_size(w, h, DxtEncCodec(0), DXTENC_PAD_REPEAT));
    const unsigned char* planes[4] = {px.data(), px.data(), px.data(), px.data()};
    const long strides[4] = {4L * w, 4L * w, 4L * w, 4L * w};
    for (auto _ : state) {
        dxtenc_compress(&ctx, dst.data(), planes, strides);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(double(w) * h * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Eval7to11SlowPaletteFrame)->ArgName("word")->Arg(0)->Arg(0x68)->Arg(0xF8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
