// Between the POSIX files of the platform layer: the stop requests that will not wait.
#pragma once

#include <signal.h>

// A handler that has seen a second stop request notes it here; async-signal-safe. The link
// then gives the adapter back after its call under way, and PlatformEndAtOnce ends the process
// by endSignal (the tester's way), or with the exit status when it is 0.
void NoteStopAtOnce(int endSignal);

// Removes the temporary files of the replacements under way, before a quick end;
// async-signal-safe.
void RemoveLiveTemporaries();

// Installs handler for the signal unless the caller had it ignored, which it stays; the old
// action goes to old when given. SA_RESTART: the adapter's and the console's calls go on.
void CatchSignal(int signalNumber, void (*handler)(int), struct sigaction* old);
