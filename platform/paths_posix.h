// Between the POSIX files of the platform layer: the output rule's look at a path.
#pragma once

#include "platform/platform.h"

#include <string>
#include <sys/stat.h>

// The output rule for path: the file to write (path, or where its symbolic link leads) in
// *target, whether it exists, and its status then.
PlatformOutputFault PosixOutputResolve(const char* path, const char* owner, std::string* target,
                                       bool* exists, struct stat* st);

// Syncs the folder that holds path, so that a rename into it survives a crash.
void PosixSyncFolderOf(const char* path);
