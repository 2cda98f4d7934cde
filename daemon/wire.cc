#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tarn::daemon {

void serialize_int(char *buf, int value) {
    auto u = static_cast<uint32_t>(value);
    buf[0] = static_cast<char>((u >> 24) & 0xFF);
    buf[1] = static_cast<char>((u >> 16) & 0xFF);
    buf[2] = static_cast<char>((u >> 8) & 0xFF);
    buf[3] = static_cast<char>(u & 0xFF);
}

int deserialize_int(const char *buf) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 8) | static_cast<unsigned char>(buf[i]);
    return static_cast<int32_t>(u);
}

namespace {

// Reads `length` payload bytes and drops them.  Kept out of recv_message so
// that its scratch area is on the stack only when a caller asks for it.
[[gnu::noinline]] bool drop_payload(int fd, int length) {
    std::array<char, kMaxPayload> dropped;
    return read(fd, dropped.data(), static_cast<size_t>(length)) == length;
}

void put_header(char *header, char letter, int length) {
    header[0] = letter;
    serialize_int(header + 1, length);
}

}  // namespace

int recv_message(int fd, char *letter, char *buffer) {
    char header[kFrameHeaderSize];
    if (read(fd, header, sizeof header) != kFrameHeaderSize) return -1;
    *letter = header[0];
    int length = deserialize_int(header + 1);
    // Refused before anything is read: the payload never lands in a buffer
    // sized by the client.
    if (length < 0 || length > kMaxPayload) return -1;
    if (length == 0) return 0;
    if (buffer == nullptr) return drop_payload(fd, length) ? 0 : -1;
    return read(fd, buffer, static_cast<size_t>(length)) == length ? length : -1;
}

std::string encode_frame(char letter, const char *data, int length) {
    char header[kFrameHeaderSize];
    put_header(header, letter, length);
    std::string frame(header, sizeof header);
    if (length > 0) frame.append(data, static_cast<size_t>(length));
    return frame;
}

bool send_message(int fd, char letter, const char *data, int length) {
    // Short frames (every status reply) are assembled on the stack.
    std::array<char, 64> small;
    if (length <= static_cast<int>(small.size()) - kFrameHeaderSize) {
        put_header(small.data(), letter, length);
        if (length > 0)
            std::memcpy(small.data() + kFrameHeaderSize, data, static_cast<size_t>(length));
        const ssize_t size = kFrameHeaderSize + length;
        return write(fd, small.data(), static_cast<size_t>(size)) == size;
    }
    std::string frame = encode_frame(letter, data, length);
    return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

namespace {

// A descriptor message: one data byte and room for exactly one control
// message carrying one descriptor (a 24-byte control area).
struct DescriptorMessage {
    DescriptorMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    char data = kDescriptorMessageByte;
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
};

}  // namespace

void send_fd(int sock, int fd) {
    DescriptorMessage m;
    cmsghdr *cmsg = CMSG_FIRSTHDR(&m.msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    (void)sendmsg(sock, &m.msg, 0);
}

int recv_fd(int sock) {
    DescriptorMessage m;
    msghdr &msg = m.msg;
    if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1) return -1;
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    return fd;
}

}  // namespace tarn::daemon
