// pathhunt's walk where the tree changes under it or the process runs short
// of memory or descriptors: the real binary in the sandbox, as root, so that
// directories are opened by inode number.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"

namespace {

std::string Numbers(const std::vector<uint64_t> &numbers) {
    std::string text;
    for (uint64_t n : numbers) text += std::to_string(n) + "\n";
    return text;
}

void WriteText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The subdirectories of `dir` in the order the file system lists them.
std::vector<std::string> ListingOrder(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent *e = readdir(d)) {
        if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// pathhunt with its standard output on a pipe the test reads only when it
// chooses: the walk stops at a write once the pipe and pathhunt's buffer are
// full, which holds it at a known point.
class HeldRun {
  public:
    explicit HeldRun(const std::vector<std::string> &args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        errFile_ = tmpfile();
        std::vector<std::string> text{PathhuntBinary()};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(fileno(errFile_), 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }

    // Waits until the first block of output is in the pipe: the walk has
    // begun to report.
    bool WaitForOutput() {
        pollfd p = {out_, POLLIN, 0};
        return pid_ > 0 && poll(&p, 1, 30000) == 1;
    }

    // Reads the rest, waits for the end: the exit status, the output in
    // `out` and standard error in `err`.
    int Finish(std::string *out, std::string *err) {
        char buf[65536];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
        close(out_);
        int status = 0;
        waitpid(pid_, &status, 0);
        rewind(errFile_);
        while ((n = static_cast<ssize_t>(fread(buf, 1, sizeof buf, errFile_))) > 0)
            err->append(buf, static_cast<size_t>(n));
        fclose(errFile_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    FILE *errFile_ = nullptr;
};

// A directory listed by the walk and taken out of the tree before the walk
// opens it (removed and its number given to a new directory elsewhere, or
// moved elsewhere) is not read: the walk reports the open error for it and
// ends with that status, as a walk by path does, and never reports what now
// has that number under the old path.
TEST(WalkLimits, DirectoryGoneBeforeItIsOpened) {
    if (getuid() != 0) GTEST_SKIP() << "runs as root, which opens directories by inode number";
    const struct {
        const char *what;
        bool moved;
    } kCases[] = {{"removed, its number reused outside", false}, {"moved outside", true}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string base = FreshDir(c.moved ? "gone-moved" : "gone-reused");
        const std::string start = base + "/start", outside = base + "/outside";
        MakeDir(start);
        MakeDir(outside);
        MakeDir(start + "/d1");
        MakeDir(start + "/d2");
        // The walk (one thread, last listed first) reads `busy` before
        // `victim`; busy's found lines fill the pipe and the output buffer
        // several times over, so the walk waits in busy while victim goes.
        const std::vector<std::string> order = ListingOrder(start);
        ASSERT_EQ(order.size(), 2u);
        const std::string victim = start + "/" + order[0], busy = start + "/" + order[1];
        std::vector<uint64_t> wanted;
        const std::string longName(200, 'n');
        for (int i = 0; i < 1500; ++i) {
            const std::string f = busy + "/" + std::to_string(i) + longName;
            MakeFile(f);
            wanted.push_back(InodeOf(f));
        }
        const std::string bait = outside + "/bait";
        MakeFile(bait);
        wanted.push_back(InodeOf(bait));
        if (c.moved) MakeLink(bait, victim + "/bait");
        const uint64_t victimIno = InodeOf(victim);
        WriteText(base + "/wanted", Numbers(wanted));

        HeldRun run({"-t", "1", "-i", base + "/wanted", start});
        ASSERT_TRUE(run.WaitForOutput());
        std::string reused;
        if (c.moved) {
            ASSERT_EQ(rename(victim.c_str(), (outside + "/moved").c_str()), 0);
        } else {
            ASSERT_EQ(rmdir(victim.c_str()), 0);
            for (int i = 0; i < 500 && reused.empty(); ++i) {
                const std::string d = outside + "/new" + std::to_string(i);
                MakeDir(d);
                if (InodeOf(d) == victimIno) reused = d;
            }
            if (!reused.empty()) MakeLink(bait, reused + "/bait");
        }
        std::string out, err;
        const int status = run.Finish(&out, &err);
        if (!c.moved && reused.empty()) GTEST_SKIP() << "the file system gave the number to none";
        EXPECT_EQ(out.find(victim + "/"), std::string::npos) << "read outside its tree";
        EXPECT_EQ(status, ENOENT) << err;
        EXPECT_NE(err.find("tarn_iopen(" + victim + ")(" + std::to_string(victimIno) +
                           ":0x0): " + strerror(ENOENT) + "\n"),
                  std::string::npos)
            << err;
    }
}

// The found lines on standard output (one per line) and the not-found
// numbers on standard error of a run without -0.
void CountReports(const std::string &out, const std::string &err, size_t *found, size_t *notFound) {
    static const std::regex kFound("^ *[0-9]+\t +0\t0x0\t.*$");
    static const std::regex kNotFound("^ *[0-9]+\t +0\t\\(notfound\\)$");
    *found = *notFound = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        if (std::regex_match(line, kFound)) ++*found;
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    pos = 0;
    while (pos < err.size()) {
        const size_t end = err.find('\n', pos);
        if (std::regex_match(err.substr(pos, end - pos), kNotFound)) ++*notFound;
        pos = end == std::string::npos ? err.size() : end + 1;
    }
}

// Under a small address-space limit pathhunt ends with its message and an
// error status, never by an abort, and the found lines it held are written
// out: every wanted number is reported once, found or not found.  Threads
// make where memory runs out vary from run to run.
TEST(WalkLimits, OutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own address space exceeds any small limit";
#endif
    const std::string t = FreshDir("memory");
    const std::string empty = t + "/empty", tree = t + "/tree";
    MakeDir(empty);
    MakeDir(tree);
    std::vector<uint64_t> wanted;
    for (int i = 0; i < 40; ++i) {
        const std::string d = tree + "/d" + std::to_string(i);
        MakeDir(d);
        for (int j = 0; j < 20; ++j) MakeFile(d + "/f" + std::to_string(j));
        wanted.push_back(InodeOf(d + "/f0"));
    }
    WriteText(t + "/wanted", Numbers(wanted));
    // A set large enough that reading it, not the walk, meets the limit.
    std::vector<uint64_t> many(400000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = 1000000 + i;
    WriteText(t + "/many", Numbers(many));
    const struct {
        const char *what;
        int kib;
        std::vector<std::string> args;
        int runs;
        bool countReports;
    } kCases[] = {
        {"-S on an empty directory", 7168, {"-S", empty}, 3, false},
        {"threads", 32768, {"-t", "16", "-i", t + "/wanted", tree}, 12, true},
        {"threads, tighter", 20480, {"-t", "4", "-i", t + "/wanted", tree}, 12, true},
        {"a large set, 7 MiB", 7168, {"-t", "1", "-i", t + "/many", tree}, 2, false},
        {"a large set, 7.5 MiB", 7680, {"-t", "1", "-i", t + "/many", tree}, 2, false},
        {"a large set, 9 MiB", 9216, {"-t", "1", "-i", t + "/many", tree}, 2, false},
        {"a large set, 12 MiB", 12288, {"-t", "4", "-i", t + "/many", tree}, 2, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {
            "-c", "ulimit -v " + std::to_string(c.kib) + " && exec \"$0\" \"$@\"",
            PathhuntBinary()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (int i = 0; i < c.runs; ++i) {
            const RunResult r = ::Run("/bin/sh", args);
            // Never a signal: a set too large ends with its own message.
            const bool tooMany =
                r.status == 1 && r.err.find("Too many inodes (") != std::string::npos;
            EXPECT_TRUE(r.status == 0 || r.status == ENOMEM || r.status == EAGAIN || tooMany)
                << r.status << " " << r.err.substr(0, 200);
            if (r.status == ENOMEM) {
                EXPECT_TRUE(r.err.find("Out of memory.\n") != std::string::npos ||
                            r.err.find(strerror(ENOMEM)) != std::string::npos)
                    << r.err.substr(0, 200);
            }
            // A worker that cannot be created ends the walk where it stands.
            if (!c.countReports || r.status == EAGAIN) continue;
            size_t found = 0, notFound = 0;
            CountReports(r.out, r.err, &found, &notFound);
            // A walk that could not start reports nothing; one that did
            // accounts for every number.
            if (found + notFound != 0) {
                EXPECT_EQ(found + notFound, wanted.size()) << r.err;
            }
        }
    }
}

// Under a low limit of open files the walk of a deep tree finishes as the
// walk by path (an ordinary user) does: a 70-level tree whose every level
// holds two directories, the one listed last (read first) leading down, so
// that the depth-first walk leaves one directory waiting on every level.
TEST(WalkLimits, LowDescriptorLimit) {
    const std::string t = FreshDir("descriptors");
    const std::string tree = t + "/tree";
    MakeDir(t + "/probe");
    MakeDir(t + "/probe/a");
    MakeDir(t + "/probe/b");
    // Names are listed in the same order in every directory of the disk.
    const std::vector<std::string> order = ListingOrder(t + "/probe");
    ASSERT_EQ(order.size(), 2u);
    MakeDir(tree);
    std::vector<uint64_t> wanted;
    std::string dir = tree;
    for (int level = 0; level < 70; ++level) {
        const std::string side = dir + "/" + order[0];
        MakeDir(side);
        MakeFile(side + "/f");
        wanted.push_back(InodeOf(side + "/f"));
        dir += "/" + order[1];
        MakeDir(dir);
    }
    WriteText(t + "/wanted", Numbers(wanted));
    const struct {
        const char *what;
        uid_t uid;
        const char *threads;
    } kCases[] = {
        {"root, one thread", 0, "1"},
        {"root, four threads", 0, "4"},
        {"ordinary user, one thread", 65534, "1"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.uid = options.gid = c.uid;
        const RunResult r = ::Run("/bin/sh",
                                  {"-c", "ulimit -n 16 && exec \"$0\" \"$@\"", PathhuntBinary(),
                                   "-t", c.threads, "-i", t + "/wanted", tree},
                                  options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        size_t found = 0, notFound = 0;
        CountReports(r.out, r.err, &found, &notFound);
        EXPECT_EQ(found, wanted.size());
    }
}

}  // namespace
