// Megapixels per second of the texture encoder per codec and quality on a 1920x1080 frame, on one
// slice and on one slice per available processor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/dxtenc.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A real-looking frame: smooth gradients with noise and hard edges, in 8-bit or 16-bit ARGB.
const std::vector<uint8_t>& frame(bool wide) {
  static std::vector<uint8_t> f8, f16;
  if (f8.empty()) {
    std::mt19937 rng(1);
    f8.resize((size_t)kW * kH * 4);
    f16.resize((size_t)kW * kH * 8);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool edge = ((x / 96) + (y / 64)) % 2 == 0;
        const int n = (int)(rng() % 9) - 4;
        const int v[4] = {edge ? 255 : 128, (x * 255) / kW + n, (y * 255) / kH + n,
                          edge ? 40 + n : 200 + n};
        for (int c = 0; c < 4; ++c) {
          const int s = v[c] < 0 ? 0 : (v[c] > 255 ? 255 : v[c]);
          f8[((size_t)y * kW + x) * 4 + c] = (uint8_t)s;
          const unsigned w = s == 255 ? 32768u : (unsigned)s << 7;
          f16[((size_t)y * kW + x) * 8 + 2 * c] = (uint8_t)(w & 255);
          f16[((size_t)y * kW + x) * 8 + 2 * c + 1] = (uint8_t)(w >> 8);
        }
      }
  }
  return wide ? f16 : f8;
}

// Args: codec, quality, threads (0 = all processors), pixel format.
void BM_Compress(benchmark::State& state) {
  const auto codec = (DxtEncCodec)state.range(0);
  const auto quality = (uint8_t)state.range(1);
  const auto threads = (uint32_t)state.range(2);
  const auto fmt = (DxtEnc_PixFmt)state.range(3);
  DxtEncodeurContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  if (dxtenc_init_context(&ctx, kW, kH, codec, quality, 0, fmt, DXTENC_PAD_REPEAT, threads,
                          DXTENC_PERM_ALL) != 0) {
    state.SkipWithError("codec or quality not available in this build");
    return;
  }
  const auto& src = frame(fmt == DXTENC_PIX_ARGB15_1_LE);
  std::vector<uint8_t> dst(get_dxt_buffer_size(kW, kH, codec, DXTENC_PAD_REPEAT));
  const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const long strides[4] = {kW * (fmt == DXTENC_PIX_ARGB15_1_LE ? 8L : 4L), 0, 0, 0};
  for (auto _ : state) {
    dxtenc_compress(&ctx, dst.data(), planes, strides);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["MPix/s"] = benchmark::Counter((double)kW * kH * 1e-6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["slices"] = ctx.slice_count;
}

void Codecs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"codec", "quality", "threads", "fmt"});
  for (int threads : {1, 0})
    for (int fmt : {0, 5}) {
      for (int q = 1; q <= 3; ++q) {
        b->Args({0, q, threads, fmt});
        b->Args({1, q, threads, fmt});
        b->Args({6, q, threads, fmt});
      }
      for (int codec : {2, 3, 4, 5}) b->Args({codec, 1, threads, fmt});
    }
}

}  // namespace

BENCHMARK(BM_Compress)->Apply(Codecs)->Unit(benchmark::kMillisecond)->UseRealTime();
