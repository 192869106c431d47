// BC7 encoder kit: every block decodes, opaque stays opaque, round-trip error within bounds,
// the parameter record is honoured, and encoding is re-entrant.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "platform/bc7enc/bc7_decode.h"
#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc.h"

#include "bc7_qualities.h"

namespace {

using Pixels = std::array<uint8_t, 64>;
using Block = std::array<uint8_t, 16>;

using bc7test::Quality;
using bc7test::kQualities;
using bc7test::params_for;

// The expectation does not stop the test, so a refused block still comes back. If the encoder
// wrote nothing, the fill byte 0xCD has bit 0 set and block_mode would read it as mode 0, which
// leaves the failed expectation as the only sign.
Block encode(const Pixels& px, const bc7enc_compress_block_params& p) {
    Block b;
    b.fill(0xCD);
    EXPECT_TRUE(bc7enc_compress_block(b.data(), px.data(), &p));
    return b;
}

struct RoundTrip {
    int mode;
    Pixels out;
    double rgb_rmse;
    int max_err;
};

// Encodes and decodes one block, then compares the two copies byte by byte. The mode is the
// decoder's return value, and the tests require it to be non-negative before relying on the
// errors. max_err covers all four channels, while rgb_rmse leaves alpha out.
RoundTrip round_trip(const Pixels& px, const bc7enc_compress_block_params& p) {
    const Block b = encode(px, p);
    RoundTrip r;
    r.mode = bc7_decode_block(b.data(), r.out.data());
    double se = 0;
    r.max_err = 0;
    for (int i = 0; i < 64; ++i) {
        const int d = std::abs(px[i] - r.out[i]);
        r.max_err = std::max(r.max_err, d);
        // Every fourth byte is alpha. Skipping it leaves 16 * 3 = 48 colour samples, which is the
        // divisor below: an error of 2 in each of them gives se = 192 and an RMSE of sqrt(192 /
        // 48) = 2.
        if (i % 4 != 3) se += d * d;
    }
    r.rgb_rmse = std::sqrt(se / 48.0);
    return r;
}

// Block families: name, generator of one block from a random engine.
struct Family {
    const char* name;
    std::function<Pixels(std::mt19937&)> make;
    // Compared with the mean over 200 blocks, so a single block may exceed it. The round-trip test
    // applies the same number to each quality.
    double rmse_bound;  // RGB RMSE bound at the fast quality
    int alpha_bound;    // worst alpha error allowed
};

// The order of the entries matters: other tests pick the noise family as families()[1] and the
// alpha ramp as families()[3], so a new family belongs at the end.
std::vector<Family> families() {
    // The generators capture this helper by value because they outlive the function. The
    // distribution is built anew on each call, so the engine holds all the random state and a seed
    // fixes the blocks.
    auto u = [](std::mt19937& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); };
    return {
        {"gradient",
         [u](std::mt19937& r) {
             Pixels p;
             int base[3], dx[3], dy[3];
             for (int c = 0; c < 3; ++c) {
                 base[c] = u(r, 0, 255);
                 dx[c] = u(r, -12, 12);
                 dy[c] = u(r, -12, 12);
             }
             // The steps add up to at most 3 * 12 + 3 * 12 = 72 levels from the base at the far
             // corner. Clamping flattens ramps that leave the range: base 250 with dx 12 and dy 0
             // gives the row 250, 255, 255, 255.
             for (int t = 0; t < 16; ++t) {
                 for (int c = 0; c < 3; ++c) p[4 * t + c] = static_cast<uint8_t>(std::clamp(base[c] + dx[c] * (t % 4) + dy[c] * (t / 4), 0, 255));
                 p[4 * t + 3] = 255;
             }
             return p;
         },
         2.5, 0},
        {"noise",
         [u](std::mt19937& r) {
             Pixels p;
             // Sixteen unrelated colours do not lie near a few lines in colour space, hence a
             // bound of 60 here against 2.5 for the gradients.
             for (int t = 0; t < 16; ++t) {
                 for (int c = 0; c < 3; ++c) p[4 * t + c] = static_cast<uint8_t>(u(r, 0, 255));
                 p[4 * t + 3] = 255;
             }
             return p;
         },
         60.0, 0},
        {"hard edge",
         [u](std::mt19937& r) {
             Pixels p;
             uint8_t a[3], b[3];
             for (int c = 0; c < 3; ++c) {
                 a[c] = static_cast<uint8_t>(u(r, 0, 255));
                 b[c] = static_cast<uint8_t>(u(r, 0, 255));
             }
             // A split of 1 to 3 leaves at least one row or column on either side. With split 1
             // and vertical set, column 0 takes colour a and columns 1 to 3 take b.
             const int split = u(r, 1, 3);
             const bool vertical = u(r, 0, 1) != 0;
             for (int t = 0; t < 16; ++t) {
                 const bool side = (vertical ? t % 4 : t / 4) < split;
                 for (int c = 0; c < 3; ++c) p[4 * t + c] = side ? a[c] : b[c];
                 p[4 * t + 3] = 255;
             }
             return p;
         },
         3.0, 0},
        {"alpha ramp",
         [u](std::mt19937& r) {
             Pixels p;
             int colour[3];
             for (int c = 0; c < 3; ++c) colour[c] = u(r, 0, 255);
             const int a0 = u(r, 0, 255), a1 = u(r, 0, 255);
             for (int t = 0; t < 16; ++t) {
                 for (int c = 0; c < 3; ++c) p[4 * t + c] = static_cast<uint8_t>(std::clamp(colour[c] + u(r, -3, 3), 0, 255));
                 // Needs no clamp, since the value stays between a0 and a1 whichever is larger.
                 // With a0 = 10 and a1 = 200, texel 7 gets 10 + 190 * 7 / 15 = 98, and texel 15
                 // lands exactly on a1.
                 p[4 * t + 3] = static_cast<uint8_t>(a0 + (a1 - a0) * t / 15);
             }
             return p;
         },
         3.0, 6},
    };
}

TEST(Bc7Kit, TablesMatchTheFormatsInvariants) {
    using namespace bc7_tables;
    for (int part = 0; part < 64; ++part) {
        // Texel 0 is the anchor of subset 0, so each pattern must place it there; the table
        // anchors must lie in the subset they serve. An anchor's index is stored without its top
        // bit, so a wrong entry would shorten the wrong texel's index.
        EXPECT_EQ(kPartition2[part][0], 0) << part;
        EXPECT_EQ(kPartition3[part][0], 0) << part;
        EXPECT_EQ(kPartition2[part][kAnchor2[part]], 1) << part;
        EXPECT_EQ(kPartition3[part][kAnchor3Subset1[part]], 1) << part;
        EXPECT_EQ(kPartition3[part][kAnchor3Subset2[part]], 2) << part;
    }
    int total_bits[8];
    for (int m = 0; m < 8; ++m) {
        const ModeRow& r = kModes[m];
        const int ends = 2 * r.subsets;
        // The mode prefix takes m + 1 bits, each subset's anchor saves one index bit, and a second
        // index set has a single anchor. Mode 1 adds up as 2 prefix + 6 partition + 4 * 18 colour
        // + 2 shared P-bits + 48 - 2 index bits = 128.
        total_bits[m] = m + 1 + r.partition_bits + r.rotation_bits + r.index_selection_bits +
                        ends * (3 * r.colour_bits + r.alpha_bits) + (r.pbit_per_endpoint ? ends : 0) +
                        (r.pbit_shared ? r.subsets : 0) + 16 * r.index_bits - r.subsets +
                        (r.index2_bits ? 16 * r.index2_bits - 1 : 0);
        EXPECT_EQ(total_bits[m], 128) << "mode " << m;
    }
}

TEST(Bc7Kit, RoundTripStaysWithinBoundsForEveryFamilyAndQuality) {
    for (const Family& f : families()) {
        for (const Quality& q : kQualities) {
            const auto p = params_for(q);
            // Seeding inside the loop gives each quality the same 200 blocks of a family, so their
            // results can be compared.
            std::mt19937 rng(1234);
            double sum_rmse = 0;
            for (int i = 0; i < 200; ++i) {
                const Pixels px = f.make(rng);
                const RoundTrip r = round_trip(px, p);
                ASSERT_GE(r.mode, 0) << f.name << " " << q.name << " block " << i << " (seed 1234)";
                bool opaque = true;
                // Opacity is read from the pixels and not from the family, so an alpha ramp whose
                // ends both came out as 255 also has to decode to exactly 255.
                for (int t = 0; t < 16; ++t) opaque &= px[4 * t + 3] == 255;
                for (int t = 0; t < 16; ++t) {
                    const int da = std::abs(px[4 * t + 3] - r.out[4 * t + 3]);
                    if (opaque) {
                        ASSERT_EQ(r.out[4 * t + 3], 255) << f.name << " " << q.name << " block " << i;
                    }
                    ASSERT_LE(da, f.alpha_bound) << f.name << " " << q.name << " block " << i << " texel " << t;
                }
                sum_rmse += r.rgb_rmse;
            }
            EXPECT_LE(sum_rmse / 200, f.rmse_bound) << f.name << " " << q.name << " (seed 1234)";
        }
    }
}

TEST(Bc7Kit, SingleColourBlocksDecodeWithinOneLevel) {
    std::mt19937 rng(99);
    for (const Quality& q : kQualities) {
        const auto p = params_for(q);
        // The first 256 rounds cover each opaque grey once. The other 200 use random colours, with
        // alpha forced to 255 on odd rounds and left random on even ones.
        for (int i = 0; i < 256 + 200; ++i) {
            uint8_t c[4];
            if (i < 256) {
                c[0] = c[1] = c[2] = static_cast<uint8_t>(i);
                c[3] = 255;
            } else {
                for (auto& v : c) v = static_cast<uint8_t>(rng());
                if (i % 2) c[3] = 255;
            }
            Pixels px;
            for (int t = 0; t < 16; ++t) std::memcpy(&px[4 * t], c, 4);
            const RoundTrip r = round_trip(px, p);
            ASSERT_GE(r.mode, 0);
            EXPECT_LE(r.max_err, 1) << q.name << " colour " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << "," << int(c[3]);
            // An error of one level is allowed, but it must be the same in all 16 texels, so each
            // is compared with texel 0 on all four bytes.
            for (int t = 1; t < 16; ++t) ASSERT_EQ(std::memcmp(&r.out[0], &r.out[4 * t], 4), 0) << "single colour must stay flat";
            if (c[3] == 255) {
                EXPECT_EQ(r.out[3], 255);
            }
        }
    }
}

TEST(Bc7Kit, RandomRgbaBlocksAlwaysDecode) {
    // The engine runs on across the qualities, so each one sees different blocks. Every third
    // block is made opaque, 100 of the 300.
    std::mt19937 rng(7);
    for (const Quality& q : kQualities) {
        const auto p = params_for(q);
        for (int i = 0; i < 300; ++i) {
            Pixels px;
            for (auto& v : px) v = static_cast<uint8_t>(rng());
            if (i % 3 == 0) {
                for (int t = 0; t < 16; ++t) px[4 * t + 3] = 255;
            }
            const RoundTrip r = round_trip(px, p);
            ASSERT_GE(r.mode, 0) << q.name << " block " << i << " (seed 7)";
            if (i % 3 == 0) {
                for (int t = 0; t < 16; ++t) ASSERT_EQ(r.out[4 * t + 3], 255) << q.name << " block " << i;
            }
        }
    }
}

// Mode and partition fields read back from a block.
int block_mode(const Block& b) {
    // The mode is the position of the lowest set bit in byte 0: 0x20 gives mode 5. A zero byte
    // names no mode and yields -1.
    for (int m = 0; m < 8; ++m)
        if ((b[0] >> m) & 1) return m;
    return -1;
}
// The block must have a valid mode, because the mode indexes kModes; callers check block_mode
// first. The field follows the mode prefix, lowest bit first.
int block_partition(const Block& b) {
    const int m = block_mode(b);
    const int bits = bc7_tables::kModes[m].partition_bits;
    int v = 0;
    for (int i = 0; i < bits; ++i) {
        // The field can cross a byte boundary. In mode 3 its six bits sit at positions 4 to 9, so
        // i = 4 reads bit 0 of byte 1 and sets bit 4 of the result.
        const int pos = m + 1 + i;
        v |= ((b[pos / 8] >> (pos % 8)) & 1) << i;
    }
    return v;
}

TEST(Bc7Kit, PartitionLimitWithoutFilterBankTriesTheFirstPatterns) {
    std::mt19937 rng(5);
    const auto fams = families();
    for (uint32_t limit : {1u, 3u}) {
        auto p = params_for(kQualities[1]);
        p.partition_limit = limit;
        p.partition_filterbank = false;
        for (int i = 0; i < 400; ++i) {
            const Pixels px = fams[static_cast<size_t>(i) % fams.size()].make(rng);
            const Block b = encode(px, p);
            const int m = block_mode(b);
            ASSERT_GE(m, 0);
            // Modes with one subset choose no pattern, so only the others are checked. A limit of
            // 3 permits patterns 0, 1 and 2.
            if (bc7_tables::kModes[m].subsets > 1) {
                EXPECT_LT(block_partition(b), static_cast<int>(limit)) << "mode " << m;
            }
        }
    }
}

TEST(Bc7Kit, AlphaFlagsGateModes5And7) {
    std::mt19937 rng(11);
    const Family ramp = families()[3];
    int seen[8] = {};
    for (int allow = 0; allow < 2; ++allow) {
        auto p = params_for(kQualities[1]);
        p.use_mode5_for_alpha = allow != 0;
        p.use_mode7_for_alpha = allow != 0;
        for (int i = 0; i < 300; ++i) {
            Pixels px = ramp.make(rng);
            // Odd blocks keep the ramp's colours but get alpha 10 in the left two columns and 240
            // in the right two.
            if (i % 2) {
                // two-coloured alpha blocks: where mode 7 pays
                for (int t = 0; t < 16; ++t) px[4 * t + 3] = (t % 4) < 2 ? 10 : 240;
            }
            const int m = block_mode(encode(px, p));
            ASSERT_GE(m, 0);
            if (!allow) {
                EXPECT_NE(m, 5);
                EXPECT_NE(m, 7);
            } else {
                ++seen[m];
            }
        }
    }
    // Either mode is enough, hence the sum. Only blocks encoded with the flags on are counted.
    EXPECT_GT(seen[5] + seen[7], 0) << "with the flags on, the alpha modes should win some blocks";
}

// Total squared error over a set of blocks under one record.
double total_error(const std::vector<Pixels>& blocks, const bc7enc_compress_block_params& p) {
    double se = 0;
    for (const Pixels& px : blocks) {
        const RoundTrip r = round_trip(px, p);
        for (int i = 0; i < 64; ++i) se += (px[i] - r.out[i]) * (px[i] - r.out[i]);
    }
    return se;
}

TEST(Bc7Kit, MoreSearchNeverCostsQualityOnAverage) {
    std::mt19937 rng(21);
    std::vector<Pixels> blocks;
    for (const Family& f : families())
        for (int i = 0; i < 100; ++i) blocks.push_back(f.make(rng));
    const double fast = total_error(blocks, params_for(kQualities[0]));
    const double normal = total_error(blocks, params_for(kQualities[1]));
    const double slow = total_error(blocks, params_for(kQualities[2]));
    // Normal has to beat fast outright, while slow may tie with normal.
    EXPECT_LT(normal, fast);
    EXPECT_LE(slow, normal);

    // Each switch is turned off at one quality and compared with the same quality's unchanged
    // record: least squares at normal, the filter bank at fast.
    auto no_ls = params_for(kQualities[1]);
    no_ls.least_squares = false;
    EXPECT_LT(normal, total_error(blocks, no_ls)) << "least squares should lower the error";
    auto no_bank = params_for(kQualities[0]);
    no_bank.partition_filterbank = false;
    EXPECT_LT(fast, total_error(blocks, no_bank)) << "ranked partitions should beat the first four";
}

TEST(Bc7Kit, WeightsSteerTheError) {
    std::mt19937 rng(31);
    std::vector<Pixels> blocks;
    // Noise cannot be matched exactly, which leaves an error for the weights to shift between
    // channels.
    for (int i = 0; i < 200; ++i) blocks.push_back(families()[1].make(rng));
    auto plain = params_for(kQualities[0]);
    auto green = plain;
    green.weights[1] = 16;
    auto perceptual = plain;
    perceptual.perceptual = true;  // luma emphasis: green counts most
    double g_plain = 0, g_green = 0, g_perceptual = 0;
    for (const Pixels& px : blocks) {
        const RoundTrip a = round_trip(px, plain), b = round_trip(px, green), c = round_trip(px, perceptual);
        for (int t = 0; t < 16; ++t) {
            g_plain += std::pow(px[4 * t + 1] - a.out[4 * t + 1], 2);
            g_green += std::pow(px[4 * t + 1] - b.out[4 * t + 1], 2);
            g_perceptual += std::pow(px[4 * t + 1] - c.out[4 * t + 1], 2);
        }
    }
    // Only the green error is summed. It must fall by more than 20 percent with the raised weight
    // and by more than 10 percent with the perceptual setting.
    EXPECT_LT(g_green, g_plain * 0.8);
    EXPECT_LT(g_perceptual, g_plain * 0.9);
}

TEST(Bc7Kit, NullArgumentsWriteNothing) {
    Pixels px{};
    Block b;
    // A known fill makes a stray write visible. Each call below nulls one argument and keeps the
    // other two valid.
    b.fill(0xAB);
    bc7enc_compress_block_params p;
    bc7enc_compress_block_params_init(&p);
    EXPECT_FALSE(bc7enc_compress_block(nullptr, px.data(), &p));
    EXPECT_FALSE(bc7enc_compress_block(b.data(), nullptr, &p));
    EXPECT_FALSE(bc7enc_compress_block(b.data(), px.data(), nullptr));
    for (uint8_t v : b) EXPECT_EQ(v, 0xAB);
}

TEST(Bc7Kit, ConcurrentInitAndEncodeGiveTheSameBlocksAsOneThread) {
    std::mt19937 rng(41);
    std::vector<Pixels> blocks;
    for (const Family& f : families())
        for (int i = 0; i < 40; ++i) blocks.push_back(f.make(rng));
    const auto p = params_for(kQualities[1]);
    std::vector<Block> expected;
    for (const Pixels& px : blocks) expected.push_back(encode(px, p));

    // Sized before the threads start, so each one appends to its own element and the outer vector
    // never moves. The blocks and the record are shared but only read.
    std::vector<std::vector<Block>> got(8);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            // Every thread initialises again, possibly while others are already encoding, so
            // repeated and overlapping calls must not disturb the results.
            bc7enc_compress_block_init();
            for (const Pixels& px : blocks) {
                Block b;
                bc7enc_compress_block(b.data(), px.data(), &p);
                got[static_cast<size_t>(k)].push_back(b);
            }
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

} // namespace
