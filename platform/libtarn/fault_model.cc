#include "fault_model.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace tarn::platform {

namespace {

constexpr const char kFaultFile[] = "/run/tarn-standin-faults";

int ErrorNamed(const std::string &word) {
    static const std::map<std::string, int> kErrors = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EDQUOT", EDQUOT}, {"EROFS", EROFS},
        {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EPERM", EPERM},
    };
    if (word == "killed") return kKilledAfterWork;
    const auto it = kErrors.find(word);
    return it == kErrors.end() ? 0 : it->second;
}

// The file's faults, read once; a line that names no known fault is none.
std::map<std::string, int> ReadFaults() {
    std::map<std::string, int> faults;
    std::ifstream in(kFaultFile);
    std::string name, what;
    while (in >> name >> what) {
        if (const int fault = ErrorNamed(what)) faults[name] = fault;
    }
    return faults;
}

}  // namespace

int InjectedFault(const char *name) {
    static const std::map<std::string, int> faults = ReadFaults();
    if (faults.empty()) return 0;
    const auto it = faults.find(name);
    return it == faults.end() ? 0 : it->second;
}

}  // namespace tarn::platform
