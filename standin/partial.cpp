// A library named FTD2XX.dll that lacks the last call the programs bind (FT_GetBitMode), for
// the tests of the loader's refusal. It notes in partial-standin.txt, in the current
// directory, when it is loaded and how it goes: "freed" when the program lets go of it,
// "process end" when it is still held as the process ends.
#include "ftdi/ftdi_facts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

void Note(const char* line, DWORD length) {
    HANDLE file = CreateFileW(L"partial-standin.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, length, &written, nullptr);
        CloseHandle(file);
    }
}

const ULONG kNotOpened = ADAPTER_INVALID_HANDLE; // never called: the program refuses it first

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        Note("loaded\n", 7);
    } else if (reason == DLL_PROCESS_DETACH) {
        // The system passes null when FreeLibrary unloads the library.
        if (reserved == nullptr) {
            Note("freed\n", 6);
        } else {
            Note("process end\n", 12);
        }
    }
    return TRUE;
}

ULONG WINAPI FT_Open(int, void** handle) {
    *handle = nullptr;
    return kNotOpened;
}
ULONG WINAPI FT_Close(void*) {
    return kNotOpened;
}
ULONG WINAPI FT_Write(void*, void*, DWORD, DWORD*) {
    return kNotOpened;
}
ULONG WINAPI FT_SetBaudRate(void*, ULONG) {
    return kNotOpened;
}
ULONG WINAPI FT_SetLatencyTimer(void*, UCHAR) {
    return kNotOpened;
}
ULONG WINAPI FT_GetLatencyTimer(void*, UCHAR*) {
    return kNotOpened;
}
ULONG WINAPI FT_SetBitMode(void*, UCHAR, UCHAR) {
    return kNotOpened;
}

} // extern "C"
