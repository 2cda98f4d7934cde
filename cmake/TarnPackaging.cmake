# Debian packages, one per install component (see deploy/CMakeLists.txt),
# made with `cpack -G DEB`; scripts/package.sh drives it.  Each package gets
# its copyright file, changelog and lintian overrides, and its manual pages
# compressed, from cmake/TarnPackageFinish.cmake once CPack has staged it.

set(CPACK_PACKAGE_NAME tarn-tools)
set(CPACK_PACKAGE_VENDOR "tarn tools")
set(CPACK_PACKAGE_CONTACT
  "tarn tools maintainers <maintainers@users.noreply.c-seed-1761538f.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No package-wide summary: CPack would put it in front of every package's
# own description, and each package has a summary line of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies (libc, libstdc++) come from dpkg-shlibdeps; libtarn.so
# is the file system's own on a cluster node and no Debian package's, so the
# programs name it by the virtual package libtarn (below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(deb ${CMAKE_SOURCE_DIR}/deploy/debian)
set(CPACK_TARN_DEBIAN_DIR ${deb})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/TarnPackageFinish.cmake)

set(CPACK_COMPONENTS_ALL daemon pathhunt client client-lib client-dev python standin)
set(CPACK_STRIP_FILES ON)
# Debian packages install to /usr whatever the build was configured for;
# the unit and the pkg-config file take the prefix when they are installed.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

# What provides the file system's client library libtarn.so and its
# commands: the file system's own package on a cluster node, which provides
# this name too (or an equivs package of that name), or the stand-in.
set(tarn_platform libtarn)

# Each description is a summary line and then the text, which CPack indents.

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME tarn-connector-daemon)
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS "procps, gawk | mawk, ${tarn_platform}")
set(CPACK_DEBIAN_DAEMON_DESCRIPTION
  "File access service for Hadoop on tarn file systems
tarn-connector-daemon serves the processes of a Hadoop installation over the
UNIX socket /var/run/norv_halvex_tcd: it opens and creates files and hands
the descriptors over, makes directories and links, changes owners by name,
deletes trees and manages snapshot links.  Comes with a systemd unit that
starts it through tarn-connector-launcher.")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_EXTRA
  ${deb}/daemon/postinst ${deb}/daemon/prerm ${deb}/daemon/postrm)
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PATHHUNT_PACKAGE_NAME pathhunt)
set(CPACK_DEBIAN_PATHHUNT_PACKAGE_DEPENDS "ksh, ${tarn_platform}")
set(CPACK_DEBIAN_PATHHUNT_DESCRIPTION
  "Maps inode numbers to path names on tarn file systems
pathhunt walks a directory tree with a pool of worker threads, opening each
directory by inode number, and prints the paths of the inode numbers asked
for; driven by kqfileid it sweeps every snapshot and fileset of a file
system.  Installed in ${TARN_ADMIN_BIN_DIR}.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tarn-connector-client)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
  "Command-line client of the tarn connector daemon
tarn-connector-client sends any request of tarn-connector-daemon's protocol
and prints the replies, for scripts and for trying the daemon out.")

set(CPACK_DEBIAN_CLIENT-DEV_PACKAGE_NAME libtarn-connector-dev)
set(CPACK_DEBIAN_CLIENT-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CLIENT-DEV_DESCRIPTION
  "Development files of the tarn connector client library
Headers (in /usr/include/tarn-connector), the static libraries and the
pkg-config file tarn-connector-client for building programs that talk to
tarn-connector-daemon.")

set(CPACK_DEBIAN_CLIENT-LIB_PACKAGE_NAME libtarn-connector0)
set(CPACK_DEBIAN_CLIENT-LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_CLIENT-LIB_DESCRIPTION
  "Client library of the tarn connector daemon
The shared library libtarn-connector, with which programs (and Java
programs through JNI) talk to tarn-connector-daemon.")
# The library cache is rebuilt by the trigger, not by calls CPack would add.
set(CPACK_DEBIAN_CLIENT-LIB_PACKAGE_CONTROL_EXTRA
  ${deb}/library/triggers ${deb}/library/postinst ${deb}/library/postrm)
# dpkg-shlibdeps knows nothing of the project's own library (CPack lets it
# skip what it has no information on), so what is built on it names it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_CLIENT-DEV_PACKAGE_DEPENDS "libtarn-connector0 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarn-connector)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python client of the tarn connector daemon
The module tarn_connector, pure Python on the standard library alone, with
one call per request of tarn-connector-daemon's protocol; descriptors the
daemon passes arrive close-on-exec.")

# Byte-compiled on installation and its byte-code removed on removal.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${deb}/python/postinst ${deb}/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME tarn-platform-standin)
set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS "mount, gawk | mawk")
set(CPACK_DEBIAN_STANDIN_DESCRIPTION
  "Stand-in tarn file system for machines without one
A stand-in for the tarn file system's client library libtarn.so and its
administration commands in ${TARN_ADMIN_BIN_DIR} (kqlsfs, kqcrsnapshot, ...,
kqfsd), on which directories of a local file system listed in the mount
table with type tarn act as tarn file systems; and tarn-sandbox, which runs
a command as root in a private mount and PID namespace with such a file
system.  For trying the tools out; never install it on a cluster node.")
# kqfileid runs pathhunt.
set(CPACK_DEBIAN_STANDIN_PACKAGE_RECOMMENDS "pathhunt")
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA
  ${deb}/library/triggers ${deb}/library/postinst ${deb}/library/postrm)
# Never beside the file system's own library, which provides the same name.
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONFLICTS "${tarn_platform}")
set(CPACK_DEBIAN_STANDIN_PACKAGE_PROVIDES "${tarn_platform}")

# Packages of what only some builds make: pathhunt-mpi (TARN_MPI) and the
# Java client (a JDK found).
if(TARGET pathhunt-mpi)
  list(APPEND CPACK_COMPONENTS_ALL pathhunt-mpi)
endif()
set(CPACK_DEBIAN_PATHHUNT-MPI_PACKAGE_NAME pathhunt-mpi)
set(CPACK_DEBIAN_PATHHUNT-MPI_PACKAGE_DEPENDS "ksh, ${tarn_platform}")
# mpirun starts it; a cluster may bring its own.
set(CPACK_DEBIAN_PATHHUNT-MPI_PACKAGE_RECOMMENDS "openmpi-bin")
set(CPACK_DEBIAN_PATHHUNT-MPI_DESCRIPTION
  "Maps inode numbers to path names over an MPI job
pathhunt-mpi is pathhunt with its directory walk and its sweep of snapshots
and filesets spread over the processes of an MPI job, started with mpirun;
it prints what pathhunt prints.  Installed in ${TARN_ADMIN_BIN_DIR}.")

if(TARGET tarn-connector-jni)
  list(APPEND CPACK_COMPONENTS_ALL java java-jni)
endif()
set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libtarn-connector-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "libtarn-connector-jni (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_JAVA_DESCRIPTION
  "Java client of the tarn connector daemon
The package org.tarn.connector (tarn-connector.jar), for Hadoop and other
Java programs: one method per request of tarn-connector-daemon's protocol,
and the files the daemon opens as Java streams.  Its native part is in
libtarn-connector-jni.")
set(CPACK_DEBIAN_JAVA-JNI_PACKAGE_NAME libtarn-connector-jni)
set(CPACK_DEBIAN_JAVA-JNI_PACKAGE_SECTION java)
# It links the project's own client library, which dpkg-shlibdeps finds in
# the build tree and knows no package of: the dependency is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_JAVA-JNI_PACKAGE_DEPENDS "libtarn-connector0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_JAVA-JNI_DESCRIPTION
  "Native part of the Java client of the tarn connector daemon
The JNI library libtarn-connector-jni.so of the Java package
org.tarn.connector (libtarn-connector-java), over the client library
libtarn-connector, which receives the descriptors the daemon passes.")

include(CPack)
