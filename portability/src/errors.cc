// Error-number translation between the system's and the file system's
// numbering, and the errno helpers built on it.
#include "portability/errors.h"

#include <array>
#include <cerrno>
#include <climits>

#include "portability/trace.h"
#include "trace_events.h"

namespace {

// System number (0..129) -> file-system number.
constexpr Errno linux2tarn[130] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,     // 0..
    10,   11,   12,   13,   14,   15,   16,   17,   18,   19,    // 10..
    20,   21,   22,   23,   24,   25,   26,   27,   28,   29,    // 20..
    30,   31,   32,   33,   34,   45,   86,   49,   109,  87,    // 30..
    85,   1041, 35,   36,   37,   38,   39,   40,   41,   42,    // 40..
    43,   44,   1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059,  // 50..
    123,  122,  119,  118,  1064, 1065, 93,   126,  1068, 1069,  // 60..
    1070, 121,  125,  1073, 120,  127,  1076, 1077, 1078, 1079,  // 70..
    1080, 1081, 1082, 1083, 116,  82,   1086, 84,   57,   58,    // 80..
    59,   60,   61,   62,   63,   64,   65,   66,   67,   68,    // 90..
    69,   70,   71,   72,   73,   74,   75,   76,   77,   115,   // 100..
    78,   79,   80,   81,   56,   55,   52,   1117, 1118, 1119,  // 110..
    1120, 1121, 88,   1123, 1124, 117,  1126, 1127, 1128, 1129,  // 120..
};

// File-system number (0..127) -> system number: the inverse of linux2tarn,
// plus 46 -> 16 and 48 -> 124; numbers linux2tarn never gives map to
// themselves.
constexpr std::array<int, 128> InvertLinux2tarn() {
    std::array<int, 128> table{};
    for (int e = 0; e < 128; ++e) table[e] = e;
    for (int n = 0; n < 130; ++n) {
        if (linux2tarn[n] < 128) table[linux2tarn[n]] = n;
    }
    table[46] = 16;
    table[48] = 124;
    return table;
}
constexpr std::array<int, 128> tarn2linux = InvertLinux2tarn();

// linux2tarn gives every number below 128 at most once, so its inverse is
// one system number per file-system number.
constexpr bool GivenAtMostOnce() {
    for (int n = 0; n < 130; ++n) {
        for (int m = n + 1; m < 130; ++m) {
            if (linux2tarn[n] < 128 && linux2tarn[n] == linux2tarn[m]) return false;
        }
    }
    return true;
}
static_assert(GivenAtMostOnce());

// The file system's specific numbers and the general condition each stands
// for, as ranges [first, last].
struct FoldRange {
    int16_t first, last;
    int16_t result;
};
constexpr FoldRange kFolds[] = {
    {202, 203, 22}, {204, 204, 12}, {207, 207, 16}, {208, 208, 52}, {210, 210, 1},  {211, 212, 52},
    {213, 213, 28}, {214, 214, 5},  {215, 216, 22}, {217, 218, 5},  {219, 221, 28}, {222, 222, 5},
    {223, 223, 11}, {224, 225, 52}, {226, 230, 5},  {231, 233, 80}, {234, 234, 5},  {235, 235, 80},
    {236, 236, 48}, {238, 238, 5},  {239, 239, 11}, {240, 242, 22}, {244, 244, 22}, {246, 246, 0},
    {247, 247, 16}, {248, 248, 52}, {249, 249, 5},  {250, 250, 52}, {251, 251, 5},  {252, 252, 28},
    {253, 253, 48}, {254, 254, 26}, {301, 301, 22}, {302, 302, 11}, {304, 304, 78}, {305, 305, 12},
    {307, 307, 52}, {309, 309, 16}, {310, 310, 1},  {311, 311, 11}, {312, 314, 1},  {316, 316, 1},
    {317, 317, 22}, {318, 318, 1},  {319, 319, 5},  {323, 323, 22}, {324, 324, 12}, {333, 333, 22},
    {666, 672, 52}, {673, 673, 22}, {674, 674, 16}, {675, 677, 22}, {678, 678, 5},  {679, 679, 46},
    {680, 680, 16}, {681, 681, 11}, {682, 682, 5},  {683, 683, 78}, {684, 685, 5},  {686, 686, 52},
    {687, 691, 5},  {692, 692, 23}, {693, 694, 80}, {696, 696, 22}, {703, 703, 1},  {708, 708, 26},
    {709, 710, 22}, {711, 711, 1},  {715, 715, 5},  {717, 718, 80}, {719, 719, 70}, {720, 721, 22},
    {722, 722, 1},  {725, 725, 48}, {726, 727, 1},  {730, 730, 1},  {733, 733, 5},  {742, 742, 22},
    {748, 748, 11}, {751, 751, 28}, {752, 752, 22}, {759, 759, 28}, {763, 764, 22}, {770, 770, 5},
    {778, 778, 1},  {779, 779, 22}, {780, 782, 5},  {783, 785, 22}, {786, 786, 2},  {789, 789, 22},
};

}  // namespace

Errno TARNErrnoFull(int systemNumber) {
    if (systemNumber <= 0) return systemNumber;
    if (systemNumber <= 129) return linux2tarn[systemNumber];
    // No system gives numbers this large; they stay in range rather than wrap.
    if (systemNumber > INT_MAX - 1000) return INT_MAX;
    return systemNumber + 1000;
}

Errno FoldTARNErrno(Errno e) {
    if (e < 202 || e > 789) return e;
    for (const FoldRange &f : kFolds) {
        if (e >= f.first && e <= f.last) return f.result;
    }
    return e;
}

int TARNToSystemErrnoFull(Errno e) {
    if (e == 0) return 0;
    e = FoldTARNErrno(e);
    if (e < 0) return e;
    if (e <= 127) return tarn2linux[e];
    if (e == 749) return 529;
    if (e > 999) return e - 1000;
    return e;
}

Errno plxErrno() {
    return TARNErrnoFull(errno);
}

void plxSetErrno(Errno e) {
    errno = TARNToSystemErrnoFull(e);
}

Errno plxErrnoChecked() {
    Errno e = TARNErrnoFull(errno);
    if (e != 0) return e;
    if (isTraceOn() && TraceFlagsP[kPlxTraceClass] >= 1) _DTrace0(kTraceErrnoZero);
    return -1;
}
