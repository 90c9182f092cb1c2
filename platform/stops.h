// Stop requests: Ctrl-C, termination, a hang-up, Ctrl-\ (console control events on Windows).
// One handler for both programs, in one of two modes that differ only in how the process ends
// after the user would not wait:
//   PLATFORM_STOPS_EXIT_STATUS (the programmer): it ends with the status given to
//     PlatformStopExitStatus (0 until then). A closed output pipe is no request at all: the
//     write fails instead, and the run goes on to its end.
//   PLATFORM_STOPS_RAISE_SIGNAL (the link tester, POSIX): it ends by the first stop signal, with
//     that signal's default action, as if the tester had never caught it. A closed output pipe
//     (SIGPIPE) is a request too, but never a second one: the tester's last output may well
//     raise one more. The terminal of the key test is put back before any quick end. Windows
//     has no such signals: the console's own Ctrl-C handling stays, and nothing is caught.
// The first request only sets a flag, which the run looks at between its blocks or passes
// (PlatformStopRequested). A second one means the user will not wait for that: the link gives
// the adapter back after its call under way (PlatformStopAtOnce, PlatformEndAtOnce). A third
// ends the process in the handler, for an adapter call that never returns (the tester's by the
// third signal). Those quick ends remove the temporary file of a replacement under way (see
// platform.h), so that the file keeps its old contents and nothing else is left beside it. A
// signal the caller had ignored (nohup, a background job of a script) stays ignored. While one
// stop signal is handled the others wait, so that two handlers never count requests at once.
// POSIX, the programmer's mode: Ctrl-Z (SIGTSTP) waits for the run's next step as well, so that
// the adapter never stands still in the middle of a flash write: PlatformStopRequested and
// PlatformSleep stop the process there, and it goes on from there when continued. The tester's
// Ctrl-Z is the keyboard's (platform.h).
#pragma once

#include <cstdint>

enum PlatformStopEnding {
    PLATFORM_STOPS_EXIT_STATUS,
    PLATFORM_STOPS_RAISE_SIGNAL,
};

// One mode for the process; another call while the handlers are in place changes nothing.
void PlatformCatchStops(PlatformStopEnding ending = PLATFORM_STOPS_EXIT_STATUS);
bool PlatformStopRequested();
void PlatformStopExitStatus(int status);
// The tester's end, once the adapter is closed: the handlers give way to the actions the caller
// had, and the first stop signal, when one came, ends the process. Returns when none came (and
// on Windows).
void PlatformEndByStopSignal();
// A stop request as the user's Ctrl-C makes it, delivered to this process (for the simulator).
void PlatformRaiseStop();
// A Ctrl-Z as the user's terminal makes it (for the simulator); nothing on Windows.
void PlatformRaiseSuspend();
// Whether a second stop request has come: nothing more is to be sent.
bool PlatformStopAtOnce();
// Ends the process after a second request, once the adapter has been given back: by the first
// stop signal in the tester's mode, else with the exit status.
[[noreturn]] void PlatformEndAtOnce();

// The stops of a process that runs children (platform.h: this program run again for each
// adapter): every request is counted (PlatformStopCount) and none ends the process, which
// passes each on (PlatformPassStop) and waits for its children to end their runs. POSIX: Ctrl-Z
// and the continue are passed on to the children started, which stop at their next step.
void PlatformCatchStopsForChildren();
uint32_t PlatformStopCount();
