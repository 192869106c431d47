// Helpers shared by the engine's own units (not part of the public API).
#pragma once

#include <cstdint>

#include "dxtenc/dxtenc.h"

namespace dxtenc_engine {

// Logical processors available (sysctl-style fallbacks: available, installed, then 1).
unsigned processor_count();

// Fills slice_count / slice_start_row / slice_row_count for thread count T and height H; cap is
// the number of rows per slice below which fewer slices are used (32 for the block path).
void plan_slices(uint32_t threads, uint16_t height, uint32_t rows_cap, uint16_t* slice_count,
                 uint16_t* start_row, uint16_t* row_count);

// Blocks across or down for a size and padding mode (partial block counted unless crop).
inline uint64_t blocks_for(uint64_t pixels, int padding) {
  return pixels / 4 + ((pixels % 4 != 0 && padding != DXTENC_PAD_CROP) ? 1 : 0);
}

// Bytes per block of the first texture (codec 5: 16 here, its alpha texture has 8).
inline unsigned first_texture_block_bytes(int codec) {
  switch (codec) {
    case 0: case 2: case 3: return 8;
    case 1: case 4: case 5: case 6: return 16;
    default: return 24;
  }
}

// Bytes per block of the whole encoded frame (codec 5: both textures).
inline unsigned frame_block_bytes(int codec) {
  switch (codec) {
    case 0: case 2: case 3: return 8;
    case 1: case 4: case 6: return 16;
    default: return 24;
  }
}

// Bytes that the 4 pixels of one block row take in a plane.
inline unsigned segment_width(int pix_fmt) {
  switch (pix_fmt) {
    case 0: case 1: case 2: case 3: return 16;
    case 4: case 5: case 6: return 32;
    case 7: return 64;
    case 8: return 4;
    case 9: return 8;
    default: return 16;
  }
}

}  // namespace dxtenc_engine
