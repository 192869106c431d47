// BC7 block decoder: all eight modes, for tests and decode tools.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes one 16-byte BC7 block into 16 RGBA pixels (64 bytes, texel x + 4*y, bytes R, G, B, A).
// Returns the block's mode (0 to 7), or -1 for the reserved mode, whose texels all decode as
// (0, 0, 0, 0).
int bc7_decode_block(const uint8_t* block, uint8_t* rgba);

// Decodes a texture of ceil(width / 4) x ceil(height / 4) blocks, stored row by row, into an
// RGBA image of width x height pixels with `stride` bytes per row. Pixels of partial edge blocks
// outside the image are dropped. Returns the number of reserved-mode blocks met.
size_t bc7_decode_texture(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba,
                          size_t stride);
