// The details discovery on canned command output and canned pool entries:
// the parse rules of the format query and of the pool listing, the choice of
// the pool entry, and what a build stores when one of its steps fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "details.h"
#include "listing_text.h"
#include "pool_config.h"

using namespace tarn::daemon;

namespace {

// ---- format query ----------------------------------------------------------

struct FormatCase {
    const char *output;
    bool pool_data_known;
    int32_t version, replicas, max_replicas;
};

TEST(FormatQuery, ParseRules) {
    const FormatCase cases[] = {
        {" -V 12.10 File system version\n -r 2 x\n -R 3 y\n", false, 1210, 2, 3},
        {"-V 13 no point\n", false, 13, 7, 7},          // read whole
        {"-V 1.2.3\n", false, 12, 7, 7},                // only the first point goes
        {"-V x.1\n", false, 0, 7, 7},                   // no leading number: 0
        {"-V\n-R 3\n", false, 7, 7, 7},                 // a single token ends the parse
        {"-R 2\n\n-R 3\n", false, 7, 7, 2},             // so does an empty line
        {"-r 2\n-R 3\n", true, 7, 7, 3},                // the pool entry's replication holds
        {"-B 262144\n-T /fs\n-r 3\n", false, 7, 3, 7},  // other options are ignored
        {"", false, 7, 7, 7},
    };
    for (const FormatCase &c : cases) {
        tarnDetails_t record;
        record.fsVersion = record.dataReplicas = record.maxDataReplicas = 7;
        parse_format_query(c.output, c.pool_data_known, &record);
        EXPECT_EQ(record.fsVersion, c.version) << c.output;
        EXPECT_EQ(record.dataReplicas, c.replicas) << c.output;
        EXPECT_EQ(record.maxDataReplicas, c.max_replicas) << c.output;
    }
}

TEST(ListingText, LongTokensAreCutNotSplit) {
    const std::string long_token(5000, 'a');
    std::vector<std::string> t = line_tokens(long_token + "\tb c", 2, kListingTokenWidth);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::string(1023, 'a'));
    EXPECT_EQ(t[1], "b");
    EXPECT_EQ(read_decimal("  -42x"), -42);
    EXPECT_EQ(read_decimal("4294967297"), 1);  // the low 32 bits, as atoi
    EXPECT_EQ(split_lines("a\n\nb").size(), 3u);
}

// ---- pool listing ----------------------------------------------------------

struct PoolCase {
    const char *what;
    std::string listing;
    uint32_t pool;
    int result;
    int32_t affinity, factor;  // what the record holds afterwards (starts 9, 9)
};

std::string block(const std::string &id, const std::string &affinity, const std::string &factor) {
    std::string b = "Pool:\n  name = p\n  poolID = " + id + "\n";
    if (!affinity.empty()) b += "  allowWriteAffinity = " + affinity + "\n";
    if (!factor.empty()) b += "  blockGroupFactor = " + factor + "\n";
    return b + "\n";
}

TEST(PoolListing, ParseRules) {
    const PoolCase cases[] = {
        {"values of the block", block("0", "no", "8") + block("1", "yes", "16"), 1, 0, 1, 16},
        {"2048 stores 1024", block("0", "yes", "2048"), 0, 0, 1, 1024},
        {"1024 stores 1024", block("0", "yes", "1024"), 0, 0, 1, 1024},
        {"0 stores 0", block("0", "yes", "0"), 0, 0, 1, 0},
        {"negative unchanged", block("0", "yes", "-5"), 0, 0, 1, -5},
        {"Yes stores 0", block("0", "Yes", "4"), 0, 0, 0, 4},
        {"true stores 0", block("0", "true", "4"), 0, 0, 0, 4},
        {"affinity after the factor is not read",
         "poolID = 0\nblockGroupFactor = 4\nallowWriteAffinity = yes\n", 0, 0, 9, 4},
        {"a block without a factor runs on into the next",
         block("0", "no", "") + block("1", "yes", "32"), 0, 0, 1, 32},
        {"a non-number poolID reads as 0", block("abc", "yes", "2"), 0, 0, 1, 2},
        {"the pool is not listed", block("0", "yes", "2"), 5, 1, 9, 9},
        {"no factor anywhere", block("0", "yes", ""), 0, 0, 1, 9},
        {"short lines do not count", "poolID 0\npoolID = 0\nblockGroupFactor 3\n", 0, 0, 9, 9},
        {"empty output", "", 0, 1, 9, 9},
    };
    for (const PoolCase &c : cases) {
        tarnDetails_t record;
        record.allowWriteAffinity = record.blockGroupFactor = 9;
        EXPECT_EQ(parse_pool_config(c.listing, c.pool, &record), c.result) << c.what;
        EXPECT_EQ(record.allowWriteAffinity, c.affinity) << c.what;
        EXPECT_EQ(record.blockGroupFactor, c.factor) << c.what;
    }
}

TEST(PoolListing, CommandLineQuotesTheDevice) {
    std::string seen;
    auto run = [&seen](const std::string &command, std::string &output) {
        seen = command;
        output = block("0", "yes", "4");
        return 0;
    };
    tarnDetails_t record;
    EXPECT_EQ(getPoolConfigbyCLI("dev'$(x)", 0, &record, run), 0);
    EXPECT_EQ(seen, "/usr/dmo/kqfs/bin/kqlspool 'dev'\\''$(x)' all -L");
    auto fails = [](const std::string &, std::string &) { return 1; };
    record.blockGroupFactor = 9;
    EXPECT_EQ(getPoolConfigbyCLI("dev", 0, &record, fails), 1);
    EXPECT_EQ(record.blockGroupFactor, 9);
}

// ---- pool choice -------------------------------------------------------------

tarn_statfspool_t entry(uint32_t usage, int32_t bsize) {
    tarn_statfspool_t e{};
    e.f_usage = usage;
    e.f_bsize = bsize;
    return e;
}

TEST(PoolChoice, FirstDataPoolElseTheRememberedOneElseTheFirst) {
    const tarn_statfspool_t pools[] = {entry(2, 10), entry(3, 11), entry(1, 12)};
    int remembered = 0;
    EXPECT_EQ(choose_pool_entry(pools, 3, &remembered), &pools[1]);
    EXPECT_EQ(remembered, 1);

    const tarn_statfspool_t meta[] = {entry(2, 20), entry(2, 21)};
    EXPECT_EQ(choose_pool_entry(meta, 2, &remembered), &meta[1]);  // index 1 remembered
    remembered = 2;
    EXPECT_EQ(choose_pool_entry(meta, 2, &remembered), &meta[0]);  // beyond: the first
    EXPECT_EQ(choose_pool_entry(meta, 0, &remembered), nullptr);   // none: nothing read
}

// ---- builds on canned sources -----------------------------------------------

// Canned answers for a build: command lines and their output, pool entries
// per mount point, and a mount table in a file of its own.
class CannedSources {
  public:
    CannedSources() {
        char name[] = "/tmp/details_test_mtab.XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        mtab_ = name;
        answers_["ps -C kqfsd -o pid="] = {0, "  42\n"};
    }
    ~CannedSources() { unlink(mtab_.c_str()); }

    void mount(const std::string &device, const std::string &mountPoint,
               const char *type = "tarn") {
        std::ofstream(mtab_, std::ios::app)
            << device << " " << mountPoint << " " << type << " rw 0 0\n";
    }
    void answer(const std::string &command, int rc, const std::string &output) {
        answers_[command] = {rc, output};
    }
    void listing(const std::string &lines) {
        answer("df -t tarn | grep / | awk '{ print $1, $6 }'", 0, lines);
    }
    void format(const std::string &device, const std::string &output) {
        answer("/usr/dmo/kqfs/bin/kqlsfs '" + device + "' -V -r -R | grep -e '\\-[VrR]'", 0,
               output);
    }
    void pools(const std::string &mountPoint, std::vector<tarn_statfspool_t> entries, int rc = 0) {
        pools_[mountPoint] = {rc, std::move(entries)};
    }

    int ran(const std::string &command) const {
        auto it = runs_.find(command);
        return it == runs_.end() ? 0 : it->second;
    }

    DetailsSources sources() {
        DetailsSources s;
        s.run = [this](const std::string &command, std::string &output) {
            ++runs_[command];
            auto it = answers_.find(command);
            if (it == answers_.end()) return 0;  // ran, printed nothing
            output += it->second.second;
            return it->second.first;
        };
        s.statfspool = [this](const char *mp, uint32_t *, int *n, void *buffer, int size) {
            auto it = pools_.find(mp);
            if (it == pools_.end()) return 2;
            if (it->second.first != 0) return it->second.first;
            const auto &entries = it->second.second;
            if (buffer == nullptr) {
                *n = static_cast<int>(entries.size());
                return 0;
            }
            size_t fit = std::min(entries.size(), static_cast<size_t>(size) / 88);
            std::copy(entries.begin(), entries.begin() + fit,
                      static_cast<tarn_statfspool_t *>(buffer));
            *n = static_cast<int>(fit);
            return 0;
        };
        s.mount_table = mtab_;
        return s;
    }

  private:
    std::string mtab_;
    std::map<std::string, std::pair<int, std::string>> answers_;
    std::map<std::string, std::pair<int, std::vector<tarn_statfspool_t>>> pools_;
    std::map<std::string, int> runs_;
};

tarn_statfspool_t pool(uint32_t id, uint32_t usage, int32_t bsize, int32_t replica, int32_t bgf,
                       int32_t awa) {
    tarn_statfspool_t e{};
    e.f_poolid = id;
    e.f_usage = usage;
    e.f_bsize = bsize;
    e.f_replica = replica;
    e.f_bgf = bgf;
    e.f_allowWriteAffinity = awa;
    return e;
}

TEST(Build, TwoFileSystemsByMountPoint) {
    CannedSources c;
    c.mount("old2", "/fs2");
    c.mount("dev2", "/fs2");  // the last matching entry wins
    c.mount("nfs1", "/fs1", "nfs");
    c.mount("dev1", "/fs1");
    c.listing("dev2 /fs2\nonly-one-token\ndev1 /fs1\n");
    c.pools("/fs2", {pool(0, 3, 1 << 20, 2, 8, 1)});
    c.pools("/fs1", {pool(0, 2, 65536, 0, 0, 0), pool(7, 1, -4096, 0, 0, 0)});
    c.answer("/usr/dmo/kqfs/bin/kqlspool 'dev1' all -L", 0, block("7", "yes", "2048"));
    c.format("dev2", "-V 13.1\n-r 3\n-R 3\n");
    c.format("dev1", "-V 12.10\n-r 2\n-R 3\n");

    DetailsTable table;
    DetailsSources s = c.sources();
    const tarnDetails_t *first = getDetails(table, "", s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mountPoint, "/fs1");
    EXPECT_EQ(first->devName, "dev1");
    EXPECT_EQ(first->blockSize, -4096);  // sign-extended
    EXPECT_EQ(first->blockGroupFactor, 1024);
    EXPECT_EQ(first->allowWriteAffinity, 1);
    EXPECT_EQ(first->dataReplicas, 2);  // from the format query: the pool did not know
    EXPECT_EQ(first->fsVersion, 1210);

    const tarnDetails_t *second = getDetails(table, "/fs2", s);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->devName, "dev2");
    EXPECT_EQ(second->dataReplicas, 2);  // the pool's, not the format query's 3
    EXPECT_EQ(second->blockGroupFactor, 8);
    EXPECT_EQ(second->maxDataReplicas, 3);
    EXPECT_EQ(second->fsVersion, 131);
    EXPECT_EQ(getDetails(table, "/fs3", s), nullptr);
    EXPECT_EQ(c.ran("ps -C kqfsd -o pid="), 1);  // built once
}

TEST(Build, NoFileSystemDaemonIsTriedAgainNextTime) {
    CannedSources c;
    c.answer("ps -C kqfsd -o pid=", 0, "");
    DetailsTable table;
    DetailsSources s = c.sources();
    EXPECT_EQ(buildDetails(table, s), -1);
    EXPECT_EQ(getDetails(table, "", s), nullptr);
    EXPECT_EQ(c.ran("ps -C kqfsd -o pid="), 2);
    EXPECT_TRUE(table.empty());

    c.answer("ps -C kqfsd -o pid=", 1, "");  // ps cannot be run
    EXPECT_EQ(buildDetails(table, s), 1);
}

TEST(Build, NoTarnFileSystemsLeavesTheTableEmpty) {
    CannedSources c;
    c.listing("\n");
    DetailsTable table;
    DetailsSources s = c.sources();
    EXPECT_EQ(buildDetails(table, s), 0);
    EXPECT_EQ(getDetails(table, "", s), nullptr);
}

TEST(Build, FailuresAndWhatTheyStore) {
    {
        // A mount point the mount table does not hold as tarn: -1, the
        // records before it stay and serve later lookups.
        CannedSources c;
        c.mount("dev1", "/fs1");
        c.mount("devx", "/fsx", "ext4");
        c.listing("dev1 /fs1\ndevx /fsx\n");
        c.pools("/fs1", {pool(0, 1, 4096, 1, 1, 0)});
        DetailsTable fresh, table;
        DetailsSources s = c.sources();
        EXPECT_EQ(buildDetails(fresh, s), -1);
        EXPECT_EQ(fresh.size(), 1u);
        EXPECT_EQ(getDetails(table, "", s), nullptr);
        ASSERT_NE(getDetails(table, "", s), nullptr);
        EXPECT_EQ(getDetails(table, "", s)->blockSize, 4096);
        EXPECT_EQ(c.ran("ps -C kqfsd -o pid="), 2);  // once per table
    }
    {
        // The pool query fails for the last file system: stored with the
        // defaults and its device; the first lookup is null, the next not.
        CannedSources c;
        c.mount("dev1", "/fs1");
        c.listing("dev1 /fs1\n");
        c.pools("/fs1", {}, 19);
        DetailsTable table;
        DetailsSources s = c.sources();
        EXPECT_EQ(getDetails(table, "", s), nullptr);
        const tarnDetails_t *r = getDetails(table, "", s);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->devName, "dev1");
        EXPECT_EQ(r->blockSize, 262144);
        EXPECT_EQ(c.ran("/usr/dmo/kqfs/bin/kqlsfs 'dev1' -V -r -R | grep -e '\\-[VrR]'"), 0);
    }
    {
        // The pool entry knows nothing and the listing lacks the pool: the
        // defaults stay and the format query is not run.
        CannedSources c;
        c.mount("dev1", "/fs1");
        c.listing("dev1 /fs1\n");
        c.pools("/fs1", {pool(3, 1, 8192, 0, 0, 0)});
        c.answer("/usr/dmo/kqfs/bin/kqlspool 'dev1' all -L", 0, block("4", "yes", "2"));
        c.format("dev1", "-V 14.0\n-R 3\n");
        DetailsTable table;
        DetailsSources s = c.sources();
        EXPECT_EQ(buildDetails(table, s), 0);
        const tarnDetails_t &r = table.at("/fs1");
        EXPECT_EQ(r.fsVersion, 1210);
        EXPECT_EQ(r.maxDataReplicas, 1);
        EXPECT_EQ(r.blockSize, 8192);
        EXPECT_EQ(c.ran("/usr/dmo/kqfs/bin/kqlsfs 'dev1' -V -r -R | grep -e '\\-[VrR]'"), 0);
    }
    {
        // No pool entries at all: the defaults stay, the format query runs.
        // A format query that cannot be run makes the build fail (record stored).
        CannedSources c;
        c.mount("dev1", "/fs1");
        c.listing("dev1 /fs1\n");
        c.pools("/fs1", {});
        c.answer("/usr/dmo/kqfs/bin/kqlsfs 'dev1' -V -r -R | grep -e '\\-[VrR]'", 1, "");
        DetailsTable table;
        DetailsSources s = c.sources();
        EXPECT_EQ(buildDetails(table, s), 1);
        EXPECT_EQ(table.at("/fs1").blockSize, 262144);
    }
}

TEST(Build, DeviceNamesReachTheShellQuoted) {
    CannedSources c;
    c.mount("d';touch\\040x;'$(id)", "/fs1");  // the mount table's escape for the blank
    c.listing("whatever /fs1\n");
    c.pools("/fs1", {pool(0, 1, 4096, 0, 0, 0)});
    c.answer("/usr/dmo/kqfs/bin/kqlspool 'd'\\'';touch x;'\\''$(id)' all -L", 0,
             block("0", "yes", "2"));
    DetailsTable table;
    DetailsSources s = c.sources();
    const tarnDetails_t *r = getDetails(table, "", s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->devName, "d';touch x;'$(id)");
    EXPECT_EQ(c.ran("/usr/dmo/kqfs/bin/kqlsfs 'd'\\'';touch x;'\\''$(id)' -V -r -R | grep -e "
                    "'\\-[VrR]'"),
              1);
}

}  // namespace
