// The fixed paths of the tarn tools.
//
// Both programs work from these paths only; nothing (no option, environment
// variable or build switch) moves them.  Tests and the demo run the production
// binaries inside the sandbox (platform/sandbox), a private mount namespace in
// which these paths exist without touching the host.
#ifndef TARN_FIXED_PATHS_H
#define TARN_FIXED_PATHS_H

namespace tarn::paths {

// The daemon's listening socket.
inline constexpr const char kDaemonSocket[] = "/var/run/norv_halvex_tcd";

// The directory whose owner may talk to the daemon (besides user 0); its owner
// and group become the owner and group of the socket file.
inline constexpr const char kHadoopDir[] = "/var/kqfs/hx";

// Where the file system keeps its administration commands; pathhunt is
// installed there too (cmake/TarnInstall.cmake reads this line).
#define TARN_ADMIN_BIN_DIR "/usr/dmo/kqfs/bin"

// The administration commands the programs run, and pathhunt's own path.
inline constexpr const char kLsFs[] = TARN_ADMIN_BIN_DIR "/kqlsfs";
inline constexpr const char kLsPool[] = TARN_ADMIN_BIN_DIR "/kqlspool";
inline constexpr const char kCrSnapshot[] = TARN_ADMIN_BIN_DIR "/kqcrsnapshot";
inline constexpr const char kDelSnapshot[] = TARN_ADMIN_BIN_DIR "/kqdelsnapshot";
inline constexpr const char kLsSnapshot[] = TARN_ADMIN_BIN_DIR "/kqlssnapshot";
inline constexpr const char kLsFileset[] = TARN_ADMIN_BIN_DIR "/kqlsfileset";
inline constexpr const char kPathhunt[] = TARN_ADMIN_BIN_DIR "/pathhunt";

// The directory below a mount point where the file system shows its
// snapshots, one directory per snapshot name.
inline constexpr const char kSnapshotsName[] = ".snapshots";

// The name of the file system's own daemon process.
inline constexpr const char kFsDaemonName[] = "kqfsd";

// Where the stand-in file system keeps what its mount table does not say:
// snapshot ids, filesets, storage pools and replication settings, one file
// per file system (see platform/README.md).
inline constexpr const char kModelStateDir[] = "/var/kqfs/model";

// The mount table.
inline constexpr const char kMountTable[] = "/etc/mtab";

// The file-system type of tarn file systems in the mount table.
inline constexpr const char kFsType[] = "tarn";

// The Korn shell that runs the command pipes of pathhunt.
inline constexpr const char kKornShell[] = "/bin/ksh";

}  // namespace tarn::paths

#endif  // TARN_FIXED_PATHS_H
