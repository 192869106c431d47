// Split evaluators of the cluster fit and the per-colour-count schedules that walk the constant
// candidate tables. Every candidate is scored in single precision with the operations in a fixed
// order; the best record changes only on a strictly smaller error, so of equal errors the
// candidate scored first stays.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"

namespace {

constexpr float kR31 = 1.0f / 31.0f;  // 0x3D042108; 31 * kR31 rounds to exactly 1
// 63 * kR63 also rounds to exactly 1, so a channel clamped to 1 comes back from either grid as
// 1.0f and not as a value just beside it.
constexpr float kR63 = 1.0f / 63.0f;  // 0x3C820821

// The offset counts bytes, not floats, so one four-lane row is 16. It must be a multiple of 4 to
// land on a float.
inline const float* at(const unsigned char* table, long offset) {
    return reinterpret_cast<const float*>(table + offset);
}

// The rounding and the clamps below are written with SSE2 scalar instructions (part of every
// x86-64 processor) so that they compile without branches: their outcome depends on the data
// and mispredicted jumps were most of an evaluation's time. The results are those of the plain
// expressions given in the comments.

// Nearest whole number of a non-negative float, halves away from zero (roundf).
inline float round_half_up(float x) {
    // The whole part goes through a 32-bit integer, so x must stay below 2^31; the callers here
    // pass at most 63.
    const __m128 v = _mm_set_ss(x);
    const __m128 whole = _mm_cvtsi32_ss(v, _mm_cvttss_si32(v));                  // trunc(x)
    // The comparison yields a mask of all ones or all zeros, and the AND turns it into 1.0 or 0.0.
    // For 2.5 the difference is 0.5, so 1 is added to 2; for 2.4 nothing is added.
    const __m128 up = _mm_and_ps(_mm_cmpge_ss(_mm_sub_ss(v, whole), _mm_set_ss(0.5f)),
                                 _mm_set_ss(1.0f));                              // x - trunc(x) >= 0.5
    return _mm_cvtss_f32(_mm_add_ss(whole, up));  // the difference is exact, so is the sum
}

// x > 0 ? x : 0 (NaN too), then x < 1 ? x : 1; MAXSS and MINSS return their second operand
// when the comparison is false.
inline float clamp01(float x) {
    // The operand order matters: with x first, a NaN fails the comparison and the zero is
    // returned. Swapped, the NaN would pass through into the ends.
    const __m128 v = _mm_max_ss(_mm_set_ss(x), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_set_ss(1.0f)));
}

// Clamp to 0..1 (NaN to 0), then snap to the 5:6:5 grid, halves rounding up.
inline float snap(float x, float grid, float recip) {
    // On the 31 grid 0.5 becomes 15.5, then 16, then about 0.516. The clamp must come first,
    // because the rounding accepts only non-negative input.
    return round_half_up(clamp01(x) * grid) * recip;
}

// The update rule: a strictly smaller error replaces the ends' colour lanes, the error and the
// candidate bytes (and the fourth lanes, as 0, when asked); anything else writes nothing.
inline void keep_if_better(float* best, unsigned char* ijk, const float* a, const float* b,
                           float error, const unsigned char* cand, bool clear_fourth) {
    // Written as a negation so that a NaN error is turned away too: a comparison with NaN is
    // false, and the function then returns without writing.
    if (!(best[CLUSTER_BEST_ERROR] > error)) return;
    best[0] = a[0];
    best[1] = a[1];
    best[2] = a[2];
    best[4] = b[0];
    best[5] = b[1];
    best[6] = b[2];
    // Asked for by template_ijk_equal alone; the other evaluators leave these two lanes as they
    // find them.
    if (clear_fourth) best[3] = best[7] = 0.0f;
    best[CLUSTER_BEST_ERROR] = error;
    // The split is stored together with the ends it was scored with. Updating one without the
    // other would give the pixels indices that do not belong to the colours.
    ijk[0] = cand[0];
    ijk[1] = cand[1];
    ijk[2] = cand[2];
}

// Scores one candidate from its least-squares sums; lane 3 of alphax/betax holds alpha2/beta2.
inline void score(float* best, unsigned char* ijk, const float* alphax, const float* betax,
                  float alphabeta, float factor, const unsigned char* cand) {
    // The fourth lane of the sums is the total of squared weights for that end, gathered by the
    // same additions as the colour lanes.
    const float alpha2 = alphax[3], beta2 = betax[3];
    static const float grid[3] = {31.0f, 63.0f, 31.0f};
    static const float recip[3] = {kR31, kR63, kR31};
    float a[3], b[3], e[3];
    for (int c = 0; c < 3; ++c) {
        // Solves the 2 by 2 least-squares system for both ends; factor is the inverse of its
        // determinant. With alphax 0.2, betax 0.8, both squared sums 1 and no cross term, factor
        // is 1 and the ends are 0.2 and 0.8.
        float na = alphax[c] * beta2 - betax[c] * alphabeta;
        float nb = betax[c] * alpha2 - alphax[c] * alphabeta;
        // The ends are snapped before the error is taken, so candidates compete with colours the
        // block can store. On the 31 grid 0.2 becomes 6/31 and 0.8 becomes 25/31. An infinite or
        // NaN product also ends up within 0 to 1 here.
        a[c] = snap(na * factor, grid[c], recip[c]);
        b[c] = snap(nb * factor, grid[c], recip[c]);
        // This is the squared error multiplied out, without the sum of the squared colours. That
        // part is the same for every split of a block, so leaving it out keeps the ranking. Errors
        // can therefore be negative and mean nothing between different blocks.
        float squares = (a[c] * a[c]) * alpha2 + (b[c] * b[c]) * beta2;
        float cross = ((a[c] * b[c]) * alphabeta - a[c] * alphax[c]) - b[c] * betax[c];
        e[c] = squares + 2.0f * cross;
    }
    // The channels are added in this fixed order, since another order could round differently and
    // change which of two close candidates wins.
    keep_if_better(best, ijk, a, b, (e[0] + e[1]) + e[2], cand, false);
}

// Where a group keeps its offsets: the runs it holds (flags), their positions, the cross term's
// and, for 16 colours, the factor's.
struct GroupLayout {
    // An empty run takes no place in the offset group, so the entries after it move forward. The
    // flags say which runs are present, and pos, cross and factor hold the shifted places.
    bool run[4];
    unsigned long long pos[4];  // runs 0..3 (run 0 always at 0)
    unsigned long long cross;
    unsigned long long factor;
};

// All four runs present: four run offsets, then the cross term at 4. Entry 5 exists only in the
// 16-colour groups and is not read when no factor table is passed.
constexpr GroupLayout kFullGroup = {{true, true, true, true}, {0, 1, 2, 3}, 4, 5};

// The layout of a reduced or full group whose runs are fixed at build time.
template <bool R0, bool R1, bool R2, bool R3>
constexpr GroupLayout fixed_layout() {
    // Counts the runs in front of each entry. Without run 1, runs 0, 2 and 3 sit at 0, 1 and 2,
    // the cross term at 3 and the factor at 4. The place worked out for a missing run is
    // meaningless and must not be read.
    return {{R0, R1, R2, R3},
            {0, R0, R0 + R1, R0 + R1 + R2},
            R0 + R1 + R2 + R3,
            R0 + R1 + R2 + R3 + 1ull};
}

// Scores the candidate of one offset group: sums (the two middle runs added first, then the end
// run), factor (read from `factors` for 16 colours, else a division), ends, error, update.
// Always inlined so that a layout known at build time drops the runs a group does not hold.
__attribute__((always_inline)) inline void evaluate(float* best, unsigned char* ijk,
                                                    const unsigned char* table,
                                                    const unsigned char* factors,
                                                    const long* group, const GroupLayout& g,
                                                    const unsigned char* cand) {
    // A missing run gets a null pointer, and the flags below keep it from being read.
    const float* r0 = g.run[0] ? at(table, group[0]) : nullptr;
    const float* r1 = g.run[1] ? at(table, group[g.pos[1]]) : nullptr;
    const float* r2 = g.run[2] ? at(table, group[g.pos[2]]) : nullptr;
    const float* r3 = g.run[3] ? at(table, group[g.pos[3]]) : nullptr;
    float alphax[4], betax[4];
    for (int l = 0; l < 4; ++l) {
        // A middle run's part 1 is at its offset, part 2 sixteen bytes on.
        float ma, mb;
        // The two middle runs lie between the ends and give a share to each. Run 1 gives its part
        // 2 to end a and its part 1 to end b; run 2 does the reverse.
        if (g.run[1] && g.run[2]) {
            ma = r1[4 + l] + r2[l];
            mb = r1[l] + r2[4 + l];
        } else if (g.run[1]) {
            ma = r1[4 + l];
            mb = r1[l];
        } else {
            // Reached when run 1 is absent, so run 2 must then be present. A group holding neither
            // middle run cannot be scored here; it belongs to the two-end evaluators.
            ma = r2[l];
            mb = r2[4 + l];
        }
        // Run 0 counts wholly towards end a and run 3 wholly towards end b. They are added after
        // the middle sum, and since float addition depends on grouping, this order is part of the
        // result.
        alphax[l] = g.run[0] ? r0[l] + ma : ma;
        betax[l] = g.run[3] ? mb + r3[l] : mb;
    }
    // The cross term is a single float, the sum of products of both ends' shares. Only the middle
    // runs contribute to it, because an end run has no share in the other end.
    const float alphabeta = *at(table, group[g.cross]);
    float factor;
    // With unit weights the determinant depends on the split alone, so it can be read from a
    // table. Copying the bytes avoids any demand on the alignment of the byte pointer.
    if (factors)
        std::memcpy(&factor, factors + group[g.factor], sizeof factor);
    else
        factor = 1.0f / (alphax[3] * betax[3] - alphabeta * alphabeta);
    score(best, ijk, alphax, betax, alphabeta, factor, cand);
}

// Out-of-line form for the evaluators whose layout comes at run time.
void eval_group(float* best, unsigned char* ijk, const unsigned char* table,
                const unsigned char* factors, const long* group, const GroupLayout& g,
                const unsigned char* cand) {
    evaluate(best, ijk, table, factors, group, g, cand);
}

template <bool R0, bool R1, bool R2, bool R3>
inline void eval_fixed(float* best, unsigned char* ijk, const unsigned char* table,
                       const long* group, const unsigned char* factors,
                       const unsigned char* cand) {
    // A compile-time constant, so after inlining the tests on absent runs vanish from the loop
    // over the lanes.
    constexpr GroupLayout g = fixed_layout<R0, R1, R2, R3>();
    evaluate(best, ijk, table, factors, group, g, cand);
}

// Two-end closed form shared by the N < 16 and N = 16 evaluators.
inline void score_two_end(float* best, unsigned char* ijk, const float* s0, const float* s3,
                          const float* a, const float* b, float alpha2, float beta2,
                          unsigned char i, bool clear_fourth) {
    static const float grid[3] = {31.0f, 63.0f, 31.0f};
    static const float recip[3] = {kR31, kR63, kR31};
    float sa[3], sb[3], e[3];
    // With both middle runs empty there is no cross term, so each end depends on its own side
    // only. The values are rounded without a clamp, so the caller must pass a and b within 0 to 1.
    for (int c = 0; c < 3; ++c) {
        sa[c] = round_half_up(a[c] * grid[c]) * recip[c];
        sb[c] = round_half_up(b[c] * grid[c]) * recip[c];
        float squares = (sa[c] * sa[c]) * alpha2 + (sb[c] * sb[c]) * beta2;
        // Same error as in score with the cross product gone, and again without the constant part,
        // so both kinds of candidate can compete for one best record.
        float t = -(sa[c] * s0[c]) - sb[c] * s3[c];
        e[c] = squares + 2.0f * t;
    }
    // Equal splits leave the middle runs empty. With i = 3 the first three sorted colours take
    // index 0 and all later ones index 1.
    const unsigned char cand[3] = {i, i, i};
    keep_if_better(best, ijk, sa, sb, (e[0] + e[1]) + e[2], cand, clear_fourth);
}

// Rounding can lift an average of channels just above 1, and this brings it back. A NaN fails the
// comparison and becomes 1, unlike in clamp01, where it becomes 0.
inline float at_most_one(float x) { return x < 1.0f ? x : 1.0f; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Evaluators
// ---------------------------------------------------------------------------------------------
void process_1it(float* best, unsigned char* ijk, const unsigned char* table, const long* offsets,
                 const unsigned char* cand) {
    eval_group(best, ijk, table, nullptr, offsets, kFullGroup, cand);
}

void process_2it(float* best, unsigned char* ijk, const unsigned char* table, const long* offsets,
                 const unsigned char* cand) {
    // The second candidate starts five offsets and three split bytes further on: four runs and the
    // cross term, then i, j and k.
    eval_group(best, ijk, table, nullptr, offsets, kFullGroup, cand);
    eval_group(best, ijk, table, nullptr, offsets + 5, kFullGroup, cand + 3);
}

void process_3it(float* best, unsigned char* ijk, const unsigned char* table, const long* offsets,
                 const unsigned char* cand) {
    // Larger steps are built from smaller ones in list order, which keeps the rule that the
    // earlier of two equal candidates wins.
    process_2it(best, ijk, table, offsets, cand);
    eval_group(best, ijk, table, nullptr, offsets + 10, kFullGroup, cand + 6);
}

void process_4it(float* best, unsigned char* ijk, const unsigned char* table, const long* offsets,
                 const unsigned char* cand) {
    process_2it(best, ijk, table, offsets, cand);
    process_2it(best, ijk, table, offsets + 10, cand + 6);
}

void template_lkcf_gen_4it(float* best, unsigned char* ijk, const unsigned char* table,
                           const long* offsets, const unsigned char* cand,
                           unsigned long long count) {
    // count is in steps of four candidates, not in candidates: 4 * 5 offsets and 4 * 3 bytes per
    // step. Step 2 starts at offset 40 and byte 24.
    for (unsigned long long r = 0; r < count; ++r)
        process_4it(best, ijk, table, offsets + 20 * r, cand + 12 * r);
}

void process_2it16(float* best, unsigned char* ijk, const unsigned char* table,
                   const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    // Groups for sixteen colours are six offsets long, the last one being the place of the factor.
    eval_group(best, ijk, table, factors, offsets, kFullGroup, cand);
    eval_group(best, ijk, table, factors, offsets + 6, kFullGroup, cand + 3);
}

void process_4it_16(float* best, unsigned char* ijk, const unsigned char* table,
                    const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    process_2it16(best, ijk, table, factors, offsets, cand);
    process_2it16(best, ijk, table, factors, offsets + 12, cand + 6);
}

void template_lkcf_gen_4it_16(float* best, unsigned char* ijk, const unsigned char* table,
                              const unsigned char* factors, const long* offsets,
                              const unsigned char* cand, unsigned long long count) {
    // Again four candidates per step, but with 4 * 6 = 24 offsets because of the factor entry; the
    // split bytes still advance by 12.
    for (unsigned long long r = 0; r < count; ++r)
        process_4it_16(best, ijk, table, factors, offsets + 24 * r, cand + 12 * r);
}

// Scores two candidates of the same shape, with the layout given by the caller. stride is the
// distance between their groups, and p1, p2, p3 and cross are places within a group.
void intern_process_2it_general(float* best, unsigned char* ijk, const unsigned char* table,
                                const long* offsets, const unsigned char* cand, bool r0, bool r1,
                                bool r2, bool r3, unsigned long long stride,
                                unsigned long long p1, unsigned long long p2,
                                unsigned long long p3, unsigned long long cross) {
    // Without a middle run evaluate would read through a null pointer, so the call is refused with
    // a message and best stays unchanged.
    if (!r1 && !r2) {
        std::puts("ERREUR : ALPHAX need part 1 et 2");
        return;
    }
    // The factor place is a dummy 0: no factor table is passed below, so each candidate divides
    // instead.
    const GroupLayout g{{r0, r1, r2, r3}, {0, p1, p2, p3}, cross, 0};
    eval_group(best, ijk, table, nullptr, offsets, g, cand);
    eval_group(best, ijk, table, nullptr, offsets + stride, g, cand + 3);
}

// The 16-colour form of the function above. Here the place of the factor within the group is
// needed as well, and stride has to count that entry.
void intern_process_2it16(float* best, unsigned char* ijk, const unsigned char* table,
                          const unsigned char* factors, const long* offsets,
                          const unsigned char* cand, bool r0, bool r1, bool r2, bool r3,
                          unsigned long long stride, unsigned long long p1, unsigned long long p2,
                          unsigned long long p3, unsigned long long cross,
                          unsigned long long factor) {
    if (!r1 && !r2) {
        std::puts("ERREUR : ALPHAX need part 1 et 2");
        return;
    }
    const GroupLayout g{{r0, r1, r2, r3}, {0, p1, p2, p3}, cross, factor};
    eval_group(best, ijk, table, factors, offsets, g, cand);
    eval_group(best, ijk, table, factors, offsets + stride, g, cand + 3);
}

// Tries each way of cutting n sorted colours into two non-empty sides, which is n - 1 candidates.
// For n = 5, i runs from 1 to 4 and uses pairs 0 to 7.
void template_ijk_equal(float* best, unsigned char* ijk, const unsigned char* table,
                        const long* pairs, unsigned long long n) {
    for (unsigned long long i = 1; i < n; ++i) {
        const float* s0 = at(table, pairs[2 * (i - 1)]);
        const float* s3 = at(table, pairs[2 * (i - 1) + 1]);
        float a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            // Lane 3 is the side's sum of squared weights, so the division gives its weighted
            // average, the best end for a side with no blended colours.
            a[c] = at_most_one(s0[c] / s0[3]);
            b[c] = at_most_one(s3[c] / s3[3]);
        }
        score_two_end(best, ijk, s0, s3, a, b, s0[3], s3[3], static_cast<unsigned char>(i), true);
    }
}

void process_1it16_ijke(float* best, unsigned char* ijk, const unsigned char* table, float ra,
                        float rb, float alpha2, float beta2, long off0, long off3,
                        unsigned char i) {
    // Same cut as in template_ijk_equal, but the reciprocals and squared sums arrive as constants,
    // since unit weights make them depend on i alone.
    const float* s0 = at(table, off0);
    const float* s3 = at(table, off3);
    float a[3], b[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = at_most_one(s0[c] * ra);
        b[c] = at_most_one(s3[c] * rb);
    }
    score_two_end(best, ijk, s0, s3, a, b, alpha2, beta2, i, false);
}

void process_1it16_ijke_first(float* best, unsigned char* ijk, const unsigned char* table,
                              float rb, float beta2, long off0, long off3) {
    // i = 1: end a is the one colour itself.
    const float* s0 = at(table, off0);
    // Only end b needs averaging. The first side is one colour of weight 1, so s0 is used directly
    // as its end and its squared sum is passed as 1.
    const float* s3 = at(table, off3);
    float b[3];
    for (int c = 0; c < 3; ++c) b[c] = at_most_one(s3[c] * rb);
    score_two_end(best, ijk, s0, s3, s0, b, 1.0f, beta2, 1, false);
}

void process_1it16_ijke_last(float* best, unsigned char* ijk, const unsigned char* table,
                             float ra, float alpha2, long off0, long off3) {
    // i = 15: end b is the one colour itself.
    const float* s0 = at(table, off0);
    // The mirror of the first case: s3 is the last colour alone, and only the fifteen colours
    // before it are averaged.
    const float* s3 = at(table, off3);
    float a[3];
    for (int c = 0; c < 3; ++c) a[c] = at_most_one(s0[c] * ra);
    score_two_end(best, ijk, s0, s3, a, s3, alpha2, 1.0f, 15, false);
}

void add_3_vec4x(float* dst, const float* a, const float* b, const float* c, bool use_a,
                 bool use_b, bool use_c) {
    // With nothing to add, dst is left untouched, so the caller must not count on it being set to
    // zero.
    if (!use_a && !use_b && !use_c) {
        std::puts("ERROR : add_3_vec4x : erreur all 3 false");
        return;
    }
    const float* vecs[3] = {a, b, c};
    const bool use[3] = {use_a, use_b, use_c};
    for (int l = 0; l < 4; ++l) {
        float sum = 0.0f;
        bool any = false;
        for (int v = 0; v < 3; ++v) {
            if (!use[v]) continue;
            // The first vector in use is copied, not added to 0, so a lone vector comes through
            // bit for bit, negative zero included. The rest are added in the order a, b, c.
            sum = any ? sum + vecs[v][l] : vecs[v][l];
            any = true;
        }
        dst[l] = sum;
    }
}

// Turns a finished search into a block. The splits in ijk refer to sorted positions, so order is
// needed to get back to colour numbers and set->remap to get from there to pixels.
void write_cluster_fit_2(DxtEncDsp dsp, ColourSet* set, unsigned char* dst, float* best,
                         unsigned char* ijk, unsigned long long n, unsigned char* order) {
    unsigned char colour_index[16] = {0};
    for (unsigned long long c = 0; c < n && c < 16; ++c) {
        // The index numbers follow the block format, not the order along the axis: end a is 0, end
        // b is 1, and the blends between them are 2 and 3. With ijk = 1, 2, 4, position 3 gets
        // index 3 and position 4 gets 1.
        unsigned char index = c < ijk[0] ? 0 : c < ijk[1] ? 2 : c < ijk[2] ? 3 : 1;
        colour_index[order[c] & 15] = index;
    }
    unsigned char pixel_index[16];
    for (int p = 0; p < 16; ++p) pixel_index[p] = colour_index[set->remap[p] & 15];
    dsp.write_colour_block(best, pixel_index, dst);
}

// ---------------------------------------------------------------------------------------------
// Schedules
// ---------------------------------------------------------------------------------------------
namespace {

// One pattern segment of a reduced list, two candidates per step; `factors` is set for 16 colours.
template <bool R0, bool R1, bool R2, bool R3>
void reduced_segment(float* best, unsigned char* ijk, const unsigned char* table,
                     const unsigned char* factors, const long*& offsets,
                     const unsigned char*& cand, int count) {
    // One entry per run present, one for the cross term, and one for the factor if there is a
    // table. Two runs make 3 entries, or 4 with sixteen colours.
    const int stride = R0 + R1 + R2 + R3 + 1 + (factors != nullptr);
    for (int x = 0; x < count; ++x) {
        eval_fixed<R0, R1, R2, R3>(best, ijk, table, offsets, factors, cand);
        // Both pointers are references, so they stop where the next segment begins. A wrong stride
        // or count would therefore shift every later segment as well.
        offsets += stride;
        cand += 3;
    }
}

void two_empty_segments(float* best, unsigned char* ijk, const unsigned char* table,
                        const unsigned char* factors, const long* o, const unsigned char* c,
                        int run) {
    // Four runs taken two at a time give six pairs. The pair of both end runs has no blended
    // colours and is left to the two-end evaluators, which leaves these five. Their order must
    // match the order of the segments in the constant list.
    reduced_segment<false, false, true, true>(best, ijk, table, factors, o, c, run);
    reduced_segment<false, true, false, true>(best, ijk, table, factors, o, c, run);
    reduced_segment<false, true, true, false>(best, ijk, table, factors, o, c, run);
    reduced_segment<true, false, true, false>(best, ijk, table, factors, o, c, run);
    reduced_segment<true, true, false, false>(best, ijk, table, factors, o, c, run);
}

void one_empty_segments(float* best, unsigned char* ijk, const unsigned char* table,
                        const unsigned char* factors, const long* o, const unsigned char* c,
                        const unsigned short* sizes) {
    // Four patterns, each with a different run empty: first 1, then 2, 0 and 3. Their segments
    // have separate sizes, so the sizes array must be in this same order.
    reduced_segment<true, false, true, true>(best, ijk, table, factors, o, c, sizes[0]);
    reduced_segment<true, true, false, true>(best, ijk, table, factors, o, c, sizes[1]);
    reduced_segment<false, true, true, true>(best, ijk, table, factors, o, c, sizes[2]);
    reduced_segment<true, true, true, false>(best, ijk, table, factors, o, c, sizes[3]);
}

template <int N>
void two_empty_list(float* best, unsigned char* ijk, const unsigned char* table,
                    const long* offsets, const unsigned char* cand) {
    // The five segments are equally long, so each gets a fifth of the list's candidate count.
    two_empty_segments(best, ijk, table, nullptr, offsets, cand, cluster_list_size[N][0] / 5);
}

template <int N>
void one_empty_list(float* best, unsigned char* ijk, const unsigned char* table,
                    const long* offsets, const unsigned char* cand) {
    one_empty_segments(best, ijk, table, nullptr, offsets, cand, cluster_1z_group_size[N]);
}

// Full-group lists (0z and r): pair calls, a lone last candidate by the single evaluator.
template <int N, int Kind>
void full_list(float* best, unsigned char* ijk, const unsigned char* table, const long* offsets,
               const unsigned char* cand) {
    // Groups are found by multiplication here, as all of them have the same five entries:
    // candidate 3 starts at offset 15 and split byte 9.
    const int count = cluster_list_size[N][Kind];
    for (int x = 0; x < count; ++x)
        eval_fixed<true, true, true, true>(best, ijk, table, offsets + 5 * x, nullptr, cand + 3 * x);
}

template <int N>
void two_end_list(float* best, unsigned char* ijk, const unsigned char* table) {
    // The pair table is chosen by N as well. Its offsets fit only a range-sum table built for the
    // same number of colours.
    template_ijk_equal(best, ijk, table, indices_partalphax_betax_ijk_equal[N], N);
}

}  // namespace

// The 2 is the 0z column of cluster_list_size, and the 3 in the next macro is the r column,
// matching the kinds of kLists.
#define CLUSTER_DEFINE_0Z(n)                                                                     \
    void lkcf##n##_0z(float* b, unsigned char* ijk, const unsigned char* t, const long* o,       \
                      const unsigned char* c) {                                                 \
        full_list<n, 2>(b, ijk, t, o, c);                                                        \
    }
#define CLUSTER_DEFINE_R(n)                                                                      \
    void lkcf##n##_r(float* b, unsigned char* ijk, const unsigned char* t, const long* o,        \
                     const unsigned char* c) {                                                  \
        full_list<n, 3>(b, ijk, t, o, c);                                                        \
    }
#define CLUSTER_DEFINE_EQ(n)                                                                     \
    void lkcfeq_##n(float* b, unsigned char* ijk, const unsigned char* t) {                      \
        two_end_list<n>(b, ijk, t);                                                              \
    }
// Defines the four evaluators that every count from 5 to 15 has. The r lists exist for some counts
// only and are added one by one below.
#define CLUSTER_DEFINE_FULL(n)                                                                   \
    void lkcf##n##_2z(float* b, unsigned char* ijk, const unsigned char* t, const long* o,       \
                      const unsigned char* c) {                                                 \
        two_empty_list<n>(b, ijk, t, o, c);                                                      \
    }                                                                                            \
    void lkcf##n##_1z(float* b, unsigned char* ijk, const unsigned char* t, const long* o,       \
                      const unsigned char* c) {                                                 \
        one_empty_list<n>(b, ijk, t, o, c);                                                      \
    }                                                                                            \
    CLUSTER_DEFINE_0Z(n)                                                                         \
    CLUSTER_DEFINE_EQ(n)

// The set generated here has to agree with the arrays in install and with kLists. Counts 2 to 4
// have no 2z or 1z list, and count 2 has no two-end evaluator either.
CLUSTER_DEFINE_0Z(2)
CLUSTER_DEFINE_R(2)
CLUSTER_DEFINE_0Z(3)
CLUSTER_DEFINE_R(3)
CLUSTER_DEFINE_EQ(3)
CLUSTER_DEFINE_0Z(4)
CLUSTER_DEFINE_EQ(4)
CLUSTER_DEFINE_FULL(5)
CLUSTER_DEFINE_FULL(6)
CLUSTER_DEFINE_FULL(7)
CLUSTER_DEFINE_FULL(8)
CLUSTER_DEFINE_FULL(9)
CLUSTER_DEFINE_FULL(10)
CLUSTER_DEFINE_FULL(11)
CLUSTER_DEFINE_FULL(12)
CLUSTER_DEFINE_FULL(13)
CLUSTER_DEFINE_FULL(14)
CLUSTER_DEFINE_FULL(15)
CLUSTER_DEFINE_R(7)
CLUSTER_DEFINE_R(8)
CLUSTER_DEFINE_R(10)
CLUSTER_DEFINE_R(11)
CLUSTER_DEFINE_R(15)
#undef CLUSTER_DEFINE_FULL
#undef CLUSTER_DEFINE_EQ
#undef CLUSTER_DEFINE_R
#undef CLUSTER_DEFINE_0Z

// 16 colours: unit weights, factors from factor_ab16, constant reciprocals for the two ends.
void lkcf16_eq(float* best, unsigned char* ijk, const unsigned char* table) {
    // All three arrays hold pairs, end a then end b, with split i at 2 * (i - 1).
    const float* r = factor_a_b_ijk_equal;
    const float* w = alpha2_beta2_ijk_equal;
    const long* o = indices_part0_3_ijk_equal;
    // Split 1 needs only end b's constants, entry 1, and split 15 only end a's, entry 28. Both are
    // scored before the middle splits, so they win a tie against them.
    process_1it16_ijke_first(best, ijk, table, r[1], w[1], o[0], o[1]);
    process_1it16_ijke_last(best, ijk, table, r[28], w[28], o[28], o[29]);
    for (int i = 2; i <= 14; ++i) {
        // Split 2 reads entries 2 and 3, split 14 entries 26 and 27, which leaves out the two
        // pairs used above.
        const int e = 2 * (i - 1);
        process_1it16_ijke(best, ijk, table, r[e], r[e + 1], w[e], w[e + 1], o[e], o[e + 1],
                           static_cast<unsigned char>(i));
    }
}

void lkcf16_2z(float* best, unsigned char* ijk, const unsigned char* table,
               const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    // Passing the factor table also lengthens the groups the segments step over: two runs, cross
    // term and factor, four entries each.
    two_empty_segments(best, ijk, table, factors, offsets, cand, cluster_list_size[16][0] / 5);
}

void lkcf16_1z(float* best, unsigned char* ijk, const unsigned char* table,
               const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    // Three runs, cross term and factor make five entries per group here.
    one_empty_segments(best, ijk, table, factors, offsets, cand, cluster_1z_group_size[16]);
}

void lkcf16_0z(float* best, unsigned char* ijk, const unsigned char* table,
               const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    // A full group has six entries with its factor, so the step is 6 where full_list uses 5.
    for (int x = 0; x < cluster_list_size[16][2]; ++x)
        eval_fixed<true, true, true, true>(best, ijk, table, offsets + 6 * x, factors, cand + 3 * x);
}

void lkcf16_r(float* best, unsigned char* ijk, const unsigned char* table,
              const unsigned char* factors, const long* offsets, const unsigned char* cand) {
    // This list is exactly two candidates long, so no size is looked up.
    process_2it16(best, ijk, table, factors, offsets, cand);
}
