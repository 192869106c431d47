// Bit layout of an encoded BC7 block, with the anchor-index fix-up.
#include <cstring>
#include <utility>

#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc_internal.h"

namespace bc7enc_detail {

namespace {

// Appends fields to the block's little-endian bit stream, least significant bit first.
class BitWriter {
public:
    // The block must start zeroed because put() only ORs bits in and never clears one.
    explicit BitWriter(uint8_t* out) : out_(out) { std::memset(out_, 0, 16); }

    // Bits of value above count are dropped, and a count of 0 writes nothing. With pos_ at 6,
    // put(5, 3) sets bit 6 of the current byte, leaves bit 7 clear and sets bit 0 of the next
    // byte.
    void put(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++pos_)
            out_[pos_ >> 3] |= static_cast<uint8_t>(((value >> i) & 1u) << (pos_ & 7));
    }

    unsigned position() const { return pos_; }

private:
    uint8_t* out_;
    unsigned pos_ = 0;
};

// Subset 0 is anchored at texel 0 in every partition, so only the later subsets need a table.
int anchor_texel(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    if (subsets == 2) return bc7_tables::kAnchor2[partition];
    return subset == 1 ? bc7_tables::kAnchor3Subset1[partition] : bc7_tables::kAnchor3Subset2[partition];
}

} // namespace

void pack_block(Solution s, uint8_t* out) {
    const bc7_tables::ModeRow& m = bc7_tables::kModes[s.mode];
    const int subsets = m.subsets;

    if (m.index2_bits == 0) {
        // The anchor of each subset must have its top index bit clear: swap ends and invert.
        const int top = 1 << (m.index_bits - 1), max = (1 << m.index_bits) - 1;
        for (int sub = 0; sub < subsets; ++sub) {
            // BC7's interpolation weights are symmetric, so swapping the ends and mirroring the
            // indices decodes to the same colours. With 3-bit indices, top is 4 and max is 7: an
            // anchor index of 6 becomes 1.
            if (s.idx1[anchor_texel(subsets, s.partition, sub)] < top) continue;
            for (int c = 0; c < 4; ++c) std::swap(s.q[2 * sub][c], s.q[2 * sub + 1][c]);
            // The p-bits extend their endpoints, so they have to move with them.
            std::swap(s.p[2 * sub], s.p[2 * sub + 1]);
            for (int t = 0; t < 16; ++t)
                if (static_cast<int>(bc7_tables::subset_of(subsets, s.partition, t)) == sub) s.idx1[t] = static_cast<uint8_t>(max - s.idx1[t]);
        }
    } else {
        // Modes 4 and 5: each index set is anchored at texel 0 and owns either the colour
        // channels or the alpha channel.
        const bool primary_is_alpha = s.index_selection != 0;
        const int bits1 = m.index_bits, bits2 = m.index2_bits;
        // Only the channels driven by this index set may be swapped, since the other set still
        // counts from its own first end. With 2 bits, an anchor index of 3 becomes 0.
        if (s.idx1[0] >= (1 << (bits1 - 1))) {
            for (int c = primary_is_alpha ? 3 : 0; c < (primary_is_alpha ? 4 : 3); ++c) std::swap(s.q[0][c], s.q[1][c]);
            for (int t = 0; t < 16; ++t) s.idx1[t] = static_cast<uint8_t>((1 << bits1) - 1 - s.idx1[t]);
        }
        if (s.idx2[0] >= (1 << (bits2 - 1))) {
            for (int c = primary_is_alpha ? 0 : 3; c < (primary_is_alpha ? 3 : 4); ++c) std::swap(s.q[0][c], s.q[1][c]);
            for (int t = 0; t < 16; ++t) s.idx2[t] = static_cast<uint8_t>((1 << bits2) - 1 - s.idx2[t]);
        }
    }

    BitWriter w(out);
    // The mode is coded in unary, as s.mode zero bits and then a one: mode 3 takes four bits with
    // value 8.
    w.put(1u << s.mode, s.mode + 1);
    // Fields that a mode lacks have width 0 in its row, so the same sequence of calls serves every
    // mode.
    w.put(static_cast<unsigned>(s.partition), m.partition_bits);
    w.put(static_cast<unsigned>(s.rotation), m.rotation_bits);
    w.put(static_cast<unsigned>(s.index_selection), m.index_selection_bits);
    const int endpoints = 2 * subsets;
    // Endpoints are stored channel by channel: the first channel of all endpoints, then the
    // second, then the third.
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < endpoints; ++e) w.put(s.q[e][c], m.colour_bits);
    for (int e = 0; e < endpoints; ++e) w.put(s.q[e][3], m.alpha_bits);
    if (m.pbit_per_endpoint)
        for (int e = 0; e < endpoints; ++e) w.put(s.p[e], 1);
    if (m.pbit_shared)
        for (int sub = 0; sub < subsets; ++sub) w.put(s.p[2 * sub], 1);
    for (int t = 0; t < 16; ++t) {
        // An anchor's top bit is known to be clear after the fix-up above, so it is not stored.
        // With two subsets and 3-bit indices, this takes 16 * 3 - 2 = 46 bits.
        const bool anchor = t == 0 || (subsets >= 2 && t == anchor_texel(subsets, s.partition, 1)) ||
                            (subsets == 3 && t == anchor_texel(subsets, s.partition, 2));
        w.put(s.idx1[t], m.index_bits - (anchor ? 1 : 0));
    }
    if (m.index2_bits)
        for (int t = 0; t < 16; ++t) w.put(s.idx2[t], m.index2_bits - (t == 0 ? 1 : 0));
}

} // namespace bc7enc_detail
