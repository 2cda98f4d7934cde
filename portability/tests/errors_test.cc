// The error-number tables, checked against their published form: ranges of
// system numbers, the inverse with its exceptions, and the fold groups.
#include "portability/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <set>
#include <vector>

namespace {

// System numbers first..last map either to the listed values or, without a
// list, to the number plus delta.
struct ToTarnRow {
    int first, last, delta;
    std::vector<int> values;
};
const ToTarnRow kToTarn[] = {
    {0, 34, 0, {}},
    {35, 41, 0, {45, 86, 49, 109, 87, 85, 1041}},
    {42, 51, -7, {}},
    {52, 59, 1000, {}},
    {60, 67, 0, {123, 122, 119, 118, 1064, 1065, 93, 126}},
    {68, 75, 0, {1068, 1069, 1070, 121, 125, 1073, 120, 127}},
    {76, 83, 1000, {}},
    {84, 87, 0, {116, 82, 1086, 84}},
    {88, 108, -31, {}},
    {109, 109, 0, {115}},
    {110, 113, -32, {}},
    {114, 116, 0, {56, 55, 52}},
    {117, 121, 1000, {}},
    {122, 122, 0, {88}},
    {123, 124, 0, {1123, 1124}},
    {125, 125, 0, {117}},
    {126, 129, 1000, {}},
};

// File-system numbers below 128 that no system number maps to, and where
// they go back to.
const std::map<int, int> kToSystemExtra = {
    {46, 16},   {48, 124},  {47, 47},   {50, 50},   {51, 51},   {53, 53},   {54, 54},
    {83, 83},   {89, 89},   {90, 90},   {91, 91},   {92, 92},   {94, 94},   {95, 95},
    {96, 96},   {97, 97},   {98, 98},   {99, 99},   {100, 100}, {101, 101}, {102, 102},
    {103, 103}, {104, 104}, {105, 105}, {106, 106}, {107, 107}, {108, 108}, {110, 110},
    {111, 111}, {112, 112}, {113, 113}, {114, 114}, {124, 124}};

// Fold groups: the result and the ranges folded into it.
struct FoldGroup {
    int result;
    std::vector<std::pair<int, int>> ranges;
};
const FoldGroup kFoldGroups[] = {
    {22,
     {{202, 203},
      {215, 216},
      {240, 242},
      {244, 244},
      {301, 301},
      {317, 317},
      {323, 323},
      {333, 333},
      {673, 673},
      {675, 677},
      {696, 696},
      {709, 710},
      {720, 721},
      {742, 742},
      {752, 752},
      {763, 764},
      {779, 779},
      {783, 785},
      {789, 789}}},
    {5,
     {{214, 214},
      {217, 218},
      {222, 222},
      {226, 230},
      {234, 234},
      {238, 238},
      {249, 249},
      {251, 251},
      {319, 319},
      {678, 678},
      {682, 682},
      {684, 685},
      {687, 691},
      {715, 715},
      {733, 733},
      {770, 770},
      {780, 782}}},
    {52,
     {{208, 208},
      {211, 212},
      {224, 225},
      {248, 248},
      {250, 250},
      {307, 307},
      {666, 672},
      {686, 686}}},
    {1,
     {{210, 210},
      {310, 310},
      {312, 314},
      {316, 316},
      {318, 318},
      {703, 703},
      {711, 711},
      {722, 722},
      {726, 727},
      {730, 730},
      {778, 778}}},
    {80, {{231, 233}, {235, 235}, {693, 694}, {717, 718}}},
    {28, {{213, 213}, {219, 221}, {252, 252}, {751, 751}, {759, 759}}},
    {11, {{223, 223}, {239, 239}, {302, 302}, {311, 311}, {681, 681}, {748, 748}}},
    {16, {{207, 207}, {247, 247}, {309, 309}, {674, 674}, {680, 680}}},
    {12, {{204, 204}, {305, 305}, {324, 324}}},
    {48, {{236, 236}, {253, 253}, {725, 725}}},
    {26, {{254, 254}, {708, 708}}},
    {78, {{304, 304}, {683, 683}}},
    {0, {{246, 246}}},
    {2, {{786, 786}}},
    {23, {{692, 692}}},
    {46, {{679, 679}}},
    {70, {{719, 719}}},
};

TEST(ErrorTables, MatchPublishedTablesAndRoundTrip) {
    // System -> file system, and its inverse below 128.
    std::map<int, int> toSystem = kToSystemExtra;
    for (const ToTarnRow &row : kToTarn) {
        for (int n = row.first; n <= row.last; ++n) {
            int want = row.values.empty() ? n + row.delta : row.values[n - row.first];
            EXPECT_EQ(TARNErrnoFull(n), want) << "system " << n;
            if (want < 128) {
                EXPECT_TRUE(toSystem.emplace(want, n).second) << "duplicate " << want;
            }
        }
    }
    ASSERT_EQ(toSystem.size(), 128u);
    for (const auto &[tarn, sys] : toSystem) {
        EXPECT_EQ(TARNToSystemErrnoFull(tarn), sys) << "file-system " << tarn;
    }
    for (int n = 1; n <= 129; ++n) EXPECT_EQ(TARNToSystemErrnoFull(TARNErrnoFull(n)), n) << n;

    // Fold groups; every other number is left alone.
    std::set<int> folded;
    for (const FoldGroup &g : kFoldGroups) {
        for (const auto &[first, last] : g.ranges) {
            for (int n = first; n <= last; ++n) {
                EXPECT_EQ(FoldTARNErrno(n), g.result) << n;
                EXPECT_EQ(TARNToSystemErrnoFull(n), TARNToSystemErrnoFull(g.result)) << n;
                EXPECT_TRUE(folded.insert(n).second) << "listed twice: " << n;
            }
        }
    }
    for (int n = -5; n <= 2000; ++n) {
        if (!folded.count(n)) {
            EXPECT_EQ(FoldTARNErrno(n), n) << n;
        }
    }

    // The ends of the ranges and the single cases.
    const struct {
        int in, toTarn, toSystem;  // toTarn: TARNErrnoFull(in); toSystem: TARNToSystemErrnoFull(in)
    } kEnds[] = {
        {2, 2, 2},        {42, 35, 49}, {52, 1052, 116},  {130, 1130, 130}, {-3, -3, -3},
        {1052, 2052, 52}, {46, 39, 16}, {749, 1749, 529}, {202, 1202, 22},  {246, 1246, 0},
        {-1, -1, -1},     {0, 0, 0},    {500, 1500, 500}, {998, 1998, 998}, {1000, 2000, 0},
    };
    for (const auto &c : kEnds) {
        EXPECT_EQ(TARNErrnoFull(c.in), c.toTarn) << c.in;
        EXPECT_EQ(TARNToSystemErrnoFull(c.in), c.toSystem) << c.in;
    }
}

// Numbers near the top of int stay in range instead of overflowing.
TEST(ErrorTables, HugeSystemNumbersStayInRange) {
    EXPECT_EQ(TARNErrnoFull(INT_MAX - 1000), INT_MAX);
    EXPECT_EQ(TARNErrnoFull(INT_MAX - 999), INT_MAX);
    EXPECT_EQ(TARNErrnoFull(INT_MAX), INT_MAX);
    EXPECT_EQ(TARNErrnoFull(INT_MAX - 1001), INT_MAX - 1);
}

TEST(ErrorNumbers, ErrnoHelpersTranslateBothWays) {
    errno = ENOTEMPTY;  // 39 -> 87
    EXPECT_EQ(plxErrno(), 87);
    EXPECT_EQ(plxErrnoChecked(), 87);
    errno = 0;
    EXPECT_EQ(plxErrno(), 0);
    EXPECT_EQ(plxErrnoChecked(), -1);
    plxSetErrno(1052);
    EXPECT_EQ(errno, 52);
    plxSetErrno(0);
    EXPECT_EQ(errno, 0);
}

}  // namespace
