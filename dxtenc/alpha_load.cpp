// Single-channel block loaders (alpha, luma), RGBA block loaders for BC7, and the Fast DXT5
// compressor with its closed-form alpha indices.
#include <cstdio>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/pixel_read.h"

namespace {

// Loads 4x4 blocks from several pixel formats into 16 single-channel values or 16 RGBA pixels, and
// builds fast DXT5 blocks on top. The format is a template argument passed on to read_rgba, and
// the thin named functions fix it to 0 for argb8 or 5 for argb15_1_le and bundle their pointers
// into plane arrays. The single-channel loaders also return the minimum and maximum, which
// compress_dxt5_low() uses both to detect a flat block and to place its index steps. The
// from_block variants read 16 consecutive samples instead of pixels.
template <int FMT, bool LUMA>
void load_single(unsigned char* out, const unsigned char* const* planes, const long* strides,
                 unsigned long long* min, unsigned long long* max) {
  unsigned mn = 255, mx = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      unsigned px[4];
      dxtenc_px::read_rgba<FMT>(planes, strides, x, y, px);
      unsigned v = px[3];
      if (LUMA) {
        // (sum * 43691) >> 17 is sum / 3 rounded down.
        v = ((px[0] + px[1] + px[2]) * 43691u) >> 17;
        // Channels of 255 sum to 765, which gives exactly 255, so the clamp acts only on larger
        // samples.
        if (v > 255) v = 255;
      }
      out[4 * y + x] = (unsigned char)v;
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
  }
  *min = mn;
  *max = mx;
}

// Only the first plane is filled in, so this suits packed formats. OPAQUE replaces the fourth
// channel with 255 whatever the source holds.
template <int FMT, bool OPAQUE>
void load_rgba(unsigned char* out, const unsigned char* src0, long stride0) {
  const unsigned char* planes[4] = {src0, nullptr, nullptr, nullptr};
  const long strides[4] = {stride0, 0, 0, 0};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      unsigned px[4];
      dxtenc_px::read_rgba<FMT>(planes, strides, x, y, px);
      // Pixels are stored row by row at four bytes each: column 2 of row 1 starts at byte 24.
      unsigned char* o = out + 4 * (4 * y + x);
      o[0] = (unsigned char)px[0], o[1] = (unsigned char)px[1], o[2] = (unsigned char)px[2];
      o[3] = OPAQUE ? 255 : (unsigned char)px[3];
    }
  }
}

}  // namespace

void to_alpha_template(unsigned char* out, const unsigned char* const* planes, const long* strides,
                       unsigned long long* min, unsigned long long* max, int pix_fmt, bool luma) {
  // with_format turns the runtime number into a type whose value is a constant, which the template
  // argument needs. For an unknown format a message is printed and out, min and max stay
  // unwritten.
  const bool known = dxtenc_px::with_format(pix_fmt, [&](auto f) {
    constexpr int F = decltype(f)::value;
    if (luma) load_single<F, true>(out, planes, strides, min, max);
    else load_single<F, false>(out, planes, strides, min, max);
  });
  if (!known) std::puts("ERROR : to_rgba_template : pix fmt non gere");
}

void to_alpha_argb8(unsigned char* out, const unsigned char* s0, const unsigned char* s3, long st0,
                    long st3, unsigned long long* min, unsigned long long* max) {
  const unsigned char* planes[4] = {s0, nullptr, nullptr, s3};
  const long strides[4] = {st0, 0, 0, st3};
  load_single<0, false>(out, planes, strides, min, max);
}

void to_alpha_argb15_1_le(unsigned char* out, const unsigned char* s0, const unsigned char* s3,
                          long st0, long st3, unsigned long long* min, unsigned long long* max) {
  const unsigned char* planes[4] = {s0, nullptr, nullptr, s3};
  const long strides[4] = {st0, 0, 0, st3};
  load_single<5, false>(out, planes, strides, min, max);
}

// Reads no source at all. Equal minimum and maximum send compress_dxt5_low() down its flat path.
void to_alpha_from_opaque(unsigned char* out, const unsigned char*, const unsigned char*, long,
                          long, unsigned long long* min, unsigned long long* max) {
  for (int i = 0; i < 16; ++i) out[i] = 255;
  *min = 255;
  *max = 255;
}

// The source is 16 alpha bytes in a row, so the strides have no role and are left unnamed.
void to_alpha_from_block_argb8(unsigned char* out, const unsigned char* s0, const unsigned char*,
                               long, long, unsigned long long* min, unsigned long long* max) {
  unsigned mn = 255, mx = 0;
  for (int i = 0; i < 16; ++i) {
    out[i] = s0[i];
    if (s0[i] < mn) mn = s0[i];
    if (s0[i] > mx) mx = s0[i];
  }
  *min = mn;
  *max = mx;
}

void to_alpha_from_block_argb15_1_le(unsigned char* out, const unsigned char* s0,
                                     const unsigned char*, long, long, unsigned long long* min,
                                     unsigned long long* max) {
  unsigned mn = 255, mx = 0;
  for (int i = 0; i < 16; ++i) {
    // Samples are two bytes apart. The range is tracked on the converted 8-bit value, matching
    // what is stored in out.
    const unsigned v = dxtenc_px::from15(dxtenc_px::rd16(s0 + 2 * i));
    out[i] = (unsigned char)v;
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  }
  *min = mn;
  *max = mx;
}

void to_alpha_argb8_luma(unsigned char* out, const unsigned char* s0, const unsigned char* s1,
                         const unsigned char* s2, long st0, long st1, long st2,
                         unsigned long long* min, unsigned long long* max) {
  const unsigned char* planes[4] = {s0, s1, s2, nullptr};
  const long strides[4] = {st0, st1, st2, 0};
  load_single<0, true>(out, planes, strides, min, max);
}

void to_alpha_argb15_1_le_luma(unsigned char* out, const unsigned char* s0,
                               const unsigned char* s1, const unsigned char* s2, long st0,
                               long st1, long st2, unsigned long long* min,
                               unsigned long long* max) {
  const unsigned char* planes[4] = {s0, s1, s2, nullptr};
  const long strides[4] = {st0, st1, st2, 0};
  load_single<5, true>(out, planes, strides, min, max);
}

// The unnamed planes and strides keep the signature shared with the other RGBA loaders.
void to_rgba_argb8(unsigned char* out, const unsigned char* s0, const unsigned char*,
                   const unsigned char*, const unsigned char*, long st0, long, long, long) {
  load_rgba<0, false>(out, s0, st0);
}

void to_rgba_argb8_opaque(unsigned char* out, const unsigned char* s0, const unsigned char*,
                          const unsigned char*, const unsigned char*, long st0, long, long, long) {
  load_rgba<0, true>(out, s0, st0);
}

void to_rgba_argb15_1_le(unsigned char* out, const unsigned char* s0, const unsigned char*,
                         const unsigned char*, const unsigned char*, long st0, long, long, long) {
  load_rgba<5, false>(out, s0, st0);
}

void to_rgba_argb15_1_le_opaque(unsigned char* out, const unsigned char* s0, const unsigned char*,
                                const unsigned char*, const unsigned char*, long st0, long, long,
                                long) {
  load_rgba<5, true>(out, s0, st0);
}

// The alpha half takes the first eight bytes of dst and the colour half the next eight. Indices
// come from arithmetic on the range, without comparing against a code book.
void compress_dxt5_low(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                       const long* strides) {
  DXTENC_ALIGN unsigned char alpha[16];
  unsigned long long mn = 0, mx = 0;
  dsp.to_alpha(alpha, planes[0], planes[3], strides[0], strides[3], &mn, &mx);
  if (mn == mx) {
    dst[0] = (unsigned char)mn;
    for (int i = 1; i < 8; ++i) dst[i] = 0;
  } else {
    const int lo = (int)mn, dist = (int)(mx - mn);
    // The bias sets the rounding and removes the minimum. Its positive part stays below dist, so 7
    // * alpha + bias remains under 8 * dist and the step cannot pass 7. For a range of 10 to 80,
    // dist is 70 and bias is 37 - 70 = -33.
    const int bias = (dist < 8 ? dist - 1 : dist / 2 + 2) - 7 * lo;
    unsigned long long bits = 0;
    for (int i = 0; i < 16; ++i) {
      int a = 7 * alpha[i] + bias;
      int ind = 0;
      // These three tests find the quotient a / dist bit by bit without dividing. With the range
      // 10 to 80, alpha 45 gives 315 - 33 = 282, which passes 280 and leaves 2, so the step is 4.
      if (a >= 4 * dist) ind = 4, a -= 4 * dist;
      if (a >= 2 * dist) ind += 2, a -= 2 * dist;
      if (a >= dist) ind += 1;
      // Step 0 (nearest the minimum) is index 1, step 7 (nearest the maximum) index 0.
      ind = (-ind) & 7;
      // Negation maps steps 1 to 7 onto 7 to 1 and leaves 0; this swap then exchanges 0 and 1.
      // Step 4 keeps index 4, which decodes to 50 for ends 80 and 10.
      if (ind < 2) ind ^= 1;
      bits |= (unsigned long long)ind << (3 * i);
    }
    // The larger end goes first, which selects the eight-value mode. It is strictly larger, since
    // equal ends took the other branch.
    dst[0] = (unsigned char)mx;
    dst[1] = (unsigned char)mn;
    // The 48 index bits are written low byte first, so pixel 0 sits in the lowest bits of byte 2.
    for (int i = 0; i < 6; ++i) dst[2 + i] = (unsigned char)((bits >> (8 * i)) & 255);
  }
  compress_dxt1_low(dsp, dst + 8, planes, strides);
}
