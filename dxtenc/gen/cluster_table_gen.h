// Generator of the cluster-fit constant tables: candidate lists, offset groups, factors and
// single-colour lookups, all derived from the schedule rules. Its output is the checked-in
// dxtenc/cluster_fit_tables.cpp; a test regenerates it and compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cluster_gen {

// Which of the four runs ([0,i) [i,j) [j,k) [k,N)) an offset group holds.
enum GroupShape : int {
    kShape00xx = 0, kShape0x0x, kShape0xx0, kShapeX0x0, kShapeXx00,   // two-empty (2z)
    kShapeX0xx, kShapeXx0x, kShape0xxx, kShapeXxx0,                   // one-empty (1z)
    kShapeFull                                                        // 0z and r
};

struct Candidate {
    uint8_t i, j, k;
    GroupShape shape;
};

enum Kind : int { kKind2z = 0, kKind1z, kKind0z, kKindR, kKindCount };

const char* kind_name(Kind kind);

// Run flags of a shape (runs 0..3 non-empty as the group counts them).
void shape_flags(GroupShape shape, bool flags[4]);

// Candidate list of one colour count and kind, in evaluation order (empty where none exists).
std::vector<Candidate> candidate_list(int n, Kind kind);

// Byte offset of a run's record at part `part` in the range-sum table of n colours.
int64_t record_offset(int n, int s, int e, int part);
// Byte offset of the cross-term tail entry of [i, k).
int64_t tail_offset(int n, int i, int k);
// Size in bytes of the range-sum table of n colours.
int range_sum_size(int n);

// Offset group of one candidate (without the factor offset of 16 colours).
std::vector<int64_t> offset_group(int n, const Candidate& c);

// The float nearest to 1 / (alpha2*beta2 - alphabeta^2) of a 16-colour candidate.
float factor16(int i, int j, int k);

// The factor table of 16 colours (with its three trailing zeros) and each candidate's entry.
constexpr int kFactorTableSize = 200;
struct FactorTable {
    std::vector<float> values;                 // kFactorTableSize floats
    std::vector<std::vector<int>> entry;       // [kind][candidate] -> entry index
};
FactorTable factor_table16();

// Single-colour lookups: [256][2 sources][start, end, error].
std::vector<uint8_t> single_colour_lookup(int bits);

// The whole generated source file.
std::string generate_cluster_tables_source();

}  // namespace cluster_gen
