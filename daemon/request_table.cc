#include "request_table.h"

#include <iterator>

#include "block_group_hint.h"
#include "create.h"
#include "deletion.h"
#include "login.h"
#include "ownership.h"
#include "path_ops.h"
#include "snapshots.h"

namespace tarn::daemon {

namespace {

// The handler column of requests.def, in the order of its rows, which is the
// order of request_rows().
constexpr Handler kHandlers[] = {
#define TARN_REQUEST(letter, name, fields, arguments, reply, descriptor, loop, effect, unit, \
                     handler, summary)                                                       \
    handler,
#include "requests.def"
#undef TARN_REQUEST
};

}  // namespace

Handler request_handler(const RequestRow &row) {
    const auto index = static_cast<size_t>(&row - request_rows().data());
    return index < std::size(kHandlers) ? kHandlers[index] : nullptr;
}

}  // namespace tarn::daemon
