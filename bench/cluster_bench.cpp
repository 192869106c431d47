// Megapixels per second of DXT1 and DXT5 at Fast, Normal and Slow on a 1920x1080 natural-looking
// frame, on one slice and on all processors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/dxtenc.h"

namespace {

// Times dxtenc_compress on one synthetic frame over a grid of codec, quality, thread count and
// permission word. The frame is built on first use and shared by the later runs. Each run
// initialises its own context and output buffer before the timed loop, then turns the iteration
// count into a pixel rate.
constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<unsigned char>& frame() {
    static const std::vector<unsigned char> px = [] {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 3.0f);
        std::vector<unsigned char> v(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float u = float(x) / kWidth, t = float(y) / kHeight;
                // A logistic edge: 0.5 at distance 0.25, about 0.98 at 0.15 and 0.02 at 0.35.
                // Distances are in frame fractions, so the disc is an ellipse in pixels.
                const float disc = 1.0f / (1.0f + std::exp(40.0f * (std::hypot(u - 0.6f, t - 0.4f) - 0.25f)));
                const float tex = 0.5f + 0.5f * std::sin(97.0f * u + 21.0f * std::sin(19.0f * t));
                const float c[3] = {60 + 120 * t + 60 * disc + 20 * tex, 90 + 80 * u * t + 30 * tex - 50 * disc,
                                    140 - 90 * u + 100 * disc * tex};
                unsigned char* p = &v[(size_t(y) * kWidth + x) * 4];
                p[0] = 255;
                // Noise can leave the byte range, so values are clamped before the narrowing cast.
                for (int k = 0; k < 3; ++k)
                    p[1 + k] = static_cast<unsigned char>(std::fmin(255.0f, std::fmax(0.0f, c[k] + noise(rng))));
            }
        return v;
    }();
    return px;
}

// Args: codec, quality, threads (0 = all processors), permission.
void BM_Compress(benchmark::State& state) {
    const DxtEncCodec codec = DxtEncCodec(state.range(0));
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    if (dxtenc_init_context(&ctx, kWidth, kHeight, codec, uint8_t(state.range(1)), 0, DXTENC_PIX_ARGB8,
                            DXTENC_PAD_REPEAT, uint32_t(state.range(2)), uint32_t(state.range(3))) != 0) {
        // SkipWithError doesn't leave the function; the return keeps a failed context out of the
        // loop.
        state.SkipWithError("init failed");
        return;
    }
    std::vector<unsigned char> out(get_dxt_buffer_size(kWidth, kHeight, codec, DXTENC_PAD_REPEAT));
    const auto& px = frame();
    const unsigned char* planes[4] = {px.data(), px.data(), px.data(), px.data()};
    const long strides[4] = {4L * kWidth, 4L * kWidth, 4L * kWidth, 4L * kWidth};
    for (auto _ : state) {
        dxtenc_compress(&ctx, out.data(), planes, strides);
        benchmark::DoNotOptimize(out.data());
    }
    // One iteration is 2.0736 megapixels, so 100 iterations in a second report 207.36.
    state.counters["MPix/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"codec", "quality", "threads", "perm"});
    // The order in Args must match the state.range indices in BM_Compress.
    for (int codec : {0, 1})
        for (int quality : {1, 2, 3})
            for (int threads : {1, 0})
                for (int perm : {0x00, 0x28, 0x68, 0xA8, 0xF8}) b->Args({codec, quality, threads, perm});
    // Wall time is needed because the main thread's CPU time would miss work done on other
    // threads.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Compress)->Apply(args);
