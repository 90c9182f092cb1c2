// Between the platform files: the run's input and outputs, told apart by the identity of their
// files, the same on every platform.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// What makes a file the same file whatever name leads to it: device and inode on POSIX,
// volume serial and file index on Windows. Unknown for a file that does not exist.
struct PathIdentity {
    bool known;
    uint64_t device;
    uint64_t file;
};

// The input, or another output than owner's at path, that is this file (or, for a missing
// file, that names the same path).
PlatformOutputFault PathConflict(const char* path, const char* owner, const PathIdentity& identity);
// Remembers path as owner's output of the run.
void PathClaim(const char* path, const char* owner, const PathIdentity& identity);
// The input file of the run; false when an output claimed before is that file.
bool PathTakeInput(const PathIdentity& identity);
