// BC7 kit packing: whatever the top bits of a solution's anchor indices, the written block
// decodes to what the solution's own endpoints and indices give (the fix-up swaps endpoints,
// their P-bits and the index set's channels correctly), in every mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>

#include "platform/bc7enc/bc7_decode.h"
#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc_internal.h"

namespace {

using bc7enc_detail::Solution;

// The format's arithmetic restated for the expectations.
int expand(int v, int n) { return (v << (8 - n)) | (v >> (2 * n - 8)); }
int interp(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }
const int kW2[4] = {0, 21, 43, 64};
const int kW3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
int weight(int bits, int index) { return bits == 2 ? kW2[index] : bits == 3 ? kW3[index] : kW4[index]; }

// Decoded 8-bit value of endpoint e, channel c, as the solution states it (before any fix-up).
int endpoint_value(const Solution& s, const bc7_tables::ModeRow& m, int e, int c) {
    const int bits = c < 3 ? m.colour_bits : m.alpha_bits;
    if (bits == 0) return 255;
    if (m.pbit_per_endpoint || m.pbit_shared) return expand((s.q[e][c] << 1) | s.p[e], bits + 1);
    return expand(s.q[e][c], bits);
}

Solution random_solution(int mode, std::mt19937& rng) {
    const bc7_tables::ModeRow& m = bc7_tables::kModes[mode];
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Solution s;
    s.mode = mode;
    s.partition = below(1 << m.partition_bits);
    s.rotation = below(1 << m.rotation_bits);
    s.index_selection = below(1 << m.index_selection_bits);
    for (int e = 0; e < 2 * m.subsets; ++e) {
        for (int c = 0; c < 3; ++c) s.q[e][c] = static_cast<uint8_t>(below(1 << m.colour_bits));
        s.q[e][3] = static_cast<uint8_t>(m.alpha_bits ? below(1 << m.alpha_bits) : 0);
        s.p[e] = static_cast<uint8_t>(m.pbit_per_endpoint || m.pbit_shared ? below(2) : 0);
        if (m.pbit_shared && e % 2) s.p[e] = s.p[e - 1];
    }
    // Indices over their whole range: anchors with the top bit set must be fixed up.
    for (int t = 0; t < 16; ++t) {
        s.idx1[t] = static_cast<uint8_t>(below(1 << m.index_bits));
        s.idx2[t] = static_cast<uint8_t>(m.index2_bits ? below(1 << m.index2_bits) : 0);
    }
    return s;
}

TEST(Bc7Pack, AnchorFixUpKeepsWhatTheSolutionDecodesTo) {
    std::mt19937 rng(2718);
    for (int mode = 0; mode < 8; ++mode) {
        const bc7_tables::ModeRow& m = bc7_tables::kModes[mode];
        for (int trial = 0; trial < 300; ++trial) {
            const Solution s = random_solution(mode, rng);
            uint8_t block[16], px[64];
            bc7enc_detail::pack_block(s, block);
            ASSERT_EQ(bc7_decode_block(block, px), mode);
            for (int t = 0; t < 16; ++t) {
                const int sub = m.subsets == 2 ? bc7_tables::kPartition2[s.partition][t]
                              : m.subsets == 3 ? bc7_tables::kPartition3[s.partition][t] : 0;
                int colour_w = weight(m.index_bits, s.idx1[t]), alpha_w = colour_w;
                if (m.index2_bits) {
                    alpha_w = weight(m.index2_bits, s.idx2[t]);
                    if (s.index_selection) std::swap(colour_w, alpha_w);
                }
                int want[4];
                for (int c = 0; c < 4; ++c)
                    want[c] = interp(endpoint_value(s, m, 2 * sub, c), endpoint_value(s, m, 2 * sub + 1, c),
                                     c < 3 ? colour_w : alpha_w);
                if (s.rotation) std::swap(want[3], want[s.rotation - 1]);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(px[4 * t + c], want[c]) << "mode " << mode << " trial " << trial << " (seed 2718) texel "
                                                      << t << " channel " << c;
            }
        }
    }
}

} // namespace
