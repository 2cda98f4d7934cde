// Test helper: asks a freshly started shell whether it sees a descriptor of
// this process, i.e. whether the descriptor is inherited across exec.
#ifndef TARN_PORTABILITY_TESTS_CHILD_PROBE_H
#define TARN_PORTABILITY_TESTS_CHILD_PROBE_H

#include <cstdio>
#include <string>

#include "portability/pipe.h"

// Returns "inherited" or "closed", or what went wrong.
inline std::string ChildSeesDescriptor(int fd) {
    std::string cmd =
        "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo inherited || echo closed";
    pid_t pid = 0;
    FILE *out = pipeOpen(cmd.c_str(), "r", &pid);
    if (out == nullptr) return "pipeOpen failed";
    char line[64] = {};
    if (std::fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
    pipeClose(out, pid);
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

#endif  // TARN_PORTABILITY_TESTS_CHILD_PROBE_H
