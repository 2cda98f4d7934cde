#include "request_table.h"

#include "block_group_hint.h"
#include "create.h"
#include "deletion.h"
#include "login.h"
#include "ownership.h"
#include "path_ops.h"
#include "snapshots.h"

namespace tarn::daemon {

// A switch made from the rows themselves, so no second list can fall out of
// step with them.
Handler request_handler(const RequestRow &row) {
    switch (row.letter) {
#define TARN_REQUEST(letter, name, fields, arguments, reply, descriptor, loop, effect, unit, \
                     handler, summary)                                                       \
    case letter:                                                                             \
        return handler;
#include "requests.def"
#undef TARN_REQUEST
    }
    return nullptr;
}

}  // namespace tarn::daemon
