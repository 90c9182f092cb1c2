// Between the Windows files of the platform layer: names, errors and the output rule's look at
// a path.
#pragma once

#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// A UTF-8 name as the system's wide name, and back.
std::wstring WinWideName(const char* path);
std::string WinUtf8Name(const wchar_t* path);

// The errno value that says what a system error code means, for PlatformErrorText.
int WinErrno(DWORD error);

// The output rule for path: the file to write (path, or where its symbolic link leads, as
// UTF-8) in *target, and whether it exists.
PlatformOutputFault WinOutputResolve(const char* path, const char* owner, std::string* target,
                                     bool* exists);
