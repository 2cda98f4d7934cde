#include "inode_set.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "portability/wrappers.h"

uint64_t *Inode = nullptr;
int64_t numInodes = 0;
int64_t maxInodes = 0;
unsigned char *InodeSeen = nullptr;

namespace {

// The first mapping holds this many numbers; each growth doubles it.
constexpr int64_t kFirstCapacity = 1024;

// Longest piece of a line of an inode file, as one read gives it.
constexpr int kPieceSize = 256;

// The "%lld" conversion over any character source with one character of
// look-ahead.  Src offers Peek() (the next character or EOF) and Take().
template <class Src>
bool ScanLongLong(Src &src, long long *value) {
    int c = src.Peek();
    while (c != EOF && std::isspace(c)) {
        src.Take();
        c = src.Peek();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        src.Take();
        c = src.Peek();
    }
    if (c == EOF || !std::isdigit(c)) return false;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; c != EOF && std::isdigit(c); src.Take(), c = src.Peek()) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (overflow) magnitude = limit;
    *value =
        negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

struct TextSource {
    const char *p;
    int Peek() const { return *p ? static_cast<unsigned char>(*p) : EOF; }
    void Take() { ++p; }
};

// Reads a stream character by character; the character that ends a number
// goes back to the stream, as with scanf.
struct StreamSource {
    FILE *f;
    int c = EOF;
    bool have = false;
    int Peek() {
        if (!have) {
            c = getc_unlocked(f);
            have = true;
        }
        return c;
    }
    void Take() { have = false; }
    ~StreamSource() {
        if (have && c != EOF) ungetc(c, f);
    }
};

void Grow() {
    const int64_t newMax = maxInodes == 0 ? kFirstCapacity : maxInodes * 2;
    const size_t newBytes = static_cast<size_t>(newMax) * sizeof(uint64_t);
    void *p;
    if (Inode == nullptr) {
        p = mmap(nullptr, newBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        p = mremap(Inode, static_cast<size_t>(maxInodes) * sizeof(uint64_t), newBytes,
                   MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) {
        fprintf(stderr, "Too many inodes (%lld)\n", static_cast<long long>(maxInodes));
        ExitFlushed(1);
    }
    Inode = static_cast<uint64_t *>(p);
    maxInodes = newMax;
}

// Adds every number of an inode file; other pieces are echoed.
void ReadInodeFile(FILE *f) {
    // A large stdio buffer: the files a sweep writes hold millions of lines.
    setvbuf(f, nullptr, _IOFBF, 1 << 20);
    char piece[kPieceSize];
    while (fgets_unlocked(piece, sizeof piece, f) != nullptr) {
        if (std::isdigit(static_cast<unsigned char>(piece[0]))) {
            TextSource src{piece};
            long long v;
            if (ScanLongLong(src, &v)) addInum(static_cast<uint64_t>(v));
        } else {
            // Echoed as "%s\n": a piece that holds its line end is followed
            // by an empty line.  Through the walk's own stream, so that the
            // echo stays ahead of every found line.
            Stdout().Append({std::string_view(piece), "\n"});
        }
    }
}

}  // namespace

void SealInodes() {
    if (numInodes == 0) return;
    std::sort(Inode, Inode + numInodes);
    numInodes = std::unique(Inode, Inode + numInodes) - Inode;
}

int addInum(uint64_t number) {
    if (numInodes >= maxInodes) {
        // Full: drop the duplicates first, so that memory follows the count
        // of distinct numbers rather than the length of the input; grow only
        // when that leaves less than a quarter free.  Each sort is followed
        // by at least a quarter of the capacity of insertions, so loading
        // stays O(n log n).
        SealInodes();
        if (numInodes >= maxInodes - maxInodes / 4) Grow();
    }
    Inode[numInodes++] = number;
    return 0;
}

int AllocInodeSeen() {
    InodeSeen = static_cast<unsigned char *>(
        calloc(static_cast<size_t>(std::max<int64_t>(numInodes, 1)), 1));
    return InodeSeen == nullptr ? ENOMEM : 0;
}

int testinode(uint64_t number) {
    const uint64_t *end = Inode + numInodes;
    const uint64_t *it = std::lower_bound(static_cast<const uint64_t *>(Inode), end, number);
    if (it == end || *it != number) return -1;
    return static_cast<int>(it - Inode);
}

const char *ParseLongLong(const char *p, long long *value) {
    TextSource src{p};
    return ScanLongLong(src, value) ? src.p : nullptr;
}

int getinodes(const char *value) {
    const unsigned char first = static_cast<unsigned char>(value[0]);
    long long v;
    if (std::isdigit(first)) {
        if (ParseLongLong(value, &v)) addInum(static_cast<uint64_t>(v));
        return 0;
    }
    if (first == '-') {
        StreamSource src{stdin};
        while (ScanLongLong(src, &v)) addInum(static_cast<uint64_t>(v));
        return 0;
    }
    FILE *f = nullptr;
    const int rc = plxFopenRc(value, "r", &f, INHERIT_NO);
    if (rc != 0) {
        Stdout().Flush();  // what earlier -i files echoed comes first
        fprintf(stderr, "Error opening %s: %s\n", value, strerror(rc));
        ExitFlushed(1);
    }
    ReadInodeFile(f);
    fclose(f);
    return 0;
}
