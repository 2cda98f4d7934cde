// Walk benchmark (Google Benchmark): reads every directory of a tree of some
// 2,000 directories and 80,000 files through the client library (a handle
// per directory, tarn_iopen64, tarn_ireaddir64), as the path finder does
// (BM_WalkLibrary), and with plain openat + getdents64 (BM_WalkPlain).  Run
// with --benchmark_repetitions to get medians; the ratio of the two is the
// library's overhead.
//
// Usage: libtarn_walk_bench [Google Benchmark flags]
// The tree is made under $SANDBOX_SCRATCH (or $TMPDIR, or /tmp).  Run it as
// root inside the sandbox so that directories open by file handle (run.sh).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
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

// The tree, made once for every benchmark of the run.
struct Tree {
    std::string root;
    uint64_t ino = 0;
};

const Tree &TheTree() {
    static const Tree tree = [] {
        const char *base = getenv("SANDBOX_SCRATCH");
        if (!base || !*base) base = getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
        Tree t;
        t.root = std::string(base) + "/walk-bench-" + std::to_string(getpid());
        if (!MakeTree(t.root) || tarn_lib_init(0) != 0) {
            perror(t.root.c_str());
            exit(1);
        }
        struct stat st;
        stat(t.root.c_str(), &st);
        t.ino = st.st_ino;
        WalkPlain(t.root);  // warm the caches
        return t;
    }();
    return tree;
}

void BM_WalkLibrary(benchmark::State &state) {
    const Tree &t = TheTree();
    size_t entries = 0;
    for (auto _ : state) entries = WalkLibrary(t.root, t.ino);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkLibrary)->Unit(benchmark::kMillisecond);

void BM_WalkPlain(benchmark::State &state) {
    const Tree &t = TheTree();
    size_t entries = 0;
    for (auto _ : state) entries = WalkPlain(t.root);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkPlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
