// The wire layer of the daemon's protocol, shared by the daemon and its client.
//
// Every request and every reply is one frame: a letter byte, the payload length
// as a signed 32-bit integer with the most significant byte first, and the
// payload.  A descriptor travels back to the client in a separate descriptor
// message (one data byte 'F' and one SCM_RIGHTS descriptor) right after the
// reply frame that reports success.  The layer keeps no state.
//
// A frame is written with a single write and read with exactly two reads (the
// five-byte header, then the payload); nothing is retried, so a client must
// send each frame with one write.
#ifndef TARN_DAEMON_WIRE_H
#define TARN_DAEMON_WIRE_H

#include <cstddef>
#include <string>

namespace tarn::daemon {

// Bytes before the payload: the letter and the length.
inline constexpr int kFrameHeaderSize = 5;

// The largest payload the daemon accepts: the size of its receive buffer.
inline constexpr int kMaxPayload = 4096;

// The data byte of a descriptor message.
inline constexpr char kDescriptorMessageByte = 'F';

// The four bytes of `value`, most significant first, into buf[0..3].
void serialize_int(char *buf, int value);

// The inverse of serialize_int: the bytes FF FF FF FF read as -1.
int deserialize_int(const char *buf);

// Receives one frame: stores its letter through `letter` and copies its
// payload into `buffer`, which must hold kMaxPayload bytes.  Returns the
// payload length, or -1 when the connection ended, a read failed or came
// short, or the length field is negative or above kMaxPayload (then the
// payload is not read at all).  With a null `buffer` the payload is read and
// dropped and the result is 0.
int recv_message(int fd, char *letter, char *buffer);

// One frame: the letter, the length and the `length` payload bytes.
std::string encode_frame(char letter, const char *data, int length);

// Sends one frame of `length` payload bytes with a single write; true when the
// whole frame was written.  `length` must not be negative.
bool send_message(int fd, char letter, const char *data, int length);

// Sends the descriptor message carrying `fd`.  Errors are not reported: a
// client that went away is noticed by the next receive.
void send_fd(int sock, int fd);

// The client's side of send_fd: receives one descriptor message and returns
// the descriptor it carries, or -1 (connection ended, no descriptor attached).
// The descriptor is close-on-exec in the receiving process.
int recv_fd(int sock);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_WIRE_H
