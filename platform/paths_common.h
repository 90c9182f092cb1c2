// Between the platform files: the run's input and outputs, told apart by the identity of their
// files, the same on every platform.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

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

// A name as the console may be given it: control characters (C0 and DEL) as \xHH, so that a
// crafted name cannot move the cursor, retitle or reprogram the terminal. utf8: the bytes are
// UTF-8 text, and the C1 controls in it (U+0080 to U+009F, which terminals obey as escapes) and
// every byte that is not part of UTF-8 are escaped too; otherwise bytes from 0x80 up stay (in
// code page 932 they lead double-byte characters). True when anything was escaped.
bool PathEscapeShown(const char* text, bool utf8, std::string* shown);
