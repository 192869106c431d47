// DXT1 fast path: planar RGB block loading, end colours from the principal axis, index
// assignment by projection, one least-squares refit, and the Fast DXT1 compressor.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/pixel_read.h"

namespace {

// Turns a 4x4 block into 8 bytes of DXT1. compress_dxt1_low loads the pixels as 48 planar bytes
// and sends a single-colour block straight to a table lookup. Other blocks go through
// dxt1_fast_colour_steps, which picks two end colours, assigns indices, refits the ends once and
// assigns indices again if they moved. Those steps are called through the kernel table, so
// replacements must keep the same contracts. The optimise step fills stats, which the refit reads,
// so it has to run first.
template <int FMT>
void load_planar(unsigned char* dst, const unsigned char* const* planes, const long* strides,
                 long* result, bool range) {
  unsigned lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  bool single = true;
  unsigned first[4] = {0, 0, 0, 0};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      unsigned px[4];
      dxtenc_px::read_rgba<FMT>(planes, strides, x, y, px);
      const int i = 4 * y + x;
      if (i == 0) std::memcpy(first, px, sizeof first);
      for (int c = 0; c < 3; ++c) {
        dst[16 * c + i] = (unsigned char)px[c];
        if (px[c] < lo[c]) lo[c] = px[c];
        if (px[c] > hi[c]) hi[c] = px[c];
        // Alpha is not compared, so pixels that differ in alpha alone still count as a single
        // colour.
        if (px[c] != first[c]) single = false;
      }
    }
  }
  if (range) {
    unsigned r = 0;
    for (int c = 0; c < 3; ++c)
      if (hi[c] - lo[c] > r) r = hi[c] - lo[c];
    *result = (long)r;
  } else {
    *result = single ? 1 : 0;
  }
}

// The slot 9 and 10 kernels: their separate plane and stride arguments as the loader's arrays.
template <int FMT, bool RANGE>
void load_planar_args(unsigned char* dst, const unsigned char* s0, const unsigned char* s1,
                      const unsigned char* s2, long st0, long st1, long st2, long* result) {
  // The slot signature carries three planes, so the fourth entry is a null placeholder; formats 0
  // and 5 are packed and use plane 0 only.
  const unsigned char* planes[4] = {s0, s1, s2, nullptr};
  const long strides[4] = {st0, st1, st2, 0};
  load_planar<FMT>(dst, planes, strides, result, RANGE);
}

// Nothing is masked: r and b must be at most 31 and g at most 63, or a field spills into its
// neighbour.
inline unsigned long long pack_565(unsigned r, unsigned g, unsigned b) {
  return ((unsigned long long)r << 11) | ((unsigned long long)g << 5) | b;
}

inline unsigned long long match_colour(unsigned r, unsigned g, unsigned b, int half) {
  return pack_565(match5[r][half], match6[g][half], match5[b][half]);
}

// Stores both ends and the 32 index bits in little-endian order, pixel i at bits 2i. The order of
// the ends matters: a DXT1 decoder uses the four-colour palette only when c0 > c1.
inline void write_block(unsigned char* dst, unsigned long long c0, unsigned long long c1,
                        unsigned long long mask) {
  dst[0] = (unsigned char)(c0 & 255), dst[1] = (unsigned char)((c0 >> 8) & 255);
  dst[2] = (unsigned char)(c1 & 255), dst[3] = (unsigned char)((c1 >> 8) & 255);
  for (int i = 0; i < 4; ++i) dst[4 + i] = (unsigned char)((mask >> (8 * i)) & 255);
}

// Quantises an 8-bit value to n + 1 levels (n = 31 or 63) with rounding.
inline unsigned quant(int v, int n) {
  // Rounded v * n / 255 without a division. For v = 128 and n = 63, t is 8192, and (8192 + 32) >>
  // 8 gives 32, where the exact value is 31.6.
  const int t = v * n + 128;
  return (unsigned)((t + (t >> 8)) >> 8);
}

}  // namespace

void to_planar_rgb_template_c(unsigned char* dst, const unsigned char* const* planes,
                              const long* strides, long* result, int pix_fmt, bool range) {
  const bool known = dxtenc_px::with_format(pix_fmt, [&](auto f) {
    load_planar<decltype(f)::value>(dst, planes, strides, result, range);
  });
  if (!known) {
    std::printf("ERROR : to_planar_rgb_template_c : pix fmt non implemente : %d\n", pix_fmt);
    *result = 1;
  }
}

void to_p_rgb_argb8(unsigned char* dst, const unsigned char* s0, const unsigned char* s1,
                    const unsigned char* s2, long st0, long st1, long st2, long* flag) {
  load_planar_args<0, false>(dst, s0, s1, s2, st0, st1, st2, flag);
}

void to_p_rgb_argb15_1_le(unsigned char* dst, const unsigned char* s0, const unsigned char* s1,
                          const unsigned char* s2, long st0, long st1, long st2, long* flag) {
  load_planar_args<5, false>(dst, s0, s1, s2, st0, st1, st2, flag);
}

// Same signature as the slot 9 loaders but a different result: the largest channel range, so 1
// here does not mean a single colour.
void to_p_rgb_2_argb8(unsigned char* dst, const unsigned char* s0, const unsigned char* s1,
                      const unsigned char* s2, long st0, long st1, long st2, long* range) {
  load_planar_args<0, true>(dst, s0, s1, s2, st0, st1, st2, range);
}

void to_p_rgb_2_argb15_1_le(unsigned char* dst, const unsigned char* s0, const unsigned char* s1,
                            const unsigned char* s2, long st0, long st1, long st2, long* range) {
  load_planar_args<5, true>(dst, s0, s1, s2, st0, st1, st2, range);
}

// Projects each pixel on the line from c1 to c0 and compares it with the midpoints between
// neighbouring palette colours. Along that line the codes run 1, 3, 2, 0. The ends may come in
// either numeric order; the mask always refers to them as passed. Equal ends make every projection
// 0 and the mask 0.
void mc_dxt1(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
             unsigned long long* mask, const unsigned char* expand) {
  // Expand both ends to 8 bits.
  const int r0 = expand[(c0 >> 11) & 31], g0 = expand[32 + ((c0 >> 5) & 63)], b0 = expand[c0 & 31];
  const int r1 = expand[(c1 >> 11) & 31], g1 = expand[32 + ((c1 >> 5) & 63)], b1 = expand[c1 & 31];
  const int dr = r0 - r1, dg = g0 - g1, db = b0 - b1;
  // Inner palette colours; (x * 43691) >> 17 is x / 3 for these values.
  const int r2 = ((2 * r0 + r1) * 43691) >> 17, g2 = ((2 * g0 + g1) * 43691) >> 17,
            b2 = ((2 * b0 + b1) * 43691) >> 17;
  const int r3 = ((r0 + 2 * r1) * 43691) >> 17, g3 = ((g0 + 2 * g1) * 43691) >> 17,
            b3 = ((b0 + 2 * b1) * 43691) >> 17;
  const int s0 = r0 * dr + g0 * dg + b0 * db, s1 = r1 * dr + g1 * dg + b1 * db;
  const int s2 = r2 * dr + g2 * dg + b2 * db, s3 = r3 * dr + g3 * dg + b3 * db;
  // Thresholds halved by an arithmetic shift (toward minus infinity).
  const int half = (s3 + s2) >> 1, low = (s1 + s3) >> 1, high = (s2 + s0) >> 1;
  unsigned long long m = 0;
  for (int i = 0; i < 16; ++i) {
    // With white and black ends the thresholds are 32512, 97537 and 162562. A grey pixel of 100
    // projects to 76500, between the first two, and gets code 3, the palette grey 85.
    const int dot = planar[i] * dr + planar[16 + i] * dg + planar[32 + i] * db;
    unsigned code;
    if (dot < half) code = dot < low ? 1 : 3;
    else code = dot < high ? 2 : 0;
    m |= (unsigned long long)code << (2 * i);
  }
  *mask = m;
}

void oc_dxt1(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
             int* stats) {
  int mean[3];
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const unsigned char* p = planar + 16 * c;
    int s = 0, mn = 255, mx = 0;
    for (int i = 0; i < 16; ++i) {
      s += p[i];
      if (p[i] < mn) mn = p[i];
      if (p[i] > mx) mx = p[i];
    }
    // Entries 0 to 2 hold the channel sums for rc_dxt1 and 4 to 6 the rounded means for the
    // uniform-mask refit; 3 and 7 are not written.
    stats[c] = s;
    mean[c] = (s + 8) >> 4;
    stats[4 + c] = mean[c];
    lo[c] = mn, hi[c] = mx;
  }
  // Integer covariance about the rounded means.
  int cov[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    const int r = planar[i] - mean[0], g = planar[16 + i] - mean[1], b = planar[32 + i] - mean[2];
    cov[0] += r * r, cov[1] += r * g, cov[2] += r * b;
    cov[3] += g * g, cov[4] += g * b, cov[5] += b * b;
  }
  float f[6];
  // The scale leaves the axis direction alone but sets the magnitude that the m < 4 test below
  // relies on.
  for (int k = 0; k < 6; ++k) f[k] = (float)cov[k] / 255.0f;
  float vr = (float)(hi[0] - lo[0]), vg = (float)(hi[1] - lo[1]), vb = (float)(hi[2] - lo[2]);
  // Four power iterations, no normalisation in between.
  for (int it = 0; it < 4; ++it) {
    const float r = vr * f[0] + vg * f[1] + vb * f[2];
    const float g = vr * f[1] + vg * f[3] + vb * f[4];
    const float b = vr * f[2] + vg * f[4] + vb * f[5];
    vr = r, vg = g, vb = b;
  }
  float m = std::fabs(vr);
  if (std::fabs(vg) > m) m = std::fabs(vg);
  if (std::fabs(vb) > m) m = std::fabs(vb);
  int ar, ag, ab;
  if (m < 4.0f) {
    ar = 299, ag = 587, ab = 114;  // luma weights for a nearly flat block
  } else {
    // Brings the largest component to about 512 in size, so the integer projections below keep
    // precision and stay far from overflow.
    const double k = 512.0 / (double)m;
    ar = (int)((double)vr * k), ag = (int)((double)vg * k), ab = (int)((double)vb * k);
  }
  int imin = 0, imax = 0;
  int dmin = planar[0] * ar + planar[16] * ag + planar[32] * ab, dmax = dmin;
  for (int i = 1; i < 16; ++i) {
    const int d = planar[i] * ar + planar[16 + i] * ag + planar[32 + i] * ab;
    // Strict comparisons keep the first pixel on ties. The ends are real pixels of the block, c0
    // from the largest projection and c1 from the smallest.
    if (d < dmin) dmin = d, imin = i;
    if (d > dmax) dmax = d, imax = i;
  }
  *c0 = pack_565(quant(planar[imax], 31), quant(planar[16 + imax], 63), quant(planar[32 + imax], 31));
  *c1 = pack_565(quant(planar[imin], 31), quant(planar[16 + imin], 63), quant(planar[32 + imin], 31));
}

void rc_dxt1(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
             unsigned long long mask, const int* stats) {
  static const int w1[4] = {3, 0, 2, 1};  // share of colour 0, in thirds, per code
  // Each entry packs the squared weight of colour 0, that of colour 1 and their product. Code 2
  // has weights 2 and 1, hence 4, 1, 2. Sixteen pixels add at most 144 per field, so no field
  // carries into the next.
  static const unsigned prods[4] = {0x90000, 0x900, 0x40102, 0x10402};
  int a1[3] = {0, 0, 0};
  unsigned akku = 0;
  for (int i = 0; i < 16; ++i) {
    const unsigned code = (unsigned)(mask >> (2 * i)) & 3;
    const int w = w1[code];
    a1[0] += w * planar[i], a1[1] += w * planar[16 + i], a1[2] += w * planar[32 + i];
    akku += prods[code];
  }
  int a2[3];
  // The two weights of a pixel add up to 3, so colour 1's weighted sum follows from the channel
  // total.
  for (int c = 0; c < 3; ++c) a2[c] = 3 * stats[c] - a1[c];
  const int xx = (int)(akku >> 16), yy = (int)((akku >> 8) & 255), xy = (int)(akku & 255);
  // 0.36470589 is the float nearest 3 * 31 / 255.
  const float f = 0.36470589f / (float)(xx * yy - xy * xy);
  const float fg = (63.0f * f) / 31.0f;
  auto fit = [](int num, float k, int top) {
    // Clamping is needed because a least-squares end can land outside the colour range.
    int v = (int)((float)num * k + 0.5f);
    return v < 0 ? 0 : (v > top ? top : v);
  };
  const int r0 = fit(a1[0] * yy - a2[0] * xy, f, 31);
  const int g0 = fit(a1[1] * yy - a2[1] * xy, fg, 63);
  const int b0 = fit(a1[2] * yy - a2[2] * xy, f, 31);
  const int r1 = fit(a2[0] * xx - a1[0] * xy, f, 31);
  const int g1 = fit(a2[1] * xx - a1[1] * xy, fg, 63);
  const int b1 = fit(a2[2] * xx - a1[2] * xy, f, 31);
  *c0 = pack_565((unsigned)r0, (unsigned)g0, (unsigned)b0);
  *c1 = pack_565((unsigned)r1, (unsigned)g1, (unsigned)b1);
}

void dxt1_write_single_colour(unsigned char* dst, unsigned r, unsigned g, unsigned b) {
  const unsigned long long c0 = match_colour(r, g, b, 0), c1 = match_colour(r, g, b, 1);
  // Pure black or white needs only code 0. Otherwise every pixel takes code 2, the blend two
  // thirds of the way to c0; if the ends must be swapped, that same blend is code 3, hence all
  // ones.
  if (c0 == c1 && (c0 == 0 || c0 == 0xFFFF)) write_block(dst, c0, 0, 0);
  else if (c0 < c1) write_block(dst, c1, c0, 0xFFFFFFFFull);
  else write_block(dst, c0, c1, 0xAAAAAAAAull);
}

void dxt1_fast_colour_steps(const DxtEncDsp* dsp, const unsigned char* planar, int* stats,
                            unsigned char* dst) {
  unsigned long long c0 = 0, c1 = 0, mask = 0;
  dsp->oc_dxt1(planar, &c0, &c1, stats);
  if (c0 != c1) dsp->mc_dxt1(planar, c0, c1, &mask, expand_5_6);
  // One refinement.
  const unsigned long long old0 = c0, old1 = c1;
  // Shifting by one pixel compares each code with its predecessor; only pixel 0 has none, so a
  // uniform mask leaves at most 3. For 0xAAAAAAAA the result is 2. Such masks must avoid rc_dxt1,
  // whose divisor would be 0.
  if ((((mask * 4) ^ mask) & 0xFFFFFFFFull) <= 3) {
    // Every pixel has the same code: refit from the rounded mean colour.
    c0 = match_colour((unsigned)stats[4], (unsigned)stats[5], (unsigned)stats[6], 0);
    c1 = match_colour((unsigned)stats[4], (unsigned)stats[5], (unsigned)stats[6], 1);
  } else {
    dsp->rc_dxt1(planar, &c0, &c1, mask, stats);
  }
  if (c0 != old0 || c1 != old1) {
    if (c0 == c1) {
      write_block(dst, c1, 0, 0);
      return;
    }
    dsp->mc_dxt1(planar, c0, c1, &mask, expand_5_6);
  }
  // With mask 0 the second end is unused and is stored as 0. Otherwise the larger end goes first,
  // and when that swaps them the XOR exchanges codes 0 with 1 and 2 with 3, keeping every pixel's
  // colour.
  if (mask == 0) write_block(dst, c0, 0, 0);
  else if (c0 < c1) write_block(dst, c1, c0, mask ^ 0x55555555ull);
  else write_block(dst, c0, c1, mask);
}

void compress_dxt1_low(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                       const long* strides) {
  DXTENC_ALIGN unsigned char planar[48];
  DXTENC_ALIGN int stats[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  long flag = 0;
  dsp.to_p_rgb(planar, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2], &flag);
  if (flag == 1) {
    // Offsets 0, 16 and 32 are the first pixel's R, G and B, which stand for the whole block here.
    dxt1_write_single_colour(dst, planar[0], planar[16], planar[32]);
    return;
  }
  dxt1_fast_colour_steps(&dsp, planar, stats, dst);
}
