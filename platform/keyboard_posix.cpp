// POSIX console keyboard for the link tester. On a terminal the keys come unechoed and one at a
// time (non-canonical mode) while the passes run; the saved mode comes back on every way out.
// When standard input is not a terminal its bytes are the keys, and its end reads as Escape, so
// a tester started without a keyboard still stops. An arrow or function key, which a terminal
// sends as Escape and more, reads as one key that is not Escape.
//
// The stop requests are the stop module's (stops_posix.cpp); a quick end there puts the terminal
// back too. Ctrl-Z puts the terminal back before the process stops, and key mode is taken again
// when it continues; its handler only notes it, and the look for a key serves it.
#include "platform/platform.h"
#include "platform/stops_posix.h"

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

const int kJobSignals[] = {SIGTSTP, SIGCONT};
const int kJobSignalCount = sizeof kJobSignals / sizeof kJobSignals[0];

struct termios gSaved;
struct termios gKeys;
volatile sig_atomic_t gTerminalChanged = 0;
volatile sig_atomic_t gSuspendAsked = 0; // Ctrl-Z came
volatile sig_atomic_t gContinued = 0;    // SIGCONT came
bool gKeyMode = false;                   // between KeyboardBegin and KeyboardEnd, on a terminal
struct sigaction gOldJob[kJobSignalCount];
bool gJobHandlers = false;
bool gEndOfInput = false;

void RestoreTerminal() {
    if (gTerminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
        gTerminalChanged = 0;
    }
}

// Marked before the change, so a signal that comes between the two restores as well.
bool TakeKeyMode() {
    gTerminalChanged = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &gKeys) != 0) {
        gTerminalChanged = 0;
        return false;
    }
    return true;
}

void NoteSuspend(int) {
    gSuspendAsked = 1;
}

void NoteContinue(int) {
    gContinued = 1;
}

void Remove(const int* signals, int count, const struct sigaction* old) {
    for (int i = 0; i < count; ++i) {
        sigaction(signals[i], &old[i], nullptr);
    }
}

// Ctrl-Z: the terminal as it was, then the stop itself; key mode again when it continues.
void SuspendHere() {
    RestoreTerminal();
    SuspendByDefault();
    TakeKeyMode();
}

// The job-control signals noted since the last look, served in the main flow.
void ServeJobControl() {
    if (!gKeyMode) {
        return;
    }
    if (gSuspendAsked) {
        gSuspendAsked = 0;
        SuspendHere();
    }
    if (gContinued) {
        // Continued after a stop the tester did not see (SIGSTOP), or after its own: the
        // shell may have put its own mode on the terminal meanwhile.
        gContinued = 0;
        TakeKeyMode();
    }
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

} // namespace

void KeyboardBegin() {
    gEndOfInput = false;
    SetQuickEndRestore(RestoreTerminal);
    if (gTerminalChanged || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSaved) != 0) {
        return;
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(KeyboardEnd); // a way out through exit() restores the terminal too
        atExitRegistered = true;
    }
    gKeys = gSaved;
    // ISIG stays on, so Ctrl-C and Ctrl-Z still reach the handlers.
    gKeys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gKeys.c_cc[VMIN] = 1;
    gKeys.c_cc[VTIME] = 0;
    CatchSignal(SIGTSTP, NoteSuspend, &gOldJob[0]);
    CatchSignal(SIGCONT, NoteContinue, &gOldJob[1]);
    gJobHandlers = true;
    gKeyMode = TakeKeyMode();
}

void KeyboardEnd() {
    gKeyMode = false;
    RestoreTerminal();
    if (gJobHandlers) {
        Remove(kJobSignals, kJobSignalCount, gOldJob);
        gJobHandlers = false;
    }
}

bool KeyAvailable() {
    ServeJobControl();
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
