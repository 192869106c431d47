// Principal axis of a block's weighted distinct colours and their projections on it.
#include "dxtenc/cluster_fit.h"

namespace {

// Finds the direction along which a block's colours spread most and gives each colour a scalar
// position along it. The axis kernel takes the centroid, builds a symmetric covariance around it
// and runs a short power iteration. The projection kernel then dots each point with that axis, so
// the axis must be computed first. Points are four floats apart and only the first three enter
// either result; no state is kept between calls.
inline float larger(float a, float b) { return a > b ? a : b; }

// One body for every count; the sized kernels call it with their count fixed so loops unroll.
__attribute__((always_inline)) inline void principal_axis(float* axis, const float* points,
                                                          const float* weights, const int N) {
    // Centroid: sixteen distinct colours all weigh 1.
    float cx, cy, cz;
    // This branch never reads the weights, even when 16 arrives as a run-time count.
    if (N == 16) {
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (int i = 0; i < N; ++i) {
            sx += points[4 * i + 0];
            sy += points[4 * i + 1];
            sz += points[4 * i + 2];
        }
        cx = sx / 16.0f;
        cy = sy / 16.0f;
        cz = sz / 16.0f;
    } else {
        float w = 0.0f, sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (int i = 0; i < N; ++i) {
            w += weights[i];
            sx += weights[i] * points[4 * i + 0];
            sy += weights[i] * points[4 * i + 1];
            sz += weights[i] * points[4 * i + 2];
        }
        const float epsilon = 1.1920929e-7f;  // 2^-23
        // A total weight at or below epsilon leaves the sums undivided, which avoids a division by
        // zero: all-zero weights give the centroid (0, 0, 0).
        if (w > epsilon) {
            cx = sx / w;
            cy = sy / w;
            cz = sz / w;
        } else {
            cx = sx;
            cy = sy;
            cz = sz;
        }
    }

    // Weighted covariance, colour by colour.
    float xx = 0.0f, xy = 0.0f, xz = 0.0f, yy = 0.0f, yz = 0.0f, zz = 0.0f;
    for (int i = 0; i < N; ++i) {
        float dx = points[4 * i + 0] - cx;
        float dy = points[4 * i + 1] - cy;
        float dz = points[4 * i + 2] - cz;
        float ex = dx, ey = dy, ez = dz;
        // Only one factor of each product is weighted, so the weight counts once: weight 4 with dx
        // = 0.5 gives ex = 2 and adds 1 to xx.
        if (N != 16) {
            ex = weights[i] * dx;
            ey = weights[i] * dy;
            ez = weights[i] * dz;
        }
        xx += dx * ex;
        xy += dx * ey;
        xz += dx * ez;
        yy += dy * ey;
        yz += dy * ez;
        zz += dz * ez;
    }

    // Four power iterations from (1, 1, 1), each scaled by its largest component.
    float wx = (xy + xx) + xz;
    float wy = (yy + xy) + yz;
    float wz = (yz + xz) + zz;
    float vx, vy, vz;
    // The row sums above are already the first product, so three more follow before the exit at
    // iter 3, which comes after scaling.
    for (int iter = 0;; ++iter) {
        float m = larger(larger(wz, wy), wx);
        // With w = (2, 4, 1), m is 4 and v becomes (0.5, 1, 0.25); the axis is therefore not unit
        // length.
        float r = 1.0f / m;
        vx = wx * r;
        vy = wy * r;
        vz = wz * r;
        if (iter == 3) break;
        wx = (xy * vy + xx * vx) + xz * vz;
        wy = (yy * vy + xy * vx) + yz * vz;
        wz = (yz * vy + xz * vx) + zz * vz;
    }
    // Three floats are written; axis[3] keeps its old value.
    axis[0] = vx;
    axis[1] = vy;
    axis[2] = vz;
}

template <int N>
void project(float* keys, const float* points, const float* axis) {
    // Float addition is not associative, so regrouping these sums can change the last bits of a
    // key and part it from the AVX projections.
    for (int i = 0; i < N; ++i)
        keys[i] = (points[4 * i + 0] * axis[0] + points[4 * i + 1] * axis[1]) +
                  points[4 * i + 2] * axis[2];
}

}  // namespace

void compute_principle_component_template(float* axis, const float* points, const float* weights,
                                          int count) {
    principal_axis(axis, points, weights, count);
}

#define CLUSTER_DEFINE_AXIS(n)                                                  \
    void princc_##n(float* axis, const float* points, const float* weights) {   \
        principal_axis(axis, points, weights, n);                               \
    }                                                                           \
    void cf_dot_##n(float* keys, const float* points, const float* axis) {      \
        project<n>(keys, points, axis);                                         \
    }
CLUSTER_DEFINE_AXIS(2)
CLUSTER_DEFINE_AXIS(3)
CLUSTER_DEFINE_AXIS(4)
CLUSTER_DEFINE_AXIS(5)
CLUSTER_DEFINE_AXIS(6)
CLUSTER_DEFINE_AXIS(7)
CLUSTER_DEFINE_AXIS(8)
CLUSTER_DEFINE_AXIS(9)
CLUSTER_DEFINE_AXIS(10)
CLUSTER_DEFINE_AXIS(11)
CLUSTER_DEFINE_AXIS(12)
CLUSTER_DEFINE_AXIS(13)
CLUSTER_DEFINE_AXIS(14)
CLUSTER_DEFINE_AXIS(15)
CLUSTER_DEFINE_AXIS(16)
#undef CLUSTER_DEFINE_AXIS
