// tarn-connector-daemon: the local service that opens, creates and manages
// files of the tarn file system for the processes of a Hadoop installation.
// See service.h.
#include "service.h"

int main(int argc, char **argv) {
    return tarn::daemon::daemon_main(argc, argv);
}
