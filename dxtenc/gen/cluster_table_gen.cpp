// Generator of the cluster-fit constant tables (see cluster_table_gen.h).
#include "dxtenc/gen/cluster_table_gen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace cluster_gen {

namespace {

// ---------------------------------------------------------------------------------------------
// Candidate-list notation: "(a,b,c..d)" is (a,b,c) .. (a,b,d); "(a..b,c,d)" moves the first
// index; a two-element entry "(a,b..c)" lists pairs. Lists are written as in the schedules.
// ---------------------------------------------------------------------------------------------
struct Entry {
    int v[3];
    int count;  // 2 for a pair, 3 for a triple
};

std::vector<Entry> parse_list(const char* text) {
    std::vector<Entry> out;
    const char* p = text;
    while (*p) {
        if (*p != '(') {
            ++p;
            continue;
        }
        ++p;
        int lo[3], hi[3], count = 0, moving = -1;
        while (true) {
            char* end = nullptr;
            long a = std::strtol(p, &end, 10);
            p = end;
            long b = a;
            if (p[0] == '.' && p[1] == '.') {
                b = std::strtol(p + 2, &end, 10);
                p = end;
                if (moving >= 0) throw std::logic_error("two ranges in one entry");
                moving = count;
            }
            if (count == 3) throw std::logic_error("entry too long");
            lo[count] = static_cast<int>(a);
            hi[count] = static_cast<int>(b);
            ++count;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == ')') {
                ++p;
                break;
            }
            throw std::logic_error(std::string("bad list text near: ") + p);
        }
        if (moving < 0) moving = 0;
        for (int x = lo[moving]; x <= hi[moving]; ++x) {
            Entry e{};
            e.count = count;
            for (int t = 0; t < count; ++t) e.v[t] = lo[t];
            e.v[moving] = x;
            out.push_back(e);
        }
    }
    return out;
}

// A pair (a, b) turned into the triple of a one-empty pattern.
Candidate pair_to_candidate(int n, GroupShape shape, int a, int b) {
    switch (shape) {
        case kShapeX0xx: return {uint8_t(a), uint8_t(a), uint8_t(b), shape};
        case kShapeXx0x: return {uint8_t(a), uint8_t(b), uint8_t(b), shape};
        case kShape0xxx: return {0, uint8_t(a), uint8_t(b), shape};
        case kShapeXxx0: return {uint8_t(a), uint8_t(b), uint8_t(n), shape};
        default: throw std::logic_error("not a one-empty shape");
    }
}

Candidate two_empty(int n, GroupShape shape, int t) {
    switch (shape) {
        case kShape00xx: return {0, 0, uint8_t(t), shape};
        case kShape0x0x: return {0, uint8_t(t), uint8_t(t), shape};
        case kShape0xx0: return {0, uint8_t(t), uint8_t(n), shape};
        case kShapeX0x0: return {uint8_t(t), uint8_t(t), uint8_t(n), shape};
        case kShapeXx00: return {uint8_t(t), uint8_t(n), uint8_t(n), shape};
        default: throw std::logic_error("not a two-empty shape");
    }
}

void append_entries(std::vector<Candidate>& out, int n, GroupShape shape, const char* text) {
    for (const Entry& e : parse_list(text)) {
        if (e.count == 3)
            out.push_back({uint8_t(e.v[0]), uint8_t(e.v[1]), uint8_t(e.v[2]), shape});
        else
            out.push_back(pair_to_candidate(n, shape, e.v[0], e.v[1]));
    }
}

// Largest value of the moving index of two-empty blocks in the 2z list.
int two_empty_run(int n) {
    if (n >= 5 && n <= 8) return 4;
    if (n >= 9 && n <= 12) return 8;
    if (n >= 13 && n <= 16) return 12;
    return 0;
}

// First 1z segment: for a = 1 .., the pairs (a, a+1..a+4), (a, a+5..a+8) .. in whole blocks.
std::vector<std::pair<int, int>> one_empty_blocks(int n) {
    std::vector<std::pair<int, int>> pairs;
    for (int a = 1; a <= n - 2; ++a)
        for (int first = a + 1; first + 3 <= n - 1; first += 4)
            for (int b = first; b < first + 4; ++b) pairs.push_back({a, b});
    return pairs;
}

// Second 1z segment (the same pairs for all four patterns).
const char* one_empty_pairs(int n) {
    switch (n) {
        case 5: return "(1,2..3) (2,3..4)";
        case 6: return "(2,3..4) (3,4..5)";
        case 7: return "(3,4..5) (4,5..6)";
        case 8: return "(1,6..7) (4,5..6)";
        case 9: return "(1,6..7) (2,7..8) (5,6..7) (6,7..8)";
        case 10: return "(2,7..8) (3,8..9) (6,7..8) (7,8..9)";
        case 11: return "(3,8..9) (4,9..10) (7,8..9) (8,9..10)";
        case 12: return "(1,10..11) (4,9..10) (5,10..11) (8,9..10)";
        case 13: return "(1,10..11) (2,11..12) (5,10..11) (6,11..12) (9,10..11) (10,11..12)";
        case 14: return "(2,11..12) (3,12..13) (6,11..12) (7,12..13) (10,11..12) (11,12..13)";
        case 15: return "(3,12..13) (4,13..14) (7,12..13) (8,13..14) (11,12..13) (12,13..14)";
        case 16: return "(1,14..15) (4,13..14) (5,14..15) (8,13..14) (9,14..15) (12,13..14)";
        default: return "";
    }
}

// Third 1z segment, per pattern (x0xx, xx0x, 0xxx, xxx0).
const char* one_empty_loose(int n, int group) {
    static const char* const every9 = "(1,8) (3,8) (5,8) (7,8)";
    static const char* const every11 = "(1,10) (3,10) (5,10) (7,10)";
    static const char* const every13 = "(1,12) (3,12) (5,12) (7,12)";
    static const char* const every15 = "(1,14) (3,14) (5,14) (7,14)";
    switch (n) {
        case 6: {
            static const char* const t[4] = {"(0,0,5) (5,5,6) (2,5) (4,5)",
                                             "(0,5,5) (5,6,6) (2,5) (4,5)", "", ""};
            return t[group];
        }
        case 8: {
            static const char* const t[4] = {"(0,0,7) (7,7,8) (2,7) (4,7)",
                                             "(0,7,7) (7,8,8) (2,7) (4,7)",
                                             "(0,7,8) (2,7) (4,7) (6,7)", ""};
            return t[group];
        }
        case 9: return every9;
        case 10: {
            static const char* const t[4] = {"(0,0,9) (9,9,10) (2,9) (4,9)",
                                             "(0,9,9) (9,10,10) (2,9) (4,9)",
                                             "(0,9,10) (2,9) (4,9) (6,9)",
                                             "(2,9) (4,9) (6,9) (8,9)"};
            return t[group];
        }
        case 11: return every11;
        case 12: {
            static const char* const t[4] = {"(0,0,11) (11,11,12) (2,11) (4,11)",
                                             "(0,11,11) (11,12,12) (2,11) (4,11)",
                                             "(0,11,12) (2,11) (4,11) (6,11)",
                                             "(2,11) (4,11) (6,11) (8,11)"};
            return t[group];
        }
        case 13: return every13;
        case 14: {
            static const char* const t[4] = {
                "(0,0,13) (13,13,14) (2,13) (4,13) (6,13) (8,13) (10,13) (12,13)",
                "(0,13,13) (13,14,14) (2,13) (4,13) (6,13) (8,13) (10,13) (12,13)",
                "(0,13,14) (2,13) (4,13) (6,13)", "(2,13) (4,13) (6,13) (8,13)"};
            return t[group];
        }
        case 15: return every15;
        case 16: {
            static const char* const t[4] = {
                "(0,0,15) (15,15,16) (2,15) (4,15) (6,15) (8,15) (10,15) (12,15)",
                "(0,15,15) (15,16,16) (2,15) (4,15) (6,15) (8,15) (10,15) (12,15)",
                "(0,15,16) (2,15) (4,15) (6,15) (8,15) (10,15) (12,15) (14,15)",
                "(2,15) (4,15) (6,15) (8,15)"};
            return t[group];
        }
        default: return "";
    }
}

// None-empty blocks of four consecutive last indices (segment xxxx401).
void none_empty_blocks(std::vector<Candidate>& out, int n) {
    for (int i = 1; i <= n - 1; ++i)
        for (int j = i + 1; j <= n - 1; ++j)
            for (int first = j + 1; first + 3 <= n - 1; first += 4)
                for (int k = first; k < first + 4; ++k)
                    out.push_back({uint8_t(i), uint8_t(j), uint8_t(k), kShapeFull});
}

// None-empty pairs left over by the blocks (segment xxxx201 after its leading entries); the
// pair of the largest i is left out when `drop_last` is set (it sits elsewhere in the list).
void none_empty_pairs(std::vector<Candidate>& out, int n, bool drop_last) {
    std::vector<Candidate> pairs;
    for (int i = 1; i <= n - 1; ++i)
        for (int j = i + 1; j <= n - 1; ++j) {
            int r = (n - 1 - j) % 4;
            if (r != 2 && r != 3) continue;
            int m = n - r;
            pairs.push_back({uint8_t(i), uint8_t(j), uint8_t(m), kShapeFull});
            pairs.push_back({uint8_t(i), uint8_t(j), uint8_t(m + 1), kShapeFull});
        }
    if (drop_last) pairs.resize(pairs.size() - 2);
    out.insert(out.end(), pairs.begin(), pairs.end());
}

// Whole 0z lists of 2 to 11 colours, and the r lists.
const char* zero_empty_list_small(int n) {
    switch (n) {
        case 2: return "(0,0,1) (1,1,2) (0,1,1) (1,2,2)";
        case 3:
            return "(0,0,1..2) (0,1,1) (0,2,2) (0,1,3) (0,2,3) (1,1,3) (2,2,3)"
                   " (1,1,2) (1,2,2) (0,1,2) (1,2,3)";
        case 4:
            return "(0,0,1..2) (0,1,1) (0,2,2) (0,1,4) (0,2,4) (1,1,4) (2,2,4) (1..2,4,4)"
                   " (1,1,2..3) (1,2,2) (1,3,3) (0,1,2..3) (1,2,4) (1,3,4) (0,0,3) (3,3,4)"
                   " (0,3,3) (3,4,4) (0,3,4) (0,2,3)"
                   " (2,2,3) (1,2,3) (2,3,3..4)";
        case 5:
            return "(1,1,4) (3,3,4) (1,4,4) (3,4,4) (0,1,4) (0,3,4) (1,4,5) (3,4,5)"
                   " (1..2,3,4) (1,2,3..4)";
        case 6:
            return "(0,5,6) (0,2,5) (2,5,6) (4,5,6) (0..3,4,5) (1,2,3..4) (1,3,4..5)"
                   " (1,2,5) (2,3,4) (2,3,5) (2,3,5)";
        case 7:
            return "(0,0,5..6) (0,5,5) (0,6,6) (0,5,7) (0,6,7) (5,5,7) (6,6,7) (5..6,7,7)"
                   " (1,1,6) (3,3,6) (1,6,6) (3,6,6) (0,1,6) (0,3,6)"
                   " (5,5,6) (5,6,6) (0,5,6) (5,6,7)"
                   " (1,2,3..6) (1..4,5,6) (1,3,4..5) (1,4,5..6) (2,3,4..5) (2,4,5..6)"
                   " (1..2,3,6) (1,6,7) (3,6,7)";
        case 8:
            return "(0,0,5..6) (0,5,5) (0,6,6) (0,5,8) (0,6,8) (5,5,8) (6,6,8) (5..6,8,8)"
                   " (5,5,6..7) (5,6,6) (5,7,7) (0,5,6..7) (5,6,8) (5,7,8) (2,7,8) (4,7,8)"
                   " (1,2,3..6) (1,3,4..7) (2,3,4..7)"
                   " (6,6,7) (1..3,6,7)"
                   " (6,7,7..8) (1,4,5..6) (1,5,6..7) (2,4,5..6) (2,5,6..7) (3,4,5..6)"
                   " (3,5,6..7) (4,5,6..7)"
                   " (1..2,4,7) (4..5,6,7)";
        case 9:
            return "(1,2,3..6) (1,3,4..7) (1,4,5..8) (2,3,4..7) (2,4,5..8) (3,4,5..8)"
                   " (1..4,5,8) (1..4,7,8)"
                   " (1,2,7..8) (1,5,6..7) (1,6,7..8) (2,5,6..7) (2,6,7..8) (3,5,6..7)"
                   " (3,6,7..8) (4,5,6..7) (4,6,7..8) (5,6,7..8)"
                   " (1..2,3,8) (5..6,7,8)";
        case 10:
            return "(6,6,9) (8,8,9) (6,9,9) (8,9,9)"
                   " (1,2,3..6) (1,3,4..7) (1,4,5..8) (1,5,6..9) (2,3,4..7) (2,4,5..8)"
                   " (2,5,6..9) (3,4,5..8) (3,5,6..9) (4,5,6..9)"
                   " (1..4,6,9) (0..7,8,9)"
                   " (1,2,7..8) (1,3,8..9) (1,6,7..8) (1,7,8..9) (2,3,8..9) (2,6,7..8)"
                   " (2,7,8..9) (3,6,7..8) (3,7,8..9) (4,6,7..8) (4,7,8..9) (5,6,7..8)"
                   " (5,7,8..9) (6,7,8..9)"
                   " (1..2,4,9) (1,2,9) (3,4,9)";
        case 11:
            return "(0,0,9..10) (0,9,9) (0,10,10) (0,9,11) (0,10,11) (9,9,11) (10,10,11)"
                   " (9,9,10) (9,10,10) (0,9,10) (9,10,11)"
                   " (1,2,3..10) (1,3,4..7) (1,4,5..8) (1,5,6..9) (1,6,7..10) (2,3,4..7)"
                   " (2,4,5..8) (2,5,6..9) (2,6,7..10) (3,4,5..8) (3,5,6..9) (3,6,7..10)"
                   " (4,5,6..9) (4,6,7..10) (5,6,7..10)"
                   " (1..4,5,10) (1..4,7,10) (1..8,9,10)"
                   " (1,3,8..9) (1,4,9..10) (1,7,8..9) (1,8,9..10) (2,3,8..9) (2,4,9..10)"
                   " (2,7,8..9) (2,8,9..10) (3,4,9..10) (3,7,8..9) (3,8,9..10) (4,7,8..9)"
                   " (4,8,9..10) (5,7,8..9) (5,8,9..10) (6,7,8..9) (6,8,9..10) (7,8,9..10)"
                   " (1..2,3,10) (5..6,7,10)";
        default: return nullptr;
    }
}

const char* remaining_list(int n) {
    switch (n) {
        case 2: return "(0,1,2) (1,1,1)";
        case 3: return "(1..2,3,3)";
        case 7: return "(3,4,5..6)";
        case 8: return "(1,2,7) (3,4,7)";
        case 10: return "(5,6,9)";
        case 11: return "(9..10,11,11)";
        case 15: return "(11,12,13..14)";
        case 16: return "(5,6,15) (7,8,15)";
        default: return nullptr;
    }
}

// Segments of the 0z lists of 12 to 16 colours that the rules do not give.
struct LargeZeroEmpty {
    const char* leftovers;  // sp2 (and sp1)
    const char* loose;      // xxxx42
    const char* leading;    // leading entries of xxxx201
    const char* last;       // xxxx1
};

LargeZeroEmpty zero_empty_large(int n) {
    switch (n) {
        case 12:
            return {"(0,0,9..10) (0,9,9) (0,10,10) (0,9,12) (0,10,12) (9,9,12) (10,10,12)"
                    " (9..10,12,12) (9,9,10..11) (9,10,10) (9,11,11) (0,9,10..11) (9,10,12)"
                    " (9,11,12) (6,6,11) (8,8,11) (6,11,11) (8,11,11) (0,8,11) (0,10,11)",
                    "(10,10,11) (1..7,10,11) (1..4,6,11) (1..4,8,11)", "(10,11,11..12)",
                    "(8..9,10,11) (1..2,4,11) (5..6,8,11) (1,2,11) (3,4,11) (5,6,11) (7,8,11)"
                    " (8,9,10..11)"};
        case 13:
            return {"(9,9,12) (11,11,12) (9,12,12) (11,12,12) (0,9,12) (0,11,12) (9,12,13)"
                    " (11,12,13)",
                    "(1..8,11,12) (1..4,5,12) (1..4,7,12) (1..8,9,12)", "",
                    "(9..10,11,12) (1..2,3,12) (5..6,7,12) (9,10,11..12)"};
        case 14:
            return {"(0,8,13) (0,10,13) (10,13,14) (12,13,14)",
                    "(1..8,10,13) (0..11,12,13) (1..4,6,13) (1..4,8,13)", "",
                    "(1..2,4,13) (5..6,8,13) (9,10,13) (1,2,13) (3,4,13) (5,6,13) (7,8,13)"
                    " (10,11,12..13) (10,11,13)"};
        case 15:
            return {"(0,0,13..14) (0,13,13) (0,14,14) (0,13,15) (0,14,15) (13,13,15) (14,14,15)"
                    " (13..14,15,15) (9,9,14) (11,11,14) (9,14,14) (11,14,14) (0,9,14)"
                    " (0,11,14)"
                    " (13,13,14) (13,14,14) (0,13,14) (13,14,15)",
                    "(1..8,11,14) (1..12,13,14) (1..4,5,14) (1..4,7,14) (1..8,9,14)", "",
                    "(9..10,11,14) (1..2,3,14) (5..6,7,14) (9,14,15) (11,14,15)"};
        case 16:
            return {"(0,0,13..14) (0,13,13) (0,14,14) (0,13,16) (0,14,16) (13,13,16) (14,14,16)"
                    " (13..14,16,16) (13,13,14..15) (13,14,14) (13,15,15) (0,13,14..15)"
                    " (13,14,16) (13,15,16) (10,15,16) (12,15,16)",
                    "(1..8,10,15) (1..8,12,15) (14,14,15) (1..11,14,15) (1..4,6,15) (1..4,8,15)",
                    "(14,15,15..16)",
                    "(9..10,12,15) (12..13,14,15) (1..2,4,15) (5..6,8,15) (9,10,15) (11,12,15)"
                    " (1,2,15) (3,4,15)"};
        default: throw std::logic_error("no large 0z list");
    }
}

int pos(int n, int s, int e) { return s * n - s * (s - 1) / 2 + (e - s); }

}  // namespace

const char* kind_name(Kind kind) {
    static const char* const names[] = {"2z", "1z", "0z", "r"};
    return names[kind];
}

void shape_flags(GroupShape shape, bool flags[4]) {
    static const bool table[10][4] = {
        {false, false, true, true}, {false, true, false, true}, {false, true, true, false},
        {true, false, true, false}, {true, true, false, false}, {true, false, true, true},
        {true, true, false, true},  {false, true, true, true},  {true, true, true, false},
        {true, true, true, true}};
    for (int r = 0; r < 4; ++r) flags[r] = table[shape][r];
}

std::vector<Candidate> candidate_list(int n, Kind kind) {
    std::vector<Candidate> out;
    if (n < 2 || n > 16) return out;
    if (kind == kKind2z) {
        int t_max = two_empty_run(n);
        for (int shape = kShape00xx; shape <= kShapeXx00 && t_max; ++shape)
            for (int t = 1; t <= t_max; ++t) out.push_back(two_empty(n, GroupShape(shape), t));
    } else if (kind == kKind1z) {
        if (n < 5) return out;
        const GroupShape shapes[4] = {kShapeX0xx, kShapeXx0x, kShape0xxx, kShapeXxx0};
        for (int g = 0; g < 4; ++g) {
            for (auto [a, b] : one_empty_blocks(n)) out.push_back(pair_to_candidate(n, shapes[g], a, b));
            append_entries(out, n, shapes[g], one_empty_pairs(n));
            append_entries(out, n, shapes[g], one_empty_loose(n, g));
        }
    } else if (kind == kKind0z) {
        if (n <= 11) {
            append_entries(out, n, kShapeFull, zero_empty_list_small(n));
        } else {
            LargeZeroEmpty l = zero_empty_large(n);
            append_entries(out, n, kShapeFull, l.leftovers);
            none_empty_blocks(out, n);
            append_entries(out, n, kShapeFull, l.loose);
            append_entries(out, n, kShapeFull, l.leading);
            none_empty_pairs(out, n, n != 16);
            append_entries(out, n, kShapeFull, l.last);
        }
    } else {
        const char* text = remaining_list(n);
        if (text) append_entries(out, n, kShapeFull, text);
    }
    return out;
}

int64_t record_offset(int n, int s, int e, int part) {
    if (s == e) return part == 0 ? 0 : 16;  // the empty record
    if (s == 0 && e == n) throw std::logic_error("the whole set has no record");
    int p = pos(n, s, e);
    int index = s == 0 ? p : p - 1;
    return int64_t(48) * index + 16 * part;
}

int64_t tail_offset(int n, int i, int k) {
    int records = n * (n + 1) / 2;
    int64_t base = int64_t(48) * records;
    if (n == 16) return base + 4 * (k - i);
    return base + (i == k ? 0 : 4 * pos(n, i, k));
}

int range_sum_size(int n) {
    int records = n * (n + 1) / 2;
    return n == 16 ? 48 * records + 68 : 48 * records + 4 * (records + 1);
}

std::vector<int64_t> offset_group(int n, const Candidate& c) {
    bool flags[4];
    shape_flags(c.shape, flags);
    const int bounds[5] = {0, c.i, c.j, c.k, n};
    std::vector<int64_t> g;
    for (int r = 0; r < 4; ++r) {
        if (!flags[r]) continue;
        int part = (r == 1 || r == 2) ? 1 : 0;
        g.push_back(record_offset(n, bounds[r], bounds[r + 1], part));
    }
    g.push_back(tail_offset(n, c.i, c.k));
    return g;
}

float factor16(int i, int j, int k) {
    // With unit weights, 81 * (alpha2*beta2 - alphabeta^2) is a whole number.
    int64_t l0 = i, l1 = j - i, l2 = k - j, l3 = 16 - k;
    int64_t a = 9 * l0 + 4 * l1 + l2, b = 9 * l3 + l1 + 4 * l2, c = 2 * (l1 + l2);
    int64_t det81 = a * b - c * c;
    if (det81 <= 0) throw std::logic_error("degenerate 16-colour candidate");
    // 81 / det81 as a double is within half a unit of the double grid; a float rounding tie
    // would need a run of 29 zero bits in the expansion of 81 / det81, impossible for a
    // denominator below 2^15, so rounding the double to float gives the nearest float.
    return static_cast<float>(81.0 / static_cast<double>(det81));
}

FactorTable factor_table16() {
    FactorTable t;
    // One entry per distinct factor, in order of first use over the lists 2z, 1z, 0z, r; the
    // table keeps the 200-float size the SIMD evaluators expect, zero after the last value.
    t.entry.resize(kKindCount);
    std::map<float, int> seen;
    for (int kind = 0; kind < kKindCount; ++kind) {
        for (const Candidate& c : candidate_list(16, Kind(kind))) {
            float f = factor16(c.i, c.j, c.k);
            auto it = seen.find(f);
            if (it == seen.end()) {
                it = seen.emplace(f, int(t.values.size())).first;
                t.values.push_back(f);
            }
            t.entry[kind].push_back(it->second);
        }
    }
    t.values.resize(kFactorTableSize, 0.0f);
    return t;
}

std::vector<uint8_t> single_colour_lookup(int bits) {
    const int size = 1 << bits;
    auto expand = [bits](int x) { return (x << (8 - bits)) | (x >> (2 * bits - 8)); };
    std::vector<uint8_t> table(256 * 6);
    for (int source = 0; source < 2; ++source) {
        int start[256], end[256], error[256];
        for (int t = 0; t < 256; ++t) {
            start[t] = end[t] = 0;
            error[t] = 255;
        }
        for (int s = 0; s < size; ++s)
            for (int e = 0; e < size; ++e) {
                int code = source == 0 ? expand(s) : (2 * expand(s) + expand(e)) / 3;
                if (error[code] != 0) {
                    start[code] = s;
                    end[code] = e;
                    error[code] = 0;
                }
            }
        bool changed = true;
        while (changed) {
            changed = false;
            for (int t = 0; t < 256; ++t) {
                if (t < 255 && error[t] > error[t + 1] + 1) {
                    start[t] = start[t + 1];
                    end[t] = end[t + 1];
                    error[t] = error[t + 1] + 1;
                    changed = true;
                }
                if (t > 0 && error[t] > error[t - 1] + 1) {
                    start[t] = start[t - 1];
                    end[t] = end[t - 1];
                    error[t] = error[t - 1] + 1;
                    changed = true;
                }
            }
        }
        for (int t = 0; t < 256; ++t) {
            table[t * 6 + source * 3 + 0] = uint8_t(start[t]);
            table[t * 6 + source * 3 + 1] = uint8_t(end[t]);
            table[t * 6 + source * 3 + 2] = uint8_t(error[t]);
        }
    }
    return table;
}

// ---------------------------------------------------------------------------------------------
// Source emission
// ---------------------------------------------------------------------------------------------
namespace {

std::string float_literal(float f) {
    if (f == 0.0f) return "0.0f";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9gf", static_cast<double>(f));
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s.insert(s.size() - 1, ".0");
    return s;
}

template <typename T, typename F>
void emit_array(std::ostringstream& out, const char* decl, const std::vector<T>& v, int per_line,
                F format) {
    out << decl << " = {";
    for (size_t x = 0; x < v.size(); ++x) {
        if (x % per_line == 0) out << "\n   ";
        out << ' ' << format(v[x]) << ',';
    }
    out << "\n};\n\n";
}

void emit_longs(std::ostringstream& out, const std::string& name, const std::vector<int64_t>& v,
                int per_line) {
    std::string decl = "alignas(32) const long " + name + "[" + std::to_string(v.size()) + "]";
    emit_array(out, decl.c_str(), v, per_line, [](int64_t x) { return std::to_string(x); });
}

void emit_bytes(std::ostringstream& out, const std::string& name, const std::vector<uint8_t>& v,
                int per_line) {
    std::string decl =
        "alignas(32) const unsigned char " + name + "[" + std::to_string(v.size()) + "]";
    emit_array(out, decl.c_str(), v, per_line, [](uint8_t x) { return std::to_string(int(x)); });
}

void emit_floats(std::ostringstream& out, const std::string& name, const std::vector<float>& v,
                 int per_line) {
    std::string decl = "alignas(32) const float " + name + "[" + std::to_string(v.size()) + "]";
    emit_array(out, decl.c_str(), v, per_line, float_literal);
}

}  // namespace

std::string generate_cluster_tables_source() {
    std::ostringstream out;
    out << "// Cluster-fit constant tables. Generated by dxtenc/gen (dxtenc_gen_tables); do not edit.\n"
           "// The layouts are read alike by the scalar evaluators and their SIMD twins.\n"
           "#include \"dxtenc/cluster_fit_tables.h\"\n\n";

    FactorTable factors = factor_table16();
    std::vector<int> list_size(17 * 4, 0);

    for (int n = 2; n <= 16; ++n) {
        for (int kind = 0; kind < kKindCount; ++kind) {
            std::vector<Candidate> list = candidate_list(n, Kind(kind));
            list_size[n * 4 + kind] = int(list.size());
            if (list.empty()) continue;
            std::string suffix = std::to_string(n) + "_" + kind_name(Kind(kind));
            std::vector<int64_t> offsets;
            std::vector<uint8_t> ijk;
            int per_group = 0;
            for (size_t x = 0; x < list.size(); ++x) {
                std::vector<int64_t> g = offset_group(n, list[x]);
                if (n == 16) g.push_back(int64_t(4) * factors.entry[kind][x]);
                per_group = int(g.size());
                offsets.insert(offsets.end(), g.begin(), g.end());
                ijk.push_back(list[x].i);
                ijk.push_back(list[x].j);
                ijk.push_back(list[x].k);
            }
            // Zero padding after the candidate bytes: the SIMD twins load whole vectors.
            if (kind == kKindR)
                ijk.resize(16, 0);
            else
                ijk.resize(ijk.size() + 12, 0);
            emit_longs(out, "indices_pc_" + suffix, offsets, per_group);
            emit_bytes(out, "val_it_" + suffix, ijk, 24);
        }
    }

    emit_floats(out, "factor_ab16", factors.values, 6);

    // Two-end tables.
    for (int n = 3; n <= 15; ++n) {
        std::vector<int64_t> pairs;
        for (int i = 1; i <= n - 1; ++i) {
            pairs.push_back(record_offset(n, 0, i, 0));
            pairs.push_back(record_offset(n, i, n, 0));
        }
        emit_longs(out, "indices_partalphax_betax_ijk_equal_" + std::to_string(n), pairs, 2);
    }
    out << "const long* const indices_partalphax_betax_ijk_equal[16] = {\n    nullptr, nullptr, nullptr,";
    for (int n = 3; n <= 15; ++n) out << "\n    indices_partalphax_betax_ijk_equal_" << n << ',';
    out << "\n};\n\n";
    {
        std::vector<float> recip, weights;
        std::vector<int64_t> offs;
        for (int i = 1; i <= 15; ++i) {
            recip.push_back(1.0f / float(i));  // the float nearest to 1 / i
            recip.push_back(1.0f / float(16 - i));
            weights.push_back(float(i));
            weights.push_back(float(16 - i));
            offs.push_back(record_offset(16, 0, i, 0));
            offs.push_back(record_offset(16, i, 16, 0));
        }
        emit_floats(out, "factor_a_b_ijk_equal", recip, 2);
        emit_floats(out, "alpha2_beta2_ijk_equal", weights, 2);
        emit_longs(out, "indices_part0_3_ijk_equal", offs, 2);
    }

    // List lengths and the 1z pattern groups, for the scalar schedules.
    out << "const unsigned short cluster_list_size[17][4] = {";
    for (int n = 0; n <= 16; ++n) {
        out << "\n    {";
        for (int kind = 0; kind < 4; ++kind) out << list_size[n * 4 + kind] << (kind < 3 ? ", " : "");
        out << "},";
    }
    out << "\n};\n\n";
    out << "const unsigned short cluster_1z_group_size[17][4] = {";
    for (int n = 0; n <= 16; ++n) {
        std::vector<Candidate> list = candidate_list(n, kKind1z);
        int sizes[4] = {0, 0, 0, 0};
        for (const Candidate& c : list) ++sizes[c.shape - kShapeX0xx];
        out << "\n    {" << sizes[0] << ", " << sizes[1] << ", " << sizes[2] << ", " << sizes[3] << "},";
    }
    out << "\n};\n\n";

    // Single-colour lookups and square roots.
    emit_bytes(out, "lookup_5_4", single_colour_lookup(5), 24);
    emit_bytes(out, "lookup_6_4", single_colour_lookup(6), 24);
    std::vector<float> roots;
    for (int n = 1; n <= 16; ++n) roots.push_back(std::sqrt(float(n)));
    emit_floats(out, "cluster_sqrt_table", roots, 4);
    return out.str();
}

}  // namespace cluster_gen
