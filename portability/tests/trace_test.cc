// Trace records as the device receives them, observed through the ioctl seam.
#include "portability/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "portability/errors.h"
#include "portability/wrappers.h"
#include "trace_capture.h"

namespace {

// The 24-byte header; mode 5 leaves magic, length and thread number unset.
RecordBuilder Header(int mode, uint16_t length, uint32_t eventId, uint8_t count, uint8_t kind,
                     uint16_t textLength) {
    RecordBuilder b;
    b.U16(mode == 4 ? kTraceMagic : 0).U16(mode == 4 ? length : 0).U32(mode == 4 ? 7 : 0);
    b.U64(0).U32(eventId).U8(count).U8(kind).U16(textLength);
    return b;
}

TEST(Trace, FailingStatSendsOnePathRecord) {
    const struct {
        int mode;
        unsigned long request;
    } kModes[] = {{4, 23}, {5, 20}};
    for (const auto &m : kModes) {
        SCOPED_TRACE(m.mode);
        TraceCapture capture(m.mode, 2);
        CurThreadThreadID = 7;
        struct stat st;
        const char *path = "/no/such/x";  // 10 characters
        EXPECT_EQ(plxStat(path, &st), 2);
        CurThreadThreadID = 0;

        RecordBuilder want = Header(m.mode, 48, 812648584, 1, 0, 16);
        want.Text(path).U64(2);
        ASSERT_EQ(TraceCapture::Records().size(), 1u);
        const CapturedIoctl &got = TraceCapture::Records()[0];
        EXPECT_EQ(got.fd, capture.device());
        EXPECT_EQ(got.request, m.request);
        EXPECT_EQ(got.length, 48u);
        EXPECT_EQ(got.bytes, want.bytes());
    }
}

TEST(Trace, ClosedGateMakesNoIoctl) {
    // Failing wrappers under settings that must send nothing: the initial ones,
    // a mode that does not send, too low a class level, no device.
    struct Setting {
        const char *what;
        int mode, level;
        bool device;
    };
    const Setting kClosed[] = {
        {"initial", 0, 0, false}, {"mode 3", 3, 2, true},     {"mode 6", 6, 2, true},
        {"level 1", 4, 1, true},  {"no device", 4, 2, false},
    };
    for (const Setting &s : kClosed) {
        SCOPED_TRACE(s.what);
        TraceCapture capture(s.mode, s.level);
        if (!s.device) TraceDevHandle = -1;
        struct stat st;
        FILE *f;
        EXPECT_EQ(plxUnlink("/no/such/x"), 2);
        EXPECT_EQ(plxStat("/no/such/x", &st), 2);
        EXPECT_EQ(plxFopen("/no/such/x", "r", &f, INHERIT_NO), 2);
        EXPECT_EQ(plxUnlink(nullptr), 22);
        EXPECT_TRUE(TraceCapture::Records().empty());
    }
}

TEST(Trace, WrapperFailureRecords) {
    TraceCapture capture(4, 2);
    CurThreadThreadID = 7;
    FILE *f;
    EXPECT_EQ(plxFopen("/no/such/x", "r", &f, INHERIT_NO), 2);
    EXPECT_EQ(plxUnlink("/no/such/x"), 2);
    std::string text;
    EXPECT_EQ(plxPlatformPath(nullptr, text), 22);
    errno = 0;
    EXPECT_EQ(plxErrnoChecked(), -1);
    CurThreadThreadID = 0;

    const char *fopenText = "plxFopen: path /no/such/x mode r failed with err 2";  // 50 chars
    const RecordBuilder want[] = {
        Header(4, 24 + 56, 812648566, 0, 0xFC, 56).Text(fopenText),
        Header(4, 48, 812648579, 1, 0, 16).Text("/no/such/x").U64(2),
        Header(4, 40, 812648548, 1, 0, 8).Text("NULL").U64(22),
        Header(4, 24, 812648618, 0, 0xFA, 0),
    };
    ASSERT_EQ(TraceCapture::Records().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(TraceCapture::Records()[i].bytes, want[i].bytes()) << i;
    }
}

TEST(Trace, HookRecordLayouts) {
    TraceCapture capture(5, 0);
    const std::string longText(600, 'x');
    _DTrace0(11);
    _DTrace14(12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    _STrace(13, 2, 1, uint64_t{5}, "abcdefgh", int64_t{-1});  // text between two numbers
    _STrace(14, 1, 1, uint64_t{9}, longText.c_str());         // cut to fit 512 bytes
    _XTrace(15, "n=%d", 42);
    _XTrace(16, "%s", longText.c_str());  // cut to 487 characters

    RecordBuilder dtrace14 = Header(5, 0, 12, 14, 0xFA, 0);
    for (uint64_t i = 1; i <= 14; ++i) dtrace14.U64(i);
    const std::string cutForS(512 - 24 - 8 - 1, 'x');
    const std::string cutForX(487, 'x');
    const RecordBuilder want[] = {
        Header(5, 0, 11, 0, 0xFA, 0),
        dtrace14,
        Header(5, 0, 13, 2, 1, 16).U64(5).Text("abcdefgh").U64(~uint64_t{0}),
        Header(5, 0, 14, 1, 1, 480).U64(9).Text(cutForS.c_str()),
        Header(5, 0, 15, 0, 0xFC, 8).Text("n=42"),
        Header(5, 0, 16, 0, 0xFC, 488).Text(cutForX.c_str()),
    };
    ASSERT_EQ(TraceCapture::Records().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(TraceCapture::Records()[i].bytes, want[i].bytes()) << i;
        EXPECT_LE(TraceCapture::Records()[i].length, 512u) << i;
    }
    EXPECT_EQ(TraceCapture::Records()[5].length, 512u);
}

// A device that refuses every record, as ioctl on anything but the trace
// device does: it sets errno.
int RefusingDevice(int fd, unsigned long request, void *arg) {
    TraceCapture::Records().push_back({fd, request, 0, {}});
    (void)arg;
    errno = ENOTTY;
    return -1;
}

// With failure records sent, each wrapper still leaves errno as the failed
// call set it (and the Rc form's result agrees with it).
TEST(Trace, WrappersKeepErrnoWhileTracing) {
    TraceCapture capture(4, 2);
    TraceIoctlP = RefusingDevice;  // put back by the capture
    struct stat st;
    FILE *f = nullptr;
    const struct {
        const char *what;
        int (*call)(struct stat *, FILE **);
        int want;
    } kCases[] = {
        {"plxStatRc", [](struct stat *s, FILE **) { return plxStatRc("/no/such/x", s); }, ENOENT},
        {"plxFopenRc",
         [](struct stat *, FILE **out) { return plxFopenRc("/no/such/x", "r", out, INHERIT_NO); },
         ENOENT},
        {"plxUnlink", [](struct stat *, FILE **) { return TARNToSystemErrnoFull(plxUnlink("/")); },
         EISDIR},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        TraceCapture::Records().clear();
        errno = 0;
        EXPECT_EQ(c.call(&st, &f), c.want);
        EXPECT_EQ(errno, c.want);
        EXPECT_FALSE(TraceCapture::Records().empty());  // the record was offered
    }
}

// A format whose conversion fails part way still sends a text that ends in
// a NUL within its length.
TEST(Trace, FormattingErrorSendsTerminatedText) {
    TraceCapture capture(5, 0);
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};  // a lone surrogate
    _XTrace(17, "0123456789abcdefghij%ls", unencodable);
    ASSERT_EQ(TraceCapture::Records().size(), 1u);
    const std::vector<unsigned char> &rec = TraceCapture::Records()[0].bytes;
    ASSERT_GT(rec.size(), 24u);
    uint16_t textLength;
    std::memcpy(&textLength, rec.data() + 22, sizeof textLength);
    ASSERT_EQ(rec.size(), 24u + textLength);
    EXPECT_NE(std::find(rec.begin() + 24, rec.end(), '\0'), rec.end());
}

TEST(Trace, IsTraceOnFollowsTheMode) {
    EXPECT_FALSE(isTraceOn());
    TraceCapture capture(4, 0);
    EXPECT_TRUE(isTraceOn());
}

}  // namespace
