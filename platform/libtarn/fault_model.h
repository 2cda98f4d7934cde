// Injected faults, for tests of what the programs do when the file system
// fails them.
//
// While the file /run/tarn-standin-faults exists (the sandbox's --fault
// writes it; a test run as root may rewrite it), each of its lines
// "NAME WHAT" makes NAME fail, in every process that starts to use the
// stand-in afterwards (a process reads the file once, at its first call):
//   NAME  a call of the library (tarn_fcntl, tarn_statfspool, tarn_iopen64,
//         tarn_ireaddir64, tarn_get_fssnaphandle_by_path, ...) or an
//         administration command (kqcrsnapshot, kqdelsnapshot, ...)
//   WHAT  an error name (ENOSPC, EIO, EDQUOT, EROFS, ENOMEM, EACCES, EPERM):
//         the call fails with that error number before it does anything;
//         the command says so and exits with status 1 before its work;
//         or "killed" (commands only): the command does all its work and is
//         then killed (SIGKILL) before it says or returns anything, as a
//         command is that a node's failure or an operator's kill ends.
// No file (the default) or no line for a name: no fault.  Only root can
// make the file, in /run.
#ifndef TARN_PLATFORM_FAULT_MODEL_H
#define TARN_PLATFORM_FAULT_MODEL_H

namespace tarn::platform {

// What the fault model has for `name`: 0 for none, an error number, or
// kKilledAfterWork.
inline constexpr int kKilledAfterWork = -1;
int InjectedFault(const char *name);

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_FAULT_MODEL_H
