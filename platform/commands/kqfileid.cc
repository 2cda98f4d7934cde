// kqfileid: finds the paths of inode numbers in every snapshot and fileset
// of a file system, by running the path finder's sweep on an input file of
// "inode gen:gen snapshotId global filesetId" lines.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "admin.h"
#include "tarn/fixed_paths.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device inputFile");
    const std::string input = admin::NameArgument(argc, argv);
    const platform::MountEntry mount = admin::FindFs(argv[1]);
    const char *args[] = {paths::kPathhunt, "-a",   mount.device.c_str(), "-i",
                          input.c_str(),    nullptr};
    execv(paths::kPathhunt, const_cast<char *const *>(args));
    admin::Fail(std::string("cannot run ") + paths::kPathhunt + ": " + strerror(errno));
}
