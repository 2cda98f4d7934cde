// Fuzz target: the line parsers of pathhunt's sweep on arbitrary command
// output and input files.
//
// Every line of the input goes through each parser (snapshot, fileset and
// fileset-status listings, header recognition, the sweep's input file) and
// the names read have their parentheses dropped as the sweep does; each line
// is also taken as a file-system name for the listings' command lines, which
// must stay within their bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sweep_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const char *l = line.c_str();

        SnapshotLine snapshot;
        if (ParseSnapshotLine(l, &snapshot) >= 1) {
            if (std::strlen(snapshot.name) > kListingWordMax) abort();
            DropParentheses(snapshot.name);
        }
        FilesetLine fileset;
        if (ParseFilesetLine(l, &fileset) >= 1) DropParentheses(fileset.name);
        FilesetStatusLine status;
        if (ParseFilesetStatusLine(l, &status) >= 2) {
            if (std::strlen(status.status) > kListingWordMax) abort();
        }
        SweepInputLine input;
        if (ParseSweepInputLine(l, &input) > 6) abort();
        for (list_action_type action : {list_snapshots, list_filesets, list_fileset_status}) {
            (void)IsListingHeader(action, l);
            std::string command;
            if (ListingCommand(action, l, &command) && command.size() > kListingCommandMax) abort();
        }
    }
    return 0;
}
