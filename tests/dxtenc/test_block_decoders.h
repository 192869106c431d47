// Test-only block decoders written from the published block formats, independent of the engine:
// BC1 (with its three-colour mode), BC3, BC4 (unsigned) and scaled YCoCg-DXT5. They decode one
// 4x4 block into pixels in row-major order, plus whole-texture helpers and error measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testdec {

// BC1: 8 bytes -> 16 RGBA pixels (64 bytes). With c0 <= c1 and three_colour_mode allowed, index 2
// is the midpoint and index 3 transparent black; otherwise four colours (as in BC3's colour half).
void decode_bc1(const uint8_t* block, uint8_t rgba[64], bool three_colour_mode = true);

// BC4 unsigned: 8 bytes -> 16 values.
void decode_bc4(const uint8_t* block, uint8_t values[16]);

// BC3: 16 bytes (BC4 alpha, then a BC1 colour block read in four-colour mode) -> 16 RGBA pixels.
void decode_bc3(const uint8_t* block, uint8_t rgba[64]);

// Scaled YCoCg-DXT5: 16 bytes -> 16 RGBA pixels (A = 255). Y from the alpha half, Co/Cg from the
// red/green of the colour half (four-colour mode), the scale from its blue field.
void decode_ycocg_scaled(const uint8_t* block, uint8_t rgba[64]);

// A whole texture of width x height pixels (partial edge blocks present) into an RGBA image.
enum class Format { BC1, BC3, BC4, YCoCg };
std::vector<uint8_t> decode_texture(const uint8_t* data, int width, int height, Format f);

// Bytes per block of a format.
size_t block_bytes(Format f);

// Root-mean-square difference of the channels of two RGBA images (channels selected by mask:
// bit 0 R, bit 1 G, bit 2 B, bit 3 A).
double rms_rgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned mask = 7);
// Largest absolute channel difference (channels selected by mask).
int max_abs_rgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned mask = 7);

}  // namespace testdec
