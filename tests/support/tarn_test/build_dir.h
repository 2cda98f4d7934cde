// BuiltProgram: the path of a program of the build under test.
//
// CTest gives every test TARN_BUILD_DIR, the build directory.  A test started
// some other way without it stops with a message saying so, instead of
// running programs from wherever it happens to be.
#ifndef TARN_TEST_BUILD_DIR_H
#define TARN_TEST_BUILD_DIR_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarn::testing {

// TARN_BUILD_DIR/bin/NAME; ends the test program when TARN_BUILD_DIR is unset.
inline std::string BuiltProgram(const std::string &name) {
    const char *dir = std::getenv("TARN_BUILD_DIR");
    if (dir == nullptr || *dir == '\0') {
        std::fprintf(stderr, "TARN_BUILD_DIR is not set: run the tests through ctest\n");
        std::exit(2);
    }
    return std::string(dir) + "/bin/" + name;
}

}  // namespace tarn::testing

#endif  // TARN_TEST_BUILD_DIR_H
