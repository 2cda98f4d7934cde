#include "reply.h"

namespace tarn::daemon {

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

}  // namespace tarn::daemon
