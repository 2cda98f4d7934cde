#include "tree_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <utility>

namespace tarn::testing {
namespace {

char FindLetter(uint16_t type) {
    switch (type) {
        case TARN_DE_DIR:
            return 'd';
        case TARN_DE_REG:
            return 'f';
        case TARN_DE_LNK:
            return 'l';
        default:
            return '?';
    }
}

}  // namespace

bool MakeFixtureTree(const std::string &dir) {
    const std::string longName(255, 'n');
    std::string script =
        "set -e; cd '" + dir + "'; mkdir -p a/b/c 'with blank' d/" + longName +
        "/deeper e/f/g/h; echo data > a/file; ln a/file a/b/c/hardlink; ln a/file e/also;"
        " ln -s ../file a/b/to-file; ln -s ../d a/to-dir; ln -s nowhere a/dangling;"
        " mkfifo a/b/fifo; touch 'with blank/x y' d/" +
        longName + "/deeper/" + longName +
        // more entries than one batch of the directory reader holds
        "; mkdir many; seq -f 'many/entry-with-a-rather-long-name-%06g' 3000 | xargs touch"
        // a name of every length, each ending where a record may: files and,
        // for every seventh length, directories
        "; mkdir lengths; cd lengths; n=''; for i in $(seq 255); do n=$n$((i % 10));"
        " if [ $((i % 7)) = 0 ]; then mkdir $n; else touch $n; fi; done";
    int rc = system(script.c_str());
    EXPECT_EQ(rc, 0) << script;
    return rc == 0;
}

uint64_t MakeDeepChain(const std::string &dir, int levels) {
    // Descriptors of each level in turn: no path longer than one name is used.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << dir << ": " << strerror(errno);
    char name[16];
    for (int level = 1; fd >= 0 && level <= levels; ++level) {
        bool made = true;
        if (level % 100 == 0) {
            snprintf(name, sizeof name, "f%07d", level);
            int file = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            snprintf(name, sizeof name, "e%07d", level);
            made = file >= 0 && close(file) == 0 && mkdirat(fd, name, 0755) == 0;
        }
        snprintf(name, sizeof name, "d%07d", level);
        made = made && mkdirat(fd, name, 0755) == 0;
        int next = made ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        EXPECT_GE(next, 0) << "level " << level << ": " << strerror(errno);
        close(fd);
        fd = next;
    }
    struct stat st;
    uint64_t ino = fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
    if (fd >= 0) close(fd);
    return ino;
}

TreeView FindView(const std::string &dir) {
    std::string out = RunShell("find '" + dir + "' -printf '%i %y %p\\0'");
    TreeView view;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\0') {
            std::string line = out.substr(start, i - start);
            // Only the kinds the library tells apart; others show as '?'.
            size_t sp = line.find(' ');
            char y = line[sp + 1];
            if (y != 'd' && y != 'f' && y != 'l') line[sp + 1] = '?';
            view.insert(line);
            start = i + 1;
        }
    return view;
}

TreeView LibraryView(const std::string &dir, std::string *error) {
    TreeView view;
    error->clear();
    std::deque<std::pair<uint64_t, std::string>> todo{{InodeOf(dir), dir}};
    view.insert(std::to_string(todo.front().first) + " d " + dir);
    while (!todo.empty()) {
        auto [ino, path] = todo.front();
        todo.pop_front();
        tarn_fssnap_handle_t *handle = tarn_get_fssnaphandle_by_path(dir.c_str());
        if (!handle) {
            *error = "by_path: " + std::string(strerror(errno));
            return view;
        }
        tarn_ifile_t *f = tarn_iopen64(handle, ino, 0, nullptr, nullptr);
        if (!f) {
            *error = "iopen " + path + ": " + strerror(errno);
            tarn_free_fssnaphandle(handle);
            return view;
        }
        const tarn_direntx64_t *e = nullptr;
        int rc;
        while ((rc = tarn_ireaddir64(f, &e)) == 0 && e) {
            std::string name = e->d_name;
            if (name == "." || name == "..") {
                if (e->d_type != TARN_DE_DIR) *error = "dot entry not a directory";
                continue;
            }
            std::string child = path + "/" + name;
            view.insert(std::to_string(e->d_ino) + " " + FindLetter(e->d_type) + " " + child);
            if (e->d_type == TARN_DE_DIR) todo.emplace_back(e->d_ino, child);
        }
        if (rc != 0) *error = "ireaddir " + path + ": " + strerror(errno);
        tarn_iclose(f);
        tarn_free_fssnaphandle(handle);
    }
    return view;
}

std::string RunShell(const std::string &command) {
    std::string out;
    RunShellStatus(command, &out);
    return out;
}

int RunShellStatus(const std::string &command, std::string *out) {
    out->clear();
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t InodeOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

}  // namespace tarn::testing
