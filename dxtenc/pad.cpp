// Padding of partial edge blocks: the present pixels copied into a full packed 4x4 block, the
// missing ones repeated from the edge, opaque black or transparent black.
#include <cstring>

#include "dxtenc/dxtenc_kernels.h"

namespace {

// Builds a full 4x4 block from the cols x rows pixels that exist at an image edge. One template
// does the work for 4-byte and 8-byte pixels, and the functions at the end fix its pixel size and
// fill mode. Rows are built top to bottom in the output, and repeat mode reads back what it has
// just written there.
enum PadMode { kRepeat, kBlackOpaque, kBlackFull };

// Only planes[0] and strides[0] are used. cols must not exceed 4, or the row copy runs into the
// next row; repeat mode also needs cols and rows of at least 1, since it copies from the last
// pixel and row present.
template <int BPP, PadMode MODE>
void pad_block(unsigned char* out, const unsigned char* const* planes, const long* strides,
               unsigned short cols, unsigned short rows) {
  // Opaque black: A = 255 (8-bit) or A = 32768 (16-bit little-endian), R = G = B = 0.
  unsigned char fill[BPP] = {};
  if (MODE == kBlackOpaque) {
    if (BPP == 4) fill[0] = 0xFF;
    else fill[1] = 0x80;
  }
  // With 4-byte pixels a stride of 4098 gives a step of 4096, and -4098 gives -4096.
  const long step = (strides[0] / BPP) * BPP;  // whole pixels, rounded toward zero
  for (int y = 0; y < 4; ++y) {
    unsigned char* row = out + y * 4 * BPP;
    if (y < rows) {
      std::memcpy(row, planes[0] + step * y, (size_t)cols * BPP);
      // In repeat mode the source is the last real pixel of the output row, already copied above;
      // with cols 3, pixel 2 fills pixel 3.
      for (int x = cols; x < 4; ++x)
        std::memcpy(row + x * BPP, MODE == kRepeat ? row + (cols - 1) * BPP : fill, BPP);
    } else if (MODE == kRepeat) {
      // The row above is complete by now, right-hand padding included, so copying it also fills
      // the corner and carries the last real row down to row 3.
      std::memcpy(row, row - 4 * BPP, 4 * BPP);
    } else {
      for (int x = 0; x < 4; ++x) std::memcpy(row + x * BPP, fill, BPP);
    }
  }
}

}  // namespace

void pad_partial_block_argb8_repeat(unsigned char* o, const unsigned char* const* p,
                                    const long* s, unsigned short c, unsigned short r) {
  pad_block<4, kRepeat>(o, p, s, c, r);
}
void pad_partial_block_argb8_black_opaque(unsigned char* o, const unsigned char* const* p,
                                          const long* s, unsigned short c, unsigned short r) {
  pad_block<4, kBlackOpaque>(o, p, s, c, r);
}
void pad_partial_block_argb8_black_full(unsigned char* o, const unsigned char* const* p,
                                        const long* s, unsigned short c, unsigned short r) {
  pad_block<4, kBlackFull>(o, p, s, c, r);
}
void pad_partial_block_argb15_1_le_repeat(unsigned char* o, const unsigned char* const* p,
                                          const long* s, unsigned short c, unsigned short r) {
  pad_block<8, kRepeat>(o, p, s, c, r);
}
void pad_partial_block_argb15_1_le_black_opaque(unsigned char* o, const unsigned char* const* p,
                                                const long* s, unsigned short c,
                                                unsigned short r) {
  pad_block<8, kBlackOpaque>(o, p, s, c, r);
}
void pad_partial_block_argb15_1_le_black_full(unsigned char* o, const unsigned char* const* p,
                                              const long* s, unsigned short c, unsigned short r) {
  pad_block<8, kBlackFull>(o, p, s, c, r);
}
