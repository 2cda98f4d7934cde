#include "run_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tarn_test/build_dir.h"

namespace {

[[noreturn]] void Fail(const std::string &what) {
    fprintf(stderr, "test helper: %s: %s\n", what.c_str(), strerror(errno));
    abort();
}

}  // namespace

RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) Fail("pipe");
    std::vector<std::string> argvText;
    argvText.push_back(options.argv0.empty() ? program : options.argv0);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A program that ends before reading all its input must not take the
    // test down with it.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.uid != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult r;
    size_t written = 0;
    int inFd = in[1];
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            Fail("poll");
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n <= 0 || written == options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid");
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string PathhuntBinary() {
    return tarn::testing::BuiltProgram("pathhunt");
}

RunResult Pathhunt(const std::vector<std::string> &args, const RunOptions &options) {
    return Run(PathhuntBinary(), args, options);
}

std::vector<std::pair<uint64_t, std::string>> FindEntries(const std::string &dir) {
    const RunResult r = Run("/usr/bin/find", {dir, "-printf", "%i\\t%p\\0"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<uint64_t, std::string>> entries;
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t end = r.out.find('\0', pos);
        const std::string rec = r.out.substr(pos, end - pos);
        const size_t tab = rec.find('\t');
        entries.emplace_back(std::stoull(rec.substr(0, tab)), rec.substr(tab + 1));
        pos = end + 1;
    }
    return entries;
}

std::string FreshDir(const std::string &name) {
    const char *scratch = getenv("SANDBOX_SCRATCH");
    std::string base = scratch ? scratch : "";
    if (base.empty()) {
        char tmpl[] = "/tmp/pathhunt-test-XXXXXX";
        if (!mkdtemp(tmpl)) Fail("mkdtemp");
        base = tmpl;
    }
    const std::string dir = base + "/" + name;
    MakeDir(dir);
    return dir;
}

void MakeDir(const std::string &path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0) Fail("mkdir " + path);
    if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
}

void MakeFile(const std::string &path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Fail("create " + path);
    close(fd);
}

void MakeLink(const std::string &from, const std::string &to) {
    if (link(from.c_str(), to.c_str()) != 0) Fail("link " + to);
}

void MakeSymlink(const std::string &target, const std::string &path) {
    if (symlink(target.c_str(), path.c_str()) != 0) Fail("symlink " + path);
}

uint64_t InodeOf(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) Fail("lstat " + path);
    return st.st_ino;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> DirNames(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

std::string Columns(uint64_t inode, int snapId) {
    char buf[64];
    snprintf(buf, sizeof buf, "%10llu\t%10d\t", static_cast<unsigned long long>(inode), snapId);
    return buf;
}
