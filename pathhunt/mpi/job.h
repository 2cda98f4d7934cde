// The MPI job of pathhunt-mpi: this process's place in it, the tags of the
// messages its processes exchange, and sends that never block.
//
// Only the main thread of a process calls MPI (MPI_THREAD_FUNNELED); the
// walk's workers hand it what they have through the work queue and a socket.
#ifndef PATHHUNT_MPI_JOB_H
#define PATHHUNT_MPI_JOB_H

#include <mpi.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace job {

int Rank();
int Size();
inline bool Leads() {
    return Rank() == 0;
}

enum Tag : int {
    // the walk
    kSteal = 1,  // an idle process asks for directories (empty)
    kWork,       // the answer: directories, possibly none
    kToken,      // the termination token: {black, count}
    kDone,       // the walk is over (from the first process)
    kOutput,     // found lines for the first process to write
    kOutputEnd,  // no more output from this process
    // the split set
    kNumbers,     // wanted numbers for their owner, from process 0
    kNumbersEnd,  // no more wanted numbers
    kForward,     // entries for the owner of their numbers: {inode, generation, path}...
    kForwardEnd,  // no more entries from this process
    kNotFound,    // numbers not found, ascending, to process 0 (none: the last)
    // the sweep
    kRun,      // a re-run to make: {index, argv...}
    kRunDone,  // its end: {index, spawn error, wait status, out, err}
    kCancel,   // end the re-run now (a run before it failed)
    kStop,     // no more re-runs
};

// Sends without blocking: each send keeps its bytes until it completes, so
// two processes sending to each other at once never wait on one another.
class Outbox {
  public:
    ~Outbox() { Drain(); }
    void Send(int to, Tag tag, std::string bytes);
    // Forgets the sends that completed; true when none is left.
    bool Progress();
    // Waits until every send completed.
    void Drain();

  private:
    struct Pending {
        MPI_Request request;
        std::string bytes;
    };
    std::list<Pending> pending_;
};

// Receives the message that probe found, whole.
std::string Receive(const MPI_Status &probe);

// Numbers and texts packed into a message, in the byte order of the
// machine (every node of a job shares it).
void PutU64(std::string *out, uint64_t v);
void PutText(std::string *out, std::string_view text);
// Each reads at *p (advancing it) within end: false when the message ends
// too soon.
bool GetU64(const char **p, const char *end, uint64_t *v);
bool GetText(const char **p, const char *end, std::string_view *text);

// Sleeps a little: the main thread polls for messages between its steps.
void Nap(long microseconds);

// Waits for a request, napping between tests, where a process may wait
// long for another (process 0 reading the numbers): Open MPI's blocking
// calls keep a processor busy all the while, which on a node with more
// processes than processors takes it from the process being waited for.
// Only for small messages: the naps would slow a large transfer, which
// moves only while tested.
void Await(MPI_Request *request);

}  // namespace job

#endif  // PATHHUNT_MPI_JOB_H
