// Internals of the BC7 block encoder kit shared by its units: tables, endpoint fitting and
// block packing. Not part of the kit's interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bc7enc_detail {

// Quantisation tables, prepared once per process.
struct Tables {
    // quant[bits][pm][v]: stored endpoint code whose decoded 8-bit value is nearest v, for
    // `bits` stored bits; pm 0 without P-bit, 1 with P-bit 0, 2 with P-bit 1.
    uint8_t quant[9][3][256];
    // dequant[bits][pm][q]: the 8-bit value a decoder gives stored code q.
    uint8_t dequant[9][3][256];
    // qerr[bits][pm][v]: squared distance from v to the decoded value of quant[bits][pm][v].
    uint16_t qerr[9][3][256];
    // nearest_weight[bits][w]: index whose interpolation weight is nearest w (0..64).
    uint8_t nearest_weight[5][65];
    // Texels of subset 1 (two subsets) and of subsets 1 and 2 (three subsets), one bit each.
    uint16_t mask2[64];
    uint16_t mask3[64][2];
    // nearest_weight widened to 32 bits, for the evaluation kernels' table look-ups.
    int32_t nearest_weight32[5][65];
    // Interpolation weights of 2-, 3- and 4-bit indices, widened to 32 bits.
    int32_t weights32[5][16];
    // 1 / n for texel counts n (1 to 16).
    float reciprocal[17];
};

const Tables& tables();

// One evaluation of quantised ends over a subset: the decoded ends, the subset's texels and,
// for 8 and 16 entries, the projection that picks each texel's likely entry (that entry and its
// two neighbours are tried; with 4 entries every entry is tried). The first of equally near
// entries wins.
struct EvalTask {
    const int32_t* ch[4];   // fitted channels of the block, 16 texels each, 32-byte aligned
    uint64_t w[4];          // error weight per channel
    int32_t e0[4], e1[4];   // decoded ends per channel; the palette lies between them
    const int32_t* iw;      // interpolation weight (0..64) of each palette entry
    float wd[4];            // projection step per channel
    const int32_t* guess;   // 65 entries: likely index per projected weight (0..64)
    unsigned mask;          // texels of the subset
    int nch;                // 1, 3 or 4
    int levels;             // 4, 8 or 16
};

// Writes each subset texel's index to idx[texel] and returns the weighted squared error. May stop
// once the error reaches `bound`, returning a value at or above it (idx then unspecified).
using EvalKernel = uint64_t (*)(const EvalTask& task, uint8_t* idx, uint64_t bound);

uint64_t evaluate_scalar(const EvalTask& task, uint8_t* idx, uint64_t bound);
#if ZELVO_BC7_SIMD
uint64_t evaluate_avx2(const EvalTask& task, uint8_t* idx, uint64_t bound);
#endif

// Groups of texels whose principal axes the partition ranking wants, one column each: their
// moments in, each axis and its Rayleigh quotient out (principal_axis's steps and results on n
// times the covariance). Columns past the groups, up to the next multiple of 8, hold zeros.
struct SpreadBatch {
    static constexpr int kMax = 64 * 3;
    // count, the four weighted channel sums, the ten products of the upper triangle, one spare
    alignas(32) float m[16][kMax];
    alignas(32) float axis[4][kMax];  // out: weighted channels, largest component below 2 in size
    alignas(32) float lambda[kMax];   // out: the Rayleigh quotient, never above the top eigenvalue
    alignas(32) float trace[kMax];    // out: the trace of n times the covariance
};

// Works out the first `count` groups over `nch` (3 or 4) channels.
using SpreadKernel = void (*)(SpreadBatch& batch, int count, int nch);

void spreads_scalar(SpreadBatch& batch, int count, int nch);
#if ZELVO_BC7_SIMD
void spreads_avx2(SpreadBatch& batch, int count, int nch);
#endif

// The SIMD kernels hold a texel's error in single precision, exact below 2^24: they serve blocks
// whose weights are all at most this (4 channels x 64 x 255^2 < 2^24).
constexpr uint64_t kMaxKernelWeight = 64;

// A fitted line segment for one subset (or one channel group of modes 4 and 5).
struct FitSpec {
    int nch;               // channels fitted, 1 to 4
    int bits[4];           // stored bits per channel (without P-bit)
    int pbits;             // 0 none, 1 one per endpoint, 2 one shared by both endpoints
    int forced_pbit;       // -1 free, else every P-bit takes this value
    int index_bits;        // 2, 3 or 4
    uint64_t weights[4];   // error weight per channel
    int level;             // refinement effort
    bool least_squares;
    EvalKernel eval;
};

// A subset's principal axis and the ends of its extent along it. They depend on the texels, the
// weights and the channel count only, so the modes that fit the same subset share them; the
// partition ranking works out the axis of the patterns it weighs.
struct PrincipalEnds {
    float e[2][4];
    int nch = 0;       // ends: 0 until worked out
    float mean[4];     // the subset's mean, unweighted
    float axis[4];     // the axis in unweighted channels
    int axis_nch = 0;  // axis: 0 until worked out
};

// The power of two that brings a positive `top` into [1, 2) (a huge one for zero).
inline float power_of_two_scale(float top) {
    uint32_t bits;
    std::memcpy(&bits, &top, sizeof bits);
    const uint32_t exponent = std::clamp<uint32_t>(bits >> 23, 1, 253);  // top is never negative
    const uint32_t scale_bits = (254u - exponent) << 23;                  // 2^(127 - exponent)
    float scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return scale;
}

// Principal axis of a symmetric matrix (a covariance at any positive scale) by power iteration
// from the column of its widest channel. Writes the axis (largest component below 2 in size, or
// all zero) and returns its Rayleigh quotient, never above the top eigenvalue (0 for a zero
// matrix). Each step rescales by a power of two, which rounds nothing.
template <int N>
inline float principal_axis(const float (&cov)[4][4], float* axis) {
    int widest = 0;
    for (int c = 1; c < N; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    float v[4] = {0, 0, 0, 0}, lambda = cov[widest][widest];
    for (int c = 0; c < N; ++c) v[c] = cov[c][widest];
    for (int it = 0; it < 3; ++it) {
        float next[4] = {0, 0, 0, 0}, dot = 0, vlen2 = 0, top = 0;
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) next[i] += cov[i][j] * v[j];
            top = std::max(top, std::fabs(next[i]));
        }
        if (it == 2) {
            for (int i = 0; i < N; ++i) {
                dot += next[i] * v[i];
                vlen2 += v[i] * v[i];
            }
            if (vlen2 > 0) lambda = dot / vlen2;
        }
        const float scale = power_of_two_scale(top);
        for (int i = 0; i < N; ++i) v[i] = next[i] * scale;
    }
    for (int c = 0; c < 4; ++c) axis[c] = c < N ? v[c] : 0.0f;
    return lambda;
}

// The texels of one subset: the block's channel planes in fitted order and the subset's mask,
// with an optional place that keeps the subset's principal ends.
struct FitPoints {
    const int32_t* ch[4];
    unsigned mask;
    PrincipalEnds* principal = nullptr;
};

struct FitResult {
    int q[2][4];           // stored codes per endpoint and channel
    int p[2];              // P-bits per endpoint (0 when the mode has none)
    uint8_t idx[16];       // index per texel (subset texels only)
    uint64_t err;          // weighted squared error over the fitted channels
};

// Fits the subset. A quick fit (level 0 without least squares) whose error reaches `bound`
// returns false and leaves `out` unspecified; every other fit returns true.
bool fit_subset(const FitSpec& spec, const FitPoints& pts, FitResult& out, uint64_t bound = ~0ull);

// One encoded block before packing; endpoint order is subset * 2 + end.
struct Solution {
    int mode = -1;
    int partition = 0;
    int rotation = 0;
    int index_selection = 0;
    uint8_t q[6][4] = {};      // stored codes, channels R, G, B, A (A unused without alpha bits)
    uint8_t p[6] = {};         // P-bits per endpoint (shared P-bits repeated on both ends)
    uint8_t idx1[16] = {};     // primary indices
    uint8_t idx2[16] = {};     // secondary indices (modes 4 and 5)
    uint64_t err = ~0ull;
};

// Writes the block, first swapping endpoints where an anchor index would have its top bit set.
void pack_block(Solution s, uint8_t* out);

} // namespace bc7enc_detail
