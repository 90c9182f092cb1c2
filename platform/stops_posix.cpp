// POSIX stop requests: one handler for the stop signals in the two modes of stops.h, the
// programmer's Ctrl-Z, and the relay of a process that runs children. Handlers only note what
// came and call async-signal-safe functions (the adapter cannot be closed from a handler).
#include "platform/stops_posix.h"
#include "platform/progress.h"
#include "platform/stops.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

// The requests that ask for a stop; in the tester's mode a closed output pipe as well.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
const int kAllStopSignals = kStopSignalCount + 1; // with SIGPIPE

volatile sig_atomic_t gEnding = PLATFORM_STOPS_EXIT_STATUS;
volatile sig_atomic_t gRequests = 0;    // 1: asked to stop; 2: at once
volatile sig_atomic_t gFirstSignal = 0; // the signal of the first request
volatile sig_atomic_t gExitStatus = 0;
volatile sig_atomic_t gSuspendAsked = 0; // the programmer's Ctrl-Z came
// What a quick end puts back (the terminal): a lock-free atomic, which a handler may read.
std::atomic<void (*)()> gRestore{nullptr};
bool gCaught = false;
struct sigaction gOld[kAllStopSignals]; // the caller's actions, for the tester's end

// The end in the handler, after the third request: the exit status, or what the signal would
// have done (signal and raise are async-signal-safe; the raised signal is blocked while its
// handler runs and arrives with its default action as the handler returns).
void EndInHandler(int signalNumber) {
    if (gEnding == PLATFORM_STOPS_EXIT_STATUS) {
        _exit(gExitStatus);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// The first request is noted, for the run to serve between its steps. Another one while it is
// served means the user will not wait: what was changed is put back, and the link gives the
// adapter back after its call under way. A third, for a call that does not come back, ends the
// process then and there.
extern "C" void OnStopSignal(int signalNumber) {
    if (gRequests == 0) {
        gFirstSignal = signalNumber;
        gRequests = 1;
        return;
    }
    if (signalNumber == SIGPIPE) {
        return;
    }
    void (*restore)() = gRestore.load();
    if (restore != nullptr) {
        restore();
    }
    if (gRequests == 1) {
        gRequests = 2;
        return;
    }
    RemoveLiveTemporaries();
    EndInHandler(signalNumber);
}

extern "C" void OnSuspendSignal(int) {
    gSuspendAsked = 1;
}

// A continue that comes before the run has stopped for a Ctrl-Z cancels that stop: the run
// that started this one as one of several adapters passes a Ctrl-Z and the continue on as they
// come, and a stop taken after the continue would never end.
extern "C" void OnContinueSignal(int) {
    gSuspendAsked = 0;
}

} // namespace

void SetQuickEndRestore(void (*restore)()) {
    gRestore.store(restore);
}

void CatchSignal(int signalNumber, void (*handler)(int), struct sigaction* old) {
    struct sigaction before;
    sigaction(signalNumber, nullptr, &before);
    if (old != nullptr) {
        *old = before;
    }
    if (before.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    // The other stop signals wait while one is handled: two handlers never count the same
    // requests at once.
    sigemptyset(&action.sa_mask);
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT}) {
        sigaddset(&action.sa_mask, stop);
    }
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    sigaction(signalNumber, &action, nullptr);
}

void SuspendByDefault() {
    struct sigaction stop, handler;
    std::memset(&stop, 0, sizeof stop);
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &handler);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &handler, nullptr);
}

// Ctrl-Z, now that the run is between two of its steps.
void SuspendIfAsked() {
    if (!gSuspendAsked) {
        return;
    }
    gSuspendAsked = 0;
    // The shell takes the terminal over while the process is stopped.
    ProgressSuspend();
    SuspendByDefault();
}

void HoldStops(bool hold, sigset_t* before) {
    if (!hold) {
        sigprocmask(SIG_SETMASK, before, nullptr);
        return;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (int signalNumber : kStopSignals) {
        sigaddset(&stops, signalNumber);
    }
    sigprocmask(SIG_BLOCK, &stops, before);
}

void PlatformCatchStops(PlatformStopEnding ending) {
    if (gCaught) {
        return;
    }
    gEnding = ending;
    gRequests = 0;
    gFirstSignal = 0;
    for (int i = 0; i < kStopSignalCount; ++i) {
        CatchSignal(kStopSignals[i], OnStopSignal, &gOld[i]);
    }
    if (ending == PLATFORM_STOPS_RAISE_SIGNAL) {
        CatchSignal(SIGPIPE, OnStopSignal, &gOld[kStopSignalCount]);
    } else {
        CatchSignal(SIGTSTP, OnSuspendSignal, nullptr);
        CatchSignal(SIGCONT, OnContinueSignal, nullptr);
        signal(SIGPIPE, SIG_IGN);
    }
    gCaught = true;
}

void PlatformEndByStopSignal() {
    if (!gCaught || gEnding != PLATFORM_STOPS_RAISE_SIGNAL) {
        return;
    }
    for (int i = 0; i < kStopSignalCount; ++i) {
        sigaction(kStopSignals[i], &gOld[i], nullptr);
    }
    sigaction(SIGPIPE, &gOld[kStopSignalCount], nullptr);
    gCaught = false;
    const int signalNumber = gFirstSignal;
    if (signalNumber != 0) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
}

void PlatformRaiseStop() {
    raise(SIGINT);
}

void PlatformRaiseSuspend() {
    raise(SIGTSTP);
}

bool PlatformStopRequested() {
    SuspendIfAsked();
    return gRequests != 0;
}

void PlatformStopExitStatus(int status) {
    gExitStatus = status;
}

bool PlatformStopAtOnce() {
    return gRequests >= 2;
}

void PlatformEndAtOnce() {
    RemoveLiveTemporaries();
    const int signalNumber = gFirstSignal;
    if (gEnding == PLATFORM_STOPS_RAISE_SIGNAL && signalNumber != 0) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
    _exit(gExitStatus);
}

// ---- The relay of a process that runs children ----

namespace {

const size_t MAX_CHILDREN = 256;
volatile sig_atomic_t gChildCount = 0;
pid_t gChildPids[MAX_CHILDREN];
volatile sig_atomic_t gChildStops = 0;

void PassSignal(int signalNumber) {
    for (sig_atomic_t i = 0; i < gChildCount; ++i) {
        kill(gChildPids[i], signalNumber);
    }
}

extern "C" void OnChildrenStop(int) {
    ++gChildStops;
}

extern "C" void OnChildrenContinue(int);

// Ctrl-Z: the children stop at their next step, this process at once; the continue that the
// shell gives this process's group is passed on to them.
extern "C" void OnChildrenSuspend(int) {
    PassSignal(SIGTSTP);
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, nullptr);
    raise(SIGTSTP); // taken once this handler returns
}

extern "C" void OnChildrenContinue(int) {
    CatchSignal(SIGTSTP, OnChildrenSuspend, nullptr);
    PassSignal(SIGCONT);
}

} // namespace

void PassStopsTo(pid_t child) {
    if (gChildCount < static_cast<sig_atomic_t>(MAX_CHILDREN)) {
        gChildPids[gChildCount] = child;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ++gChildCount;
    }
}

void PlatformCatchStopsForChildren() {
    for (int signalNumber : kStopSignals) {
        CatchSignal(signalNumber, OnChildrenStop, nullptr);
    }
    CatchSignal(SIGTSTP, OnChildrenSuspend, nullptr);
    CatchSignal(SIGCONT, OnChildrenContinue, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

uint32_t PlatformStopCount() {
    return static_cast<uint32_t>(gChildStops);
}
