// gen_tree: builds the same realistic tree on every run, for the pathhunt
// benchmarks.
//
// Usage: gen_tree DIR SAMPLEFILE [SCALE]
//
// DIR (which must not exist) receives about SCALE x 1,000,000 entries
// (SCALE defaults to 1): some 30,000 directories reaching past depth 10,
// three directories of more than 50,000 files each, files spread over the
// directories, hard links, symbolic links (to files, to directories and
// dangling), and a share of long names up to 255 bytes.  SAMPLEFILE receives
// the inode numbers of 1,000 entries spread over the tree, one per line.
// Files are created empty with mknodat, one directory at a time, so that
// building the tree costs as little as possible.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t n) { return Next() % n; }
};

struct Dir {
    int parent;
    int depth;
    std::string name;
    std::string path;  // relative to DIR
};

[[noreturn]] void Die(const char *what, const std::string &path) {
    fprintf(stderr, "gen_tree: %s %s: %s\n", what, path.c_str(), strerror(errno));
    exit(1);
}

// Names: mostly short, one in fifty long (200 to 255 bytes).
std::string Name(Rng &rng, char kind, uint64_t serial) {
    std::string name = kind + std::to_string(serial);
    if (rng.Below(50) == 0) {
        const size_t len = 200 + rng.Below(56);
        name.push_back('_');
        while (name.size() < len) name.push_back(static_cast<char>('a' + rng.Below(26)));
    }
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: gen_tree DIR SAMPLEFILE [SCALE]\n");
        return 2;
    }
    const std::string root = argv[1];
    const double scale = argc > 3 ? atof(argv[3]) : 1.0;
    const int nDirs = static_cast<int>(30000 * scale);
    const int bigDirFiles[] = {static_cast<int>(62000 * scale), static_cast<int>(56000 * scale),
                               static_cast<int>(51000 * scale)};
    const int nFiles = static_cast<int>(790000 * scale);
    const int nHardLinks = static_cast<int>(20000 * scale);
    const int nSymlinks = static_cast<int>(10000 * scale);
    Rng rng{20240611};

    if (mkdir(root.c_str(), 0755) != 0) Die("mkdir", root);

    // Directories: each new one hangs below one of the last few made (which
    // builds depth) or below any one (which builds breadth); a chain of
    // fifteen levels makes sure the tree reaches past depth 10.
    std::vector<Dir> dirs;
    dirs.push_back({-1, 0, "", ""});
    for (int i = 1; i < nDirs; ++i) {
        int parent;
        if (i <= 15) {
            parent = i - 1;
        } else if (rng.Below(2) == 0) {
            parent = i - 1 - static_cast<int>(rng.Below(static_cast<uint64_t>(std::min(i, 64))));
        } else {
            parent = static_cast<int>(rng.Below(static_cast<uint64_t>(i)));
        }
        Dir d{parent, dirs[static_cast<size_t>(parent)].depth + 1,
              Name(rng, 'd', static_cast<uint64_t>(i)), ""};
        d.path = dirs[static_cast<size_t>(parent)].path + "/" + d.name;
        dirs.push_back(d);
    }
    int maxDepth = 0;
    for (const Dir &d : dirs) maxDepth = std::max(maxDepth, d.depth);

    // Everything is made relative to the tree's root descriptor; paths are
    // relative to it ("a/b", "." for the root itself).
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (rootFd < 0) Die("open", root);
    auto rel = [&](int dir) -> std::string {
        const std::string &p = dirs[static_cast<size_t>(dir)].path;
        return p.empty() ? "." : p.substr(1);
    };
    for (size_t i = 1; i < dirs.size(); ++i) {
        if (mkdirat(rootFd, rel(static_cast<int>(i)).c_str(), 0755) != 0)
            Die("mkdir", dirs[i].path);
    }

    // Files: the big directories first, the rest spread at random; then made
    // one directory at a time.
    struct File {
        int dir;
        std::string name;
    };
    std::vector<File> files;
    files.reserve(static_cast<size_t>(nFiles) + 200000);
    uint64_t serial = 0;
    int bigDirIndex = 0;
    for (int count : bigDirFiles) {
        const int dir = (1000 + 7919 * bigDirIndex++) % nDirs;
        for (int j = 0; j < count; ++j) files.push_back({dir, Name(rng, 'f', serial++)});
    }
    for (int j = 0; j < nFiles; ++j) {
        files.push_back({static_cast<int>(rng.Below(dirs.size())), Name(rng, 'f', serial++)});
    }
    std::vector<std::vector<size_t>> filesOf(dirs.size());
    for (size_t j = 0; j < files.size(); ++j)
        filesOf[static_cast<size_t>(files[j].dir)].push_back(j);
    for (size_t i = 0; i < dirs.size(); ++i) {
        const int fd = openat(rootFd, rel(static_cast<int>(i)).c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) Die("open", dirs[i].path);
        for (size_t j : filesOf[i]) {
            if (mknodat(fd, files[j].name.c_str(), S_IFREG | 0644, 0) != 0)
                Die("mknod", files[j].name);
        }
        close(fd);
    }
    auto filePath = [&](const File &f) { return rel(f.dir) + "/" + f.name; };

    // Hard links of random files into random directories.
    for (int j = 0; j < nHardLinks; ++j) {
        const File &f = files[rng.Below(files.size())];
        const int to = static_cast<int>(rng.Below(dirs.size()));
        const std::string link = rel(to) + "/h" + std::to_string(j) + "_" + f.name.substr(0, 40);
        if (linkat(rootFd, filePath(f).c_str(), rootFd, link.c_str(), 0) != 0) Die("link", link);
    }

    // Symbolic links: to files, to directories (never followed by a walk),
    // and dangling.
    for (int j = 0; j < nSymlinks; ++j) {
        const int in = static_cast<int>(rng.Below(dirs.size()));
        std::string target;
        switch (j % 3) {
            case 0:
                target = root + "/" + filePath(files[rng.Below(files.size())]);
                break;
            case 1:
                target = root + "/" + rel(static_cast<int>(rng.Below(dirs.size())));
                break;
            default:
                target = "/nonexistent/target" + std::to_string(j);
                break;
        }
        const std::string link = rel(in) + "/s" + std::to_string(j);
        if (symlinkat(target.c_str(), rootFd, link.c_str()) != 0) Die("symlink", link);
    }

    // The sample: 1,000 entries spread evenly, one in ten a directory.
    FILE *sample = fopen(argv[2], "w");
    if (sample == nullptr) Die("fopen", argv[2]);
    for (size_t j = 0; j < 1000; ++j) {
        const std::string p = j % 10 == 0 ? rel(static_cast<int>(j * dirs.size() / 1000))
                                          : filePath(files[j * files.size() / 1000]);
        struct stat st;
        if (fstatat(rootFd, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Die("stat", p);
        fprintf(sample, "%llu\n", static_cast<unsigned long long>(st.st_ino));
    }
    fclose(sample);
    close(rootFd);

    fprintf(stderr,
            "gen_tree: %zu directories (depth %d), %zu files, %d hard links, %d symbolic links\n",
            dirs.size(), maxDepth, files.size(), nHardLinks, nSymlinks);
    return 0;
}
