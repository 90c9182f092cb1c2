// Operating-system services: sleep, tick count, keyboard, heap and console text.
// One implementation file per OS family; everything above this folder is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/stops.h"

// Every pause of the programs goes through PlatformSleep.
void PlatformSleep(uint32_t milliseconds);
uint32_t PlatformTickCount();

// Takes the pauses over from the system's sleep: PlatformSleep hands each one to the hook and
// returns. The simulated adapter, which keeps time of its own, sets one that notes the pause in
// its call record. Null gives the pauses back to the system.
typedef void (*PlatformSleepHook)(uint32_t milliseconds);
void PlatformSetSleepHook(PlatformSleepHook hook);

// Real time that no hook takes over, for a simulated adapter that paces its pins: a steady
// clock in microseconds from an arbitrary start, and a wait until it reads at least the time
// given (finer than the millisecond pauses: a short write lasts microseconds).
uint64_t PlatformMicroseconds();
void PlatformWaitUntil(uint64_t microseconds);

// Process heap. Returns null when the block cannot be had.
void* PlatformHeapAlloc(size_t bytes);
void PlatformHeapFree(void* block);

// Console keyboard for the link tester. KeyboardBegin puts the console in the mode the
// key test needs; KeyboardEnd puts it back (safe to call more than once). A quick end after
// stop requests puts it back as well (stops.h).
void KeyboardBegin();
void KeyboardEnd();
// Whether a key waits, without waiting. On a POSIX terminal the look also serves a Ctrl-Z that
// came since the last one: the terminal as it was, the process stopped, and key mode again when
// it continues.
bool KeyAvailable();
int KeyRead(); // the key code, Escape as 27; end of input reads as Escape

// Prepares the console streams (text mode, code page) once at start-up and picks the language
// of the texts (PlatformSelectLanguage).
void ConsoleInit();

// The language of the texts, on every platform alike, from the variables in gettext's order:
// the first language of LANGUAGE (a list, "fr:en") that has texts here, else the first of
// LC_ALL, LC_MESSAGES and LANG that is set. English when that names English ("en",
// "en_GB", "en_US.UTF-8"), whether or not such a locale is installed; the built-in texts for
// Japanese, C, POSIX, any other language and when nothing is set. Null or empty is unset.
bool PlatformEnglishChosen(const char* language, const char* lcAll, const char* lcMessages,
                           const char* lang);
// Chooses from the environment; PlatformEnglish tells the choice (false until chosen).
void PlatformSelectLanguage();
bool PlatformEnglish();

// The terminal the progress of a long operation is shown on: whether standard error is one
// that takes the erase-to-end-of-line and cursor-back sequences, whether standard output
// writes to that same terminal, and its width in columns (0 when it does not say). Windows
// shows no progress: false.
bool PlatformErrorTerminal();
bool PlatformOutputSameTerminal();
unsigned PlatformTerminalColumns();

// True where '/' starts a command-line switch as well as '-'.
bool PlatformSlashSwitch();

// Whether a command-line argument is a switch: '-' everywhere, '/' too on Windows.
inline bool IsSwitchArgument(const char* argument) {
    return argument[0] == '-' || (argument[0] == '/' && PlatformSlashSwitch());
}

// File names are UTF-8 text from here up. On Windows the arguments are taken again from the
// wide command line, so that a name outside the ANSI code page arrives whole rather than with
// '?' or a look-alike letter in its place, and every file is opened by its wide name; elsewhere
// the arguments are left as they are and names are the system's own bytes.
void PlatformArguments(int* argc, char*** argv);
// The bytes that show a command-line text (a file name) in a message: on Windows the ANSI code
// page's, as the programs printed the arguments before, with '?' for each character the code
// page lacks (never a look-alike, which would name another file); elsewhere the text itself.
// Control characters are shown escaped (\x1b): C0 and DEL everywhere; on POSIX also the C1
// controls of UTF-8 and bytes that are not UTF-8 (on Windows bytes 0x80 to 0x9F lead code page
// 932's double-byte characters and stay). An ordinary name keeps its bytes. Valid until the next
// call.
const char* PlatformShownName(const char* text);
// fopen by a UTF-8 name.
FILE* PlatformOpenFile(const char* path, const char* mode);
// Also a replacement's temporary file: once removed, the quick ends leave it alone.
bool PlatformRemoveFile(const char* path);

// The input file, read whole and once. Only a regular file is opened, and without blocking, so
// that a FIFO or a device given by mistake is refused at once instead of waiting for a writer.
enum PlatformOpenStatus {
    PLATFORM_OPENED,
    PLATFORM_CANNOT_OPEN, // missing, unreadable, or no name at all
    PLATFORM_NOT_REGULAR, // a directory, a FIFO, a device
};

struct PlatformFile {
    intptr_t handle; // the OS's own: a descriptor or a HANDLE
};

PlatformOpenStatus PlatformOpenInput(const char* path, PlatformFile* file);
// Reads up to count bytes; returns the number read, 0 at the end of the file, -1 on an error.
long long PlatformReadInput(PlatformFile* file, void* bytes, size_t count);
void PlatformCloseInput(PlatformFile* file);
// The system's own words (strerror, FormatMessage) for why the last PlatformOpenInput or
// PlatformReadInput failed, without a line end.
const char* PlatformInputError();

// ---- Files the programs write: one rule for every one of them ----
// (the read-back file, the simulator's image, waveform, record and state files, a bench's
// counter and log). The path must be missing, in a folder where a file can be made, or a
// regular file that may be written. A symbolic link is followed: the regular file it leads to
// is the one written (or replaced), and the link stays a link; a link that leads nowhere is
// refused, as is anything that is not a regular file (a folder, a FIFO, a device, a socket): a
// device node must never become a file, and a FIFO must never hold a run up. A path that is
// the run's input file (the same file, by device and inode, or on Windows by volume and file
// index), or that another output of the run already writes, is refused too. Each check names
// the option it is made for (its owner, e.g. "-R" or "vcd="), so that an output checked again
// is not taken for another one.
enum PlatformOutputFault {
    PLATFORM_OUTPUT_OK,
    PLATFORM_OUTPUT_NO_NAME,       // empty, or too long for a temporary name beside it
    PLATFORM_OUTPUT_FOLDER,        // a folder
    PLATFORM_OUTPUT_FIFO,          // a FIFO (named pipe)
    PLATFORM_OUTPUT_DEVICE,        // a device node (or on Windows a device name such as NUL)
    PLATFORM_OUTPUT_SOCKET,        // a socket, or anything else that is not a regular file
    PLATFORM_OUTPUT_DANGLING_LINK, // a symbolic link to a file that does not exist
    PLATFORM_OUTPUT_READ_ONLY,     // a file that may not be written
    PLATFORM_OUTPUT_NO_FOLDER,     // no file can be made in its folder (missing, not writable)
    PLATFORM_OUTPUT_IS_INPUT,      // the input file of the run
    PLATFORM_OUTPUT_TAKEN,         // another output of the run writes the same file
    PLATFORM_OUTPUT_CHANGED,       // at the rename: the path leads elsewhere than at the start
};
// The check alone; nothing is made or remembered.
PlatformOutputFault PlatformOutputCheck(const char* path, const char* owner);
// The check, and the path remembered as owner's output of this run: a later input file or
// output that is the same file is refused. Checking the same owner and path again is no
// conflict.
PlatformOutputFault PlatformOutputClaim(const char* path, const char* owner);
// The reason in words, for the line that refuses the path ("it is a FIFO, not a regular file").
const char* PlatformOutputReason(PlatformOutputFault fault);
// The owner of the output that conflicted in the last check that gave PLATFORM_OUTPUT_TAKEN or,
// from PlatformTakeInput, the one the input file is; "" otherwise.
const char* PlatformOutputConflict();
// The file just opened by PlatformOpenInput is the run's input: from now on an output that is
// the same file is refused. Returns false (and the input is not taken) when an output claimed
// before is that file; PlatformOutputConflict() then names it.
bool PlatformTakeInput(const PlatformFile* file);

// A file written in place as the run goes on (a waveform, a call record, a state dump): opened
// without blocking and without truncation, checked on the open file (a regular file, not the
// input, not another output), and only then truncated. Null, with *fault set, when refused or
// when it cannot be opened (PLATFORM_OUTPUT_NO_FOLDER, or *error the system's reason). text:
// a text stream (on Windows its lines end in CR LF), else the bytes as written.
FILE* PlatformOpenOutput(const char* path, const char* owner, bool text, PlatformOutputFault* fault,
                         int* error);
// Why a system call failed, in words, from an errno value (or on Windows one mapped from the
// system's error): "no space left on the device", "permission denied", ...
const char* PlatformErrorText(int error);

// An exclusive lock for the whole of a run on the file `<path>.lock` beside path (beside the
// file a symbolic link at path leads to): flock on POSIX, LockFileEx on Windows. The lock file
// is made when missing and never replaced or removed, since a lock on a file that is renamed
// over protects nothing; it obeys the output rule above. With wait false a lock held by another
// process gives PLATFORM_LOCK_BUSY at once; with wait true the call waits for it. The lock goes
// with PlatformUnlock or when the process ends, however it ends. A PlatformLock whose handle is
// -1 holds nothing, on every platform.
enum PlatformLockStatus { PLATFORM_LOCK_HELD, PLATFORM_LOCK_BUSY, PLATFORM_LOCK_FAILED };
struct PlatformLock {
    intptr_t handle; // the open lock file's descriptor or HANDLE
};
PlatformLockStatus PlatformTryLockBeside(const char* path, bool wait, PlatformLock* lock);
void PlatformUnlock(PlatformLock* lock);

// Replacing a file whole: the new contents go to a temporary file beside it, which takes the
// file's place only once it has been written, so that an interruption or a full disk never
// leaves half a file. The output rule above holds for path (owner as there): checked at the
// begin, and checked again at the commit, just before the rename, since a long run leaves time
// for the path to change. A symbolic link is followed: the file it leads to is replaced, and the
// link stays. The commit syncs the file before the rename and the folder after it, so that
// after a crash the path holds the old contents or the new, never an empty file. On Windows a
// file another handle holds open is replaced only where that handle allows it
// (FILE_SHARE_DELETE); otherwise the commit fails with the sharing violation as its reason.
// PlatformReplaceBegin returns null when refused or when no temporary file can be made;
// fault and error then say why (PlatformReplaceReason).
struct PlatformReplacement {
    FILE* file;
    char tempPath[4096];
    char targetPath[4096];     // the file replaced: path, or where its link leads
    PlatformOutputFault fault; // the rule that refused the path, else PLATFORM_OUTPUT_OK
    int error;                 // else the system's reason (errno), 0 when none
    const char* owner;
};
FILE* PlatformReplaceBegin(const char* path, PlatformReplacement* replacement,
                           const char* owner = "");
// Flushes, syncs and closes the temporary file, checks path again and renames the temporary
// file to it, then syncs the folder; false (and the temporary file removed) when any of that
// failed.
bool PlatformReplaceCommit(const char* path, PlatformReplacement* replacement);
// Why the begin or the commit failed, in words.
const char* PlatformReplaceReason(const PlatformReplacement* replacement);
// Closes and removes the temporary file; path keeps what it held.
inline void PlatformReplaceAbandon(PlatformReplacement* replacement) {
    if (replacement->file != nullptr) {
        std::fclose(replacement->file);
        replacement->file = nullptr;
    }
    if (replacement->tempPath[0] != '\0') {
        PlatformRemoveFile(replacement->tempPath);
        replacement->tempPath[0] = '\0';
    }
}
// Called once the temporary file of a replacement has been made, before anything is written to
// it: a simulated adapter delivers there the stop requests it was asked to. Null: nothing.
typedef void (*PlatformReplaceHook)();
void PlatformSetReplaceHook(PlatformReplaceHook hook);
// Whether PlatformReplaceBegin would succeed for path; leaves nothing behind. The reason, when
// it would not, goes to *why when given.
inline bool PlatformReplaceable(const char* path, const char* owner = "",
                                const char** why = nullptr) {
    PlatformReplacement probe;
    if (PlatformReplaceBegin(path, &probe, owner) == nullptr) {
        if (why != nullptr) {
            *why = PlatformReplaceReason(&probe);
        }
        return false;
    }
    PlatformReplaceAbandon(&probe);
    return true;
}

// ---- This program run again, once for each adapter of a run of several ----

// A child: the process and the read ends of the pipes of its standard output (0) and error (1),
// -1 (or 0 on Windows) once read to their end.
struct PlatformChild {
    intptr_t process;
    intptr_t output[2];
};
// Starts this program again with the arguments given (the program name aside) and the
// environment variable name set to value. Its standard input reads nothing; its standard output
// and error go to pipes read with PlatformReadChild. POSIX: the child has a process group of its
// own, so that a stop request from the terminal reaches this process alone, which passes each
// one on (PlatformPassStop). Windows: the child shares the console, whose events reach it.
bool PlatformStartChild(const char* const* arguments, size_t count, const char* name,
                        const char* value, PlatformChild* child);
// Waits until some child has output or has ended its output, a stop request comes, or
// milliseconds have passed.
void PlatformWaitChildren(PlatformChild* children, size_t count, uint32_t milliseconds);
// Reads what the pipe has without waiting: bytes read, 0 when nothing is there yet, -1 at its
// end (the pipe is then closed).
long long PlatformReadChild(PlatformChild* child, int stream, void* bytes, size_t size);
// Waits for the child's end (both pipes read to their end first): its exit status, or 128 plus
// the signal that ended it.
int PlatformChildStatus(PlatformChild* child);
// Passes one stop request on to the child (POSIX: SIGTERM). Nothing on Windows, where the
// console's events reach every process on it.
// (The requests to pass on are counted by PlatformCatchStopsForChildren, stops.h.)
void PlatformPassStop(const PlatformChild& child);

// ---- The files a production bench shares between runs: a counter and a log ----

// A file that lines are appended to by several processes at once: opened for appending alone
// (O_APPEND; FILE_APPEND_DATA on Windows), so that each line, written by one write, lands
// whole at the end whoever else writes, and synced after each, so that a power cut loses at
// most the line being written. Opens a regular file, or makes it (exclusive create) when none
// exists (the caller has checked the path by the output rule above; a FIFO, a device or a
// folder that takes its place meanwhile is not written to); empty is true when the file holds
// nothing yet, made now or left so by a process that ended before its first line: the caller,
// holding the file's lock, writes its first line then.
struct PlatformAppender {
    intptr_t handle;
};
PlatformOpenStatus PlatformAppendOpen(const char* path, PlatformAppender* appender, bool* empty);
// One write of the whole line, then the sync; false when either failed or fell short.
bool PlatformAppendLine(PlatformAppender* appender, const char* line, size_t length);
void PlatformAppendClose(PlatformAppender* appender);

// This computer's name, as UTF-8 ("" when the system gives none).
const char* PlatformHostName();
// The time now in UTC, ISO 8601 to the second: "2026-12-26T07:41:05Z" (21 bytes with the NUL).
void PlatformUtcNow(char text[21]);
