// Windows stop requests: the console's control events (Ctrl-C, Ctrl-Break, the window closed,
// the session ended), which the system hands to a handler on a thread of its own. Only the
// programmer's mode of stops.h is taken: the tester keeps the console's own handling, and a
// Ctrl-C ends it. The second request ends the process in the handler itself, so there is no
// stop at once for the link to serve.
#include "platform/stops_win.h"
#include "platform/stops.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

volatile LONG gCatchStops = 0;
volatile LONG gStopRequests = 0;
volatile LONG gStopExitStatus = 0;

// A Ctrl-C or Ctrl-Break that is not caught ends the process without the exit handlers, and so
// does closing the console window: the code page is put back here before that can happen.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (gCatchStops != 0 && InterlockedIncrement(&gStopRequests) == 1 && key) {
        return TRUE; // the run stops at its next block boundary
    }
    RestoreOutputCp();
    if (gCatchStops != 0 && key) {
        // The second request ends the process at once. The main thread may hold the C
        // runtime's locks, so nothing of it is run.
        RemoveLiveTemporaries();
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(gStopExitStatus));
    }
    if (gCatchStops != 0 && !key) {
        // The window closes or the session ends: the system ends the process when this
        // returns, so the run is given the few seconds it is allowed to stop and release.
        Sleep(4000);
        RemoveLiveTemporaries();
    }
    return FALSE;
}

volatile LONG gHandlerSet = 0;

} // namespace

// Once: a handler that stood in the list twice would be run twice for one event.
void CatchConsoleEvents() {
    if (InterlockedExchange(&gHandlerSet, 1) == 0) {
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
}

void PlatformCatchStops(PlatformStopEnding ending) {
    if (ending != PLATFORM_STOPS_EXIT_STATUS) {
        return;
    }
    InterlockedExchange(&gCatchStops, 1);
    CatchConsoleEvents();
}

void PlatformEndByStopSignal() {}

// The console would run the handler on a thread of its own, some time later; it is called
// here at once, so that the request falls where the simulator puts it.
void PlatformRaiseStop() {
    if (!OnConsoleEvent(CTRL_C_EVENT)) {
        RestoreOutputCp();
        RemoveLiveTemporaries();
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
}

bool PlatformStopRequested() {
    return gStopRequests != 0;
}

void PlatformStopExitStatus(int status) {
    InterlockedExchange(&gStopExitStatus, status);
}

// The console has no Ctrl-Z of this kind.
void PlatformRaiseSuspend() {}

// The second request ends the process in the console handler itself (its own thread).
bool PlatformStopAtOnce() {
    return false;
}

void PlatformEndAtOnce() {
    RestoreOutputCp();
    RemoveLiveTemporaries();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(gStopExitStatus));
    for (;;) {
        Sleep(INFINITE); // TerminateProcess does not return for the calling process
    }
}

// ---- The relay of a process that runs children ----

namespace {

volatile LONG gChildrenStops = 0;

BOOL WINAPI OnChildrenEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedIncrement(&gChildrenStops); // the children have it too: they share the console
        return TRUE;
    }
    RestoreOutputCp();
    return FALSE;
}

} // namespace

void PlatformCatchStopsForChildren() {
    SetConsoleCtrlHandler(OnChildrenEvent, TRUE);
}

uint32_t PlatformStopCount() {
    return static_cast<uint32_t>(gChildrenStops);
}
