// Megapixels per second of the texture encoder on 1920x1080 frames, per codec, quality, source
// format, thread count and SIMD permission word (0: scalar kernels only; 0x28 AVX; 0x68 AVX and
// FMA3; 0xA8 AVX and AVX2; 0xF8 everything the processor has), so scalar and SIMD kernels are
// compared in the same run. Frames:
//   0 gradient: smooth ramps with noise and hard edges (few colours per block);
//   1 spread: every block holds exactly 2 to 16 distinct colours, cycling, with varied alpha;
//   2 natural: a photograph-like frame (light, texture, objects, grain) with a soft alpha;
//   3 photo: a real photograph, opaque: the image named by ZELVO_BENCH_PHOTO (default the one
//     bench/fetch_photo.sh installs), scaled and cropped to 1920x1080 by ffmpeg when the
//     benchmark starts. Without the image or ffmpeg its rows are skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bc7_natural_frame.h"
#include "dxtenc/dxtenc.h"

namespace {

constexpr int kW = 1920, kH = 1080;
enum Kind { kGradient = 0, kSpread = 1, kNatural = 2, kPhoto = 3 };

// A photograph that a Debian package ships (lomiri-wallpapers-20.04: a nuthatch on bark, 6028x3391).
constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";

// The 16-bit twin of an 8-bit frame: full intensity as 32768, others as v << 7.
std::vector<uint8_t> widen(const std::vector<uint8_t>& f8) {
  std::vector<uint8_t> f16(f8.size() * 2);
  for (size_t i = 0; i < f8.size(); ++i) {
    const unsigned w = f8[i] == 255 ? 32768u : unsigned(f8[i]) << 7;
    f16[2 * i] = uint8_t(w & 255);
    f16[2 * i + 1] = uint8_t(w >> 8);
  }
  return f16;
}

std::vector<uint8_t> gradient_frame() {
  std::mt19937 rng(1);
  std::vector<uint8_t> f((size_t)kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool edge = ((x / 96) + (y / 64)) % 2 == 0;
      const int n = (int)(rng() % 9) - 4;
      const int v[4] = {edge ? 255 : 128, (x * 255) / kW + n, (y * 255) / kH + n,
                        edge ? 40 + n : 200 + n};
      for (int c = 0; c < 4; ++c)
        f[((size_t)y * kW + x) * 4 + c] = (uint8_t)std::clamp(v[c], 0, 255);
    }
  return f;
}

// Block b holds exactly 2 + b % 15 distinct colours around a random base, each used at least
// once; alpha varies per pixel in most blocks.
std::vector<uint8_t> spread_frame() {
  std::mt19937 rng(2);
  std::vector<uint8_t> f((size_t)kW * kH * 4);
  int b = 0;
  for (int by = 0; by < kH / 4; ++by)
    for (int bx = 0; bx < kW / 4; ++bx, ++b) {
      const int n = 2 + b % 15;
      const int spread = 8 + int(rng() % 80);
      int base[3];
      for (int& c : base) c = int(rng() % 256);
      std::vector<std::array<int, 3>> colours;
      while ((int)colours.size() < n) {
        std::array<int, 3> c;
        for (int k = 0; k < 3; ++k)
          c[k] = std::clamp(base[k] + int(rng() % (2 * spread + 1)) - spread, 0, 255);
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
      }
      int which[16];
      for (int p = 0; p < 16; ++p) which[p] = p < n ? p : int(rng() % n);
      std::shuffle(which, which + 16, rng);
      const int a0 = int(rng() % 256), a1 = (b % 4 == 0) ? a0 : int(rng() % 256);
      for (int p = 0; p < 16; ++p) {
        uint8_t* px = &f[((size_t)(4 * by + p / 4) * kW + 4 * bx + p % 4) * 4];
        px[0] = uint8_t(a0 + (a1 - a0) * p / 15);
        for (int k = 0; k < 3; ++k) px[1 + k] = uint8_t(colours[which[p]][k]);
      }
    }
  return f;
}

std::vector<uint8_t> natural_frame() {
  const auto rgba = bc7_bench::natural_frame(kW, kH, 7, true, 2.0f);
  std::vector<uint8_t> f(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    f[i] = rgba[i + 3];
    f[i + 1] = rgba[i], f[i + 2] = rgba[i + 1], f[i + 3] = rgba[i + 2];
  }
  return f;
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The photograph as packed 8-bit ARGB, filled to 1920x1080 and cropped to it; empty when it
// cannot be had, with the reason in `why`.
std::vector<uint8_t> photo_frame(std::string* why) {
  const char* env = std::getenv("ZELVO_BENCH_PHOTO");
  const std::string path = env && *env ? env : kDefaultPhoto;
  if (FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    *why = "no photograph at " + path + " (bench/fetch_photo.sh installs one; or set ZELVO_BENCH_PHOTO)";
    return {};
  }
  const std::string cmd = "ffmpeg -v error -nostdin -i " + shell_quoted(path) +
                          " -frames:v 1 -vf scale=1920:1080:force_original_aspect_ratio=increase,"
                          "crop=1920:1080 -f rawvideo -pix_fmt argb - 2>/dev/null";
  std::vector<uint8_t> f((size_t)kW * kH * 4);
  FILE* p = popen(cmd.c_str(), "r");
  const size_t got = p ? std::fread(f.data(), 1, f.size(), p) : 0;
  if (p) pclose(p);
  if (got != f.size()) {
    *why = "ffmpeg could not turn " + path + " into a 1920x1080 frame";
    return {};
  }
  return f;
}

const std::vector<uint8_t>& frame(int kind, bool wide, std::string* why) {
  static std::vector<uint8_t> frames[4][2];
  static std::string photo_why;
  auto& f = frames[kind][wide ? 1 : 0];
  if (f.empty()) {
    auto& f8 = frames[kind][0];
    if (f8.empty() && (kind != kPhoto || photo_why.empty()))
      f8 = kind == kGradient ? gradient_frame()
         : kind == kSpread   ? spread_frame()
         : kind == kNatural  ? natural_frame()
                             : photo_frame(&photo_why);
    if (wide && !f8.empty()) f = widen(f8);
  }
  if (f.empty()) *why = photo_why;
  return f;
}

// Args: frame kind, codec, quality, threads (0 = all processors), pixel format, permission.
void BM_Compress(benchmark::State& state) {
  const int kind = (int)state.range(0);
  const auto codec = (DxtEncCodec)state.range(1);
  const auto quality = (uint8_t)state.range(2);
  const auto threads = (uint32_t)state.range(3);
  const auto fmt = (DxtEnc_PixFmt)state.range(4);
  const auto perm = (uint32_t)state.range(5);
  DxtEncodeurContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  if (dxtenc_init_context(&ctx, kW, kH, codec, quality, 0, fmt, DXTENC_PAD_REPEAT, threads,
                          perm) != 0) {
    state.SkipWithError("codec or quality not available in this build");
    return;
  }
  const bool wide = fmt == DXTENC_PIX_ARGB15_1_LE;
  std::string why;
  const auto& src = frame(kind, wide, &why);
  if (src.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<uint8_t> dst(get_dxt_buffer_size(kW, kH, codec, DXTENC_PAD_REPEAT));
  const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const long strides[4] = {kW * (wide ? 8L : 4L), 0, 0, 0};
  for (auto _ : state) {
    dxtenc_compress(&ctx, dst.data(), planes, strides);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["MPix/s"] = benchmark::Counter((double)kW * kH * 1e-6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["slices"] = ctx.slice_count;
}

const int kPerms[] = {0x00, 0x28, 0x68, 0xA8, 0xF8};

void Gradient(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frame", "codec", "quality", "threads", "fmt", "perm"});
  for (int threads : {1, 0})
    for (int fmt : {0, 5})
      for (int perm : kPerms) {
        for (int q = 1; q <= 3; ++q)
          for (int codec : {0, 1, 6}) b->Args({kGradient, codec, q, threads, fmt, perm});
        for (int codec : {2, 3, 4, 5}) b->Args({kGradient, codec, 1, threads, fmt, perm});
      }
}

// Every colour count in the cluster fit (DXT1 and DXT5, Fast, Normal and Slow).
void Spread(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frame", "codec", "quality", "threads", "fmt", "perm"});
  for (int threads : {1, 0})
    for (int perm : kPerms)
      for (int codec : {0, 1})
        for (int q = 1; q <= 3; ++q) b->Args({kSpread, codec, q, threads, 0, perm});
}

// DXT1 and DXT5 at Fast, Normal and Slow, the alpha codecs (Hap Alpha-Only: alpha of a
// transparent source, luma of an opaque one) and Hap Q Alpha on a natural frame, 8-bit and 16-bit.
void Natural(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frame", "codec", "quality", "threads", "fmt", "perm"});
  for (int threads : {1, 0})
    for (int fmt : {0, 5})
      for (int perm : kPerms) {
        for (int q = 1; q <= 3; ++q)
          for (int codec : {0, 1}) b->Args({kNatural, codec, q, threads, fmt, perm});
        for (int codec : {2, 3, 5}) b->Args({kNatural, codec, 1, threads, fmt, perm});
      }
}

// The photograph: DXT1 and DXT5 at every quality, the other codecs at Fast, 8-bit.
void Photo(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frame", "codec", "quality", "threads", "fmt", "perm"});
  for (int threads : {1, 0})
    for (int perm : kPerms) {
      for (int q = 1; q <= 3; ++q)
        for (int codec : {0, 1}) b->Args({kPhoto, codec, q, threads, 0, perm});
      for (int codec : {2, 3, 5}) b->Args({kPhoto, codec, 1, threads, 0, perm});
    }
}

}  // namespace

BENCHMARK(BM_Compress)->Name("Gradient")->Apply(Gradient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compress)->Name("Spread")->Apply(Spread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compress)->Name("Natural")->Apply(Natural)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compress)->Name("Photo")->Apply(Photo)->Unit(benchmark::kMillisecond)->UseRealTime();
