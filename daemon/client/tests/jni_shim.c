/* A native shim of the kind a Java program loads through JNI: a shared
 * object of its own, linked with libtarn-connector.so, exporting one entry
 * point (with plain C arguments here, where JNI would pass a JNIEnv and a
 * jstring). */
#include <tarn-connector/client.h>

/* Whether `path` exists, asked of the daemon over a connection of its own:
 * 1 or 0, -1 when the daemon could not be asked. */
__attribute__((visibility("default"))) int Java_org_tarn_Connector_exists(const char *path) {
    tarn_connector_t *tcn = tcn_open(NULL);
    if (tcn == NULL) return -1;
    int status = tcn_req_exists(tcn, path);
    tcn_req_close(tcn);
    tcn_close(tcn);
    return status;
}
