// The cluster fit's front end per kernel: colour sets, principal axis, projections and range-sum
// tables, each scalar kernel and its AVX twin on the same prepared blocks in the same run.
// Names: <kernel>/<scalar|avx>/<colour count>; time per call is the time shown divided by
// kBlocks. On a shared, loaded machine add --benchmark_enable_random_interleaving=true with
// repetitions, so that each scalar kernel and its twin are timed under the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"
#if ZELVO_DXTENC_SIMD
#include "dxtenc/simd/zi_front_end.h"
#endif

namespace {

// Times each front-end stage on inputs that are built once per colour count and then reused.
// prepare() makes blocks with exactly n colours and runs the scalar chain over them, storing what
// each stage consumes, so a scalar kernel and its twin read the same bytes and neither depends on
// the other's output. blocks() caches those sets, over_blocks() checks that the twin may run,
// fetches the set before timing starts and walks it, and the four benchmark bodies supply the
// kernel call. The benchmark argument is the colour count, which also selects the sized kernel.
constexpr int kBlocks = 256;

// One block of exactly n colours at every stage the front end produces.
struct Prepared {
  unsigned char argb8[64];
  unsigned char argb15[128];
  alignas(32) float points[16][4];
  alignas(32) float weights[16];
  alignas(32) float axis[4];
  alignas(32) float sorted[16][4];
};

// The seed depends only on n, so a rerun with the same standard library gives the same blocks. The
// elements start zeroed, which leaves axis and sorted at zero for n = 1.
std::vector<Prepared> prepare(int n) {
  DxtEncDsp dsp;
  std::memset(&dsp, 0, sizeof dsp);
  cluster_fit_install_scalar(&dsp, DXTENC_PIX_ARGB8);
  std::mt19937 rng(1234u + unsigned(n));
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Prepared> out(kBlocks);
  for (Prepared& b : out) {
    std::vector<std::array<int, 3>> colours;
    while (int(colours.size()) < n) {
      const std::array<int, 3> c = {byte(rng), byte(rng), byte(rng)};
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    std::vector<int> which(16);
    // The first n pixels take one colour each, so none of the n can be missing; the rest repeat
    // colours at random. The shuffle then removes the link between pixel position and colour
    // index.
    for (int p = 0; p < 16; ++p) which[p] = p < n ? p : int(rng() % unsigned(n));
    std::shuffle(which.begin(), which.end(), rng);
    for (int p = 0; p < 16; ++p) {
      b.argb8[4 * p] = 255;
      for (int x = 0; x < 3; ++x) b.argb8[4 * p + 1 + x] = (unsigned char)colours[which[p]][x];
    }
    for (int i = 0; i < 64; ++i) {
      // Full scale 255 becomes 32768; other values fill the upper bits and get seven random low
      // bits. For example 100 becomes a word from 12800 to 12927, which still gives 100 when
      // shifted right by 7.
      const unsigned v = b.argb8[i] == 255 ? 32768u : b.argb8[i] * 128u + (rng() & 127u);
      b.argb15[2 * i] = (unsigned char)(v & 255);
      b.argb15[2 * i + 1] = (unsigned char)(v >> 8);
    }
    alignas(32) int remap[32];
    unsigned long long count = 0;
    std::memset(b.points, 0, sizeof b.points);
    cs_init_argb8(&b.points[0][0], &count, remap, b.argb8, nullptr, nullptr, 16, 0, 0);
    // The entries from remap[16] on serve as one-based indices into the square root table. Slots
    // past n are given weight 0 without reading remap, which is not initialised here.
    for (int c = 0; c < 16; ++c) b.weights[c] = c < n ? cluster_sqrt_table[remap[16 + c] - 1] : 0.0f;
    // The sized kernel tables start at two colours, so n - 2 would be a negative index for a
    // single colour.
    if (n < 2) continue;
    dsp.princc[n - 2](b.axis, &b.points[0][0], b.weights);
    alignas(32) float keys[16];
    unsigned char order[16];
    // The sort permutes an order that must start as the identity: sort_keys in axis_sort.cpp reads
    // order[0] before writing it.
    for (int c = 0; c < 16; ++c) order[c] = (unsigned char)c;
    dsp.cf_dot[n - 2](keys, &b.points[0][0], b.axis);
    dsp.sort[n - 2](keys, order);
    for (int c = 0; c < n; ++c) {
      // Sixteen colours in sixteen pixels occur once each, so the weight is a plain 1. Otherwise
      // the colour is premultiplied by its weight, and the weight itself goes in the fourth lane.
      const float w = n == 16 ? 1.0f : b.weights[order[c]];
      for (int x = 0; x < 3; ++x) b.sorted[c][x] = w * b.points[order[c]][x];
      b.sorted[c][3] = w;
    }
  }
  return out;
}

const std::vector<Prepared>& blocks(int n) {
  // Seventeen slots let n from 1 to 16 index directly. The array never moves, so returned
  // references stay valid for the whole run.
  static std::vector<Prepared> cache[17];
  if (cache[n].empty()) cache[n] = prepare(n);
  return cache[n];
}

bool runs(bool twin) {
#if ZELVO_DXTENC_SIMD
  return !twin || dxtenc_tier_allowed(DXTENC_TIER_AVX, dxtenc_reduce_permission(0xE8));
#else
  return !twin;
#endif
}

// Entry i of the list is the kernel for i + 2 colours, hence the range(0) - 2 at the lookups. The
// suffix may be empty, as in princc_2.
#define SIZED(prefix, suffix)                                                              \
  {                                                                                        \
    prefix##2##suffix, prefix##3##suffix, prefix##4##suffix, prefix##5##suffix,            \
        prefix##6##suffix, prefix##7##suffix, prefix##8##suffix, prefix##9##suffix,        \
        prefix##10##suffix, prefix##11##suffix, prefix##12##suffix, prefix##13##suffix,    \
        prefix##14##suffix, prefix##15##suffix, prefix##16##suffix                         \
  }

const DxtEncPrinccFn kPrinccScalar[15] = SIZED(princc_, );
const DxtEncCfDotFn kCfDotScalar[15] = SIZED(cf_dot_, );
const DxtEncRangeSumFn kRangeScalar[15] = SIZED(pc_cfv, );
#if ZELVO_DXTENC_SIMD
const DxtEncPrinccFn kPrinccTwin[15] = SIZED(zi_princc_, _avx);
const DxtEncCfDotFn kCfDotTwin[15] = SIZED(zi_cf_dot_, _avx);
const DxtEncRangeSumFn kRangeTwin[15] = SIZED(zi_pc_cfv_, _avx);
#else
// These aliases keep the lookups compiling without SIMD. runs() refuses twins in such a build, so
// the scalar kernels are not timed under an avx name.
const DxtEncPrinccFn* const kPrinccTwin = kPrinccScalar;
const DxtEncCfDotFn* const kCfDotTwin = kCfDotScalar;
const DxtEncRangeSumFn* const kRangeTwin = kRangeScalar;
#endif

template <class Body>
void over_blocks(benchmark::State& state, bool twin, Body body) {
  if (!runs(twin)) {
    state.SkipWithError("no AVX twins here");
    return;
  }
  const auto& in = blocks(int(state.range(0)));
  // One iteration covers the whole set of kBlocks blocks, which is why the item count is
  // multiplied by it.
  for (auto _ : state)
    for (const Prepared& b : in) body(b);
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void cs_init(benchmark::State& state, bool twin, bool wide) {
  DxtEncColourSetFn fn = wide ? cs_init_argb15_1_le : cs_init_argb8;
#if ZELVO_DXTENC_SIMD
  if (twin) fn = wide ? zi_cs_init_argb15_1_le_avx : zi_cs_init_argb8_avx;
#endif
  alignas(32) float points[16][4];
  alignas(32) int remap[32];
  unsigned long long count;
  over_blocks(state, twin, [&](const Prepared& b) {
    // The row stride is four pixels of four channels: 16 bytes for 8-bit samples, 32 for 16-bit
    // ones. The clobber afterwards makes the compiler treat the written arrays as observed.
    fn(&points[0][0], &count, remap, wide ? b.argb15 : b.argb8, nullptr, nullptr, wide ? 32 : 16, 0, 0);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  });
}

void princc(benchmark::State& state, bool twin) {
  const DxtEncPrinccFn fn = (twin ? kPrinccTwin : kPrinccScalar)[state.range(0) - 2];
  alignas(32) float axis[4];
  over_blocks(state, twin, [&](const Prepared& b) {
    fn(axis, &b.points[0][0], b.weights);
    benchmark::ClobberMemory();
  });
}

void cf_dot(benchmark::State& state, bool twin) {
  const DxtEncCfDotFn fn = (twin ? kCfDotTwin : kCfDotScalar)[state.range(0) - 2];
  alignas(32) float keys[16];
  over_blocks(state, twin, [&](const Prepared& b) {
    fn(keys, &b.points[0][0], b.axis);
    benchmark::ClobberMemory();
  });
}

void pc_cfv(benchmark::State& state, bool twin) {
  const DxtEncRangeSumFn fn = (twin ? kRangeTwin : kRangeScalar)[state.range(0) - 2];
  // The constant is a size in bytes, so dividing by 4 gives the number of floats. Each call reuses
  // the same table.
  alignas(32) static float table[CLUSTER_RANGE_SUM_BYTES / 4];
  over_blocks(state, twin, [&](const Prepared& b) {
    fn(&b.sorted[0][0], table);
    benchmark::ClobberMemory();
  });
}

}  // namespace

BENCHMARK_CAPTURE(cs_init, argb8_scalar, false, false)->DenseRange(1, 16, 1);
BENCHMARK_CAPTURE(cs_init, argb8_avx, true, false)->DenseRange(1, 16, 1);
BENCHMARK_CAPTURE(cs_init, argb15_scalar, false, true)->DenseRange(1, 16, 1);
BENCHMARK_CAPTURE(cs_init, argb15_avx, true, true)->DenseRange(1, 16, 1);
// Unlike the colour-set runs these start at 2, because the lookup subtracts 2 from the argument.
BENCHMARK_CAPTURE(princc, scalar, false)->DenseRange(2, 16, 1);
BENCHMARK_CAPTURE(princc, avx, true)->DenseRange(2, 16, 1);
BENCHMARK_CAPTURE(cf_dot, scalar, false)->DenseRange(2, 16, 1);
BENCHMARK_CAPTURE(cf_dot, avx, true)->DenseRange(2, 16, 1);
BENCHMARK_CAPTURE(pc_cfv, scalar, false)->DenseRange(2, 16, 1);
BENCHMARK_CAPTURE(pc_cfv, avx, true)->DenseRange(2, 16, 1);
