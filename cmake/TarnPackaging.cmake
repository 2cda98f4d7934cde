# Debian packages, one per install component (see deploy/CMakeLists.txt),
# made with `cpack -G DEB`; scripts/package.sh drives it.

set(CPACK_PACKAGE_NAME tarn-tools)
set(CPACK_PACKAGE_VENDOR "tarn tools")
set(CPACK_PACKAGE_CONTACT "tarn tools maintainers <root@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools that work beside the tarn file system")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies (libc, libstdc++) come from dpkg-shlibdeps; libtarn.so
# is the file system's own on a cluster node and no Debian package's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(deb ${CMAKE_SOURCE_DIR}/deploy/debian)

set(CPACK_COMPONENTS_ALL daemon pathhunt client standin)
set(CPACK_STRIP_FILES ON)
# Debian packages install to /usr whatever the build was configured for;
# the unit and the pkg-config file take the prefix when they are installed.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME tarn-connector-daemon)
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS "procps, coreutils, grep, gawk | mawk")
set(CPACK_COMPONENT_DAEMON_DESCRIPTION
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
set(CPACK_DEBIAN_PATHHUNT_PACKAGE_DEPENDS "ksh")
set(CPACK_COMPONENT_PATHHUNT_DESCRIPTION
  "Maps inode numbers to path names on tarn file systems
 pathhunt walks a directory tree with a pool of worker threads, opening each
 directory by inode number, and prints the paths of the inode numbers asked
 for; driven by kqfileid it sweeps every snapshot and fileset of a file
 system.  Installed in /usr/dmo/kqfs/bin.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tarn-connector-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
  "Command-line client and library for the tarn connector daemon
 tarn-connector-client sends any request of tarn-connector-daemon's protocol
 and prints the replies; the static library tarn_client with its C++17 header
 and pkg-config file (tarn-connector-client) offers the same to programs.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME tarn-platform-standin)
set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS "util-linux, mount, bash, gawk | mawk")
set(CPACK_COMPONENT_STANDIN_DESCRIPTION
  "Stand-in tarn file system for machines without one
 A stand-in for the tarn file system's client library libtarn.so and its
 administration commands in /usr/dmo/kqfs/bin (kqlsfs, kqcrsnapshot, ...,
 kqfsd), on which directories of a local file system listed in the mount
 table with type tarn act as tarn file systems; and tarn-sandbox, which runs
 a command as root in a private mount and PID namespace with such a file
 system.  For trying the tools out; never install it on a cluster node.")
# kqfileid runs pathhunt.
set(CPACK_DEBIAN_STANDIN_PACKAGE_RECOMMENDS "pathhunt")
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA ${deb}/standin/triggers)
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONFLICTS "libtarn")
set(CPACK_DEBIAN_STANDIN_PACKAGE_PROVIDES "libtarn")

include(CPack)
