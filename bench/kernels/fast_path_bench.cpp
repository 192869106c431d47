// Fast-path kernels (scaled YCoCg, DXT1 match/optimise/refine, colour-block writer): each scalar
// kernel and its twins on the same prepared blocks, plus one-thread 1920x1080 frames of the codecs
// they serve with the permission word 0 (scalar) and 0xF8 (twins).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/dxtenc.h"
#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"
#ifdef ZELVO_DXTENC_SIMD
#include "dxtenc/simd/zi_fast_path.h"
// A twin's benchmark (only in builds with the SIMD units).
#define TWIN_CAPTURE(...) BENCHMARK_CAPTURE(__VA_ARGS__)
#else
// Expanding to nothing drops the arguments too, so the zi_ kernels named in them need no
// declaration in a build without SIMD units.
#define TWIN_CAPTURE(...)
#endif

namespace {

constexpr int kBlocks = 4096;  // enough varied blocks that no branch history learns them

// DXTENC_TIER_COUNT is no real tier: it marks the scalar kernels, which run without asking about
// the processor.
bool allowed(DxtEncSimdTier tier) {
  return tier == DXTENC_TIER_COUNT ||
         dxtenc_tier_allowed(tier, dxtenc_reduce_permission(DXTENC_PERM_ALL)) != 0;
}

// The engine's 32-byte-aligned per-block records.
struct PlanarBlock { alignas(32) uint8_t p[64]; };
// Eight ints that oc_dxt1 fills for a block and the refine kernels read back later.
struct StatsBlock { alignas(32) int s[8]; };
// comp_y gets the record from float 0 and has its bounds at 16 to 19; comp_cocg gets it from float
// 24 and has its bounds at 56 to 59.
struct Record { alignas(32) float f[64]; };

// Photo-like 8-bit blocks: a smooth base with a little noise and the odd edge.
struct Inputs {
  std::vector<uint8_t> argb8, argb16;  // kBlocks blocks, rows contiguous (16 or 32 bytes)
  std::vector<PlanarBlock> planar;
  std::vector<StatsBlock> stats;
  std::vector<unsigned long long> c0, c1, mask;
  std::vector<Record> records;
  std::vector<float> ends;             // 8 a block
  std::vector<uint8_t> indices;        // 16 a block
  // Each block passes through the scalar kernels in order, since the later ones need the earlier
  // results: oc_dxt1 yields the end colours and statistics, mc_dxt1 turns the colours into a mask,
  // and both scalar kernels and twins are then timed on these stored values.
  Inputs() {
    std::mt19937 rng(7);
    argb8.resize(kBlocks * 64), argb16.resize(kBlocks * 128), planar.resize(kBlocks);
    stats.resize(kBlocks), c0.resize(kBlocks), c1.resize(kBlocks), mask.resize(kBlocks);
    records.resize(kBlocks), ends.resize(kBlocks * 8), indices.resize(kBlocks * 16);
    for (int b = 0; b < kBlocks; ++b) {
      const int base[3] = {int(rng() % 200), int(rng() % 200), int(rng() % 200)};
      const int slope[3] = {int(rng() % 9) - 4, int(rng() % 9) - 4, int(rng() % 9) - 4};
      for (int p = 0; p < 16; ++p) {
        argb8[b * 64 + 4 * p] = 255;
        for (int c = 0; c < 3; ++c) {
          // The sum can leave the byte range: 199 + 4 * 15 + 6 is 265 and 0 - 4 * 15 is -60, hence
          // the clamp below.
          int v = base[c] + slope[c] * p + int(rng() % 7);
          // One pixel in every fifth block is inverted, which makes the outlier that a smooth ramp
          // lacks.
          if (p == 9 && b % 5 == 0) v = 255 - v;
          argb8[b * 64 + 4 * p + 1 + c] = uint8_t(std::min(std::max(v, 0), 255));
        }
      }
      for (int i = 0; i < 64; ++i) {
        // Full scale is 32768 in the wide format, but 255 << 7 is only 32640, so 255 is mapped on
        // its own; 254 becomes 32512. The low byte is stored first.
        const unsigned v = argb8[b * 64 + i] == 255 ? 32768u : unsigned(argb8[b * 64 + i]) << 7;
        argb16[b * 128 + 2 * i] = uint8_t(v & 255), argb16[b * 128 + 2 * i + 1] = uint8_t(v >> 8);
      }
      // Alpha is dropped and each colour channel gets 16 bytes in a row, at offsets 0, 16 and 32;
      // the last 16 bytes stay zero from the resize.
      for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c) planar[b].p[16 * c + p] = argb8[b * 64 + 4 * p + 1 + c];
      int* st = stats[b].s;
      std::memset(st, 0, 32);
      oc_dxt1(planar[b].p, &c0[b], &c1[b], st);
      mask[b] = 0;
      // With equal end colours there is nothing to match, so the mask stays 0 and the next step
      // replaces it.
      if (c0[b] != c1[b]) mc_dxt1(planar[b].p, c0[b], c1[b], &mask[b], expand_5_6);
      // Shifting by one 2-bit code and comparing shows whether all 16 codes are equal: 0x55555555
      // leaves 1 in the low 32 bits, which is at most 3. Such a mask gives way to 0x1B1B1B1B, the
      // codes 3, 2, 1, 0 repeated, so the refine kernels always see mixed codes.
      if ((((mask[b] * 4) ^ mask[b]) & 0xFFFFFFFFull) <= 3) mask[b] = 0x1B1B1B1Bu;  // mixed codes
      long black = 0;
      argb8_to_ycocg_4x4_c(records[b].f, &argb8[b * 64], 16, &black);
      // The ends lie exactly on the 5-6-5 grid, in steps of 1/31 for the outer channels and 1/63
      // for the middle one; the fourth float of each end stays 0.
      for (int e = 0; e < 2; ++e)
        for (int c = 0; c < 3; ++c)
          ends[b * 8 + 4 * e + c] = float(rng() % (c == 1 ? 64 : 32)) / (c == 1 ? 63.0f : 31.0f);
      for (int p = 0; p < 16; ++p) indices[b * 16 + p] = uint8_t(rng() & 3);
    }
  }
};

// Built on the first call and then shared by all kernel benchmarks, which fetch it before their
// timed loop. It is const, so a kernel that writes to its input has to work on a copy.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// The body is a template parameter, so the lambda is called directly, without a type-erased call
// adding to each block's time. One iteration covers all kBlocks blocks, and items per second
// therefore means blocks per second.
template <class Body>
void run(benchmark::State& state, DxtEncSimdTier tier, Body body) {
  if (!allowed(tier)) {
    state.SkipWithError("processor lacks the tier");
    return;
  }
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) body(b);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

// Lets a scalar kernel go through the same run() as its twins, because allowed() accepts this
// value at once.
const DxtEncSimdTier kScalar = DXTENC_TIER_COUNT;

void conversion(benchmark::State& state, DxtEncYcocgLoadFn fn, bool wide, DxtEncSimdTier tier) {
  const auto& in = inputs();
  alignas(32) float rec[64];
  long black = 0;
  run(state, tier, [&](int b) {
    // Four pixels make a row of 16 bytes in the 8-bit layout and 32 in the wide one, so a block
    // starts every 64 or 128 bytes.
    fn(rec, wide ? &in.argb16[b * 128] : &in.argb8[b * 64], wide ? 32 : 16, &black);
    benchmark::DoNotOptimize(rec);
  });
}
BENCHMARK_CAPTURE(conversion, argb8_scalar, argb8_to_ycocg_4x4_c, false, kScalar);
TWIN_CAPTURE(conversion, argb8_avx, zi_argb8_to_ycocg_avx, false, DXTENC_TIER_AVX);
TWIN_CAPTURE(conversion, argb8_avx2, zi_argb8_to_ycocg_avx2, false, DXTENC_TIER_AVX2);
BENCHMARK_CAPTURE(conversion, argb15_scalar, argb15_1_le_to_ycocg_4x4_c, true, kScalar);
TWIN_CAPTURE(conversion, argb15_avx, zi_argb15_1_le_to_ycocg_avx, true, DXTENC_TIER_AVX);
TWIN_CAPTURE(conversion, argb15_avx2, zi_argb15_1_le_to_ycocg_avx2, true, DXTENC_TIER_AVX2);

// The scalar block kernels write their inset or decoded ends back over the record's bounds:
// every variant puts the 4 bound floats back before each call, so all see the same inputs.
void comp_y(benchmark::State& state, DxtEncCompYFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  // A private copy, made outside the timed loop, because the kernel writes into the record.
  auto recs = in.records;
  uint8_t out[8];
  run(state, tier, [&](int b) {
    // This restore is inside the timed loop, but every variant pays the same 16 bytes for it.
    std::memcpy(recs[b].f + 16, in.records[b].f + 16, 16);
    fn(out, recs[b].f);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK_CAPTURE(comp_y, scalar, comp_y_c, kScalar);
TWIN_CAPTURE(comp_y, avx, zi_comp_y_avx, DXTENC_TIER_AVX);
TWIN_CAPTURE(comp_y, avx2_fma3, zi_comp_y_avx2_fma3, DXTENC_TIER_AVX2_FMA3);

void comp_cocg(benchmark::State& state, DxtEncCompCocgFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  auto recs = in.records;
  uint8_t out[8];
  run(state, tier, [&](int b) {
    // The bounds sit 32 floats past the pointer handed to the kernel, 24 + 32 = 56.
    std::memcpy(recs[b].f + 56, in.records[b].f + 56, 16);
    fn(out, recs[b].f + 24);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK_CAPTURE(comp_cocg, scalar, comp_cocg_c, kScalar);
TWIN_CAPTURE(comp_cocg, avx, zi_comp_cocg_avx, DXTENC_TIER_AVX);
TWIN_CAPTURE(comp_cocg, avx2_fma3, zi_comp_cocg_avx2_fma3, DXTENC_TIER_AVX2_FMA3);

void mc(benchmark::State& state, DxtEncMatchColoursFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  unsigned long long m = 0;
  run(state, tier, [&](int b) {
    fn(in.planar[b].p, in.c0[b], in.c1[b], &m, expand_5_6);
    benchmark::DoNotOptimize(m);
  });
}
BENCHMARK_CAPTURE(mc, scalar, mc_dxt1, kScalar);
TWIN_CAPTURE(mc, avx, zi_mc_dxt1_avx, DXTENC_TIER_AVX);
TWIN_CAPTURE(mc, avx2, zi_mc_dxt1_avx2, DXTENC_TIER_AVX2);

void oc(benchmark::State& state, DxtEncOptimizeColoursFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  unsigned long long a = 0, b1 = 0;
  // The statistics go to a local record, so the prepared ones that the refine benchmark reads stay
  // unchanged.
  alignas(32) int st[8];
  run(state, tier, [&](int b) {
    fn(in.planar[b].p, &a, &b1, st);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(st);
  });
}
BENCHMARK_CAPTURE(oc, scalar, oc_dxt1, kScalar);
TWIN_CAPTURE(oc, avx, zi_oc_dxt1_avx, DXTENC_TIER_AVX);
TWIN_CAPTURE(oc, avx2, zi_oc_dxt1_avx2, DXTENC_TIER_AVX2);

void rc(benchmark::State& state, DxtEncRefineColoursFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  unsigned long long a = 0, b1 = 0;
  run(state, tier, [&](int b) {
    // The mask and statistics come from the scalar kernels whichever variant is timed, so a twin
    // is measured on refinement alone.
    fn(in.planar[b].p, &a, &b1, in.mask[b], in.stats[b].s);
    benchmark::DoNotOptimize(a);
  });
}
BENCHMARK_CAPTURE(rc, scalar, rc_dxt1, kScalar);
TWIN_CAPTURE(rc, avx, zi_rc_dxt1_avx, DXTENC_TIER_AVX);
TWIN_CAPTURE(rc, avx2_fma3, zi_rc_dxt1_avx2_fma3, DXTENC_TIER_AVX2_FMA3);

void writer(benchmark::State& state, DxtEncWriteColourBlockFn fn, DxtEncSimdTier tier) {
  const auto& in = inputs();
  uint8_t out[8];
  run(state, tier, [&](int b) {
    fn(&in.ends[b * 8], &in.indices[b * 16], out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK_CAPTURE(writer, scalar, write_colour_block_c, kScalar);
TWIN_CAPTURE(writer, avx2, zi_write_colour_block_avx2, DXTENC_TIER_AVX2);

// ---- One-thread 1920x1080 frames ----

constexpr int kW = 1920, kH = 1080;

// Both layouts are filled together on the first call from the same pixels, so runs in either
// format encode the same picture.
const std::vector<uint8_t>& frame(bool wide) {
  static std::vector<uint8_t> f8, f16;
  if (f8.empty()) {
    std::mt19937 rng(3);
    f8.resize(size_t(kW) * kH * 4), f16.resize(size_t(kW) * kH * 8);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int n = int(rng() % 9) - 4;
        const double s = std::sin(x * 0.01) * std::cos(y * 0.013);
        // Tiles of 96x64 pixels alternate in the last channel between about 40 and 200 or more,
        // giving hard edges; the other two colours vary smoothly under the noise.
        const bool edge = ((x / 96) + (y / 64)) % 2 == 0;
        const int v[4] = {255, int(128 + 110 * s) + n, (x * 255) / kW + n,
                          edge ? 40 + n : 200 + (y * 50) / kH + n};
        for (int c = 0; c < 4; ++c) {
          const int s8 = std::min(std::max(v[c], 0), 255);
          const size_t i = (size_t(y) * kW + x) * 4 + c;
          f8[i] = uint8_t(s8);
          const unsigned w = s8 == 255 ? 32768u : unsigned(s8) << 7;
          f16[2 * i] = uint8_t(w & 255), f16[2 * i + 1] = uint8_t(w >> 8);
        }
      }
  }
  return wide ? f16 : f8;
}

// Args: codec, quality, pixel format, permission word.
void frame_1t(benchmark::State& state) {
  const auto codec = DxtEncCodec(state.range(0));
  const auto fmt = DxtEnc_PixFmt(state.range(2));
  DxtEncodeurContext ctx;
  // Cleared first, so no field is left indeterminate whatever the set-up does not write.
  std::memset(&ctx, 0, sizeof ctx);
  if (dxtenc_init_context(&ctx, kW, kH, codec, uint8_t(state.range(1)), 0, fmt, DXTENC_PAD_REPEAT,
                          1, uint32_t(state.range(3))) != 0) {
    state.SkipWithError("context set-up failed");
    return;
  }
  const bool wide = fmt == DXTENC_PIX_ARGB15_1_LE;
  const auto& src = frame(wide);
  std::vector<uint8_t> dst(get_dxt_buffer_size(kW, kH, codec, DXTENC_PAD_REPEAT));
  // The pixels are packed, so only the first plane and stride are used; a row is 1920 * 4 = 7680
  // bytes, or 15360 in the wide format.
  const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const long strides[4] = {kW * (wide ? 8L : 4L), 0, 0, 0};
  for (auto _ : state) {
    dxtenc_compress(&ctx, dst.data(), planes, strides);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // A frame counts as 2.0736 megapixels, and the rate flag divides the total by the measured time.
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Every combination runs with permission word 0 and 0xF8, so each scalar time has a twin time
// beside it: 4 + 2 + 8 = 14 runs.
BENCHMARK(frame_1t)
    ->ArgNames({"codec", "q", "fmt", "perm"})
    ->ArgsProduct({{0}, {1}, {0, 5}, {0, 0xF8}})
    ->ArgsProduct({{1}, {1}, {0}, {0, 0xF8}})
    ->ArgsProduct({{4, 5}, {1}, {0, 5}, {0, 0xF8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
