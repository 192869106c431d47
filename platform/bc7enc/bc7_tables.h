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

} // namespace bc7_tables
