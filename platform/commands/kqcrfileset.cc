// kqcrfileset: creates a fileset, unlinked: its root directory is kept out
// of sight until kqlinkfileset gives it a junction.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "admin.h"
#include "fileset_store.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device filesetName");
    const std::string name = admin::NameArgument(argc, argv);
    admin::CheckName(name, "fileset");
    admin::StateChange change(argv[1]);
    platform::FsState &state = change.state;
    if (state.FindFileset(name)) admin::Fail("Fileset " + name + " already exists.");
    platform::Fileset f;
    f.id = state.nextFilesetId++;
    f.name = name;
    f.status = platform::FilesetStatus::kUnlinked;
    f.created = time(nullptr);
    const std::string dir = platform::UnlinkedFilesetDir(change.mount, f.id);
    UniqueFd store = admin::OpenUnlinkedDir(change.mount, true);
    const std::string here = admin::UnlinkedName(f.id);
    struct stat st;
    if (mkdirat(store.get(), here.c_str(), 0755) != 0 ||
        fstatat(store.get(), here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        admin::Fail("cannot make " + dir + ": " + strerror(errno));
    f.rootInode = st.st_ino;
    state.filesets.push_back(f);
    change.Save();
    printf("Fileset %s created with id %d root inode %llu.\n", name.c_str(), f.id,
           static_cast<unsigned long long>(f.rootInode));
    return 0;
}
