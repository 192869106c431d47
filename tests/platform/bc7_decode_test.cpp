// BC7 decoder against blocks built by hand, field by field, for every mode.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bc7enc/bc7_decode.h"

namespace {

// Builds a block as a little-endian bit stream, fields least significant bit first.
struct BlockBuilder {
    // Must start as zeros: put() only sets bits and never clears one.
    std::array<uint8_t, 16> bytes{};
    unsigned pos = 0;

    // Appends the low `count` bits of `value` at `pos` and moves `pos` on, so calls must come in
    // the order of the block's fields. Higher bits of `value` are ignored, and the returned
    // reference lets calls be chained.
    BlockBuilder& put(uint64_t value, unsigned count) {
        EXPECT_LE(count, 64u);
        for (unsigned i = 0; i < count; ++i, ++pos) {
            EXPECT_LT(pos, 128u);
            if ((value >> i) & 1) bytes[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
        }
        return *this;
    }
    // The mode is written as m zero bits and then a one: mode(6) puts 64 in 7 bits, which leaves
    // `pos` at 7.
    BlockBuilder& mode(unsigned m) { return put(1u << m, m + 1); }
};

// Independent restatement of the format's arithmetic for the expectations.
int expand(int v, int n) { return (v << (8 - n)) | (v >> (2 * n - 8)); }
// The two weights add up to 64, and the 32 rounds to nearest before the shift. For ends 21 and 200
// with weight 4: (60 * 21 + 4 * 200 + 32) >> 6 = 32.
int interp(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }
// Weights for 2-, 3- and 4-bit indices. The first is 0 and the last 64, so the extreme indices
// give the endpoints exactly.
const int kW2[4] = {0, 21, 43, 64};
const int kW3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Result of one block: the mode the decoder returned and 16 texels, row by row, of four bytes each
// in R, G, B, A order.
struct Decoded {
    int mode;
    uint8_t px[64];
    int at(int texel, int channel) const { return px[4 * texel + channel]; }
};

// Checks the length first: a field given the wrong width in a test shows up here as a wrong bit
// total, not only as puzzling texel differences.
Decoded decode(const BlockBuilder& b) {
    EXPECT_EQ(b.pos, 128u) << "hand-built block does not fill 128 bits";
    Decoded d;
    d.mode = bc7_decode_block(b.bytes.data(), d.px);
    return d;
}

TEST(Bc7Decode, Mode6FieldPositionsPBitsAndFourBitIndices) {
    // Mode 6: R 7-20, G 21-34, B 35-48, A 49-62, P-bits 63-64, indices 65-127.
    BlockBuilder b;
    b.mode(6);
    b.put(10, 7).put(100, 7);   // R
    b.put(0, 7).put(127, 7);    // G
    b.put(64, 7).put(32, 7);    // B
    b.put(127, 7).put(5, 7);    // A
    EXPECT_EQ(b.pos, 63u);
    b.put(1, 1).put(0, 1);      // P-bits of endpoint 0 and 1
    b.put(0, 3);                // texel 0 is the anchor: 3 bits
    // Each texel's index is its own number, so all sixteen weights are used once.
    for (int t = 1; t < 16; ++t) b.put(static_cast<unsigned>(t), 4);
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 6);
    // Each end is (value << 1) | P-bit: red 10 with P-bit 1 gives 21, and 100 with P-bit 0 gives
    // 200. That is already 8 bits, so expand() is not needed.
    const int e0[4] = {21, 1, 129, 255}, e1[4] = {200, 254, 64, 10};
    for (int t = 0; t < 16; ++t)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(t, c), interp(e0[c], e1[c], kW4[t])) << "texel " << t << " channel " << c;
}

TEST(Bc7Decode, Mode0ThreeSubsetsWithAnchorsAndPerEndpointPBits) {
    // Partition 0 of the three-subset table: 0011001102212222; anchors 0, 3 (subset 1), 15 (subset 2).
    const char* row = "0011001102212222";
    BlockBuilder b;
    b.mode(0).put(0, 4);
    // The stream holds all of one channel's endpoints before the next channel's, so the loops
    // below must run channel, subset, end.
    const int q[3][3][2] = {// [channel][subset][end], 4 bits each
                            {{1, 15}, {7, 8}, {0, 3}},
                            {{2, 14}, {6, 9}, {15, 3}},
                            {{3, 13}, {5, 10}, {9, 1}}};
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 3; ++s)
            for (int e = 0; e < 2; ++e) b.put(static_cast<unsigned>(q[c][s][e]), 4);
    const int p[6] = {0, 1, 1, 0, 1, 1};
    for (int e = 0; e < 6; ++e) b.put(static_cast<unsigned>(p[e]), 1);
    int idx[16];
    for (int t = 0; t < 16; ++t) {
        idx[t] = (t * 5 + 1) % 8;
        const bool anchor = t == 0 || t == 3 || t == 15;
        // An anchor's top index bit is not stored and reads as zero. The mask changes `idx` itself
        // because the expectations use it too: texel 15 goes from 4 to 0.
        if (anchor) idx[t] &= 3;
        b.put(static_cast<unsigned>(idx[t]), anchor ? 2 : 3);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 0);
    for (int t = 0; t < 16; ++t) {
        const int s = row[t] - '0';
        for (int c = 0; c < 3; ++c) {
            // Four stored bits and the endpoint's own P-bit make 5 bits, then widened to 8. Red,
            // subset 1, end 0: 7 with P-bit 1 is 15, which expands to 120 | 3 = 123.
            const int e0 = expand((q[c][s][0] << 1) | p[2 * s], 5);
            const int e1 = expand((q[c][s][1] << 1) | p[2 * s + 1], 5);
            EXPECT_EQ(d.at(t, c), interp(e0, e1, kW3[idx[t]])) << "texel " << t << " channel " << c;
        }
        // This mode stores no alpha, so every texel must come out opaque.
        EXPECT_EQ(d.at(t, 3), 255);
    }
}

TEST(Bc7Decode, Mode1TwoSubsetsWithSharedPBits) {
    // Partition 34 of the two-subset table: 0101101001011010, anchor of subset 1 at texel 6.
    const char* row = "0101101001011010";
    BlockBuilder b;
    b.mode(1).put(34, 6);
    // The extremes 0 and 63 appear in both orders, so swapped endpoints would show.
    const int q[3][2][2] = {{{0, 63}, {20, 40}}, {{63, 0}, {1, 2}}, {{31, 32}, {50, 10}}};
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 2; ++s)
            for (int e = 0; e < 2; ++e) b.put(static_cast<unsigned>(q[c][s][e]), 6);
    const int shared[2] = {1, 0};
    // One P-bit per subset serves both of its ends. The values must match `shared`, which the
    // expectations read.
    b.put(1, 1).put(0, 1);
    int idx[16];
    for (int t = 0; t < 16; ++t) {
        const bool anchor = t == 0 || t == 6;
        // Anchors have only two bits, hence t % 4 (texel 6 gets 2). The others count down from 7,
        // so texel 1 gets 6 and texel 7 gets 0.
        idx[t] = anchor ? t % 4 : (7 - t % 8);
        b.put(static_cast<unsigned>(idx[t]), anchor ? 2 : 3);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 1);
    for (int t = 0; t < 16; ++t) {
        const int s = row[t] - '0';
        for (int c = 0; c < 3; ++c) {
            // Six bits and the shared P-bit make 7. Green, subset 0: 63 becomes 127 and expands to
            // 255, while 0 becomes 1 and expands to 2.
            const int e0 = expand((q[c][s][0] << 1) | shared[s], 7);
            const int e1 = expand((q[c][s][1] << 1) | shared[s], 7);
            EXPECT_EQ(d.at(t, c), interp(e0, e1, kW3[idx[t]])) << "texel " << t << " channel " << c;
        }
        EXPECT_EQ(d.at(t, 3), 255);
    }
}

TEST(Bc7Decode, Mode2ThreeSubsetsFiveBitsNoPBits) {
    // Partition 63 of the three-subset table: 0111201122012220; anchors 0, 3 (subset 1), 8 (subset 2).
    const char* row = "0111201122012220";
    BlockBuilder b;
    b.mode(2).put(63, 6);
    int q[3][3][2];
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 3; ++s)
            for (int e = 0; e < 2; ++e) {
                // Spreads the values so that channels, subsets and ends differ, and keeps them
                // within 5 bits: c = 2, s = 2, e = 1 gives 58 % 32 = 26.
                q[c][s][e] = (c * 7 + s * 11 + e * 19 + 3) % 32;
                b.put(static_cast<unsigned>(q[c][s][e]), 5);
            }
    int idx[16];
    for (int t = 0; t < 16; ++t) {
        const bool anchor = t == 0 || t == 3 || t == 8;
        // With 2-bit indices an anchor keeps a single bit, so 1 is the largest index it can hold.
        idx[t] = anchor ? 1 : (t % 4);
        b.put(static_cast<unsigned>(idx[t]), anchor ? 1 : 2);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 2);
    for (int t = 0; t < 16; ++t) {
        const int s = row[t] - '0';
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(d.at(t, c), interp(expand(q[c][s][0], 5), expand(q[c][s][1], 5), kW2[idx[t]]))
                << "texel " << t << " channel " << c;
    }
}

TEST(Bc7Decode, Mode3TwoSubsetsSevenBitsWithPBits) {
    // Partition 17 of the two-subset table: 0111000100000000, anchor of subset 1 at texel 2.
    const char* row = "0111000100000000";
    BlockBuilder b;
    b.mode(3).put(17, 6);
    int q[3][2][2];
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 2; ++s)
            for (int e = 0; e < 2; ++e) {
                // The remainder keeps the value within the 7 bits written below: c = 2, s = 1, e =
                // 1 gives 203 % 128 = 75.
                q[c][s][e] = (c * 37 + s * 53 + e * 71 + 5) % 128;
                b.put(static_cast<unsigned>(q[c][s][e]), 7);
            }
    // One P-bit per endpoint, subset by subset: end e of subset s uses p[2 * s + e].
    const int p[4] = {1, 0, 0, 1};
    for (int e = 0; e < 4; ++e) b.put(static_cast<unsigned>(p[e]), 1);
    int idx[16];
    for (int t = 0; t < 16; ++t) {
        const bool anchor = t == 0 || t == 2;
        // The two anchors get different one-bit values, so a decoder that takes the wrong texel as
        // anchor shifts the indices after it.
        idx[t] = anchor ? (t == 2 ? 1 : 0) : 3 - t % 4;
        b.put(static_cast<unsigned>(idx[t]), anchor ? 1 : 2);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 3);
    for (int t = 0; t < 16; ++t) {
        const int s = row[t] - '0';
        for (int c = 0; c < 3; ++c) {
            // Seven bits and the P-bit fill all 8, so nothing is expanded: red, subset 0, end 0 is
            // 5 with P-bit 1, giving 11.
            const int e0 = (q[c][s][0] << 1) | p[2 * s], e1 = (q[c][s][1] << 1) | p[2 * s + 1];
            EXPECT_EQ(d.at(t, c), interp(e0, e1, kW2[idx[t]])) << "texel " << t << " channel " << c;
        }
    }
}

// Mode 4 with every rotation and both index selections.
class Bc7DecodeMode4 : public ::testing::TestWithParam<std::tuple<int, int>> {};

// This mode has one subset but two index sets, one of 2 bits and one of 3. The selection bit
// decides which set drives colour and which alpha, and the rotation then says which channel trades
// places with alpha.
TEST_P(Bc7DecodeMode4, RotationAndIndexSelection) {
    const int rotation = std::get<0>(GetParam()), isb = std::get<1>(GetParam());
    BlockBuilder b;
    b.mode(4).put(static_cast<unsigned>(rotation), 2).put(static_cast<unsigned>(isb), 1);
    const int colour[3][2] = {{3, 28}, {31, 0}, {16, 17}};  // 5 bits
    const int alpha[2] = {60, 9};                           // 6 bits
    for (int c = 0; c < 3; ++c) b.put(static_cast<unsigned>(colour[c][0]), 5).put(static_cast<unsigned>(colour[c][1]), 5);
    b.put(static_cast<unsigned>(alpha[0]), 6).put(static_cast<unsigned>(alpha[1]), 6);
    // The whole 2-bit set is stored before the 3-bit set, whatever the selection bit says. Texel 0
    // is the anchor in both, so each set is one bit short.
    int i2[16], i3[16];
    for (int t = 0; t < 16; ++t) {
        i2[t] = t == 0 ? 1 : (t * 3) % 4;
        b.put(static_cast<unsigned>(i2[t]), t == 0 ? 1 : 2);
    }
    for (int t = 0; t < 16; ++t) {
        i3[t] = t == 0 ? 2 : (t * 5) % 8;
        b.put(static_cast<unsigned>(i3[t]), t == 0 ? 2 : 3);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 4);
    for (int t = 0; t < 16; ++t) {
        // With the bit clear, colour takes the 2-bit set and alpha the 3-bit one; with it set,
        // they change over.
        const int wc = isb ? kW3[i3[t]] : kW2[i2[t]];
        const int wa = isb ? kW2[i2[t]] : kW3[i3[t]];
        int px[4];
        for (int c = 0; c < 3; ++c) px[c] = interp(expand(colour[c][0], 5), expand(colour[c][1], 5), wc);
        px[3] = interp(expand(alpha[0], 6), expand(alpha[1], 6), wa);
        // The swap comes after interpolation, since alpha has its own endpoints, width and
        // weights. Rotation 1 swaps alpha with red, 2 with green, 3 with blue; 0 leaves the texel
        // alone.
        if (rotation) std::swap(px[3], px[rotation - 1]);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(t, c), px[c]) << "texel " << t << " channel " << c;
    }
}

// Four rotations by two selections: eight runs.
INSTANTIATE_TEST_SUITE_P(AllRotations, Bc7DecodeMode4,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 2)));

TEST(Bc7Decode, Mode5EightBitAlphaWithRotation) {
    for (int rotation = 0; rotation < 4; ++rotation) {
        BlockBuilder b;
        b.mode(5).put(static_cast<unsigned>(rotation), 2);
        const int colour[3][2] = {{0, 127}, {100, 27}, {64, 65}};  // 7 bits
        const int alpha[2] = {255, 3};                             // 8 bits
        for (int c = 0; c < 3; ++c) b.put(static_cast<unsigned>(colour[c][0]), 7).put(static_cast<unsigned>(colour[c][1]), 7);
        b.put(static_cast<unsigned>(alpha[0]), 8).put(static_cast<unsigned>(alpha[1]), 8);
        int ic[16], ia[16];
        for (int t = 0; t < 16; ++t) {
            // Colour indices change along a row and alpha indices from row to row, so mixing up
            // the two sets shows: texel 6 has colour index 2 and alpha index 1.
            ic[t] = t == 0 ? 0 : t % 4;
            b.put(static_cast<unsigned>(ic[t]), t == 0 ? 1 : 2);
        }
        for (int t = 0; t < 16; ++t) {
            ia[t] = t == 0 ? 1 : (t / 4) % 4;
            b.put(static_cast<unsigned>(ia[t]), t == 0 ? 1 : 2);
        }
        const Decoded d = decode(b);
        ASSERT_EQ(d.mode, 5);
        for (int t = 0; t < 16; ++t) {
            int px[4];
            for (int c = 0; c < 3; ++c) px[c] = interp(expand(colour[c][0], 7), expand(colour[c][1], 7), kW2[ic[t]]);
            // Alpha is stored in full 8 bits here, so its ends are used as they are, while colour
            // is expanded from 7.
            px[3] = interp(alpha[0], alpha[1], kW2[ia[t]]);
            if (rotation) std::swap(px[3], px[rotation - 1]);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(t, c), px[c]) << "rotation " << rotation << " texel " << t << " channel " << c;
        }
    }
}

// The bits add up to 128: 8 for the mode, 6 for the partition, 80 for endpoints, 4 P-bits and 30
// for indices.
TEST(Bc7Decode, Mode7TwoSubsetsWithAlpha) {
    // Partition 0 of the two-subset table: 0011001100110011, anchor of subset 1 at texel 15.
    const char* row = "0011001100110011";
    BlockBuilder b;
    b.mode(7).put(0, 6);
    int q[4][2][2];
    // Alpha is a fourth channel with endpoints per subset, stored after blue and sharing the
    // colour indices.
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 2; ++s)
            for (int e = 0; e < 2; ++e) {
                q[c][s][e] = (c * 13 + s * 7 + e * 17 + 1) % 32;
                b.put(static_cast<unsigned>(q[c][s][e]), 5);
            }
    const int p[4] = {0, 1, 1, 1};
    for (int e = 0; e < 4; ++e) b.put(static_cast<unsigned>(p[e]), 1);
    int idx[16];
    for (int t = 0; t < 16; ++t) {
        const bool anchor = t == 0 || t == 15;
        idx[t] = anchor ? 1 : (t + 2) % 4;
        b.put(static_cast<unsigned>(idx[t]), anchor ? 1 : 2);
    }
    const Decoded d = decode(b);
    ASSERT_EQ(d.mode, 7);
    for (int t = 0; t < 16; ++t) {
        const int s = row[t] - '0';
        for (int c = 0; c < 4; ++c) {
            // Five bits and the P-bit make 6, for alpha as for colour: red, subset 0, end 0 is 1
            // with P-bit 0, so 2, which expands to 8.
            const int e0 = expand((q[c][s][0] << 1) | p[2 * s], 6), e1 = expand((q[c][s][1] << 1) | p[2 * s + 1], 6);
            EXPECT_EQ(d.at(t, c), interp(e0, e1, kW2[idx[t]])) << "texel " << t << " channel " << c;
        }
    }
}

TEST(Bc7Decode, ReservedModeDecodesToZero) {
    uint8_t block[16];
    std::memset(block, 0xFF, sizeof block);
    // A zero first byte means no mode bit is set. The other bytes stay 0xFF, so the zeros expected
    // below cannot come from an empty block.
    block[0] = 0;
    uint8_t px[64];
    // Filled with a non-zero value so that a decoder that returns -1 without writing the texels
    // fails. Alpha must be zero as well.
    std::memset(px, 0x5A, sizeof px);
    EXPECT_EQ(bc7_decode_block(block, px), -1);
    for (uint8_t v : px) EXPECT_EQ(v, 0);
}

TEST(Bc7Decode, TextureDropsPixelsOutsideThePartialEdgeBlocksAndCountsReserved) {
    // 6 x 5 pixels: 2 x 2 blocks. Block 3 is reserved, the others mode 6 of one colour each.
    std::vector<uint8_t> blocks(4 * 16, 0);
    // Block 3 is skipped and stays all zero, which makes it the reserved one.
    for (int i = 0; i < 3; ++i) {
        BlockBuilder b;
        b.mode(6);
        // Both ends are equal and the P-bits are 0, so any index decodes to 2 * v: 40, 80 and 120
        // for blocks 0 to 2.
        const unsigned v = static_cast<unsigned>(20 * (i + 1));
        for (int c = 0; c < 4; ++c) b.put(v, 7).put(v, 7);
        b.put(0, 2).put(0, 63);
        std::memcpy(&blocks[16 * i], b.bytes.data(), 16);
    }
    const size_t stride = 6 * 4 + 8;  // rows with padding that must stay untouched
    // The fill differs from every value expected in a pixel, so a pixel left unwritten is noticed.
    std::vector<uint8_t> image(stride * 5, 0xEE);
    // The return value counts the reserved blocks, here just block 3.
    EXPECT_EQ(bc7_decode_texture(blocks.data(), 6, 5, image.data(), stride), 1u);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Two blocks per row: pixel (5, 4) falls in block 1 * 2 + 1 = 3. Blocks on the right
            // edge supply only two columns, and those at the bottom only one row.
            const int block = (y / 4) * 2 + x / 4;
            const int want = block == 3 ? 0 : 40 * (block + 1);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(image[y * stride + x * 4 + c], want) << x << "," << y;
        }
        // Pixels end at byte 24 of each row. The texels cut off at the right edge would land in
        // these 8 bytes if they were written.
        for (size_t i = 24; i < stride; ++i) EXPECT_EQ(image[y * stride + i], 0xEE);
    }
}

} // namespace
