// Trace hooks: small binary trace records handed to the file system's trace
// device with one ioctl each.
//
// Whether anything is sent is decided by the process-wide settings below.
// Nothing in the tools changes them from their initial values, so every hook
// returns after one comparison; a test (or a future trace tool) may set them.
//
// Record layout (native byte order, at most kTraceRecordMax bytes):
//   offset  0  u16  magic 0x764F           (mode 4 only)
//   offset  2  u16  total record length   (mode 4 only)
//   offset  4  u32  CurThreadThreadID      (mode 4 only)
//   offset  8  u64  not filled (zero)
//   offset 16  u32  event id
//   offset 20  u8   count of numeric arguments
//   offset 21  u8   kind: 0xFA numeric, 0xFC formatted text, or for a record
//                   with one text argument the text's position (0..19)
//   offset 22  u16  inline text length, a multiple of 8 (0 when numeric)
//   offset 24       the arguments, 8 bytes per number; a text argument stands
//                   inline at its position with its NUL, padded to 8 bytes.
// Mode 4 sends with ioctl request 23, mode 5 with request 20; the ioctl
// argument is the address of two 64-bit values: the record length and the
// record's address.
#ifndef TARN_PORTABILITY_TRACE_H
#define TARN_PORTABILITY_TRACE_H

#include <cstdint>

// Trace settings.  DTrace[0] is the trace mode: 4 and 5 send, anything else
// sends nothing.
extern int32_t DTrace[16];
// The level of each trace class; the wrappers use class kPlxTraceClass.
extern int8_t PrivateTraceFlagsArray[64];
extern int8_t *TraceFlagsP;  // initially PrivateTraceFlagsArray
// The trace device; negative means none, and nothing is sent.
extern int32_t TraceDevHandle;
// The thread number written into mode-4 records; one per thread.
extern thread_local int32_t CurThreadThreadID;

// The seam through which records reach the device.  It points to a function
// that calls ::ioctl(fd, request, arg); tests point it elsewhere to observe
// the records.  Change it only while no other thread traces.
using TraceIoctlFn = int (*)(int fd, unsigned long request, void *arg);
extern TraceIoctlFn TraceIoctlP;

inline constexpr int kPlxTraceClass = 2;
inline constexpr int kTraceRecordMax = 512;
inline constexpr int kTraceHeaderSize = 24;
inline constexpr uint16_t kTraceMagic = 0x764F;
inline constexpr uint8_t kTraceKindNumeric = 0xFA;
inline constexpr uint8_t kTraceKindFormatted = 0xFC;
inline constexpr unsigned long kTraceIoctlMode4 = 23;
inline constexpr unsigned long kTraceIoctlMode5 = 20;

// True when the trace mode is above 3.
bool isTraceOn();

// Numeric records with 0 to 14 arguments.
void _DTrace0(uint32_t eventId);
void _DTrace1(uint32_t eventId, uint64_t a1);
void _DTrace2(uint32_t eventId, uint64_t a1, uint64_t a2);
void _DTrace3(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3);
void _DTrace4(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4);
void _DTrace5(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5);
void _DTrace6(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6);
void _DTrace7(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7);
void _DTrace8(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7, uint64_t a8);
void _DTrace9(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9);
void _DTrace10(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10);
void _DTrace11(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11);
void _DTrace12(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12);
void _DTrace13(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12, uint64_t a13);
void _DTrace14(uint32_t eventId, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12, uint64_t a13, uint64_t a14);

// A record of numCount numbers and one text standing at textPos among them
// (0 <= textPos <= numCount, textPos <= 19).  The variable arguments follow
// in that order: each number as a 64-bit integer (int64_t or uint64_t), the
// text as a const char*.  The text is cut so that the record stays within
// kTraceRecordMax bytes.  Calls with positions out of range send nothing.
void _STrace(uint32_t eventId, int numCount, int textPos, ...);

// A formatted-text record: the text is formatted like printf into at most
// 487 characters plus the NUL (longer output is cut).
void _XTrace(uint32_t eventId, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif  // TARN_PORTABILITY_TRACE_H
