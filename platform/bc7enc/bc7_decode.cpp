// BC7 block decoder, written from the format summary alone (not from the encoder).
#include "platform/bc7enc/bc7_decode.h"

#include <cstring>

#include "platform/bc7enc/bc7_tables.h"

namespace {

using bc7_tables::ModeRow;
using bc7_tables::expand;

// The block as one little-endian bit stream, read front to back.
class BitReader {
public:
    // Keeps only the pointer, so the 16-byte block must outlive the reader; no read checks for the
    // end of it.
    explicit BitReader(const uint8_t* block) : block_(block) {}

    unsigned read(unsigned count) {
        unsigned value = 0;
        // Bits come lowest first: position 10 is bit 2 of byte 1. A count of zero returns 0 and
        // leaves the position alone, so fields a mode lacks can be read unconditionally.
        for (unsigned i = 0; i < count; ++i, ++pos_)
            value |= static_cast<unsigned>((block_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
        return value;
    }

private:
    const uint8_t* block_;
    unsigned pos_ = 0;
};

uint8_t interpolate(uint8_t e0, uint8_t e1, unsigned weight) {
    // Weights are 64ths, so 0 gives e0 and 64 gives e1; adding 32 rounds to nearest. Ends 10 and
    // 20 at weight 21 give 882 >> 6 = 13.
    return static_cast<uint8_t>(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

// An anchor's index is stored one bit short, its top bit being an implied zero. Each subset has
// one anchor, and subset 0's is texel 0.
bool is_anchor(const ModeRow& m, unsigned partition, unsigned texel) {
    if (texel == 0) return true;
    if (m.subsets == 2) return texel == bc7_tables::kAnchor2[partition];
    if (m.subsets == 3)
        return texel == bc7_tables::kAnchor3Subset1[partition] ||
               texel == bc7_tables::kAnchor3Subset2[partition];
    return false;
}

} // namespace

int bc7_decode_block(const uint8_t* block, uint8_t* rgba) {
    // The mode is the number of zero bits below the first set bit: a first byte of 0x40 means mode
    // 6.
    unsigned mode = 0;
    while (mode < 8 && !((block[0] >> mode) & 1)) ++mode;
    // Must return before kModes is indexed, since 8 is not a mode.
    if (mode == 8) {
        std::memset(rgba, 0, 64);
        return -1;
    }
    const ModeRow& m = bc7_tables::kModes[mode];
    BitReader in(block);
    // Skips the mode's zeros and the set bit that ends them. From here the reads must keep the
    // stream's field order.
    in.read(mode + 1);

    const unsigned partition = in.read(m.partition_bits);
    const unsigned rotation = in.read(m.rotation_bits);
    const unsigned index_selection = in.read(m.index_selection_bits);

    // endpoint[subset * 2 + end][channel]
    const unsigned endpoints = 2u * m.subsets;
    unsigned raw[6][4] = {};
    // Endpoints are stored by channel: every red value, then every green, then every blue.
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned e = 0; e < endpoints; ++e) raw[e][c] = in.read(m.colour_bits);
    for (unsigned e = 0; e < endpoints; ++e) raw[e][3] = in.read(m.alpha_bits);

    unsigned pbit[6] = {};
    if (m.pbit_per_endpoint) {
        for (unsigned e = 0; e < endpoints; ++e) pbit[e] = in.read(1);
    } else if (m.pbit_shared) {
        // One stored bit serves both ends of a subset.
        for (unsigned s = 0; s < m.subsets; ++s) pbit[2 * s] = pbit[2 * s + 1] = in.read(1);
    }
    const unsigned has_pbit = (m.pbit_per_endpoint || m.pbit_shared) ? 1 : 0;

    uint8_t ep[6][4];
    for (unsigned e = 0; e < endpoints; ++e) {
        // The P-bit becomes the lowest bit before widening: a 7-bit 64 with P-bit 1 becomes 129.
        for (unsigned c = 0; c < 3; ++c)
            ep[e][c] = expand((raw[e][c] << has_pbit) | (has_pbit ? pbit[e] : 0), m.colour_bits + has_pbit);
        if (m.alpha_bits)
            ep[e][3] = expand((raw[e][3] << has_pbit) | (has_pbit ? pbit[e] : 0), m.alpha_bits + has_pbit);
        else
            ep[e][3] = 255;
    }

    unsigned index1[16], index2[16] = {};
    for (unsigned t = 0; t < 16; ++t)
        index1[t] = in.read(is_anchor(m, partition, t) ? m.index_bits - 1u : m.index_bits);
    // The modes with a second index set have a single subset, so texel 0 is its only anchor.
    if (m.index2_bits)
        for (unsigned t = 0; t < 16; ++t) index2[t] = in.read(t == 0 ? m.index2_bits - 1u : m.index2_bits);

    const uint8_t* w1 = bc7_tables::index_weights(m.index_bits);
    // With no second set this falls through to the 4-bit table, which is then never used.
    const uint8_t* w2 = bc7_tables::index_weights(m.index2_bits);
    for (unsigned t = 0; t < 16; ++t) {
        const unsigned s = bc7_tables::subset_of(m.subsets, partition, t);
        const uint8_t* e0 = ep[2 * s];
        const uint8_t* e1 = ep[2 * s + 1];
        uint8_t* px = rgba + 4 * t;
        if (m.index2_bits) {
            // Separate colour and alpha indices; the selection bit swaps which set drives which.
            unsigned colour_w = w1[index1[t]], alpha_w = w2[index2[t]];
            if (index_selection) {
                colour_w = w2[index2[t]];
                alpha_w = w1[index1[t]];
            }
            for (unsigned c = 0; c < 3; ++c) px[c] = interpolate(e0[c], e1[c], colour_w);
            px[3] = interpolate(e0[3], e1[3], alpha_w);
        } else {
            const unsigned w = w1[index1[t]];
            for (unsigned c = 0; c < 4; ++c) px[c] = interpolate(e0[c], e1[c], w);
        }
        // Undone after interpolation, because endpoints and indices apply to the rotated channels.
        // Rotation 2, for example, swaps alpha with green.
        if (rotation) {
            const uint8_t tmp = px[3];
            px[3] = px[rotation - 1];
            px[rotation - 1] = tmp;
        }
    }
    return static_cast<int>(mode);
}

size_t bc7_decode_texture(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba,
                          size_t stride) {
    // Rounds up to whole blocks: a width of 5 needs 2.
    const uint32_t across = (width + 3) / 4, down = (height + 3) / 4;
    size_t reserved = 0;
    uint8_t px[64];
    for (uint32_t by = 0; by < down; ++by) {
        for (uint32_t bx = 0; bx < across; ++bx) {
            // A reserved block still fills px with zeros, so it is copied out like the others.
            if (bc7_decode_block(blocks + 16 * (static_cast<size_t>(by) * across + bx), px) < 0) ++reserved;
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
                    std::memcpy(rgba + (by * 4 + y) * stride + (bx * 4 + x) * 4, px + 4 * (4 * y + x), 4);
        }
    }
    return reserved;
}
