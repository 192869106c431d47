// Scaled YCoCg-DXT5: the block loaded as normalised Y, Co, Cg floats; luma as an inset eight-level
// alpha block; chroma as an inset, scaled two-colour box along the covariance diagonal.
#include <cmath>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/pixel_read.h"

namespace {

// Offsets in the 60-float record.
enum { Y_MIN = 16, Y_MAX = 17, CHROMA = 24, CO = 24, CG = 40, CO_MIN = 56, CG_MIN = 57,
       CO_MAX = 58, CG_MAX = 59 };

// The centre from which comp_cocg_c measures chroma distances and about which it scales them.
constexpr float kNeutral = 0.5019608f;     // 128 / 255
// Negative on purpose: added to an inset, it turns the inset of a very narrow range into a slight
// widening.
constexpr float kHalfStep = -0.0019607844f;  // -1 / 510

// The upper clamp matters even for 8-bit input: white gives a luma of (510 + 255 + 255 + 2) / 4 =
// 255.5, which must end at 1.0.
inline float normalise(float v) { return v < 0.0f ? 0.0f : std::fmin(v, 255.0f) / 255.0f; }

// Converts 16 pixels and tracks the bounds of each channel in the same pass. FMT 0 reads bytes;
// the other instantiation reads 16-bit channels in which 32768 stands for 255.
template <int FMT>
void to_ycocg_4x4_c_template(float* out, const unsigned char* src0, long stride0, long* black) {
  *black = 1;
  // Starting at 1 and 0 is enough because normalise keeps each value within 0..1.
  float mn[3] = {1.0f, 1.0f, 1.0f}, mx[3] = {0.0f, 0.0f, 0.0f};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      float r, g, b;
      if (FMT == 0) {
        const unsigned char* p = src0 + stride0 * y + 4 * x;
        // Byte 0 is left out of the test, so a block with zero colour counts as black whatever
        // that byte holds.
        if (p[1] | p[2] | p[3]) *black = 0;
        r = p[1], g = p[2], b = p[3];
      } else {
        const unsigned char* p = src0 + dxtenc_px::row16(stride0, y) + 8 * x;
        const unsigned R = dxtenc_px::rd16(p + 2), G = dxtenc_px::rd16(p + 4),
                       B = dxtenc_px::rd16(p + 6);
        if (R | G | B) *black = 0;
        const float k = 255.0f / 32768.0f;  // exact in single precision
        r = (float)R * k, g = (float)G * k, b = (float)B * k;
      }
      // The + 2 before the division by 4 adds half a unit to each result. Pure red (255, 0, 0)
      // gives Co 256, clamped later to 255, Cg 64.75 and Y 64.25. Co is worked out in double and
      // narrowed before 128 is added, so changing the precision or the grouping can change the
      // last bits.
      const float co = (float)(((double)r * 2.0 - (double)b * 2.0 + 2.0) * 0.25) + 128.0f;
      const float cg = (((2.0f * g - r) - b) + 2.0f) * 0.25f + 128.0f;
      const float yy = (((2.0f * g + r) + b) + 2.0f) * 0.25f;
      const float v[3] = {normalise(yy), normalise(co), normalise(cg)};
      const int i = 4 * y + x;
      out[i] = v[0], out[CO + i] = v[1], out[CG + i] = v[2];
      for (int c = 0; c < 3; ++c) {
        if (v[c] < mn[c]) mn[c] = v[c];
        if (v[c] > mx[c]) mx[c] = v[c];
      }
    }
  }
  out[Y_MIN] = mn[0], out[Y_MAX] = mx[0];
  out[CO_MIN] = mn[1], out[CG_MIN] = mn[2], out[CO_MAX] = mx[1], out[CG_MAX] = mx[2];
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

void argb8_to_ycocg_4x4_c(float* out, const unsigned char* src0, long stride0, long* black) {
  to_ycocg_4x4_c_template<0>(out, src0, stride0, black);
}

void argb15_1_le_to_ycocg_4x4_c(float* out, const unsigned char* src0, long stride0, long* black) {
  to_ycocg_4x4_c_template<5>(out, src0, stride0, black);
}

// Builds the 8-byte luma block: the high end in byte 0, the low end in byte 1, then sixteen 3-bit
// codes. The DXT5 alpha format decodes eight levels when the first byte is the greater one.
void comp_y_c(unsigned char* dst, float* ycocg) {
  const float mn = ycocg[Y_MIN], mx = ycocg[Y_MAX];
  // The inset is 1/32 of the range less 1/510, so ranges below 16/255 grow instead of shrinking. A
  // flat block moves each end out by 1/510, subject to the clamp.
  const float inset = (mx - mn) * 0.03125f + kHalfStep;
  const float lo = clamp01(mn + inset), hi = clamp01(mx - inset);
  ycocg[Y_MIN] = lo, ycocg[Y_MAX] = hi;
  // Half the distance between neighbouring levels, which lie (hi - lo) / 7 apart. Adding it to a
  // level gives the midpoint to the next higher one, so mid runs downwards from just below hi to
  // just above lo.
  const float h = (hi - lo) / 14.0f;
  const float k = 0.14285715f;  // 1/7
  const float mid[7] = {(6.0f * hi + lo) * k + h,        (5.0f * hi + 2.0f * lo) * k + h,
                        (4.0f * hi + 3.0f * lo) * k + h, (3.0f * hi + 4.0f * lo) * k + h,
                        (2.0f * hi + 5.0f * lo) * k + h, (hi + 6.0f * lo) * k + h,
                        lo + h};
  unsigned long long block = (unsigned long long)std::lround(hi * 255.0f) & 255;
  block |= ((unsigned long long)std::lround(lo * 255.0f) & 255) << 8;
  for (int i = 0; i < 16; ++i) {
    const float v = ycocg[i];
    unsigned c = 0;
    for (int m = 0; m < 7; ++m) c += mid[m] >= v ? 1 : 0;  // on a midpoint: the lower level
    // Turns the rank c, 0 for the highest level and 7 for the lowest, into the format's code. Rank
    // 0 becomes 1 and then 0, the code of hi; rank 7 wraps to 0 and then becomes 1, the code of
    // lo; ranks 1 to 6 become codes 2 to 7.
    unsigned t = (c + 1) & 7;
    if (t < 2) t ^= 1;
    block |= (unsigned long long)t << (16 + 3 * i);
  }
  // Writing byte by byte keeps the block little-endian on any host and needs no alignment of dst.
  for (int i = 0; i < 8; ++i) dst[i] = (unsigned char)((block >> (8 * i)) & 255);
}

// Offsets here count from CHROMA: Co at 0, Cg at 16, bounds at 32. The bounds are rewritten as the
// values the stored ends decode to, and the indices are chosen against those, so quantisation
// error is taken into account.
void comp_cocg_c(unsigned char* dst, float* cocg) {
  float* co = cocg;
  float* cg = cocg + 16;
  float* ext = cocg + 32;  // min Co, min Cg, max Co, max Cg
  const float cco = (ext[2] + ext[0]) * 0.5f, ccg = (ext[3] + ext[1]) * 0.5f;
  float s = 0.0f;
  // The sign of this sum tells which diagonal of the box the pixels follow. If negative, swapping
  // the Cg bounds makes the line run from (min Co, max Cg) to (max Co, min Cg); zero keeps the
  // first diagonal.
  for (int i = 0; i < 16; ++i) s = s + (cg[i] - ccg) * (co[i] - cco);
  if (s < 0.0f) {
    const float t = ext[1];
    ext[1] = ext[3], ext[3] = t;
  }
  float sco = ext[0], scg = ext[1], fco = ext[2], fcg = ext[3];
  float m = std::fabs(sco - kNeutral);
  if (std::fabs(scg - kNeutral) > m) m = std::fabs(scg - kNeutral);
  if (std::fabs(fco - kNeutral) > m) m = std::fabs(fco - kNeutral);
  if (std::fabs(fcg - kNeutral) > m) m = std::fabs(fcg - kNeutral);
  int scale = 1;
  // Chroma close to neutral is magnified to use more of the 5- and 6-bit range. A largest distance
  // of 20/255 takes scale 4 and becomes 80/255.
  if (m < 0.1254902f) scale = 4;       // 32 / 255
  else if (m < 0.2509804f) scale = 2;  // 64 / 255
  const float fs = (float)scale;
  sco = (sco - kNeutral) * fs + kNeutral, scg = (scg - kNeutral) * fs + kNeutral;
  fco = (fco - kNeutral) * fs + kNeutral, fcg = (fcg - kNeutral) * fs + kNeutral;
  const float dco = (fco - sco) * 0.0625f + kHalfStep, dcg = (fcg - scg) * 0.0625f + kHalfStep;
  sco += dco, scg += dcg, fco -= dco, fcg -= dcg;
  auto quant = [](float x, int top) {
    return x > 1.0f ? top : (int)std::lround(std::fmax(x, 0.0f) * (float)top);
  };
  const int qsco = quant(sco, 31), qscg = quant(scg, 63), qfco = quant(fco, 31),
            qfcg = quant(fcg, 63);
  // The blue field carries scale - 1, that is 0, 1 or 3, and is the same in both ends so that
  // interpolation leaves it unchanged. The ends need no ordering, since the colour half of a DXT5
  // block decodes with four colours either way.
  const unsigned c0 = ((unsigned)qfco << 11) | ((unsigned)qfcg << 5) | (unsigned)(scale - 1);
  const unsigned c1 = ((unsigned)qsco << 11) | ((unsigned)qscg << 5) | (unsigned)(scale - 1);
  // Dequantise back to the unscaled domain.
  auto deq = [fs](int e) { return ((float)e * (1.0f / 255.0f) - kNeutral) / fs + kNeutral; };
  // Repeating the top bits in the low ones expands 5 bits to 8 over the full range: 31 becomes 248
  // | 7 = 255.
  ext[0] = deq((qsco << 3) | (qsco >> 2));
  ext[1] = deq((qscg << 2) | (qscg >> 4));
  ext[2] = deq((qfco << 3) | (qfco >> 2));
  ext[3] = deq((qfcg << 2) | (qfcg >> 4));
  float pco[4], pcg[4];
  pco[0] = ext[2], pcg[0] = ext[3];  // finish
  pco[1] = ext[0], pcg[1] = ext[1];  // start
  pco[2] = (pco[1] - pco[0]) * 0.33333334f + pco[0];
  pcg[2] = (pcg[1] - pcg[0]) * 0.33333334f + pcg[0];
  pco[3] = (pco[1] - pco[0]) * 0.6666667f + pco[0];
  pcg[3] = (pcg[1] - pcg[0]) * 0.6666667f + pcg[0];
  unsigned idx = 0;
  for (int i = 0; i < 16; ++i) {
    float d[4];
    for (int k = 0; k < 4; ++k) {
      const float a = cg[i] - pcg[k], b = co[i] - pco[k];
      d[k] = a * a + b * b;
    }
    // Along the line the palette runs 0, 2, 3, 1. b1 is set when an inner entry is nearest, and b0
    // when 3 is closer than both 2 and 0, which also holds near entry 1. If both ends coincide,
    // all comparisons fail and the index is 0.
    const unsigned b1 = ((d[3] < d[1] && d[3] < d[0]) || (d[2] < d[0] && d[2] < d[1])) ? 1 : 0;
    const unsigned b0 = (d[3] < d[2] && d[3] < d[0]) ? 1 : 0;
    idx |= ((b1 << 1) | b0) << (2 * i);
  }
  const unsigned words[2] = {c0 | (c1 << 16), idx};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) dst[4 * w + i] = (unsigned char)((words[w] >> (8 * i)) & 255);
}

namespace {

// With all indices zero each pixel takes colour 0, so colour 1 can stay zero. Blue field 3 means
// scale 4, as in comp_cocg_c.
inline void write_black_ycocg(unsigned char* dst) {
  for (int i = 0; i < 16; ++i) dst[i] = 0;
  dst[8] = 0x03, dst[9] = 0x84;  // colour 0x8403: Co 16, Cg 32, blue field 3
}

}  // namespace

void compress_packed_dxt5_ycocg(DxtEncDsp dsp, unsigned char* dst,
                                const unsigned char* const* planes, const long* strides) {
  // Aligned for the SIMD kernels that may fill the slots; the record uses 60 of the 64 floats.
  DXTENC_ALIGN float buf[64];
  long black = 0;
  dsp.to_ycocg(buf, planes[0], strides[0], &black);
  if (black == 1) {
    write_black_ycocg(dst);
    return;
  }
  dsp.comp_y(dst, buf);
  dsp.comp_cocg(dst + 8, buf + CHROMA);
}

void compress_planar_dxt5_ycocg(DxtEncDsp dsp, unsigned char* dst,
                                const unsigned char* const* planes, const long* strides) {
  DXTENC_ALIGN float buf[64];
  long black = 0;
  dsp.to_ycocg_planar(buf, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2],
                      &black);
  if (black == 1) {
    write_black_ycocg(dst);
    return;
  }
  // The luma half goes to bytes 0..7 and the chroma half to bytes 8..15. The scalar kernels work
  // on separate parts of buf, but both need the record filled first.
  dsp.comp_y(dst, buf);
  dsp.comp_cocg(dst + 8, buf + CHROMA);
}
