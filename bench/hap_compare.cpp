// hap_compare: two small measurements behind bench/simd_vs_plain.sh.
//
//   hap_compare blocks WxH A.hap B.hap
//     A and B are single Hap frames of a WxH picture (as `ffmpeg -i M.mov -c:v copy -f data`
//     writes them from a one-frame movie). Both are decoded down to their textures (Snappy
//     undone); for each texture, one line:
//       texture 0 DXT1 blocks 129600 differ 78
//     counting the texture blocks (8 or 16 bytes) whose bytes are not the same in A and B.
//
//   hap_compare psnr WxH SOURCE.argb DECODED.rgba
//     SOURCE is packed 8-bit ARGB (zelvo-render's input), DECODED 8-bit RGBA (zelvo-decode's
//     output), any number of whole frames, the same in both. Prints
//       rgb 41.234 alpha 52.104 luma 44.871
//     PSNR in dB over all frames: R, G and B together; alpha; and the decoded R plane against
//     the source's mean of R, G and B rounded down (what Hap Alpha-Only stores of an opaque
//     source). "inf" for no error.
//
// Exit 2 for bad arguments or unreadable files, 1 when the frames do not match in shape.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/hap/hap.h"

namespace {

bool read_file(const char* path, std::vector<unsigned char>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "hap_compare: cannot open %s\n", path);
    return false;
  }
  out->clear();
  unsigned char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) fprintf(stderr, "hap_compare: cannot read %s\n", path);
  return ok;
}

bool parse_size(const char* s, unsigned* w, unsigned* h) {
  return sscanf(s, "%ux%u", w, h) == 2 && *w > 0 && *h > 0 && *w <= 30000 && *h <= 30000;
}

const char* format_name(unsigned f) {
  switch (f) {
    case HapTextureFormat_RGB_DXT1: return "DXT1";
    case HapTextureFormat_RGBA_DXT5: return "DXT5";
    case HapTextureFormat_YCoCg_DXT5: return "YCoCg-DXT5";
    case HapTextureFormat_A_RGTC1: return "RGTC1";
    case HapTextureFormat_RGBA_BPTC_UNORM: return "BC7";
  }
  return "unknown";
}

unsigned block_bytes(unsigned f) {
  return f == HapTextureFormat_RGB_DXT1 || f == HapTextureFormat_A_RGTC1 ? 8 : 16;
}

// Texture `t` of `frame`, decoded; false (with a message) when it cannot be.
bool texture(const std::vector<unsigned char>& frame, unsigned t, uint64_t blocks,
             unsigned* format, std::vector<unsigned char>* out, const char* name) {
  if (HapGetFrameTextureFormat(frame.data(), frame.size(), t, format) != HapResult_No_Error) {
    fprintf(stderr, "hap_compare: %s: texture %u has no readable format\n", name, t);
    return false;
  }
  out->assign(blocks * block_bytes(*format), 0);
  uint64_t used = 0;
  if (HapDecode(frame.data(), frame.size(), t, nullptr, nullptr, out->data(), out->size(), &used,
                nullptr) != HapResult_No_Error ||
      used != out->size()) {
    fprintf(stderr, "hap_compare: %s: texture %u does not decode to %llu bytes\n", name, t,
            static_cast<unsigned long long>(out->size()));
    return false;
  }
  return true;
}

int blocks(unsigned w, unsigned h, const char* a_path, const char* b_path) {
  std::vector<unsigned char> a, b;
  if (!read_file(a_path, &a) || !read_file(b_path, &b)) return 2;
  int na = 0, nb = 0;
  if (HapGetFrameTextureCount(a.data(), a.size(), &na) != HapResult_No_Error ||
      HapGetFrameTextureCount(b.data(), b.size(), &nb) != HapResult_No_Error) {
    fprintf(stderr, "hap_compare: not a Hap frame\n");
    return 2;
  }
  if (na != nb) {
    fprintf(stderr, "hap_compare: %d textures against %d\n", na, nb);
    return 1;
  }
  const uint64_t count = uint64_t{(w + 3) / 4} * ((h + 3) / 4);
  for (int t = 0; t < na; ++t) {
    unsigned fa = 0, fb = 0;
    std::vector<unsigned char> ta, tb;
    if (!texture(a, t, count, &fa, &ta, a_path) || !texture(b, t, count, &fb, &tb, b_path)) return 2;
    if (fa != fb) {
      fprintf(stderr, "hap_compare: texture %d: %s against %s\n", t, format_name(fa), format_name(fb));
      return 1;
    }
    const unsigned bb = block_bytes(fa);
    uint64_t differ = 0;
    for (uint64_t i = 0; i < count; ++i) differ += memcmp(&ta[i * bb], &tb[i * bb], bb) != 0;
    printf("texture %d %s blocks %llu differ %llu\n", t, format_name(fa),
           static_cast<unsigned long long>(count), static_cast<unsigned long long>(differ));
  }
  return 0;
}

double psnr_of(double squared_error, double samples) {
  if (squared_error == 0) return INFINITY;
  return 10.0 * log10(255.0 * 255.0 * samples / squared_error);
}

int psnr(unsigned w, unsigned h, const char* src_path, const char* dec_path) {
  std::vector<unsigned char> s, d;
  if (!read_file(src_path, &s) || !read_file(dec_path, &d)) return 2;
  const uint64_t frame = uint64_t{w} * h * 4;
  if (s.size() != d.size() || s.empty() || s.size() % frame != 0) {
    fprintf(stderr, "hap_compare: %zu source bytes against %zu decoded: not the same whole frames\n",
            s.size(), d.size());
    return 1;
  }
  double rgb = 0, alpha = 0, luma = 0;
  for (uint64_t i = 0; i < s.size(); i += 4) {
    const int a = s[i], r = s[i + 1], g = s[i + 2], b = s[i + 3];  // ARGB
    const int dr = d[i] - r, dg = d[i + 1] - g, db = d[i + 2] - b, da = d[i + 3] - a;  // RGBA
    rgb += dr * dr + dg * dg + db * db;
    alpha += da * da;
    const int dl = d[i] - (r + g + b) / 3;
    luma += dl * dl;
  }
  const double pixels = static_cast<double>(s.size() / 4);
  printf("rgb %.3f alpha %.3f luma %.3f\n", psnr_of(rgb, 3 * pixels), psnr_of(alpha, pixels),
         psnr_of(luma, pixels));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned w = 0, h = 0;
  if (argc == 5 && parse_size(argv[2], &w, &h)) {
    if (strcmp(argv[1], "blocks") == 0) return blocks(w, h, argv[3], argv[4]);
    if (strcmp(argv[1], "psnr") == 0) return psnr(w, h, argv[3], argv[4]);
  }
  fprintf(stderr,
          "usage: hap_compare blocks WxH A.hap B.hap\n"
          "       hap_compare psnr WxH SOURCE.argb DECODED.rgba\n");
  return 2;
}
