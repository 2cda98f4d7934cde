# Helpers that register tests with CTest.
#
# Tests that need root and the fixed paths of the programs run inside the
# sandbox (platform/sandbox), a private mount and PID namespace.  The sandbox
# exits 77 when it cannot be set up (not root), which CTest reports as skipped.

set(TARN_SKIP_CODE 77)

# Everything the tests labelled "threads" need: the ThreadSanitizer build,
# which runs only those, builds only this.
add_custom_target(threaded_tests)

# tarn_add_gtest(<name> SOURCES <src>... [LIBS <lib>...] [SANDBOX] [SANDBOX_ARGS <arg>...]
#                [LABELS <label>...] [TIMEOUT <seconds>] [ENV <VAR=value>...])
# Builds a GoogleTest executable <name> and registers it as one CTest test.
function(tarn_add_gtest name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS;SANDBOX_ARGS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # In the optimised build with debug information, a test's own sources
  # carry line tables only: its backtraces still name files and lines, the
  # code is the same, and their full debug information was much of the
  # build's compile time.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -g1)
  endif()
  if(T_SANDBOX)
    set(cmd ${TARN_SANDBOX} ${T_SANDBOX_ARGS} -- $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS sandbox)
    # The sandbox starts its system-log sink: building a test builds what
    # runs it, so that a build of a few tests alone can run them.
    add_dependencies(${name} sandbox-logsink)
  else()
    set(cmd $<TARGET_FILE:${name}>)
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  _tarn_test_properties(${name} "${T_LABELS}" "${T_TIMEOUT}" "${T_ENV}")
  if("threads" IN_LIST T_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

# tarn_add_command_test(<name> COMMAND <cmd>... [SANDBOX] [SANDBOX_ARGS <arg>...]
#                       [LABELS <label>...] [TIMEOUT <seconds>] [ENV <VAR=value>...])
# Registers a command (usually a script under tests/) as a CTest test.
function(tarn_add_command_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "COMMAND;SANDBOX_ARGS;LABELS;ENV" ${ARGN})
  if(T_SANDBOX)
    set(cmd ${TARN_SANDBOX} ${T_SANDBOX_ARGS} -- ${T_COMMAND})
    list(APPEND T_LABELS sandbox)
  else()
    set(cmd ${T_COMMAND})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  _tarn_test_properties(${name} "${T_LABELS}" "${T_TIMEOUT}" "${T_ENV}")
endfunction()

function(_tarn_test_properties name labels timeout env)
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE ${TARN_SKIP_CODE}
    TIMEOUT ${timeout}
    LABELS "${labels}"
    ENVIRONMENT "TARN_BUILD_DIR=${CMAKE_BINARY_DIR};TARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};${env}")
endfunction()
