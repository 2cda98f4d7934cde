#include "payload.h"

#include <cstring>

#include "wire.h"

namespace tarn::daemon {

Fields decode_fields(const char *field_list, const char *buffer, size_t capacity) {
    static const char kEmpty[] = "";
    Fields fields;
    size_t pos = 0;
    for (size_t i = 0; i < kMaxFields && field_list[i] != '\0'; ++i) {
        if (field_list[i] == 'S') {
            if (pos >= capacity) {
                fields.text_[i] = kEmpty;
                continue;
            }
            fields.text_[i] = buffer + pos;
            pos += std::strlen(buffer + pos) + 1;
        } else {
            char bytes[4] = {0, 0, 0, 0};
            for (size_t b = 0; b < 4 && pos + b < capacity; ++b) bytes[b] = buffer[pos + b];
            fields.number_[i] = deserialize_int(bytes);
            pos += 4;
        }
    }
    return fields;
}

void encode_field(char kind, const FieldValue &value, std::string *payload) {
    if (kind == 'S') {
        payload->append(value.text);
        payload->push_back('\0');
    } else {
        char bytes[4];
        serialize_int(bytes, value.number);
        payload->append(bytes, sizeof bytes);
    }
}

}  // namespace tarn::daemon
