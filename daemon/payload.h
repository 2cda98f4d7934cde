// Payload fields: the one decoder (daemon) and the one encoder (client).
//
// A payload is a run of fields with nothing between them: a string is its
// bytes and one zero byte, an integer is four bytes, most significant first.
// The decoder walks a zeroed receive buffer by a field list (protocol.h)
// without looking at the payload length, so a field at or beyond the end of
// what the client sent reads as the empty string or 0; bytes after the last
// field are ignored.
#ifndef TARN_DAEMON_PAYLOAD_H
#define TARN_DAEMON_PAYLOAD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace tarn::daemon {

// The decoded fields of one request, by position in the request's field list.
// Strings point into the receive buffer and live as long as it does.
class Fields {
  public:
    const char *str(size_t i) const { return text_[i]; }
    int num(size_t i) const { return number_[i]; }

  private:
    friend Fields decode_fields(const char *, const char *, size_t);
    std::array<const char *, kMaxFields> text_{};
    std::array<int, kMaxFields> number_{};
};

// Decodes the fields of `field_list` from `buffer`, whose `capacity` bytes
// must end with a zero byte.  Bytes beyond `capacity` read as zero.
Fields decode_fields(const char *field_list, const char *buffer, size_t capacity);

// One argument for the encoder: a string or an integer.
struct FieldValue {
    std::string text;
    int32_t number = 0;
};

// Appends `value` to `payload` as a field of `kind` ('S' or 'I').
void encode_field(char kind, const FieldValue &value, std::string *payload);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_PAYLOAD_H
