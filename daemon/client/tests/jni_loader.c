/* Loads the shim (jni_shim.c) with dlopen(), as a Java virtual machine
 * loads a JNI library, and calls its entry point; the loader itself does not
 * link libtarn-connector.so, so the shim brings it along.
 *
 * Usage: jni_loader SHIM EXISTING_PATH MISSING_PATH */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SHIM EXISTING_PATH MISSING_PATH\n", argv[0]);
        return 2;
    }
    void *shim = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (shim == NULL) {
        fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    int (*exists)(const char *) =
        (int (*)(const char *))dlsym(shim, "Java_org_tarn_Connector_exists");
    if (exists == NULL) {
        fprintf(stderr, "FAIL: dlsym: %s\n", dlerror());
        return 1;
    }
    int status = 0;
    if (exists(argv[2]) != 1) {
        fprintf(stderr, "FAIL: %s should exist\n", argv[2]);
        status = 1;
    }
    if (exists(argv[3]) != 0) {
        fprintf(stderr, "FAIL: %s should not exist\n", argv[3]);
        status = 1;
    }
    dlclose(shim);
    return status;
}
