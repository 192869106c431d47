// Colour sets of a block (distinct colours, counts, remap) and the DXT1 colour-block writers.
#include <cstring>

#include "dxtenc/cluster_fit.h"

namespace {

// Collects the distinct colours of 16 (R, G, B) triples in first-seen order.
void collect_colours(const unsigned char (*rgb)[3], float* points, unsigned long long* count,
                     int* remap) {
    // Only the first n counts are written, each set to 1 when its colour first appears; later
    // entries keep what the caller left there.
    int* counts = remap + 16;
    unsigned long long n = 0;
    for (int j = 0; j < 16; ++j) {
        int k = 0;
        // The scan runs over earlier pixels, not over colours, so k is a pixel index and remap[k]
        // is already final; k reaching j means a new colour.
        for (; k < j; ++k)
            if (rgb[k][0] == rgb[j][0] && rgb[k][1] == rgb[j][1] && rgb[k][2] == rgb[j][2]) break;
        if (k < j) {
            remap[j] = remap[k];
            ++counts[remap[k]];
            continue;
        }
        float* p = points + 4 * n;
        p[0] = static_cast<float>(rgb[j][0]) / 255.0f;
        p[1] = static_cast<float>(rgb[j][1]) / 255.0f;
        p[2] = static_cast<float>(rgb[j][2]) / 255.0f;
        counts[n] = 1;
        remap[j] = static_cast<int>(n);
        ++n;
    }
    *count = n;
}

// 5:6:5 packing and index layout shared by both writers.
void pack_colour_block(unsigned int a, unsigned int b, const unsigned char* indices,
                       unsigned char* out) {
    unsigned int c0 = a, c1 = b, flip = 0, word = 0;
    // DXT1 decoders pick four-colour mode only when the first stored end is the larger. With a = 5
    // and b = 9 the ends swap, and index 2 becomes 3 so that it still names the same blend.
    if (a < b) {
        c0 = b;
        c1 = a;
        flip = 1;  // keep four-colour mode: 0<->1 and 2<->3
    }
    // Equal ends would select three-colour mode, where index 3 is black; an all-zero index word
    // reads c0 in either mode.
    if (a == b) {
        c1 = 0;  // one colour: every index 0
    } else {
        for (int p = 0; p < 16; ++p) word |= ((indices[p] ^ flip) & 3u) << (2 * p);
    }
    out[0] = static_cast<unsigned char>(c0);
    out[1] = static_cast<unsigned char>(c0 >> 8);
    out[2] = static_cast<unsigned char>(c1);
    out[3] = static_cast<unsigned char>(c1 >> 8);
    for (int x = 0; x < 4; ++x) out[4 + x] = static_cast<unsigned char>(word >> (8 * x));
}

// clamp(trunc(x * grid + 0.5), 0, grid), without undefined conversions for odd inputs.
unsigned int quantise(float x, float grid, unsigned int max) {
    float t = x * grid + 0.5f;
    // The negated test also sends NaN to 0, which a plain t <= 0 would let through to the cast.
    if (!(t > 0.0f)) return 0;
    // Checked before the cast, so huge values never reach it. On the 31 grid, x = 1 gives 31.5,
    // which passes and truncates to 31.
    if (t >= static_cast<float>(max + 1)) return max;
    return static_cast<unsigned int>(t);
}

}  // namespace

// Byte 0 of each 4-byte pixel is skipped, so pixels differing only there count as one colour.
void cs_init_argb8(float* points, unsigned long long* count, int* remap, const unsigned char* src0,
                   const unsigned char*, const unsigned char*, long stride0, long, long) {
    unsigned char rgb[16][3];
    for (int y = 0; y < 4; ++y) {
        const unsigned char* row = src0 + y * stride0;
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) rgb[4 * y + x][c] = row[4 * x + 1 + c];
    }
    collect_colours(rgb, points, count, remap);
}

void cs_init_argb15_1_le(float* points, unsigned long long* count, int* remap,
                         const unsigned char* src0, const unsigned char*, const unsigned char*,
                         long stride0, long, long) {
    // An odd stride loses its last byte: 7 steps by 6, and -7 by -6.
    const long step = (stride0 / 2) * 2;  // whole 16-bit units, rounded toward zero
    unsigned char rgb[16][3];
    for (int y = 0; y < 4; ++y) {
        const unsigned char* row = src0 + y * step;
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const unsigned char* w = row + 8 * x + 2 * (1 + c);
                unsigned int v = w[0] | (static_cast<unsigned int>(w[1]) << 8);
                // 32768 >> 7 is 256, which would wrap to 0 in a byte; 32767 already gives 255.
                rgb[4 * y + x][c] = v == 32768 ? 255 : static_cast<unsigned char>(v >> 7);
            }
    }
    collect_colours(rgb, points, count, remap);
}

void write_colour_block_c(const float* ends, const unsigned char* indices, unsigned char* out) {
    unsigned int colour[2];
    for (int e = 0; e < 2; ++e) {
        const float* v = ends + 4 * e;
        colour[e] = quantise(v[0], 31.0f, 31) << 11 | quantise(v[1], 63.0f, 63) << 5 |
                    quantise(v[2], 31.0f, 31);
    }
    pack_colour_block(colour[0], colour[1], indices, out);
}

// Takes ends already on the 5:6:5 grid, so nothing is scaled or clamped; bytes 3 and 7 are
// ignored.
void write_colour_block_sf_c(const unsigned char* ends, const unsigned char* indices,
                             unsigned char* out) {
    unsigned int a = static_cast<unsigned int>(ends[0]) << 11 |
                     static_cast<unsigned int>(ends[1]) << 5 | ends[2];
    unsigned int b = static_cast<unsigned int>(ends[4]) << 11 |
                     static_cast<unsigned int>(ends[5]) << 5 | ends[6];
    // A red above 31 would spill past bit 15; masking makes the order test compare the same 16
    // bits that are stored.
    pack_colour_block(a & 0xFFFF, b & 0xFFFF, indices, out);
}
