// Walk benchmark: reads every directory of a large tree once through the
// client library (a handle per directory, tarn_iopen64, tarn_ireaddir64), as
// the path finder does, and once with plain openat + getdents64, and prints
// the median time of each over several rounds and their ratio.
//
// Usage: libtarn_walk_bench [dir [rounds]]   (dir empty or missing: $SANDBOX_SCRATCH)
// Run it as root inside the sandbox so that directories open by file handle:
//   build/default/bin/sandbox -- build/default/bin/libtarn_walk_bench
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tarn/libtarn.h"

namespace {

constexpr int kTopDirs = 40, kSubDirs = 50, kFilesPerDir = 40;

bool MakeTree(const std::string &root) {
    if (mkdir(root.c_str(), 0755) != 0) return false;
    char name[64];
    for (int i = 0; i < kTopDirs; ++i) {
        std::string top = root + "/top" + std::to_string(i);
        if (mkdir(top.c_str(), 0755) != 0) return false;
        for (int j = 0; j < kSubDirs; ++j) {
            std::string sub = top + "/sub" + std::to_string(j);
            if (mkdir(sub.c_str(), 0755) != 0) return false;
            for (int k = 0; k < kFilesPerDir; ++k) {
                snprintf(name, sizeof name, "/file-with-a-typical-name-%04d", k);
                int fd = open((sub + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                close(fd);
            }
        }
    }
    return true;
}

// The library's walk, as the path finder's workers do it.
size_t WalkLibrary(const std::string &root, uint64_t rootIno) {
    std::vector<uint64_t> todo{rootIno};
    size_t entries = 0;
    while (!todo.empty()) {
        uint64_t ino = todo.back();
        todo.pop_back();
        tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(root.c_str());
        tarn_ifile_t *f = h ? tarn_iopen64(h, ino, 0, nullptr, nullptr) : nullptr;
        if (!f) {
            perror("tarn_iopen64");
            exit(1);
        }
        const tarn_direntx64_t *e;
        while (tarn_ireaddir64(f, &e) == 0 && e) {
            ++entries;
            if (e->d_type == TARN_DE_DIR && strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                todo.push_back(e->d_ino);
        }
        tarn_iclose(f);
        tarn_free_fssnaphandle(h);
    }
    return entries;
}

// The same walk by path with the plain system calls.
size_t WalkPlain(const std::string &root) {
    std::vector<std::string> todo{root};
    std::vector<char> buf(64 * 1024);
    size_t entries = 0;
    while (!todo.empty()) {
        std::string dir = std::move(todo.back());
        todo.pop_back();
        int fd = openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            perror("openat");
            exit(1);
        }
        ssize_t n;
        while ((n = getdents64(fd, buf.data(), buf.size())) > 0) {
            for (ssize_t pos = 0; pos < n;) {
                auto *d = reinterpret_cast<struct dirent64 *>(buf.data() + pos);
                pos += d->d_reclen;
                ++entries;
                if (d->d_type == DT_DIR && strcmp(d->d_name, ".") && strcmp(d->d_name, ".."))
                    todo.push_back(dir + "/" + d->d_name);
            }
        }
        close(fd);
    }
    return entries;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double TimeMs(F f, size_t *entries) {
    auto start = std::chrono::steady_clock::now();
    *entries = f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char **argv) {
    const char *base = argc > 1 && *argv[1] ? argv[1] : getenv("SANDBOX_SCRATCH");
    const int rounds = argc > 2 ? atoi(argv[2]) : 9;
    if (!base || rounds < 1) {
        fprintf(stderr, "Usage: %s [dir [rounds]]\n", argv[0]);
        return 2;
    }
    const std::string root = std::string(base) + "/walk-bench";
    if (!MakeTree(root)) {
        perror(root.c_str());
        return 1;
    }
    if (tarn_lib_init(0) != 0) return 1;
    struct stat st;
    stat(root.c_str(), &st);
    std::vector<double> lib, plain;
    size_t libEntries = 0, plainEntries = 0;
    WalkPlain(root);  // warm the caches
    for (int r = 0; r < rounds; ++r) {
        lib.push_back(TimeMs([&] { return WalkLibrary(root, st.st_ino); }, &libEntries));
        plain.push_back(TimeMs([&] { return WalkPlain(root); }, &plainEntries));
    }
    const int dirs = 1 + kTopDirs + kTopDirs * kSubDirs;
    printf("tree: %d directories, %zu entries (library) / %zu (plain); %d rounds\n", dirs,
           libEntries, plainEntries, rounds);
    printf("tarn_iopen64 + tarn_ireaddir64: median %.2f ms\n", Median(lib));
    printf("openat + getdents64:            median %.2f ms\n", Median(plain));
    printf("ratio library / plain:          %.2f\n", Median(lib) / Median(plain));
    return 0;
}
