// BC7 format tables (modes, interpolation weights, partitions, anchors), generated from the
// format summary by gen_bc7_tables.py and shared by the block encoder and the block decoder.
#pragma once

#include <cstdint>

namespace bc7_tables {

struct ModeRow {
    uint8_t mode;
    uint8_t subsets;
    uint8_t partition_bits;
    uint8_t rotation_bits;
    uint8_t index_selection_bits;
    uint8_t colour_bits;
    uint8_t alpha_bits;
    uint8_t pbit_per_endpoint;
    uint8_t pbit_shared;
    uint8_t index_bits;
    uint8_t index2_bits;
};

#include "platform/bc7enc/bc7_tables.inc"

// Interpolation weights (0..64) of 2-, 3- or 4-bit indices.
inline const uint8_t* index_weights(unsigned bits) {
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Subset of a texel under a partition of a mode with 1, 2 or 3 subsets.
inline unsigned subset_of(unsigned subsets, unsigned partition, unsigned texel) {
    if (subsets == 2) return kPartition2[partition][texel];
    if (subsets == 3) return kPartition3[partition][texel];
    return 0;
}

// An endpoint of `bits` bits (P-bit included) widened to 8 by replicating its top bits.
inline uint8_t expand(unsigned value, unsigned bits) {
    value <<= 8 - bits;
    return static_cast<uint8_t>(value | (value >> bits));
}

} // namespace bc7_tables
