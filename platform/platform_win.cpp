// Windows: the Win32 services the programs were designed around.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>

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

// CreateFile does not wait on a named pipe or a device, and the file-type test keeps pipes,
// consoles and devices such as NUL and CON out; a directory does not open without backup
// semantics, which are not asked for.
PlatformOpenStatus PlatformOpenInput(const char* path, PlatformFile* file) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PLATFORM_NOT_REGULAR;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return PLATFORM_CANNOT_OPEN;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return PLATFORM_NOT_REGULAR;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return PLATFORM_OPENED;
}

long long PlatformReadInput(PlatformFile* file, void* bytes, size_t count) {
    // ReadFile takes a 32-bit count; the caller reads in pieces anyway.
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), bytes, want, &got, nullptr)) {
        return -1;
    }
    return static_cast<long long>(got);
}

void PlatformCloseInput(PlatformFile* file) {
    CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    file->handle = 0;
}
