# Where `cmake --install` puts things, and the helpers the install rules in
# deploy/ use to find what a target brings along.

include(GNUInstallDirs)

option(TARN_INSTALL_STANDIN
  "Install the stand-in platform (libtarn.so, administration commands, kqfsd, sandbox): off for a cluster node, on for a try-out machine"
  OFF)

# pathhunt and the administration commands live in the file system's
# command directory, which the programs name by its fixed path: read from
# the header that gives it to them, so that the two cannot differ.
set(_tarn_fixed_paths ${CMAKE_SOURCE_DIR}/platform/include/tarn/fixed_paths.h)
file(STRINGS ${_tarn_fixed_paths} _tarn_admin_line REGEX "^#define TARN_ADMIN_BIN_DIR \"[^\"]+\"$")
if(NOT _tarn_admin_line)
  message(FATAL_ERROR "${_tarn_fixed_paths} defines no TARN_ADMIN_BIN_DIR")
endif()
string(REGEX REPLACE "^#define TARN_ADMIN_BIN_DIR \"([^\"]+)\"$" "\\1" TARN_ADMIN_BIN_DIR
  "${_tarn_admin_line}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tarn_fixed_paths})
set(TARN_SYSTEMD_UNIT_DIR lib/systemd/system
  CACHE STRING "Where the systemd unit is installed (relative: below the prefix)")
set(TARN_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  CACHE PATH "Where the bash completion files are installed")

# tarn_static_closure(<out> <target>): <target> and every static library it
# links, directly or through other libraries, in link order.
function(tarn_static_closure out target)
  set(result ${target})
  get_target_property(deps ${target} LINK_LIBRARIES)
  if(deps)
    foreach(dep ${deps})
      if(TARGET ${dep})
        get_target_property(type ${dep} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
          tarn_static_closure(sub ${dep})
          list(APPEND result ${sub})
        endif()
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tarn_header_closure(<out> <header> <dir>...): the project headers that
# <header> includes with "...", directly or indirectly, as pairs
# "<include name>|<file>", looked up beside the including header and then
# in the <dir>s.  System headers (<...>) are not followed.
function(tarn_header_closure out header)
  set(dirs ${ARGN})
  get_filename_component(name ${header} NAME)
  set(todo "${name}|${header}")
  set(done "")
  while(todo)
    list(POP_FRONT todo item)
    if(item IN_LIST done)
      continue()
    endif()
    list(APPEND done ${item})
    string(REGEX REPLACE "^[^|]*\\|" "" file "${item}")
    get_filename_component(here ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^#include \"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
      set(found "")
      foreach(d ${here} ${dirs})
        if(EXISTS ${d}/${inc})
          set(found ${d}/${inc})
          break()
        endif()
      endforeach()
      if(NOT found)
        message(FATAL_ERROR "${file} includes ${inc}, which is in none of: ${here} ${dirs}")
      endif()
      list(APPEND todo "${inc}|${found}")
    endforeach()
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# tarn_executables_of(<out> <source dir>): the executables that <source dir>
# itself defines (not its subdirectories).
function(tarn_executables_of out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(result "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND result ${t})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tarn_install_configured(<template> <destination> COMPONENT <component>):
# installs <template>, its @VARIABLES@ replaced now and every %PREFIX% by
# the prefix it is installed to (which `cmake --install --prefix` and CPack
# choose only then), as <destination>/<template name without .in>.
function(tarn_install_configured template destination)
  cmake_parse_arguments(T "" "COMPONENT" "" ${ARGN})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${template} ${staged} @ONLY)
  if(IS_ABSOLUTE "${destination}")
    set(dest "${destination}")
  else()
    set(dest "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  install(CODE "
    file(READ \"${staged}\" text)
    string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}${dest}/${name}\")
    file(WRITE \"\$ENV{DESTDIR}${dest}/${name}\" \"\${text}\")
  " COMPONENT ${T_COMPONENT})
endfunction()
