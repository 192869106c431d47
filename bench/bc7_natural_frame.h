// Synthetic natural-looking frames for the BC7 quality benchmark: smooth multi-octave light and
// colour fields, patches of fine texture, soft and hard-edged objects, and sensor-like grain.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bc7_bench {

// Smooth value noise on a wrapped lattice.
class ValueNoise {
public:
    // Fills the lattice with size * size draws from the caller's rng, so each noise built from one
    // generator shifts what the next one gets.
    ValueNoise(std::mt19937& rng, int size) : n_(size), lattice_(static_cast<size_t>(size) * size) {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& v : lattice_) v = u(rng);
    }
    // Blends the four lattice nodes around (x, y), along x and then y, so the result stays within
    // the nodes' -1 to 1.
    float at(float x, float y) const {
        // floor rather than truncation keeps the fraction in 0 to 1 for negative coordinates as
        // well.
        const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
        float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
        // Smoothstep flattens the slope at both ends of a cell, which hides the lattice lines:
        // 0.25 becomes 0.15625.
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float a = node(xi, yi) + (node(xi + 1, yi) - node(xi, yi)) * fx;
        const float b = node(xi, yi + 1) + (node(xi + 1, yi + 1) - node(xi, yi + 1)) * fx;
        return a + (b - a) * fy;
    }

private:
    float node(int x, int y) const {
        // C++ remainders keep the sign, hence the second step: with n_ 64, -1 gives -1, then 63.
        x = ((x % n_) + n_) % n_;
        y = ((y % n_) + n_) % n_;
        return lattice_[static_cast<size_t>(y) * n_ + x];
    }
    int n_;
    std::vector<float> lattice_;
};

// RGBA frame, 4 bytes per pixel in R, G, B, A order. With alpha, A follows a soft vignette with
// hard-cut holes; without, A is 255. `grain` is the standard deviation of the per-channel noise.
inline std::vector<uint8_t> natural_frame(int w, int h, uint32_t seed, bool with_alpha, float grain_sigma) {
    std::mt19937 rng(seed);
    // Declaration order is draw order; resizing or reordering these changes the whole picture for
    // a given seed.
    ValueNoise light(rng, 64), hue1(rng, 64), hue2(rng, 64), detail(rng, 256), mask(rng, 32);
    struct Shape {
        float cx, cy, r, col[3];
        bool hard;
    };
    std::vector<Shape> shapes;
    std::uniform_real_distribution<float> ux(0, static_cast<float>(w)), uy(0, static_cast<float>(h));
    std::uniform_real_distribution<float> ur(15, 180), uc(10, 245);
    // Braced initialisers run left to right, which fixes the draw order. Two shapes in three are
    // hard-edged.
    for (int i = 0; i < 60; ++i) shapes.push_back({ux(rng), uy(rng), ur(rng), {uc(rng), uc(rng), uc(rng)}, i % 3 != 0});
    // The distribution requires a positive deviation, so grain_sigma must be above zero.
    std::normal_distribution<float> grain(0.0f, grain_sigma);

    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            float lum = 0, c1 = 0, c2 = 0, amp = 1;
            for (int o = 0; o < 6; ++o) {
                // Lattice cells shrink from 300 pixels to 9.375 while amplitude halves, bounding
                // lum by 1.96875.
                const float s = 300.0f / static_cast<float>(1 << o);
                lum += amp * light.at(fx / s, fy / s);
                c1 += amp * hue1.at(fx / s / 2, fy / s / 2);
                c2 += amp * hue2.at(fx / s / 2, fy / s / 2);
                amp *= 0.5f;
            }
            // fine texture (foliage, fabric) in some regions only
            const float where = std::clamp(mask.at(fx / 160, fy / 160) * 2.0f, 0.0f, 1.0f);
            float tex = 0;
            amp = 1;
            for (int o = 0; o < 3; ++o) {
                const float s = 6.0f / static_cast<float>(1 << o);
                tex += amp * detail.at(fx / s, fy / s);
                amp *= 0.6f;
            }
            lum += where * 0.45f * tex;
            float r = 120 + 80 * lum + 40 * c1, g = 115 + 80 * lum - 10 * c1 + 15 * c2, b = 105 + 75 * lum + 45 * c2;
            for (const Shape& s : shapes) {
                const float d = std::hypot(fx - s.cx, fy - s.cy);
                // Hard shapes cover 90% up to the radius; soft ones fall from 0.8 at the centre to
                // about 0.29 at d = r.
                const float k = s.hard ? (d < s.r ? 0.9f : 0.0f) : 0.8f * std::exp(-d * d / (s.r * s.r));
                if (k == 0) continue;
                // Inside the radius this runs from 0.5 at the top to 1.1 at the bottom.
                const float shade = 0.8f + 0.3f * (fy - s.cy) / s.r;
                r += k * (s.col[0] * shade - r);
                g += k * (s.col[1] * shade - g);
                b += k * (s.col[2] * shade - b);
            }
            // Grain goes on after the shapes so that they don't blend it away. Alpha draws nothing
            // from rng, so with_alpha leaves the colours unchanged.
            const float v[3] = {r + grain(rng), g + grain(rng), b + grain(rng)};
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(std::clamp(v[c], 0.0f, 255.0f)));
            float a = 255;
            if (with_alpha) {
                const float dx = (fx - w / 2.0f) / w, dy = (fy - h / 2.0f) / h;
                // Ignoring c1, the centre gives 300, clamped to 255, a side's midpoint 125, and a
                // corner -50, clamped to 0.
                a = std::clamp(300.0f - 700.0f * (dx * dx + dy * dy) + 60 * c1, 0.0f, 255.0f);
                if (light.at(fx / 90, fy / 90) > 0.55f) a = 0;
            }
            p[3] = static_cast<uint8_t>(std::lround(a));
        }
    }
    return img;
}

} // namespace bc7_bench
