// kqchfs: changes the replication settings and the format version of a
// file system.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "admin.h"

using namespace tarn;

namespace {

constexpr int32_t kMostReplicas = 3;

bool ValidVersion(const std::string &v) {
    size_t dot = v.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == v.size()) return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (i != dot && !isdigit(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device [-r dataReplicas] [-R maxDataReplicas] [-V major.minor]");
    if (argc < 4 || argc % 2 != 0 || argv[1][0] == '-') admin::Usage();
    admin::StateChange change(argv[1]);
    platform::FsState &state = change.state;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-r") {
            state.dataReplicas = admin::ParseNumber(argv[i + 1]);
        } else if (option == "-R") {
            state.maxDataReplicas = admin::ParseNumber(argv[i + 1]);
        } else if (option == "-V") {
            if (!ValidVersion(argv[i + 1]))
                admin::Fail(std::string("invalid version '") + argv[i + 1] + "'");
            state.version = argv[i + 1];
        } else {
            admin::Usage();
        }
    }
    if (state.maxDataReplicas < 1 || state.maxDataReplicas > kMostReplicas)
        admin::Fail("the maximum number of data replicas must lie between 1 and " +
                    std::to_string(kMostReplicas));
    if (state.dataReplicas < 1 || state.dataReplicas > state.maxDataReplicas)
        admin::Fail("the number of data replicas must lie between 1 and the maximum");
    for (const platform::Pool &p : state.pools)
        if (p.replication > state.maxDataReplicas)
            admin::Fail("pool " + p.name + " replicates more often than the new maximum");
    change.Save();
    return 0;
}
