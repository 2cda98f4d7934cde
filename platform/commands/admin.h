// What every administration command shares: its name and usage text,
// failing with a message, finding the file system named on the command line
// and loading or saving its state.
#ifndef TARN_PLATFORM_COMMANDS_ADMIN_H
#define TARN_PLATFORM_COMMANDS_ADMIN_H

#include <stdint.h>

#include <string>

#include "model_state.h"

namespace tarn::admin {

// Sets the command's name (from argv[0]) and its usage lines.
void Begin(const char *argv0, const char *usage);

// Prints "Usage: <name> <usage>" to standard error and exits with status 2.
[[noreturn]] void Usage();

// Prints "<name>: <message>" to standard error and exits with status 1.
[[noreturn]] void Fail(const std::string &message);

// The mounted tarn file system named `device`, or Fail.
platform::MountEntry FindFs(const std::string &device);

// Its state, or Fail.  Commands that change the state hold the lock first.
platform::FsState Load(const platform::MountEntry &mount);
void Save(const platform::MountEntry &mount, const platform::FsState &state);

// A change of one file system's state: finds the file system named
// `device` (or Fail), takes its state lock and loads its state.
class StateChange {
  public:
    explicit StateChange(const std::string &device);
    // Writes the changed state back (or Fail).
    void Save() const;

    platform::MountEntry mount;
    platform::FsState state;

  private:
    platform::StateLock lock_;
};

// The name of a command line "device name" (or Usage).
std::string NameArgument(int argc, char **argv);

// A whole argument read as a 32-bit number, or Usage.
int32_t ParseNumber(const char *text);

// A name for a new snapshot, fileset or pool, or Fail.
void CheckName(const std::string &name, const char *what);

// The word for a pool's usage bits (TARN_POOL_DATA, TARN_POOL_METADATA), as
// the listings show it and kqchpool takes it: "dataAndMetadata", "dataOnly",
// "metadataOnly", or "none" for neither.
const char *PoolUsageWord(uint32_t usage);
// The usage bits of such a word; false for "none" or any other word.
bool ParsePoolUsage(const std::string &word, uint32_t *usage);

// The time as the listings show it ("Wed Dec 16 12:00:00 2026").
std::string FormatTime(int64_t when);

}  // namespace tarn::admin

#endif  // TARN_PLATFORM_COMMANDS_ADMIN_H
