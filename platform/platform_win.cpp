// Windows: the Win32 services the programs were designed around.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

UINT gSavedOutputCp = 0;
PlatformSleepHook gSleepHook = nullptr;

void RestoreOutputCp() {
    if (gSavedOutputCp != 0) {
        SetConsoleOutputCP(gSavedOutputCp);
    }
}

} // namespace

void PlatformSetSleepHook(PlatformSleepHook hook) {
    gSleepHook = hook;
}

void PlatformSleep(uint32_t milliseconds) {
    if (gSleepHook != nullptr) {
        gSleepHook(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

uint32_t PlatformTickCount() {
    return GetTickCount();
}

void* PlatformHeapAlloc(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
}

void PlatformHeapFree(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

void ConsoleInit() {
    // Text mode makes every "\n" reach the console or the pipe as CR LF. It is the CRT's
    // default, but a runtime started with another _fmode would otherwise write bare LF.
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
    // The messages are CP932 bytes. A console window shows them right only in code page 932,
    // so it is set for the run and put back at exit; pipes and files get the bytes unchanged.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        UINT current = GetConsoleOutputCP();
        if (current != 932 && SetConsoleOutputCP(932)) {
            gSavedOutputCp = current;
            std::atexit(RestoreOutputCp);
        }
    }
}

bool PlatformSlashSwitch() {
    return true;
}

// Text mode ("rt") folds CR LF into LF. fopen refuses a directory on Windows, and the
// regular-file test keeps devices such as NUL and CON out as well.
FILE* PlatformOpenText(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return nullptr;
    }
    FILE* file = std::fopen(path, "rt");
    if (file == nullptr) {
        return nullptr;
    }
    struct _stat info;
    if (_fstat(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}
