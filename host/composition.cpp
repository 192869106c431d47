// Built-in composition: every frame differs, so frame order shows in the decoded movie.
#include "host/composition.h"

#include <math.h>
#include <stdint.h>

#include <vector>

#include "platform/dispatch.h"

namespace zhost {
namespace {

// Draws one test frame as a function of its index and size alone, so the same arguments give the
// same pixels however the bands are scheduled. Per-column sine tables are filled first, then bands
// of rows run concurrently, sharing those tables read-only and each writing its own rows. Within a
// pixel the order is gradient, disc, square, noise, then packing, with later steps overriding or
// adjusting earlier ones. The hash supplies the noise and relies on unsigned wraparound.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t z) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ z * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

}  // namespace

void render_composition(int index, int width, int height, bool deep, unsigned char* dst,
                        long rowbytes) {
  const float t = static_cast<float>(index);
  // Dividing by width - 1 makes the last column exactly 1.0; the fallback of 1 avoids dividing by
  // zero in a one-pixel frame.
  const float w = static_cast<float>(width > 1 ? width - 1 : 1);
  const float h = static_cast<float>(height > 1 ? height - 1 : 1);
  // A disc and a square that move across the frame.
  const float cx = w * (0.5f + 0.35f * sinf(t * 0.07f));
  const float cy = h * (0.5f + 0.30f * cosf(t * 0.05f));
  const float radius = 0.12f * (w < h ? w : h) + 4.0f;
  // The left edge wraps to stay below w + 1: at width 1920, frame 275 gives 1925 mod 1920 = 5.
  const float sx = fmodf(t * 7.0f, w + 1.0f);
  const float sy = h * 0.25f;
  const float side = 0.10f * (w < h ? w : h) + 4.0f;

  // sin(2pi(fx + fy) + phase) from per-column and per-row terms, to keep rendering cheap.
  std::vector<float> col_sin(width), col_cos(width);
  for (int x = 0; x < width; ++x) {
    col_sin[x] = sinf(6.2831853f * static_cast<float>(x) / w);
    col_cos[x] = cosf(6.2831853f * static_cast<float>(x) / w);
  }
  // Bands of rows rendered in parallel, so the host keeps up with the encoder.
  const int bands = height < 64 ? 1 : 64;
  // dispatch_apply returns only after every band has finished, so capturing locals by reference is
  // sound. Neighbouring bands share a boundary: at height 100, band 0 takes row 0 and band 1 rows
  // 1 and 2.
  dispatch_apply(static_cast<size_t>(bands), dispatch_get_global_queue(0, 0), [&](size_t band) {
    const int y0 = static_cast<int>(band * height / bands);
    const int y1 = static_cast<int>((band + 1) * height / bands);
    for (int y = y0; y < y1; ++y) {
      unsigned char* row = dst + static_cast<long>(y) * rowbytes;
      const float fy = static_cast<float>(y) / h;
      const float row_angle = 6.2831853f * fy + t * 0.1f;
      const float row_sin = sinf(row_angle);
      const float row_cos = cosf(row_angle);
      for (int x = 0; x < width; ++x) {
        const float fx = static_cast<float>(x) / w;
        // Gradients drifting with time.
        float r = fmodf(fx + t * 0.01f, 1.0f);
        float g = fy;
        float b = 0.5f + 0.5f * (col_sin[x] * row_cos + col_cos[x] * row_sin);
        float a = 0.25f + 0.75f * fx;  // alpha ramp
        const float dx = static_cast<float>(x) - cx;
        const float dy = static_cast<float>(y) - cy;
        if (dx * dx + dy * dy < radius * radius) {
          r = 1.0f;
          g = 0.85f;
          b = 0.1f;
          a = 1.0f;
        }
        if (static_cast<float>(x) >= sx && static_cast<float>(x) < sx + side &&
            static_cast<float>(y) >= sy && static_cast<float>(y) < sy + side) {
          r = 0.1f;
          g = 0.3f;
          b = 0.9f;
          a = 0.8f;
        }
        // Some noise in the lower third.
        if (y > (2 * height) / 3) {
          // The offset runs from -16/255 to 15/255, so the sums need clamping before the unsigned
          // conversions below. Alpha gets no noise.
          const float n = static_cast<float>(hash3(x, y, index) & 31u) / 255.0f - 16.0f / 255.0f;
          r = fminf(fmaxf(r + n, 0.0f), 1.0f);
          g = fminf(fmaxf(g + n, 0.0f), 1.0f);
          b = fminf(fmaxf(b + n, 0.0f), 1.0f);
        }
        const float c[4] = {a, r, g, b};
        if (deep) {
          unsigned char* p = row + static_cast<long>(x) * 8;
          for (int k = 0; k < 4; ++k) {
            // Adding 0.5 rounds, since the cast truncates: 1.0 becomes 32768, stored as bytes 00
            // 80.
            const unsigned v = static_cast<unsigned>(c[k] * 32768.0f + 0.5f);
            p[2 * k] = static_cast<unsigned char>(v & 0xFF);
            p[2 * k + 1] = static_cast<unsigned char>(v >> 8);
          }
        } else {
          unsigned char* p = row + static_cast<long>(x) * 4;
          for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(c[k] * 255.0f + 0.5f);
        }
      }
    }
  });
}

}  // namespace zhost
