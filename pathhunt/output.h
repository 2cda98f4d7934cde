// Output of pathhunt: the number columns of its lines, formatted without
// allocating, a block buffer in front of a descriptor, the two streams of
// the process and its diagnostics.
//
// The walk can report millions of lines, so lines are assembled from their
// parts straight into one large buffer and written in blocks; a line is
// never split between two writes unless it is longer than the whole buffer.
#ifndef PATHHUNT_OUTPUT_H
#define PATHHUNT_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// Room for a few numbers of a line, e.g. "%10llu\t%10d\t0x%X\t", at their longest.
inline constexpr size_t kMaxNumberColumns = 64;

// Each writes one number at p and returns the end.
char *PutSigned(char *p, int64_t v);  // "%lld"
char *PutHex(char *p, uint32_t v);    // "%X"

// "%10llu\t%10d\t": the inode number and snapshot id columns of every line.
char *PutInodeColumns(char *p, uint64_t inode, int snapId);

// "%10llu\t%10d\t0x%X\t": the columns of a found line of a directory entry,
// the last the low 32 bits of its generation number.
char *PutFoundColumns(char *p, uint64_t inode, uint64_t generation, int snapId);

// A buffer in front of a descriptor.  Not locked: its users serialise.
class OutputStream {
  public:
    // The buffer is the caller's and outlives the stream: the two streams of
    // the process buffer in static storage, so that even a process out of
    // memory can still write out and end.
    OutputStream(int fd, char *buffer, size_t capacity);

    // Adds the parts of one line; a line that does not fit the free room
    // goes out after what is already buffered.  0, or the error number of a
    // failed write (the buffer is then dropped).
    int Append(std::initializer_list<std::string_view> parts);

    // Adds one line that fill(p) writes at p, returning its end, in at most
    // `most` bytes (no more than the whole buffer): lines formatted in place.
    // 0, or the error number of a failed write.
    template <class Fill>
    int AppendWith(size_t most, Fill fill) {
        if (most > capacity_ - used_) {
            if (int rc = Flush()) return rc;
        }
        used_ = static_cast<size_t>(fill(buf_ + used_) - buf_);
        return 0;
    }

    // Writes out everything buffered: 0 or the error number.
    int Flush();

  private:
    int WriteAll(const char *p, size_t n);

    int fd_;
    size_t capacity_;
    size_t used_ = 0;
    char *buf_;
};

// Standard output and standard error of pathhunt's lines (only --help and
// --version print through stdio).  Stderr() is the main thread's, for the
// report of numbers never found; every other line on standard error is a
// diagnostic written with Complain.
OutputStream &Stdout();
OutputStream &Stderr();

// Writes one diagnostic, formatted as by printf, to standard error at once
// (after the report lines Stderr() holds), whole and in one write when it
// fits a kilobyte.  Safe from any thread.
void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Every way out of pathhunt: writes out what Stdout(), Stderr() and stdio
// still hold, then ends the process with status at once (_exit), without
// running destructors, so that a worker still running can never meet a
// destroyed buffer.  With workers running the caller holds OutputMutex,
// which every worker takes before it writes.
[[noreturn]] void ExitFlushed(int status);

// Called by ExitFlushed once everything is written, just before the process
// ends (pathhunt-mpi takes its leave of the MPI job there).  Null: nothing.
extern void (*BeforeExitP)(int status);

#endif  // PATHHUNT_OUTPUT_H
