// Placement hints land as extended attributes of the file; bad buffers,
// values and files are refused.  Storage pools kept in the model state come
// back from tarn_statfspool at their offsets.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "model_state.h"
#include "tarn/libtarn.h"
#include "tarn_test/build_dir.h"
#include "tree_fixture.h"

namespace {

class HintsPoolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *scratch = getenv("SANDBOX_SCRATCH");
        if (!scratch) GTEST_SKIP() << "runs inside the sandbox";
        mount_ = std::string(scratch) + "/fs0";
        if (mkdir(mount_.c_str(), 0755) == 0)  // once per sandbox
            std::ofstream(std::string("/etc/mtab"), std::ios::app)
                << "tarn0 " << mount_ << " tarn rw 0 0\n";
        outside_ = std::string(scratch) + "/outside";
        ASSERT_EQ(tarn_lib_init(0), 0);
    }

    int OpenFile(const std::string &path, int flags = O_WRONLY | O_CREAT) {
        return open(path.c_str(), flags | O_CLOEXEC, 0644);
    }

    std::string mount_, outside_;
};

// The buffers the daemon builds: header, then one 40-byte record.
std::vector<unsigned char> ReplicationHint(int32_t replicas) {
    std::vector<unsigned char> buf(56, 0);
    int32_t words[] = {56, 1, 0, 0, 40, 2005, 0, 0, replicas};
    memcpy(buf.data(), words, sizeof words);
    return buf;
}

std::vector<unsigned char> BgfHint(int32_t factor) {
    std::vector<unsigned char> buf(56, 0);
    int32_t words[] = {56, 1, 0, 0, 40, 6002, 8, 4, 0x8000};
    memcpy(buf.data(), words, sizeof words);
    memcpy(buf.data() + 40, "tarn.BGF", 8);
    for (int i = 0; i < 4; ++i)
        buf[48 + i] = static_cast<unsigned char>(static_cast<uint32_t>(factor) >> (24 - 8 * i));
    return buf;
}

std::string Xattr(const std::string &path, const char *name) {
    char buf[64];
    ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 0) return "none";
    std::string hex;
    for (ssize_t i = 0; i < n; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(buf[i]));
        hex += b;
    }
    return hex;
}

TEST_F(HintsPoolsTest, AppliedHintsBecomeAttributes) {
    struct Case {
        std::vector<unsigned char> buf;
        const char *attr;
        const char *want;
    } cases[] = {
        {ReplicationHint(1), "user.tarn.replication", "00000001"},
        {ReplicationHint(2), "user.tarn.replication", "00000002"},
        {BgfHint(5), "user.tarn.BGF", "00000005"},
        {BgfHint(-1), "user.tarn.BGF", "ffffffff"},
        {BgfHint(5000), "user.tarn.BGF", "00001388"},
    };
    int i = 0;
    for (Case &c : cases) {
        std::string file = mount_ + "/file" + std::to_string(i++);
        int fd = OpenFile(file);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(tarn_fcntl(fd, c.buf.data()), 0) << strerror(errno);
        EXPECT_EQ(Xattr(file, c.attr), c.want) << file;
        close(fd);
    }
}

TEST_F(HintsPoolsTest, RefusedHints) {
    auto badVersion = ReplicationHint(1);
    badVersion[4] = 2;
    auto badType = ReplicationHint(1);
    badType[20] = 7;
    auto longRecord = ReplicationHint(1);
    longRecord[16] = 48;
    auto shortTotal = BgfHint(1);
    shortTotal[0] = 20;
    auto longName = BgfHint(1);
    longName[24] = 40;
    struct Case {
        const char *what;
        std::vector<unsigned char> buf;
        bool outside;
        int flags;
        int err;
    } cases[] = {
        {"replication 0", ReplicationHint(0), false, O_WRONLY, EINVAL},
        {"replication above the maximum", ReplicationHint(3), false, O_WRONLY, EINVAL},
        {"negative replication", ReplicationHint(-1), false, O_WRONLY, EINVAL},
        {"interface version", badVersion, false, O_WRONLY, EINVAL},
        {"record type", badType, false, O_WRONLY, EINVAL},
        {"record longer than the buffer", longRecord, false, O_WRONLY, EINVAL},
        {"total length", shortTotal, false, O_WRONLY, EINVAL},
        {"name beyond the record", longName, false, O_WRONLY, EINVAL},
        {"file outside every tarn file system", ReplicationHint(1), true, O_WRONLY, ENOTSUP},
        {"descriptor not open for writing", ReplicationHint(1), false, O_RDONLY, EBADF},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = (c.outside ? outside_ : mount_ + "/refused");
        close(OpenFile(file));
        int fd = OpenFile(file, c.flags);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_NE(tarn_fcntl(fd, c.buf.data()), 0);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(Xattr(file, "user.tarn.replication"), "none");
        EXPECT_EQ(Xattr(file, "user.tarn.BGF"), "none");
        close(fd);
    }
}

// Opens the deepest directory of a chain MakeDeepChain made, one level at a
// time.
int OpenChainBottom(const std::string &dir, int levels) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; fd >= 0 && level <= levels; ++level) {
        char name[16];
        snprintf(name, sizeof name, "d%07d", level);
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

// Files whose path is too long for the kernel to name: inside a tarn file
// system (one bound to its mount point as the sandbox makes them, and one
// that is a plain directory of the disk) the hint is applied; beside them on
// the same disk, and on another file system, it is refused.
TEST_F(HintsPoolsTest, HintsOnFilesTooDeepToName) {
    const std::string scratch = getenv("SANDBOX_SCRATCH"), bound = "/var/tarn/bound";
    std::string out;
    const std::string mkfs = tarn::testing::BuiltProgram("tarn-mkfs") + " tarnb " + bound;
    ASSERT_EQ(tarn::testing::RunShellStatus(mkfs + " 2>&1", &out), 0) << out;
    struct Case {
        const char *what;
        std::string dir;
        bool applied;
    } cases[] = {
        {"tarn file system bound to its mount point", bound + "/deep", true},
        {"tarn file system that is a plain directory", mount_ + "/deep", true},
        {"same disk, outside every tarn file system", scratch + "/deep-outside", false},
        {"another file system", "/run/deep-outside", false},
    };
    constexpr int kLevels = 480;  // 8-character names: over 4,300 bytes of path
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mkdir(c.dir.c_str(), 0755), 0) << c.dir;
        ASSERT_NE(tarn::testing::MakeDeepChain(c.dir, kLevels), 0u);
        const int dir = OpenChainBottom(c.dir, kLevels);
        ASSERT_GE(dir, 0) << strerror(errno);
        const int fd = openat(dir, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        close(dir);
        ASSERT_GE(fd, 0) << strerror(errno);
        char link[64], name[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ASSERT_LT(readlink(link, name, sizeof name), 0) << "the kernel can name the file";
        ASSERT_EQ(errno, ENAMETOOLONG);

        auto hint = BgfHint(7);
        errno = 0;
        const int rc = tarn_fcntl(fd, hint.data());
        const int err = errno;
        char value[8];
        const ssize_t n = fgetxattr(fd, "user.tarn.BGF", value, sizeof value);
        if (c.applied) {
            EXPECT_EQ(rc, 0) << strerror(err);
            ASSERT_EQ(n, 4);
            EXPECT_EQ(memcmp(value, "\0\0\0\7", 4), 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, ENOTSUP);
            EXPECT_LT(n, 0);
        }
        close(fd);
    }
}

TEST_F(HintsPoolsTest, PoolEntriesRoundTrip) {
    tarn::platform::MountEntry m{"tarn0", mount_};
    tarn::platform::FsState state;
    ASSERT_EQ(tarn::platform::LoadState(m, &state), 0);
    state.pools[0].blockSize = 1 << 20;
    state.pools[0].replication = 2;
    tarn::platform::Pool data;
    data.id = 65537;
    data.name = "data pool";
    data.blockSize = 4 << 20;
    data.usage = TARN_POOL_DATA;
    data.replication = 0;
    data.blockGroupFactor = 128;
    data.writeAffinityDepth = 1;
    data.allowWriteAffinity = 1;
    state.pools.push_back(data);
    ASSERT_EQ(tarn::platform::SaveState(m, state), 0);

    uint32_t poolId = 0;
    int n = 0;
    ASSERT_EQ(tarn_statfspool(mount_.c_str(), &poolId, 0, &n, nullptr, 0), 0);
    ASSERT_EQ(n, 2);
    std::vector<unsigned char> buf(n * 88, 0xAA);
    ASSERT_EQ(
        tarn_statfspool(mount_.c_str(), &poolId, 0, &n, buf.data(), static_cast<int>(buf.size())),
        0);
    ASSERT_EQ(n, 2);
    auto word = [&](int entry, int offset) {
        int32_t v;
        memcpy(&v, buf.data() + entry * 88 + offset, 4);
        return v;
    };
    // block size, pool id, usage, replication, block-group factor, write affinity
    EXPECT_EQ(word(0, 40), 1 << 20);
    EXPECT_EQ(word(0, 48), 0);
    EXPECT_EQ(word(0, 56), TARN_POOL_DATA | TARN_POOL_METADATA);
    EXPECT_EQ(word(0, 60), 2);
    EXPECT_EQ(word(0, 64), 1);
    EXPECT_EQ(word(0, 72), 0);
    EXPECT_EQ(word(1, 40), 4 << 20);
    EXPECT_EQ(word(1, 48), 65537);
    EXPECT_EQ(word(1, 56), TARN_POOL_DATA);
    EXPECT_EQ(word(1, 60), 0);
    EXPECT_EQ(word(1, 64), 128);
    EXPECT_EQ(word(1, 68), 1);
    EXPECT_EQ(word(1, 72), 1);

    // A buffer for one entry gets one; nothing is written beyond it.
    std::vector<unsigned char> one(88 + 8, 0xAA);
    ASSERT_EQ(tarn_statfspool(mount_.c_str(), &poolId, 0, &n, one.data(), 88), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one[88], 0xAA);

    errno = 0;
    EXPECT_NE(tarn_statfspool(outside_.substr(0, outside_.rfind('/')).c_str(), &poolId, 0, &n,
                              nullptr, 0),
              0);
    EXPECT_EQ(errno, ENOTSUP);
}

}  // namespace
