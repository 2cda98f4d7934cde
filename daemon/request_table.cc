#include "request_table.h"

#include <algorithm>
#include <iterator>

#include "block_group_hint.h"
#include "create.h"
#include "deletion.h"
#include "login.h"
#include "ownership.h"
#include "path_ops.h"

Reply status_reply(int status) {
    Reply reply;
    reply.payload.assign(1, static_cast<char>(status & 0xFF));
    reply.result = status;
    return reply;
}

Reply open_reply(int fd) {
    Reply reply = status_reply(fd >= 0 ? 1 : 0);
    if (fd >= 0) reply.descriptor.reset(fd);
    return reply;
}

Reply create_reply(int result) {
    Reply reply = status_reply(result >= 0 ? 1 : result);
    if (result >= 0) reply.descriptor.reset(result);
    return reply;
}

namespace {

using L = LoopRule;
using D = DescriptorRule;

// One row per letter of the protocol, in letter order.  The payload fields of
// each letter are in protocol.cc.
const RequestRow kRows[] = {
    {'A', handle_appendAs, L::kWhenNonZero, D::kPassKeep},
    {'C', handle_createAs, L::kAlways, D::kPassClose},
    {'H', nullptr, L::kWhenOne, D::kNone},  // createsnapshotAs
    {'I', nullptr, L::kWhenOne, D::kNone},  // deletesnapshot
    {'M', handle_mkdirsAs, L::kWhenNonZero, D::kNone},
    {'S', handle_createsymlinkAs, L::kWhenNonZero, D::kNone},
    {'a', handle_append, L::kWhenNonZero, D::kPassKeep},
    {'b', handle_bgf, L::kWhenNonZero, D::kNone},
    {'c', handle_create, L::kAlways, D::kPassClose},
    {'d', handle_delete, L::kWhenOne, D::kNone},
    {'e', handle_exists, L::kAlways, D::kNone},
    {'h', nullptr, L::kWhenOne, D::kNone},  // createsnapshot
    {'i', nullptr, L::kWhenOne, D::kNone},  // renamesnapshot
    {'l', handle_login, L::kWhenNonZero, D::kNone},
    {'m', handle_mkdirs, L::kWhenNonZero, D::kNone},
    {'n', handle_chown, L::kWhenNonZero, D::kNone},
    {'o', handle_open, L::kAlways, D::kPassClose},
    {'p', handle_chmod, L::kWhenNonZero, D::kNone},
    {'q', nullptr, L::kQuit, D::kNone},
    {'r', handle_rename, L::kWhenNonZero, D::kNone},
    {'s', handle_createsymlink, L::kWhenNonZero, D::kNone},
    {'y', handle_resolvesymlink, L::kAlways, D::kNone},
};

}  // namespace

const RequestRow *find_request_row(char letter) {
    auto it = std::find_if(std::begin(kRows), std::end(kRows),
                           [letter](const RequestRow &row) { return row.letter == letter; });
    return it == std::end(kRows) ? nullptr : it;
}

const RequestRow *request_rows_begin() {
    return std::begin(kRows);
}
const RequestRow *request_rows_end() {
    return std::end(kRows);
}
