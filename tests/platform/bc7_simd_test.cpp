// BC7 kit: the AVX2 evaluation gives the scalar kernel's indices and error on random tasks, the
// AVX2 axis kernel the scalar one's axes bit for bit, and whole blocks come out the same on
// either path; every block decodes alike in our decoder and in Pillow's independent BCn
// decoder, opaque blocks with alpha 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bc7_natural_frame.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/bc7enc/bc7enc.h"
#include "platform/bc7enc/bc7enc_internal.h"
#include "platform/cpu_features.h"
#include "tests/dxtenc/scratch_dir.h"
#include "tests/time_limit.h"

#include "bc7_qualities.h"

namespace {

using Pixels = std::vector<uint8_t>;  // 64 bytes per block

using bc7test::Quality;
using bc7test::kQualities;
using bc7test::params_for;

// False when the SIMD path is not compiled in or the processor lacks AVX2; the tests that compare
// both paths then skip.
bool have_avx2() {
#if ZELVO_BC7_SIMD
    return (zcpu_features() & ZCPU_AVX2) != 0;
#else
    return false;
#endif
}

// Blocks of a natural frame (w x h, multiples of 4), 64 bytes each, block rows first.
std::vector<Pixels> frame_blocks(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<Pixels> out;
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            Pixels px(64);
            // Copies one row of four RGBA texels. With w = 96, by = 1, bx = 2 and y = 3 the source
            // offset is (7 * 96 + 8) * 4 = 2720, and the row lands at byte 48 of the block.
            for (int y = 0; y < 4; ++y) std::memcpy(&px[16 * y], &rgba[((by * 4 + y) * w + bx * 4) * 4], 16);
            out.push_back(px);
        }
    return out;
}

// Random blocks of several kinds: noise, noise with full alpha, flat, two-coloured, ramps.
std::vector<Pixels> random_blocks(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Pixels> out;
    for (int i = 0; i < count; ++i) {
        Pixels px(64);
        // The kinds take turns by index, so any five consecutive blocks hold one of each. The seed
        // and the count fix the whole list.
        const int kind = i % 5;
        uint8_t a[4], b[4];
        for (int c = 0; c < 4; ++c) {
            a[c] = static_cast<uint8_t>(rng());
            b[c] = static_cast<uint8_t>(rng());
        }
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 4; ++c) {
                uint8_t v;
                switch (kind) {
                case 0: v = static_cast<uint8_t>(rng()); break;
                case 1: v = c == 3 ? 255 : static_cast<uint8_t>(rng()); break;
                case 2: v = a[c]; break;
                // Splits along a diagonal: the six texels of the top left corner, where column
                // plus row is below 3, take a and the other ten take b.
                case 3: v = (t % 4 + t / 4) < 3 ? a[c] : b[c]; break;
                // A ramp from a to b with a jitter of -2 to 2. For a = 10 and b = 160, texel 5 is
                // 60 before the jitter. The cast wraps, so 0 with a jitter of -2 becomes 254.
                default: v = static_cast<uint8_t>(a[c] + (b[c] - a[c]) * t / 15 + static_cast<int>(rng() % 5) - 2); break;
                }
                px[4 * t + c] = v;
            }
        // Every second ramp is made opaque: i = 9, 19, 29 and so on.
        if (kind == 4 && i % 2) {
            for (int t = 0; t < 16; ++t) px[4 * t + 3] = 255;
        }
        out.push_back(px);
    }
    return out;
}

// Block i fills bytes 16 * i to 16 * i + 15, so blocks listed row by row form a texture that can
// be decoded as a whole.
std::vector<uint8_t> encode_all(const std::vector<Pixels>& blocks, const bc7enc_compress_block_params& p) {
    std::vector<uint8_t> out(16 * blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) bc7enc_compress_block(&out[16 * i], blocks[i].data(), &p);
    return out;
}

// Encodes with the processor's SIMD features hidden: the kit takes its scalar kernel.
std::vector<uint8_t> encode_scalar(const std::vector<Pixels>& blocks, const bc7enc_compress_block_params& p) {
    std::vector<uint8_t> out;
    {
        // The mask has to be in place before the init call, so that the kit sees no SIMD features
        // when it picks its kernel. The inner scope ends the mask before the second init.
        ZcpuMaskGuard none(0);
        bc7enc_compress_block_init();
        out = encode_all(blocks, p);
    }
    // Picks the kernel again with the real features visible. Without this, a later encode_all
    // would stay on the scalar path and the comparison would test that path against itself.
    bc7enc_compress_block_init();
    return out;
}

#if ZELVO_BC7_SIMD
TEST(Bc7KitSimd, EvaluationTwinsAgreeOnRandomTasks) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    using namespace bc7enc_detail;
    const Tables& tab = tables();
    std::mt19937 rng(2024);
    // A row of 16 int32 values is 64 bytes, two AVX2 vectors, so every channel's row starts on a
    // 32-byte boundary.
    alignas(32) int32_t planes[4][16];
    const int nchs[3] = {1, 3, 4};
    for (int n = 0; n < 30000; ++n) {
        EvalTask t;
        t.nch = nchs[n % 3];
        // Together with the line above this runs through all nine pairs of channel count and index
        // width. Task 7 gets 3 channels and 4 bits, so 16 levels.
        const int bits = 2 + (n / 3) % 3;
        t.levels = 1 << bits;
        t.iw = tab.weights32[bits];
        t.guess = tab.nearest_weight32[bits];
        // Texels close to one line some of the time, anywhere the rest.
        const bool line = rng() % 2;
        for (int c = 0; c < 4; ++c) {
            const int base = static_cast<int>(rng() % 256), slope = static_cast<int>(rng() % 33) - 16;
            for (int i = 0; i < 16; ++i)
                planes[c][i] = line ? std::clamp(base + slope * i + static_cast<int>(rng() % 9) - 4, 0, 255) : static_cast<int>(rng() % 256);
            // The task only points at the planes, which are refilled for the next task, so both
            // kernels must run before then.
            t.ch[c] = planes[c];
            // Every fourth task draws weights from 1 up to and including kMaxKernelWeight; the
            // others use 1 throughout.
            t.w[c] = n % 4 == 0 ? 1 + rng() % kMaxKernelWeight : 1;
            t.e0[c] = static_cast<int32_t>(rng() % 256);
            // Every seventh task has equal endpoints, so dd is 0 and the scale below falls back to
            // 0 instead of dividing by zero.
            t.e1[c] = n % 7 == 0 ? t.e0[c] : static_cast<int32_t>(rng() % 256);
        }
        // Bit 0 is always set, so a random subset of texels is never empty.
        t.mask = n % 5 == 0 ? 0xFFFF : (rng() & 0xFFFF) | 1u;
        // The fitter's projection step, or any step (projections beyond the ends clamp).
        int64_t dd = 0;
        for (int c = 0; c < t.nch; ++c) dd += static_cast<int64_t>(t.w[c]) * (t.e1[c] - t.e0[c]) * (t.e1[c] - t.e0[c]);
        // Scales the projection so that the far endpoint lands on weight 64. For one channel of
        // weight 1 running from 0 to 128, dd is 16384 and the step is 128 * 64 / 16384 = 0.5 per
        // level, so a texel at 128 gives 64.
        const float scale = dd > 0 ? 64.0f / static_cast<float>(dd) : 0.0f;
        for (int c = 0; c < 4; ++c)
            t.wd[c] = n % 6 == 1 ? std::uniform_real_distribution<float>(-3, 3)(rng)
                                 : static_cast<float>(t.w[c]) * static_cast<float>(t.e1[c] - t.e0[c]) * scale;
        uint8_t a[16], b[16];
        std::memset(a, 0xEE, sizeof a);
        std::memset(b, 0xEE, sizeof b);
        const uint64_t ea = evaluate_scalar(t, a, ~0ull), eb = evaluate_avx2(t, b, ~0ull);
        ASSERT_EQ(ea, eb) << "task " << n << " nch " << t.nch << " levels " << t.levels;
        for (int i = 0; i < 16; ++i) {
            // Only texels in the mask must agree; the kernels may leave different bytes in the
            // others.
            if ((t.mask >> i) & 1) {
                ASSERT_EQ(a[i], b[i]) << "task " << n << " texel " << i;
            }
        }
    }
}
TEST(Bc7KitSimd, AxisTwinsAgreeOnRandomGroups) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    using namespace bc7enc_detail;
    std::mt19937 rng(99);
    auto a = std::make_unique<SpreadBatch>(), b = std::make_unique<SpreadBatch>();
    for (int round = 0; round < 300; ++round) {
        const int nch = round % 2 ? 4 : 3;
        // Moments of texel groups: weighted channels, some groups near a line, some of one
        // colour (a zero covariance), some empty; a few rounds of arbitrary values.
        const int count = 1 + static_cast<int>(rng() % SpreadBatch::kMax);
        // Clears the slots beyond count and the previous round's results, so both batches start
        // each round from the same bytes.
        std::memset(a.get(), 0, sizeof *a);
        for (int g = 0; g < count; ++g) {
            float m[16] = {};
            // These rounds have odd numbers, so the arbitrary values are tried with four channels
            // only.
            if (round % 10 == 9) {
                for (float& v : m) v = std::uniform_real_distribution<float>(-1e5f, 1e5f)(rng);
            } else {
                const int kind = static_cast<int>(rng() % 4);
                // Kind 3 is the empty group, whose moments all stay zero. The other kinds hold 1
                // to 16 texels: noise, near a line, or one colour.
                const int n = kind == 3 ? 0 : 1 + static_cast<int>(rng() % 16);
                // Channel 1 is scaled on rounds divisible by 3 and channel 3 on rounds divisible
                // by 5. The fourth channel is zeroed below when nch is 3.
                const float sw[4] = {1.0f, round % 3 ? 1.0f : 2.4494898f, 1.0f, round % 5 ? 1.0f : 6.0f};
                int base[4], slope[4];
                for (int c = 0; c < 4; ++c) {
                    base[c] = static_cast<int>(rng() % 256);
                    slope[c] = static_cast<int>(rng() % 33) - 16;
                }
                m[0] = static_cast<float>(n);
                for (int i = 0; i < n; ++i) {
                    float x[4];
                    for (int c = 0; c < 4; ++c) {
                        const int v = kind == 0 ? static_cast<int>(rng() % 256)
                                    : kind == 1 ? base[c] + slope[c] * i + static_cast<int>(rng() % 5) - 2
                                                : base[c];
                        x[c] = c < nch ? sw[c] * static_cast<float>(std::clamp(v, 0, 255)) : 0.0f;
                    }
                    // Slot 0 holds the count, slots 1 to 4 the channel sums, and slots 5 to 14 the
                    // ten products with q >= p, row by row. The product of channels 1 and 2 has k
                    // = 5 and goes to slot 10. Slot 15 stays 0.
                    for (int p = 0, k = 0; p < 4; ++p) {
                        m[1 + p] += x[p];
                        for (int q = p; q < 4; ++q) m[5 + k++] += x[p] * x[q];
                    }
                }
            }
            for (int k = 0; k < 16; ++k) a->m[k][g] = m[k];
        }
        *b = *a;
        // Each kernel writes its axes, lambda and trace into the batch it reads, so each needs its
        // own copy.
        spreads_scalar(*a, count, nch);
        spreads_avx2(*b, count, nch);
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN only
        // if both kernels give the same one.
        for (int g = 0; g < count; ++g) {
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(std::memcmp(&a->axis[c][g], &b->axis[c][g], sizeof(float)), 0) << "round " << round << " group " << g;
            ASSERT_EQ(std::memcmp(&a->lambda[g], &b->lambda[g], sizeof(float)), 0) << "round " << round << " group " << g;
            ASSERT_EQ(std::memcmp(&a->trace[g], &b->trace[g], sizeof(float)), 0) << "round " << round << " group " << g;
        }
    }
}
#endif

TEST(Bc7KitSimd, BlocksAreTheSameOnTheScalarAndSimdPaths) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // The 400 random blocks are joined by two 96 x 48 frames of 24 * 12 = 288 blocks each, 976 in
    // all.
    std::vector<Pixels> blocks = random_blocks(77, 400);
    for (bool alpha : {false, true}) {
        const auto frame = bc7_bench::natural_frame(96, 48, alpha ? 5 : 6, alpha, 1.0f);
        const auto fb = frame_blocks(frame, 96, 48);
        blocks.insert(blocks.end(), fb.begin(), fb.end());
    }
    for (const Quality& q : kQualities) {
        // The plain record, the perceptual one, and one with uneven weights and no filter bank,
        // each tried at every quality.
        auto variants = std::vector<bc7enc_compress_block_params>{params_for(q), params_for(q), params_for(q)};
        variants[1].perceptual = true;
        variants[2].weights[0] = 7;
        variants[2].weights[3] = 40;
        variants[2].partition_filterbank = false;
        for (size_t v = 0; v < variants.size(); ++v) {
            const auto scalar = encode_scalar(blocks, variants[v]);
            const auto simd = encode_all(blocks, variants[v]);
            for (size_t i = 0; i < blocks.size(); ++i)
                ASSERT_EQ(std::memcmp(&scalar[16 * i], &simd[16 * i], 16), 0) << q.name << " variant " << v << " block " << i;
        }
    }
}

TEST(Bc7KitDecoders, EveryBlockDecodesAlikeInPillowAndOpaqueStaysOpaque) {
    // Rows of blocks: a natural frame without alpha, one with alpha, then random blocks.
    const int w = 96;
    std::vector<Pixels> blocks;
    for (bool alpha : {false, true}) {
        const auto fb = frame_blocks(bc7_bench::natural_frame(w, 32, 9, alpha, 1.0f), w, 32);
        blocks.insert(blocks.end(), fb.begin(), fb.end());
    }
    // Five full rows of 24 blocks, so the list still fills a rectangle. With 192 blocks from each
    // frame there are 504, which makes 21 block rows and h = 84.
    const auto rb = random_blocks(3, 5 * (w / 4));
    blocks.insert(blocks.end(), rb.begin(), rb.end());
    const int h = static_cast<int>(blocks.size() / (w / 4)) * 4;
    std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4);
    // Reverses frame_blocks, so block i of the encoded texture covers the same pixels in the
    // source image.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t bx = i % (w / 4), by = i / (w / 4);
        for (int y = 0; y < 4; ++y) std::memcpy(&source[((by * 4 + y) * w + bx * 4) * 4], &blocks[i][16 * y], 16);
    }
    const scratch::Dir dir("zelvo_bc7_pillow");
    for (const Quality& q : kQualities) {
        const auto texture = encode_all(blocks, params_for(q));
        std::vector<uint8_t> ours(source.size());
        ASSERT_EQ(bc7_decode_texture(texture.data(), w, static_cast<uint32_t>(h), ours.data(), 4u * w), 0u) << q.name;
        // The quality's name keeps the files of one round apart from those of the next.
        const std::string base = dir.at(q.name);
        // An assertion that fails in here leaves only the lambda. The failure is recorded, but the
        // test goes on to the next step.
        auto save = [](const std::string& path, const std::vector<uint8_t>& bytes) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr) << path;
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        };
        save(base + ".bc7", texture);
        save(base + ".ours", ours);
        save(base + ".src", source);
        // Debian's interpreter, the one python3-pil installs into.
        const std::string cmd = "/usr/bin/python3 " ZELVO_SOURCE_DIR "/tests/platform/bc7_pillow_check.py " + base + ".bc7 " +
                                std::to_string(w) + " " + std::to_string(h) + " " + base + ".ours " + base + ".src";
        // The redirection puts the script's error output into the captured text, so the excerpt
        // below can show why it failed.
        const ztest::Limited check = ztest::run_limited(cmd + " 2>&1");
        EXPECT_EQ(check.wait_status, 0) << q.name << ": " << cmd << "\n" << ztest::excerpt(check.out);
    }
}

} // namespace
