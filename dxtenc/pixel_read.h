// Pixel access shared by the scalar loaders: any pixel format of the engine brought to 8 bits.
#pragma once

#include <cstdint>
#include <type_traits>

namespace dxtenc_px {

inline unsigned rd16(const unsigned char* p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }

// The 0..32768 rule of format 5: 32768 -> 255, anything else keeps the low 8 bits of v >> 7.
inline unsigned from15(unsigned v) { return v == 32768u ? 255u : ((v >> 7) & 255u); }

// Byte offset of row y for a packed 16-bit source: the stride rounded toward zero to 16-bit units.
inline long row16(long stride, int y) { return (stride / 2) * 2 * y; }

inline bool is_16bit_packed(int fmt) { return fmt >= 4 && fmt <= 6; }

// R, G, B, A of pixel (x, y) of a block whose top-left pixel the planes address, for the formats
// 0..6, 8 and 9 (format 2 reads as 1: the caller has already turned its rows).
template <int FMT>
inline void read_rgba(const unsigned char* const* planes, const long* strides, int x, int y,
                      unsigned out[4]) {
  if constexpr (FMT == 0) {
    const unsigned char* p = planes[0] + strides[0] * y + 4 * x;
    out[0] = p[1], out[1] = p[2], out[2] = p[3], out[3] = p[0];
  } else if constexpr (FMT == 1 || FMT == 2) {
    const unsigned char* p = planes[0] + strides[0] * y + 4 * x;
    out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
  } else if constexpr (FMT == 3) {
    const unsigned char* p = planes[0] + strides[0] * y + 4 * x;
    out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
  } else if constexpr (FMT == 4) {
    const unsigned char* p = planes[0] + row16(strides[0], y) + 8 * x;
    out[0] = p[3], out[1] = p[5], out[2] = p[7], out[3] = p[1];
  } else if constexpr (FMT == 5) {
    const unsigned char* p = planes[0] + row16(strides[0], y) + 8 * x;
    out[0] = from15(rd16(p + 2)), out[1] = from15(rd16(p + 4)), out[2] = from15(rd16(p + 6));
    out[3] = from15(rd16(p));
  } else if constexpr (FMT == 6) {
    const unsigned char* p = planes[0] + row16(strides[0], y) + 8 * x;
    out[0] = p[1], out[1] = p[3], out[2] = p[5], out[3] = p[7];
  } else if constexpr (FMT == 8) {
    for (int c = 0; c < 4; ++c) out[c] = planes[c][strides[c] * y + x];
  } else if constexpr (FMT == 9) {
    for (int c = 0; c < 4; ++c) out[c] = planes[c][row16(strides[c], y) + 2 * x + 1];
  } else {
    static_assert(FMT == 0, "pixel format without a loader");
  }
}

// Calls f.template operator()<FMT>() for a runtime format; false for 7 and values above 9.
template <class F>
inline bool with_format(int fmt, F&& f) {
  switch (fmt) {
    case 0: f(std::integral_constant<int, 0>()); return true;
    case 1: f(std::integral_constant<int, 1>()); return true;
    case 2: f(std::integral_constant<int, 2>()); return true;
    case 3: f(std::integral_constant<int, 3>()); return true;
    case 4: f(std::integral_constant<int, 4>()); return true;
    case 5: f(std::integral_constant<int, 5>()); return true;
    case 6: f(std::integral_constant<int, 6>()); return true;
    case 8: f(std::integral_constant<int, 8>()); return true;
    case 9: f(std::integral_constant<int, 9>()); return true;
    default: return false;
  }
}

}  // namespace dxtenc_px
