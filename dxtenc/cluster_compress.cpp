// Cluster-fit block compressors of DXT1 and DXT5 at Normal and Slow quality, the per-count
// searches gcf_N, and their installation into a context's kernel table.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"

// ---------------------------------------------------------------------------------------------
// Tables by colour count and kind
// ---------------------------------------------------------------------------------------------
namespace {

// One candidate list. The two arrays are walked in step: each candidate has a group of byte
// offsets into the range-sum table, and three bytes i, j, k that say where the sorted colours
// split. Both pointers are null where a list does not exist.
struct ListTables {
    const long* offsets;
    const unsigned char* candidates;
};

// Pastes the names of the constant tables together, so T(5, 2z) gives indices_pc_5_2z and
// val_it_5_2z. The column order below is the `kind` number used by evaluate_all and by
// cluster_list_size, so it must not be rearranged.
#define T(n, kind) {indices_pc_##n##_##kind, val_it_##n##_##kind}
#define NONE {nullptr, nullptr}
// [N][2z, 1z, 0z, r]
const ListTables kLists[17][4] = {
    {NONE, NONE, NONE, NONE},
    {NONE, NONE, NONE, NONE},
    {NONE, NONE, T(2, 0z), T(2, r)},
    {NONE, NONE, T(3, 0z), T(3, r)},
    {NONE, NONE, T(4, 0z), NONE},
    {T(5, 2z), T(5, 1z), T(5, 0z), NONE},
    {T(6, 2z), T(6, 1z), T(6, 0z), NONE},
    {T(7, 2z), T(7, 1z), T(7, 0z), T(7, r)},
    {T(8, 2z), T(8, 1z), T(8, 0z), T(8, r)},
    {T(9, 2z), T(9, 1z), T(9, 0z), NONE},
    {T(10, 2z), T(10, 1z), T(10, 0z), T(10, r)},
    {T(11, 2z), T(11, 1z), T(11, 0z), T(11, r)},
    {T(12, 2z), T(12, 1z), T(12, 0z), NONE},
    {T(13, 2z), T(13, 1z), T(13, 0z), NONE},
    {T(14, 2z), T(14, 1z), T(14, 0z), NONE},
    {T(15, 2z), T(15, 1z), T(15, 0z), T(15, r)},
    {T(16, 2z), T(16, 1z), T(16, 0z), T(16, r)},
};
#undef T
#undef NONE

// The factor entries of the 16-colour groups are byte offsets, so the evaluators need this table
// as bytes.
const unsigned char* factor_bytes() { return reinterpret_cast<const unsigned char*>(factor_ab16); }

}  // namespace

// Null has two meanings here: n or kind is out of range, or that colour count has no such list (n
// = 9 has no r list, for example).
const long* cluster_offset_table(int n, int kind) {
    return (n >= 2 && n <= 16 && kind >= 0 && kind < 4) ? kLists[n][kind].offsets : nullptr;
}

const unsigned char* cluster_candidate_table(int n, int kind) {
    return (n >= 2 && n <= 16 && kind >= 0 && kind < 4) ? kLists[n][kind].candidates : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Search of N sorted colours: range sums, then eq, 2z, 1z, 0z and r where they exist.
// ---------------------------------------------------------------------------------------------
namespace {

// Runs the evaluators of one colour count on a finished range-sum table. They all share best and
// ijk and replace them only on a smaller error, so the calling order decides which of two equal
// candidates survives.
void evaluate_all(const DxtEncDsp& dsp, int n, const unsigned char* table, float* best,
                  unsigned char* ijk) {
    // Sixteen colours have their own kernels because their groups carry one more offset, which
    // picks a ready-made factor instead of a division.
    if (n == 16) {
        dsp.lkcf16_eq(best, ijk, table);
        dsp.lkcf16_2z(best, ijk, table, factor_bytes(), kLists[16][0].offsets,
                      kLists[16][0].candidates);
        dsp.lkcf16_1z(best, ijk, table, factor_bytes(), kLists[16][1].offsets,
                      kLists[16][1].candidates);
        dsp.lkcf16_0z(best, ijk, table, factor_bytes(), kLists[16][2].offsets,
                      kLists[16][2].candidates);
        dsp.lkcf16_r(best, ijk, table, factor_bytes(), kLists[16][3].offsets,
                     kLists[16][3].candidates);
        return;
    }
    // The kernel arrays start at two colours, so N = 2 is entry 0 and N = 15 is entry 13.
    const int f = n - 2;
    // There is no two-end evaluator for two colours; its slot is not filled by install, so it must
    // not be called.
    if (n >= 3) dsp.lkcf_eq[f](best, ijk, table);
    // Some of these pointers have no kernel behind them. Copying them is harmless, and the test on
    // t.offsets below keeps them from being called. This works only while the NONE entries of
    // kLists match the nulls in install's arrays.
    const DxtEncSplitEvalFn lists[4] = {dsp.lkcf_2z[f], dsp.lkcf_1z[f], dsp.lkcf_0z[f],
                                        dsp.lkcf_r[f]};
    for (int kind = 0; kind < 4; ++kind) {
        const ListTables& t = kLists[n][kind];
        if (t.offsets) lists[kind](best, ijk, table, t.offsets, t.candidates);
    }
}

}  // namespace

// n must be 2 to 16, as it indexes the kernel arrays unchecked. The points must already be sorted
// and weighted, and best and ijk must hold a starting record, because the search only improves on
// what it finds there.
void cluster_fit_search(const DxtEncDsp& dsp, int n, const float* points, float* best,
                        unsigned char* ijk) {
    // Float storage: the builders write floats, the evaluators read them at byte offsets.
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)];
    // The sums must be complete before any evaluator runs, since every candidate is scored from
    // table entries alone and never goes back to the points.
    dsp.pc_cfv[n - 2](points, table);
    evaluate_all(dsp, n, reinterpret_cast<const unsigned char*>(table), best, ijk);
}

// Entry points with the colour count fixed in the name. As with cluster_fit_search, best and ijk
// are read as well as written.
#define CLUSTER_DEFINE_GCF(n)                                                   \
    void gcf_##n(DxtEncDsp dsp, float* points, float* best, unsigned char* ijk) { \
        cluster_fit_search(dsp, n, points, best, ijk);                          \
    }
CLUSTER_DEFINE_GCF(2)
CLUSTER_DEFINE_GCF(3)
CLUSTER_DEFINE_GCF(4)
CLUSTER_DEFINE_GCF(5)
CLUSTER_DEFINE_GCF(6)
CLUSTER_DEFINE_GCF(7)
CLUSTER_DEFINE_GCF(8)
CLUSTER_DEFINE_GCF(9)
CLUSTER_DEFINE_GCF(10)
CLUSTER_DEFINE_GCF(11)
CLUSTER_DEFINE_GCF(12)
CLUSTER_DEFINE_GCF(13)
CLUSTER_DEFINE_GCF(14)
CLUSTER_DEFINE_GCF(15)
CLUSTER_DEFINE_GCF(16)
#undef CLUSTER_DEFINE_GCF

// ---------------------------------------------------------------------------------------------
// Colour halves
// ---------------------------------------------------------------------------------------------
namespace {

// One colour (N = 1): the lookup source with the smaller error, every pixel on its index.
void write_single_colour_block(const DxtEncDsp& dsp, const float* point, unsigned char* dst) {
    // One 6-byte table row per channel. A row holds two sources of three bytes: first end, second
    // end, error.
    const unsigned char* entry[3];
    for (int c = 0; c < 3; ++c) {
        // Rounds to the nearest byte value: 0.5 gives 128.0 and so 128, while 1.0 gives 255.5 and
        // so 255. The tests below send negative values and NaN to 0 and keep large ones at 255, so
        // the row lookup stays inside 256 rows.
        float t = point[c] * 255.0f + 0.5f;
        int v = t > 0.0f ? static_cast<int>(t < 256.0f ? t : 255.0f) : 0;
        if (v > 255) v = 255;
        // Green has six bits in a 5:6:5 end and the other channels five, hence its separate table.
        // Value 128 starts at byte 768.
        entry[c] = (c == 1 ? lookup_6_4 : lookup_5_4) + 6 * v;
    }
    // The channels are judged together because a pixel has one index for all three, so they cannot
    // use different sources. Channel errors 1, 0, 2 sum to 5 and lose to 1, 1, 1 with 3; a tie
    // keeps source 0.
    int error[2] = {0, 0};
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 3; ++c) error[s] += entry[c][3 * s + 2] * entry[c][3 * s + 2];
    const int source = error[1] < error[0] ? 1 : 0;
    // Bytes 3 and 7 stay 0; only the three colour bytes of each end are filled.
    unsigned char ends[8] = {0};
    for (int c = 0; c < 3; ++c) {
        ends[c] = entry[c][3 * source];
        ends[4 + c] = entry[c][3 * source + 1];
    }
    unsigned char indices[16];
    // Source 0 puts the colour on the first end itself, index 0. Source 1 relies on the blend that
    // index 2 selects, so its ends are right only together with that index.
    std::memset(indices, source == 0 ? 0 : 2, sizeof indices);
    dsp.write_colour_block_sf(ends, indices, dst);
}

// Writes one 8-byte colour block: collect the distinct colours, sort them along their main axis,
// search the best split into four runs, then translate the split back into pixel indices.
void cluster_fit_colour(const DxtEncDsp& dsp, unsigned char* dst,
                        const unsigned char* const* planes, const long* strides) {
    alignas(32) ColourSet set;
    set.count = 0;
    dsp.cs_init(&set.points[0][0], &set.count, set.remap, planes[0], planes[1], planes[2],
                strides[0], strides[1], strides[2]);
    const unsigned long long count = set.count;
    // A block for which no colour was collected becomes eight zero bytes.
    if (count == 0) {
        std::memset(dst, 0, 8);
        return;
    }
    if (count > 16) return;
    const int n = static_cast<int>(count);

    // Weights: the square root of each colour's pixel count.
    for (int c = 0; c < 16; ++c) set.weights[c] = 0.0f;
    for (int c = 0; c < n; ++c) {
        // The remap array has two halves: entries 0 to 15 give each pixel's colour number, entries
        // 16 onwards each colour's pixel count. The clamp keeps the table index within 0 to 15; a
        // colour of 4 pixels reads entry 3.
        int pixels = set.remap[16 + c];
        if (pixels < 1) pixels = 1;
        if (pixels > 16) pixels = 16;
        set.weights[c] = cluster_sqrt_table[pixels - 1];
    }
    // This must come before the kernels below, because n - 2 would be a negative index for a
    // single colour.
    if (n == 1) {
        write_single_colour_block(dsp, set.points[0], dst);
        return;
    }

    alignas(16) unsigned char order[16];
    for (int c = 0; c < 16; ++c) order[c] = static_cast<unsigned char>(c);
    alignas(32) float best[CLUSTER_BEST_FLOATS];
    for (int x = 0; x < 8; ++x) best[x] = 0.0f;
    // The highest finite error, so that the first candidate with an ordinary score is accepted.
    best[CLUSTER_BEST_ERROR] = FLT_MAX;
    unsigned char ijk[4] = {0, 0, 1, 0};

    alignas(32) float axis[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(32) float keys[16] = {0.0f};
    // Each step needs the one before it: the axis gives the keys, and the keys give the order. The
    // search tries only runs of neighbouring colours, so its result depends on this order.
    dsp.princc[n - 2](axis, &set.points[0][0], set.weights);
    dsp.cf_dot[n - 2](keys, &set.points[0][0], axis);
    dsp.sort[n - 2](keys, order);

    // Sorted weighted points; sixteen colours all weigh 1.
    alignas(32) float sorted[16][4];
    for (int c = 0; c < n; ++c) {
        // order[c] is the original number of the colour at sorted position c; the mask keeps it
        // inside the 16-entry arrays.
        const int o = order[c] & 15;
        const float* p = set.points[o];
        // Sixteen colours in sixteen pixels means one pixel each. The 16-colour kernels use
        // constant factors worked out for unit weights, so exactly 1 must be stored here.
        if (n == 16) {
            sorted[c][0] = p[0];
            sorted[c][1] = p[1];
            sorted[c][2] = p[2];
            sorted[c][3] = 1.0f;
        } else {
            // Colour lanes carry the weight multiplied in and lane 3 carries the weight alone.
            // With a weight of 2, a channel of 0.25 is stored as 0.5.
            const float w = set.weights[o];
            sorted[c][0] = w * p[0];
            sorted[c][1] = w * p[1];
            sorted[c][2] = w * p[2];
            sorted[c][3] = w;
        }
    }

    cluster_fit_search(dsp, n, &sorted[0][0], best, ijk);

    // Indices from the best split: [0,i) 0, [i,j) 2, [j,k) 3, [k,N) 1.
    unsigned char colour_index[16] = {0};
    // Positions in sorted order are turned back into colour numbers. With n = 6 and ijk = 2, 3, 5,
    // positions 0 and 1 get index 0, position 2 gets 2, positions 3 and 4 get 3, and position 5
    // gets 1.
    for (int c = 0; c < n; ++c)
        colour_index[order[c] & 15] = c < ijk[0] ? 0 : c < ijk[1] ? 2 : c < ijk[2] ? 3 : 1;
    unsigned char pixel_index[16];
    // Pixels of the same colour share its index, so the search never had to look at single pixels.
    for (int p = 0; p < 16; ++p) pixel_index[p] = colour_index[set.remap[p] & 15];
    dsp.write_colour_block(best, pixel_index, dst);
}

// Picks the cheapest method that suits the block's colour range: 0 takes the single-colour writer,
// 1 to 14 the fast steps, and 15 or more the full cluster fit.
void medium_colour(const DxtEncDsp& dsp, unsigned char* dst, const unsigned char* const* planes,
                   const long* strides) {
    alignas(32) unsigned char planar[48];
    alignas(32) int stats[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    long range = 0;
    dsp.to_p_rgb_2(planar, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2],
                   &range);
    if (range == 0) {
        // With no range every pixel is alike, so the first pixel of each 16-byte plane stands for
        // the block.
        dxt1_write_single_colour(dst, planar[0], planar[16], planar[32]);
    } else if (range <= 14) {
        dxt1_fast_colour_steps(&dsp, planar, stats, dst);
    } else {
        // Starts again from the source planes, as the cluster fit collects its own colour set and
        // does not use planar.
        cluster_fit_colour(dsp, dst, planes, strides);
    }
}

// Alpha half of DXT5 (8 bytes at dst).
void alpha_half(const DxtEncDsp& dsp, unsigned char* dst, const unsigned char* const* planes,
                const long* strides) {
    alignas(32) unsigned char values[16];
    unsigned long long min = 0, max = 0;
    dsp.to_alpha(values, planes[0], planes[3], strides[0], strides[3], &min, &max);
    // A uniform block needs no search: the first end is the alpha value and all index bits are 0,
    // which selects that end whatever the order of the two ends.
    if (min == max) {
        dst[0] = static_cast<unsigned char>(min);
        std::memset(dst + 1, 0, 7);
        return;
    }
    compress_alpha_dxt5_full_block_v2(dsp, values, static_cast<int>(min), static_cast<int>(max),
                                      dst);
}

}  // namespace

void compress_dxt1_medium(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                          const long* strides) {
    medium_colour(dsp, dst, planes, strides);
}

void compress_dxt5_medium(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                          const long* strides) {
    // A DXT5 block is 16 bytes, the alpha half first and the colour half at byte 8; the two are
    // encoded independently.
    alpha_half(dsp, dst, planes, strides);
    medium_colour(dsp, dst + 8, planes, strides);
}

void compress_dxt1_sq2_high(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                            const long* strides) {
    // Unlike the medium version this has no range shortcuts: each block goes to the cluster fit,
    // where a single colour is still handled separately.
    cluster_fit_colour(dsp, dst, planes, strides);
}

void compress_dxt5_sq2_high(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                            const long* strides) {
    alpha_half(dsp, dst, planes, strides);
    cluster_fit_colour(dsp, dst + 8, planes, strides);
}

// ---------------------------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------------------------
namespace {

// Slots are stored under one generic function type, so the compiler cannot check that fn has the
// signature its slot is called with. The caller must pair them correctly.
template <typename F>
void put(DxtEncDsp* dsp, unsigned slot, F fn) {
    dxtenc_dsp_set_slot(dsp, slot, reinterpret_cast<DxtEncAnyFn>(fn));
}

// Every cluster-fit slot with its scalar kernel; `each` runs after each slot is written.
template <typename Each>
void install(DxtEncDsp* dsp, DxtEnc_PixFmt pix_fmt, Each each) {
    // The scalar kernel goes in first and `each` runs after it, so a callback that leaves the slot
    // alone still leaves a working kernel.
    auto set = [&](unsigned slot, auto fn) {
        put(dsp, slot, fn);
        each(slot);
    };
    set(DXTENC_SLOT_CS_INIT, pix_fmt == DXTENC_PIX_ARGB15_1_LE ? cs_init_argb15_1_le : cs_init_argb8);
    set(DXTENC_SLOT_WRITE_COLOUR_BLOCK, write_colour_block_c);
    set(DXTENC_SLOT_WRITE_COLOUR_BLOCK_SF, write_colour_block_sf_c);

    static const DxtEncPrinccFn princc[15] = {princc_2, princc_3, princc_4, princc_5, princc_6,
                                              princc_7, princc_8, princc_9, princc_10, princc_11,
                                              princc_12, princc_13, princc_14, princc_15, princc_16};
    static const DxtEncCfDotFn dots[15] = {cf_dot_2, cf_dot_3, cf_dot_4, cf_dot_5, cf_dot_6,
                                           cf_dot_7, cf_dot_8, cf_dot_9, cf_dot_10, cf_dot_11,
                                           cf_dot_12, cf_dot_13, cf_dot_14, cf_dot_15, cf_dot_16};
    static const DxtEncSortFn sorts[15] = {s_2, s_3, s_4, s_5, s_6, s_7, s_8, s_9,
                                           s_10, s_11, s_12, s_13, s_14, s_15, s_16};
    static const DxtEncRangeSumFn sums[15] = {pc_cfv2, pc_cfv3, pc_cfv4, pc_cfv5, pc_cfv6,
                                              pc_cfv7, pc_cfv8, pc_cfv9, pc_cfv10, pc_cfv11,
                                              pc_cfv12, pc_cfv13, pc_cfv14, pc_cfv15, pc_cfv16};
    // Each family fills fifteen consecutive slots, from N = 2 at its base slot to N = 16 at base +
    // 14.
    for (unsigned f = 0; f < 15; ++f) set(DXTENC_SLOT_PRINCC + f, princc[f]);
    for (unsigned f = 0; f < 15; ++f) set(DXTENC_SLOT_CF_DOT + f, dots[f]);
    for (unsigned f = 0; f < 15; ++f) set(DXTENC_SLOT_SORT + f, sorts[f]);
    for (unsigned f = 0; f < 15; ++f) set(DXTENC_SLOT_PC_CFV + f, sums[f]);

    // Evaluators of N = 2..15, [N - 2]; null where the list does not exist.
    static const DxtEncSplitEvalFn two[14] = {nullptr, nullptr, nullptr, lkcf5_2z, lkcf6_2z,
                                              lkcf7_2z, lkcf8_2z, lkcf9_2z, lkcf10_2z, lkcf11_2z,
                                              lkcf12_2z, lkcf13_2z, lkcf14_2z, lkcf15_2z};
    static const DxtEncSplitEvalFn one[14] = {nullptr, nullptr, nullptr, lkcf5_1z, lkcf6_1z,
                                              lkcf7_1z, lkcf8_1z, lkcf9_1z, lkcf10_1z, lkcf11_1z,
                                              lkcf12_1z, lkcf13_1z, lkcf14_1z, lkcf15_1z};
    static const DxtEncSplitEvalFn zero[14] = {lkcf2_0z, lkcf3_0z, lkcf4_0z, lkcf5_0z, lkcf6_0z,
                                               lkcf7_0z, lkcf8_0z, lkcf9_0z, lkcf10_0z, lkcf11_0z,
                                               lkcf12_0z, lkcf13_0z, lkcf14_0z, lkcf15_0z};
    static const DxtEncSplitEvalFn rest[14] = {lkcf2_r, lkcf3_r, nullptr, nullptr, nullptr,
                                               lkcf7_r, lkcf8_r, nullptr, lkcf10_r, lkcf11_r,
                                               nullptr, nullptr, nullptr, lkcf15_r};
    static const DxtEncSplitEvalEqFn eq[14] = {nullptr, lkcfeq_3, lkcfeq_4, lkcfeq_5,
                                               lkcfeq_6, lkcfeq_7, lkcfeq_8, lkcfeq_9,
                                               lkcfeq_10, lkcfeq_11, lkcfeq_12, lkcfeq_13,
                                               lkcfeq_14, lkcfeq_15};
    // Fourteen entries only, since N = 16 has named slots of its own. A null entry leaves its slot
    // as it was.
    for (unsigned f = 0; f < 14; ++f) {
        if (two[f]) set(DXTENC_SLOT_LKCF_2Z + f, two[f]);
        if (one[f]) set(DXTENC_SLOT_LKCF_1Z + f, one[f]);
        if (zero[f]) set(DXTENC_SLOT_LKCF_0Z + f, zero[f]);
        if (rest[f]) set(DXTENC_SLOT_LKCF_R + f, rest[f]);
        if (eq[f]) set(DXTENC_SLOT_LKCF_EQ + f, eq[f]);
    }
    set(DXTENC_SLOT_LKCF16_EQ, lkcf16_eq);
    set(DXTENC_SLOT_LKCF16_2Z, lkcf16_2z);
    set(DXTENC_SLOT_LKCF16_1Z, lkcf16_1z);
    set(DXTENC_SLOT_LKCF16_0Z, lkcf16_0z);
    set(DXTENC_SLOT_LKCF16_R, lkcf16_r);
}

}  // namespace

// The callback does nothing, so the table ends up with the plain kernels only.
void cluster_fit_install_scalar(DxtEncDsp* dsp, DxtEnc_PixFmt pix_fmt) {
    install(dsp, pix_fmt, [](unsigned) {});
}

// Chooses the compressor by codec and quality and fills the kernel table. Returns 0 on success and
// 1 when the pair has no cluster fit; in that case the context is left unchanged.
extern "C" int dxtenc_setup_cluster_fit(DxtEncodeurContext* ctx, unsigned int permission) {
    const bool dxt5 = ctx->codec == DXTENC_CODEC_DXT5;
    if ((ctx->codec != DXTENC_CODEC_DXT1 && !dxt5) ||
        (ctx->quality != DXTENC_QUALITY_NORMAL && ctx->quality != DXTENC_QUALITY_SLOW)) {
        std::printf("DxtEnc : no cluster fit for codec %d at quality %d\n",
                    static_cast<int>(ctx->codec), static_cast<int>(ctx->quality));
        return 1;
    }
    if (ctx->quality == DXTENC_QUALITY_NORMAL)
        ctx->compress = dxt5 ? compress_dxt5_medium : compress_dxt1_medium;
    else
        ctx->compress = dxt5 ? compress_dxt5_sq2_high : compress_dxt1_sq2_high;
    const DxtEnc_PixFmt pix_fmt = ctx->pix_fmt;
    // Each slot is offered to the overlay straight after its scalar kernel is written, together
    // with the caller's permission value.
    install(&ctx->kernels, pix_fmt, [&](unsigned slot) {
        dxtenc_overlay_slot(&ctx->kernels, slot, permission, pix_fmt);
    });
    return 0;
}
