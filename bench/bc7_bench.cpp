// BC7 through the engine at Fast, Normal and Slow on a natural-looking 1920x1080 frame, one
// thread: RGB PSNR (and alpha PSNR on a frame with alpha) and megapixels per second, beside
// DXT1 at every quality the engine offers and scaled YCoCg-DXT5 on the same frame. The BC7 rows
// run twice: simd:0 with the processor's SIMD features hidden (the kit's scalar kernels), simd:1
// with what the processor has; both give the same blocks, so the same PSNR.
// The frame carries sensor-like grain of one level (standard deviation); the "Grainy" rows use
// two levels, where the noise floor narrows every codec's lead.
// BC7_BENCH_WIDTH / BC7_BENCH_HEIGHT override the frame size for quick runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bench/bc7_natural_frame.h"
#include "dxtenc/dxtenc.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/bc7enc/bc7enc.h"
#include "platform/cpu_features.h"

namespace {

int env_size(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n >= 4 && n <= 8192 ? n : fallback;
}

struct Frame {
    int w, h;
    std::vector<uint8_t> rgba;  // reference
    std::vector<uint8_t> argb;  // engine input, pixel format 0
};

enum FrameKind { kOpaque, kAlpha, kGrainy };

const Frame& frame(FrameKind kind) {
    static std::map<FrameKind, Frame> frames;
    auto it = frames.find(kind);
    if (it != frames.end()) return it->second;
    Frame f;
    f.w = env_size("BC7_BENCH_WIDTH", 1920);
    f.h = env_size("BC7_BENCH_HEIGHT", 1080);
    f.rgba = bc7_bench::natural_frame(f.w, f.h, 2024, kind == kAlpha, kind == kGrainy ? 2.0f : 1.0f);
    f.argb.resize(f.rgba.size());
    for (size_t i = 0; i < f.rgba.size(); i += 4) {
        f.argb[i] = f.rgba[i + 3];
        std::memcpy(&f.argb[i + 1], &f.rgba[i], 3);
    }
    return frames.emplace(kind, std::move(f)).first->second;
}

// --- decoders of the comparison formats (blocks row by row, whole blocks only) ---

void rgb565(unsigned c, int* out) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

// Colour half of DXT1/DXT5: palette[4][3]; four-colour unless allowed three-colour mode applies.
void colour_palette(const uint8_t* b, bool dxt1, int pal[4][3]) {
    const unsigned c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
    rgb565(c0, pal[0]);
    rgb565(c1, pal[1]);
    for (int c = 0; c < 3; ++c) {
        if (!dxt1 || c0 > c1) {
            pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
            pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
        } else {
            pal[2][c] = (pal[0][c] + pal[1][c]) / 2;
            pal[3][c] = 0;
        }
    }
}

void decode_dxt1(const uint8_t* blocks, const Frame& f, std::vector<uint8_t>& out) {
    out.assign(f.rgba.size(), 255);
    const int bw = f.w / 4;
    for (int by = 0; by < f.h / 4; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const uint8_t* b = blocks + 8 * (static_cast<size_t>(by) * bw + bx);
            int pal[4][3];
            colour_palette(b, true, pal);
            const uint32_t idx = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
            for (int t = 0; t < 16; ++t) {
                uint8_t* p = &out[((static_cast<size_t>(by) * 4 + t / 4) * f.w + bx * 4 + t % 4) * 4];
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(pal[(idx >> (2 * t)) & 3][c]);
            }
        }
}

void decode_ycocg(const uint8_t* blocks, const Frame& f, std::vector<uint8_t>& out) {
    out.assign(f.rgba.size(), 255);
    const int bw = f.w / 4;
    for (int by = 0; by < f.h / 4; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const uint8_t* b = blocks + 16 * (static_cast<size_t>(by) * bw + bx);
            int ya[8];
            ya[0] = b[0];
            ya[1] = b[1];
            for (int k = 2; k < 8; ++k)
                ya[k] = b[0] > b[1] ? ((8 - k) * b[0] + (k - 1) * b[1]) / 7
                                    : (k < 6 ? ((6 - k) * b[0] + (k - 1) * b[1]) / 5 : (k == 6 ? 0 : 255));
            uint64_t yi = 0;
            for (int k = 0; k < 6; ++k) yi |= static_cast<uint64_t>(b[2 + k]) << (8 * k);
            int pal[4][3];
            colour_palette(b + 8, false, pal);
            const int scale = (b[8] & 31) + 1;
            const uint32_t ci = b[12] | (b[13] << 8) | (b[14] << 16) | (static_cast<uint32_t>(b[15]) << 24);
            for (int t = 0; t < 16; ++t) {
                const float y = static_cast<float>(ya[(yi >> (3 * t)) & 7]);
                const int* c = pal[(ci >> (2 * t)) & 3];
                const float co = (static_cast<float>(c[0]) - 128.0f) / static_cast<float>(scale);
                const float cg = (static_cast<float>(c[1]) - 128.0f) / static_cast<float>(scale);
                const float rgb[3] = {y + co - cg, y + cg, y - co - cg};
                uint8_t* p = &out[((static_cast<size_t>(by) * 4 + t / 4) * f.w + bx * 4 + t % 4) * 4];
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, rgb[k]))));
            }
        }
}

double psnr(const Frame& f, const std::vector<uint8_t>& out, bool alpha) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < f.rgba.size(); ++i) {
        if ((i % 4 == 3) != alpha) continue;
        const double d = static_cast<double>(f.rgba[i]) - static_cast<double>(out[i]);
        se += d * d;
        ++n;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

void run(benchmark::State& state, DxtEncCodec codec, FrameKind kind) {
    const Frame& f = frame(kind);
    const bool with_alpha = kind == kAlpha;
    const uint8_t quality = static_cast<uint8_t>(state.range(0));
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.opaque = with_alpha ? 0 : 1;
    int init;
    {
        // Without SIMD features the context takes scalar kernels, and the BC7 kit (which picks its
        // kernels whenever a BC7 context is set up) its scalar evaluation, until the next set-up.
        const bool simd = state.range(1) != 0;
        ZcpuMaskGuard features(simd ? static_cast<unsigned>(ZCPU_ALL) : 0u);
        init = dxtenc_init_context(&ctx, static_cast<uint16_t>(f.w), static_cast<uint16_t>(f.h), codec, quality, 0,
                                   DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, 1, DXTENC_PERM_ALL);
    }
    if (init != 0) {
        state.SkipWithError("this codec and quality are not available");
        return;
    }
    std::vector<uint8_t> dst(get_dxt_buffer_size(static_cast<uint32_t>(f.w), static_cast<uint32_t>(f.h), codec, DXTENC_PAD_REPEAT));
    const unsigned char* planes[4] = {f.argb.data(), nullptr, nullptr, nullptr};
    const long strides[4] = {4L * f.w, 0, 0, 0};
    for (auto _ : state) {
        dxtenc_compress(&ctx, dst.data(), planes, strides);
        benchmark::ClobberMemory();
    }
    std::vector<uint8_t> out;
    if (codec == DXTENC_CODEC_BC7) {
        out.resize(f.rgba.size());
        bc7_decode_texture(dst.data(), static_cast<uint32_t>(f.w), static_cast<uint32_t>(f.h), out.data(), 4u * static_cast<size_t>(f.w));
    } else if (codec == DXTENC_CODEC_DXT1) {
        decode_dxt1(dst.data(), f, out);
    } else {
        decode_ycocg(dst.data(), f, out);
    }
    state.counters["PSNR_RGB"] = psnr(f, out, false);
    if (with_alpha) state.counters["PSNR_A"] = psnr(f, out, true);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(f.w) * f.h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bc7(benchmark::State& s) { run(s, DXTENC_CODEC_BC7, kOpaque); }
void BM_Bc7Alpha(benchmark::State& s) { run(s, DXTENC_CODEC_BC7, kAlpha); }
void BM_Dxt1(benchmark::State& s) { run(s, DXTENC_CODEC_DXT1, kOpaque); }
void BM_ScaledYCoCg(benchmark::State& s) { run(s, DXTENC_CODEC_YCOCG_DXT5, kOpaque); }
void BM_Bc7Grainy(benchmark::State& s) { run(s, DXTENC_CODEC_BC7, kGrainy); }
void BM_Dxt1Grainy(benchmark::State& s) { run(s, DXTENC_CODEC_DXT1, kGrainy); }

// One frame per row: a 1080p Slow BC7 frame takes tens of seconds on one thread.
BENCHMARK(BM_Bc7)->ArgNames({"quality", "simd"})->ArgsProduct({{1, 2, 3}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7Alpha)->ArgNames({"quality", "simd"})->ArgsProduct({{1, 2, 3}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dxt1)->ArgNames({"quality", "simd"})->ArgsProduct({{1, 2, 3}, {1}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaledYCoCg)->ArgNames({"quality", "simd"})->Args({1, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7Grainy)->ArgNames({"quality", "simd"})->Args({2, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dxt1Grainy)->ArgNames({"quality", "simd"})->Args({3, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
