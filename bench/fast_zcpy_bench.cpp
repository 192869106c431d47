// Frame copies: each fast-copy kernel the processor has against memcpy, at frame sizes.
#include "utils/fast_zcpy.h"

#include "platform/cpu_features.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Times interchangeable copy functions on a source and destination buffer owned by a Frame, which
// frees both when the run ends. Each run first checks the processor's features, then repeats the
// copy and reports bytes per second.
struct Frame {
  char* src = nullptr;
  char* dst = nullptr;
  explicit Frame(long size) {
    // The 32 spare bytes keep a copy that starts at src_offset 16 inside the buffer.
    alloc_aligned_dst(&src, 0, size + 32);
    alloc_aligned_dst(&dst, 0, size);
    // Writing both buffers here keeps first-touch page faults out of the timing.
    std::memset(src, 0x5A, size + 32);
    std::memset(dst, 0, size);
  }
  ~Frame() {
    free_aligned_dst(&src);
    free_aligned_dst(&dst);
  }
};

void run(benchmark::State& state, zcpy_fn fn, unsigned needs, int src_offset) {
  // Every needed bit must be present; zero needs always pass.
  if ((zcpu_features() & needs) != needs) {
    state.SkipWithError("processor lacks this kernel's instructions");
    return;
  }
  const long size = state.range(0);
  Frame f(size);
  for (auto _ : state) {
    fn(f.dst, f.src + src_offset, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Gives memcpy the signature that run expects.
void memcpy_fn(void* d, const void* s, int64_t n) { std::memcpy(d, s, static_cast<size_t>(n)); }

// 1920x1080 and 3840x2160 ARGB8 frames.
#define FRAME_SIZES ->Arg(1920L * 1080 * 4)->Arg(3840L * 2160 * 4)->Unit(benchmark::kMicrosecond)

BENCHMARK_CAPTURE(run, memcpy, memcpy_fn, 0u, 0) FRAME_SIZES;
BENCHMARK_CAPTURE(run, zcpy_c, zcpy_c, 0u, 0) FRAME_SIZES;
#if ZELVO_UTILS_SIMD
BENCHMARK_CAPTURE(run, zi_zcpy_a_avx, zi_zcpy_a_avx, unsigned(ZCPU_AVX), 0) FRAME_SIZES;
BENCHMARK_CAPTURE(run, zi_zcpy_u_avx_src16, zi_zcpy_u_avx, unsigned(ZCPU_AVX), 16) FRAME_SIZES;
BENCHMARK_CAPTURE(run, zi_zcpy_a_avx2, zi_zcpy_a_avx2, unsigned(ZCPU_AVX | ZCPU_AVX2), 0) FRAME_SIZES;
#endif

}  // namespace
