// Windows console keyboard for the link tester. A console gives keys through the CRT's
// _kbhit and _getch. Standard input that is a pipe or a file (a script, CI) has no keys:
// then its bytes are the keys, and the end of input reads as Escape, as on POSIX.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <conio.h>

namespace {

const int KEY_ESCAPE = 27;

enum InputKind { INPUT_UNKNOWN, INPUT_CONSOLE, INPUT_PIPE, INPUT_OTHER, INPUT_NONE };

InputKind gKind = INPUT_UNKNOWN;
bool gEnded = false; // the end of a non-console input has been seen

InputKind Kind() {
    if (gKind == INPUT_UNKNOWN) {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (input == nullptr || input == INVALID_HANDLE_VALUE) {
            gKind = INPUT_NONE;
        } else if (GetConsoleMode(input, &mode)) {
            gKind = INPUT_CONSOLE;
        } else if (GetFileType(input) == FILE_TYPE_PIPE) {
            gKind = INPUT_PIPE;
        } else {
            gKind = INPUT_OTHER; // a file or a device such as NUL: a read never waits long
        }
    }
    return gKind;
}

} // namespace

void KeyboardBegin() {}

void KeyboardEnd() {}

bool KeyAvailable() {
    switch (Kind()) {
    case INPUT_CONSOLE:
        return _kbhit() != 0;
    case INPUT_PIPE: {
        if (gEnded) {
            return true;
        }
        DWORD available = 0;
        // A pipe whose writer has gone fails the peek (the end of input). So does a pipe that
        // cannot be peeked at all, as wine's pipes from the host: then the read decides.
        if (!PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &available,
                           nullptr)) {
            return true;
        }
        return available > 0;
    }
    default:
        return true;
    }
}

int KeyRead() {
    if (Kind() == INPUT_CONSOLE) {
        int key = _getch();
        if (key == 0 || key == 0xE0) {
            // A function or arrow key comes as two codes; both are taken so that the second
            // (Alt+] gives 27) never reads as Escape on its own.
            return 0x100 | _getch();
        }
        return key;
    }
    if (Kind() == INPUT_NONE || gEnded) {
        return KEY_ESCAPE;
    }
    // Straight from the handle, past the CRT's buffer, so that the pipe peek sees every byte
    // that has not been taken yet.
    unsigned char byte = 0;
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) || got == 0) {
        gEnded = true;
        return KEY_ESCAPE;
    }
    return byte;
}
