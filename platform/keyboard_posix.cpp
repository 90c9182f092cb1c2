// POSIX console keyboard for the link tester. On a terminal the keys come unechoed and one at a
// time (non-canonical mode) while the passes run; the saved mode comes back on every way out,
// a fatal signal included. When standard input is not a terminal its bytes are the keys, and its
// end reads as Escape, so a tester started without a keyboard still stops. An arrow or function
// key, which a terminal sends as Escape and more, reads as one key that is not Escape.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int KEY_ESCAPE = 27;
const int KEY_END_OF_INPUT = KEY_ESCAPE;
const long kSequenceWait = 30000; // microseconds between the bytes of one key's sequence

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct termios gSaved;
volatile sig_atomic_t gTerminalChanged = 0;
struct sigaction gOldActions[kSignalCount];
bool gHandlersInstalled = false;
bool gEndOfInput = false;

void RestoreTerminal() {
    if (gTerminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
        gTerminalChanged = 0;
    }
}

// Puts the terminal back, then lets the signal do what it would have done: tcsetattr, signal
// and raise are async-signal-safe. The signal is blocked while the handler runs and arrives
// with its default action as the handler returns.
void RestoreAndReraise(int signalNumber) {
    RestoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void InstallHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        action.sa_handler = RestoreAndReraise;
        sigaction(kSignals[i], &action, &gOldActions[i]);
        // A signal the caller ignored (nohup, a background job) stays ignored.
        if (gOldActions[i].sa_handler == SIG_IGN) {
            sigaction(kSignals[i], &gOldActions[i], nullptr);
        }
    }
    gHandlersInstalled = true;
}

void RemoveHandlers() {
    if (!gHandlersInstalled) {
        return;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &gOldActions[i], nullptr);
    }
    gHandlersInstalled = false;
}

// One byte of standard input, or -1 at its end or on an error.
int ReadByte() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1) {
            return byte;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

// Whether a byte comes within the given time.
bool ByteWithin(long microseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    struct timeval wait;
    wait.tv_sec = 0;
    wait.tv_usec = static_cast<suseconds_t>(microseconds);
    return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &wait) > 0;
}

// A terminal sends an arrow or function key as Escape followed by '[' or 'O' and more, all at
// once. Such a key is taken whole and reads as 0x100 plus its last byte, so that only the
// Escape key itself stops the tester (as on the Windows console).
int TakeSequence() {
    if (!ByteWithin(kSequenceWait)) {
        return KEY_ESCAPE;
    }
    int introducer = ReadByte();
    if (introducer < 0 || introducer == KEY_ESCAPE) {
        return KEY_ESCAPE;
    }
    if (introducer != '[' && introducer != 'O') {
        return 0x100 | introducer; // Alt with a key
    }
    int last = introducer;
    // SS3 ('O') has one more byte; CSI ('[') runs to a final byte from 0x40 to 0x7E.
    do {
        if (!ByteWithin(kSequenceWait) || (last = ReadByte()) < 0) {
            break;
        }
    } while (introducer == '[' && (last < 0x40 || last > 0x7E));
    return 0x100 | (last & 0xFF);
}

void AtExit() {
    KeyboardEnd();
}

} // namespace

void KeyboardBegin() {
    gEndOfInput = false;
    if (gTerminalChanged || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSaved) != 0) {
        return;
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(AtExit); // a way out through exit() restores the terminal too
        atExitRegistered = true;
    }
    InstallHandlers();
    struct termios keys = gSaved;
    // ISIG stays on, so Ctrl-C still interrupts (and the handler restores the terminal).
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Marked before the change, so a signal that comes between the two restores as well.
    gTerminalChanged = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
        gTerminalChanged = 0;
        RemoveHandlers();
    }
}

void KeyboardEnd() {
    RestoreTerminal();
    RemoveHandlers();
}

bool KeyAvailable() {
    if (gEndOfInput) {
        return true;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        struct timeval noWait = {0, 0};
        int ready = select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &noWait);
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return true; // no usable input at all (closed, say): the read gives the end
        }
    }
}

int KeyRead() {
    if (gEndOfInput) {
        return KEY_END_OF_INPUT;
    }
    int key = ReadByte();
    if (key < 0) {
        // End of input, a hung-up terminal or an unreadable descriptor: no key will ever come.
        gEndOfInput = true;
        return KEY_END_OF_INPUT;
    }
    if (key == KEY_ESCAPE && gTerminalChanged) {
        return TakeSequence();
    }
    return key;
}
