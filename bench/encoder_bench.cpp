// Frames per second of the movie encoder on a 1920x1080 Hap render: Fast and Normal quality, one
// slot (compressing on the submitting thread) and one slot per logical processor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/HAP_Mov_Encoder.h"

namespace {

const unsigned kW = 1920, kH = 1080;

// A few natural-looking frames: soft gradients, a moving disc and some grain.
const std::vector<std::vector<unsigned char>>& frames() {
  static std::vector<std::vector<unsigned char>> f = [] {
    std::vector<std::vector<unsigned char>> out;
    std::mt19937 rng(7);
    for (int k = 0; k < 4; ++k) {
      std::vector<unsigned char> px(size_t(kW) * kH * 4);
      for (unsigned y = 0; y < kH; ++y)
        for (unsigned x = 0; x < kW; ++x) {
          unsigned char* p = &px[(size_t(y) * kW + x) * 4];
          const double dx = x - 600.0 - 200.0 * k, dy = y - 540.0;
          const bool disc = dx * dx + dy * dy < 250.0 * 250.0;
          const int grain = int(rng() % 9) - 4;
          auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
          p[0] = 255;
          p[1] = clamp((disc ? 220 : int(x * 255 / kW)) + grain);
          p[2] = clamp((disc ? 90 : int(y * 255 / kH)) + grain);
          p[3] = clamp(int(128 + 100 * std::sin((x + y + 40 * k) * 0.01)) + grain);
        }
      out.push_back(std::move(px));
    }
    return out;
  }();
  return f;
}

void BM_HapRender(benchmark::State& state) {
  const unsigned char quality = static_cast<unsigned char>(state.range(0));
  const HapThreadingMethod method = state.range(1) ? HapThreadingPerCore : HapThreadingSingle;
  const std::string path = "/tmp/zelvo_bench_encoder_" + std::to_string(state.range(0)) + "_" +
                           std::to_string(state.range(1)) + ".mov";
  std::unique_ptr<HAP_Mov_Encoder> enc;
  try {
    enc.reset(new HAP_Mov_Encoder(path.c_str(), kW, kH, 24, ZRational{25, 1}, 0, 8, false, 0,
                                  false, 1.0f, 1, method, quality, false, 0xF8));
    enc->init_encodeur(DXTENC_PIX_ARGB8, 24, DXTENC_PAD_REPEAT, 0);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto& f = frames();
  // Each iteration is a batch of frames ending with the flush, so frames still in flight count.
  const unsigned batch = 2 * enc->get_slot_count() < 8 ? 8 : 2 * enc->get_slot_count();
  size_t k = 0;
  for (auto _ : state) {
    for (unsigned i = 0; i < batch; ++i, ++k)
      enc->add_packed_buffer(const_cast<unsigned char*>(f[k % f.size()].data()), kW * 4, 0);
    enc->flush_frames();
  }
  state.counters["slots"] = enc->get_slot_count();
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(k), benchmark::Counter::kIsRate);
  enc->close();
  enc.reset();
  std::remove(path.c_str());
}

}  // namespace

// Args: quality (1 Fast, 2 Normal), all slots (0 one slot, 1 one per logical processor).
BENCHMARK(BM_HapRender)
    ->ArgNames({"quality", "all_slots"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
