// libtarn-connector-jni.so: the native methods of org.tarn.connector.TarnConnector
// over the C library (libtarn-connector.so), which does the framing and
// receives the descriptors.  Here only the Java values are turned into C
// ones and back: a connection is a tarn_connector_t behind a long, a passed
// descriptor goes into the java.io.FileDescriptor the caller gave, and a
// failed exchange comes back as its error number, which the Java side raises.
#include <jni.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "jni_request.h"
#include "tarn-connector/client.h"
#include "wire.h"

namespace {

// More fields than any request has.
constexpr jsize kMaxFields = 8;

// The field `fd` of java.io.FileDescriptor, found when the library loads.
jfieldID fd_field = nullptr;

tarn_connector_t *connection(jlong handle) {
    return reinterpret_cast<tarn_connector_t *>(static_cast<intptr_t>(handle));
}

void set_error(JNIEnv *env, jintArray error, int value) {
    const jint v = value;
    env->SetIntArrayRegion(error, 0, 1, &v);
}

// The bytes of `array` (a zero-terminated string from the Java side) into
// `out`; false when the array is missing or not terminated.
bool bytes_of(JNIEnv *env, jbyteArray array, std::string *out) {
    if (array == nullptr) return false;
    const jsize length = env->GetArrayLength(array);
    if (length < 1) return false;
    out->resize(static_cast<size_t>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte *>(&(*out)[0]));
    return out->back() == '\0';
}

// What call0 gathers from its arguments and hands to the generated request().
struct Arguments {
    std::vector<std::string> strings = std::vector<std::string>(kMaxFields, std::string(1, '\0'));
    std::vector<const char *> s = std::vector<const char *>(kMaxFields, "");
    std::vector<int32_t> n = std::vector<int32_t>(kMaxFields, 0);
};

// 0, or EINVAL when the fields are too many or a string is not one.
int gather(JNIEnv *env, jobjectArray strings, jintArray numbers, Arguments *args) {
    const jsize stringCount = strings != nullptr ? env->GetArrayLength(strings) : 0;
    const jsize numberCount = numbers != nullptr ? env->GetArrayLength(numbers) : 0;
    if (stringCount > kMaxFields || numberCount > kMaxFields) return EINVAL;
    for (jsize i = 0; i < stringCount; ++i) {
        auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(strings, i));
        const bool sound = bytes_of(env, element, &args->strings[i]);
        env->DeleteLocalRef(element);
        if (!sound) return EINVAL;
        args->s[i] = args->strings[i].c_str();
    }
    if (numberCount > 0) env->GetIntArrayRegion(numbers, 0, numberCount, args->n.data());
    return 0;
}

// Hands `fd` to the FileDescriptor `target`; when the JVM cannot take it
// the descriptor is closed, so that it never leaks.
void hand_over(JNIEnv *env, jobject target, int fd) {
    if (target != nullptr && fd_field != nullptr) {
        env->SetIntField(target, fd_field, fd);
    } else {
        close(fd);
    }
}

// The text of a reply into text[0], as bytes.
void put_text(JNIEnv *env, jobjectArray target, const char *text) {
    if (target == nullptr) return;
    const jsize length = static_cast<jsize>(strlen(text));
    jbyteArray bytes = env->NewByteArray(length);
    if (bytes == nullptr) return;  // OutOfMemoryError is pending
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(text));
    env->SetObjectArrayElement(target, 0, bytes);
    env->DeleteLocalRef(bytes);
}

jint call(JNIEnv *env, jlong handle, jchar letter, jobjectArray strings, jintArray numbers,
          jobject fdTarget, jobjectArray textTarget, jintArray error) {
    tarn_connector_t *tcn = connection(handle);
    if (tcn == nullptr || letter > 0x7f) {
        set_error(env, error, tcn == nullptr ? ENOTCONN : EINVAL);
        return 0;
    }
    Arguments args;
    if (const int invalid = gather(env, strings, numbers, &args)) {
        set_error(env, error, invalid);
        return 0;
    }
    std::vector<char> text(textTarget != nullptr ? tarn::daemon::kMaxPayload + 1 : 0);
    int fd = -1;
    int status = 0;
    const int failed =
        tarn::jni::request(tcn, static_cast<char>(letter), args.s.data(), args.n.data(), &fd,
                           text.empty() ? nullptr : text.data(), text.size(), &status);
    if (failed != 0) {
        set_error(env, error, failed);
        return 0;
    }
    if (fd >= 0) hand_over(env, fdTarget, fd);
    if (status == 1 && !text.empty()) put_text(env, textTarget, text.data());
    return status;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    jclass fdClass = env->FindClass("java/io/FileDescriptor");
    if (fdClass == nullptr) return JNI_ERR;
    fd_field = env->GetFieldID(fdClass, "fd", "I");
    env->DeleteLocalRef(fdClass);
    return fd_field != nullptr ? JNI_VERSION_1_6 : JNI_ERR;
}

JNIEXPORT jlong JNICALL Java_org_tarn_connector_TarnConnector_open0(JNIEnv *env, jclass,
                                                                    jbyteArray path,
                                                                    jintArray error) {
    try {
        std::string socketPath;
        if (!bytes_of(env, path, &socketPath)) {
            set_error(env, error, EINVAL);
            return 0;
        }
        errno = 0;
        tarn_connector_t *tcn = tcn_open(socketPath.c_str());
        if (tcn == nullptr) set_error(env, error, errno != 0 ? errno : EIO);
        return static_cast<jlong>(reinterpret_cast<intptr_t>(tcn));
    } catch (const std::bad_alloc &) {
        set_error(env, error, ENOMEM);
        return 0;
    }
}

JNIEXPORT void JNICALL Java_org_tarn_connector_TarnConnector_free0(JNIEnv *, jclass, jlong handle) {
    tarn_connector_t *tcn = connection(handle);
    if (tcn_connected(tcn)) tcn_req_close(tcn);
    tcn_close(tcn);
}

JNIEXPORT void JNICALL Java_org_tarn_connector_TarnConnector_setTimeout0(JNIEnv *, jclass,
                                                                         jlong handle,
                                                                         jint milliseconds) {
    tcn_set_timeout(connection(handle), milliseconds);
}

JNIEXPORT jboolean JNICALL Java_org_tarn_connector_TarnConnector_connected0(JNIEnv *, jclass,
                                                                            jlong handle) {
    return tcn_connected(connection(handle)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_org_tarn_connector_TarnConnector_call0(
    JNIEnv *env, jclass, jlong handle, jchar letter, jobjectArray strings, jintArray numbers,
    jobject fd, jobjectArray text, jintArray error) {
    // No C++ exception may reach the JVM.
    try {
        return call(env, handle, letter, strings, numbers, fd, text, error);
    } catch (const std::bad_alloc &) {
        set_error(env, error, ENOMEM);
        return 0;
    }
}

JNIEXPORT jstring JNICALL Java_org_tarn_connector_TarnConnector_errorText0(JNIEnv *env, jclass,
                                                                           jint errno_value) {
    // The text and the name, e.g. "Connection reset by peer (ECONNRESET)".
    const char *description = strerrordesc_np(errno_value);
    const char *name = strerrorname_np(errno_value);
    char text[256];
    snprintf(text, sizeof text, "%s (%s)", description != nullptr ? description : "Unknown error",
             name != nullptr ? name : "?");
    return env->NewStringUTF(text);
}

}  // extern "C"
