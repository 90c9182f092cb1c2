// Between the POSIX files of the platform layer: what the stop handlers (stops_posix.cpp) need
// of the others, and what they give them.
#pragma once

#include <signal.h>
#include <sys/types.h>

// From the files: removes the temporary files of the replacements under way, before a quick
// end; async-signal-safe.
void RemoveLiveTemporaries();

// From the keyboard: what a quick end puts back before the process goes (the terminal); an
// async-signal-safe function, or null.
void SetQuickEndRestore(void (*restore)());

// Installs handler for the signal unless the caller had it ignored, which it stays; the old
// action goes to old when given. SA_RESTART: the adapter's and the console's calls go on. The
// other stop and job-control signals wait while it runs.
void CatchSignal(int signalNumber, void (*handler)(int), struct sigaction* old);

// Ctrl-Z's own default action, taken now in the main flow: the process stops here and goes on
// from here when continued, with the handler it had. In an orphaned process group the system
// drops the stop, and it simply goes on.
void SuspendByDefault();

// The programmer's Ctrl-Z, noted by its handler, taken at a pause or a look for stop requests.
void SuspendIfAsked();

// Holds the stop signals back (hold true; the mask before goes to before) or lets them come
// again (hold false, with that mask), so that a quick end cannot fall between the making of a
// temporary file and its note.
void HoldStops(bool hold, sigset_t* before);

// A child just started, for the handlers that pass Ctrl-Z and the continue on.
void PassStopsTo(pid_t child);
