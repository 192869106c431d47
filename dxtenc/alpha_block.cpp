// Alpha blocks (DXT5 alpha half, RGTC1): a five-step book with 0 and 255 against a seven-step
// book, each fitted value by value; the book with the smaller summed squared error is written.
#include "dxtenc/dxtenc_kernels.h"

// Turns 16 alpha or luma values into an eight-byte block of two end values and sixteen 3-bit
// indices. The two entry points load the values and their range through the dsp table, and
// finish_alpha_block() writes a flat block directly or hands over to the two-book fit. That fit
// asks get_min_max_5 for the range without 0 and 255, since its five-step book holds these two as
// fixed entries. If a block has no other values, the range comes back inverted as 255 and 0, and
// the caller's widening has to repair it.
void get_min_max_5_c(const unsigned char* values, unsigned long long* min,
                     unsigned long long* max) {
  unsigned mn = 255, mx = 0;
  for (int i = 0; i < 16; ++i) {
    const unsigned v = values[i];
    if (v > mx && v != 255) mx = v;
    if (v < mn && v != 0) mn = v;
  }
  *min = mn;
  *max = mx;
}

// Tries all eight codes for each value. The book needs no particular order, and an index is simply
// a position in it. The error is at most 16 * 255 * 255 = 1040400.
void fit_codes_full_block_c(const unsigned char* values, const unsigned char* codes,
                            unsigned char* indices, unsigned long long* error) {
  unsigned long long total = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    int best_d = (values[i] - codes[0]) * (values[i] - codes[0]);
    for (int k = 1; k < 8; ++k) {
      const int d = (values[i] - codes[k]) * (values[i] - codes[k]);
      if (d < best_d) best_d = d, best = k;  // strictly nearer: the lowest index wins ties
    }
    indices[i] = (unsigned char)best;
    total += (unsigned long long)best_d;
  }
  *error = total;
}

void compress_alpha_dxt5_full_block_v2(DxtEncDsp dsp, const unsigned char* values, int min,
                                       int max, unsigned char* dst) {
  unsigned long long mn5u = 0, mx5u = 0;
  dsp.get_min_max_5(values, &mn5u, &mx5u);
  // Signed types matter here: the inverted range 255 and 0 must give a difference of -255, which
  // then counts as too narrow.
  long long min5 = (long long)mn5u, max5 = (long long)mx5u;
  // Widen each range to at least its step count.
  if (max5 - min5 < 5) max5 = (min5 < 250 ? min5 : 250) + 5;
  // The low end moves only if the cap at 255 left too little room: 252 to 254 becomes 250 to 255,
  // as does the inverted range. Afterwards min5 < max5 holds, which the mode choice below relies
  // on.
  if (max5 - min5 < 5) min5 = max5 - 5;
  long long min7 = min, max7 = max;
  if (max7 - min7 < 7) max7 = (min7 < 248 ? min7 : 248) + 7;
  if (max7 - min7 < 7) min7 = max7 - 7;

  // Positions follow the decoder's six-value numbering. Ends 10 and 60 give 20, 30, 40 and 50
  // between them.
  DXTENC_ALIGN unsigned char codes5[8] = {
      (unsigned char)min5, (unsigned char)max5,
      (unsigned char)((4 * min5 + max5) / 5), (unsigned char)((3 * min5 + 2 * max5) / 5),
      (unsigned char)((2 * min5 + 3 * max5) / 5), (unsigned char)((min5 + 4 * max5) / 5), 0, 255};
  DXTENC_ALIGN unsigned char codes7[8] = {
      (unsigned char)min7, (unsigned char)max7,
      (unsigned char)((6 * min7 + max7) / 7), (unsigned char)((5 * min7 + 2 * max7) / 7),
      (unsigned char)((4 * min7 + 3 * max7) / 7), (unsigned char)((3 * min7 + 4 * max7) / 7),
      (unsigned char)((2 * min7 + 5 * max7) / 7), (unsigned char)((min7 + 6 * max7) / 7)};
  DXTENC_ALIGN unsigned char idx5[16];
  DXTENC_ALIGN unsigned char idx7[16];
  unsigned long long err5 = 0, err7 = 0;
  dsp.fit_codes(values, codes5, idx5, &err5);
  dsp.fit_codes(values, codes7, idx7, &err7);

  const unsigned char* idx;
  if (err5 <= err7) {
    // Six-value mode (end 0 < end 1): the book's own numbering.
    dst[0] = (unsigned char)min5;
    dst[1] = (unsigned char)max5;
    idx = idx5;
  } else {
    // Eight-value mode: larger end first, indices renumbered.
    dst[0] = (unsigned char)max7;
    dst[1] = (unsigned char)min7;
    for (int i = 0; i < 16; ++i) {
      const unsigned k = idx7[i];
      // Swapping the ends reverses the ramp: 0 and 1 trade places, and 2, the step next to the
      // minimum, becomes 7.
      idx7[i] = (unsigned char)(k == 0 ? 1 : (k == 1 ? 0 : 9 - k));
    }
    idx = idx7;
  }
  // Eight indices of three bits fill 24 bits, so each half of the block packs into three whole
  // bytes, first index lowest.
  for (int g = 0; g < 2; ++g) {
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) v |= (unsigned)idx[8 * g + i] << (3 * i);
    dst[2 + 3 * g] = (unsigned char)(v & 255);
    dst[3 + 3 * g] = (unsigned char)((v >> 8) & 255);
    dst[4 + 3 * g] = (unsigned char)((v >> 16) & 255);
  }
}

namespace {

inline void finish_alpha_block(const DxtEncDsp& dsp, const unsigned char* values,
                               unsigned long long mn, unsigned long long mx, unsigned char* dst) {
  // Zero indices all select the first end value, so a flat block is exact without any fitting.
  if (mn == mx) {
    dst[0] = (unsigned char)mn;
    for (int i = 1; i < 8; ++i) dst[i] = 0;
  } else {
    compress_alpha_dxt5_full_block_v2(dsp, values, (int)mn, (int)mx, dst);
  }
}

}  // namespace

void compress_alpha_squish(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                           const long* strides) {
  DXTENC_ALIGN unsigned char values[16];
  unsigned long long mn = 0, mx = 0;
  dsp.to_alpha(values, planes[0], planes[3], strides[0], strides[3], &mn, &mx);
  finish_alpha_block(dsp, values, mn, mx, dst);
}

void compress_rgtc1_luma_squish(DxtEncDsp dsp, unsigned char* dst,
                                const unsigned char* const* planes, const long* strides) {
  DXTENC_ALIGN unsigned char values[16];
  unsigned long long mn = 0, mx = 0;
  dsp.to_luma(values, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2], &mn,
              &mx);
  finish_alpha_block(dsp, values, mn, mx, dst);
}
