// A test artefact: holds a file open while another program runs, as an editor or a second
// program would, so that a test can see what a replacement of that file does.
//
//     file_holder.exe <file> <share> <program> [arguments...]
//
// <share> is "read" (FILE_SHARE_READ | FILE_SHARE_WRITE) or "delete" (the same and
// FILE_SHARE_DELETE, which lets the file be deleted or renamed over while it is open). The
// program runs with the holder's console and standard handles; the holder ends with its status.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: file_holder <file> read|delete <program> [arguments...]\n", stderr);
        return 2;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (std::wcscmp(argv[2], L"delete") == 0) {
        share |= FILE_SHARE_DELETE;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fputs("file_holder: cannot open the file\n", stderr);
        return 2;
    }
    std::wstring command;
    for (int i = 3; i < argc; ++i) {
        command += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fputs("file_holder: cannot start the program\n", stderr);
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return static_cast<int>(status);
}
