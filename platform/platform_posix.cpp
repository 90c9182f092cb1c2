// POSIX: Linux and macOS.
#include "platform/paths_common.h"
#include "platform/paths_posix.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/say.h"
#include "platform/stops_posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace {

PlatformSleepHook gSleepHook = nullptr;
PlatformReplaceHook gReplaceHook = nullptr;

// The temporary files of the replacements under way, for the quick ends to remove from a
// signal handler: the paths are kept in static memory, a slot counts only once its path is
// whole, and unlink() is async-signal-safe. The read-back file and the simulator's image are
// the most ever under way at once, with a bench's counter and room to spare.
const int LIVE_SLOTS = 4;
char gLivePath[LIVE_SLOTS][sizeof(PlatformReplacement::tempPath)];
volatile sig_atomic_t gLiveUsed[LIVE_SLOTS] = {};

void NoteLive(const char* path) {
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (!gLiveUsed[i]) {
            std::memcpy(gLivePath[i], path, std::strlen(path) + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            gLiveUsed[i] = 1;
            return;
        }
    }
}

void ForgetLive(const char* path) {
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (gLiveUsed[i] && std::strcmp(gLivePath[i], path) == 0) {
            gLiveUsed[i] = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
}

} // namespace

void PlatformSetSleepHook(PlatformSleepHook hook) {
    gSleepHook = hook;
}

void PlatformSetReplaceHook(PlatformReplaceHook hook) {
    gReplaceHook = hook;
}

void PlatformSleep(uint32_t milliseconds) {
    SuspendIfAsked(); // a pause is between two steps of the run
    if (gSleepHook != nullptr) {
        gSleepHook(milliseconds);
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t PlatformTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint64_t PlatformMicroseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void PlatformWaitUntil(uint64_t microseconds) {
    // A relative sleep, taken again until the clock is there: an absolute clock_nanosleep is
    // not on every POSIX system, and a signal may cut a sleep short.
    for (uint64_t now = PlatformMicroseconds(); now < microseconds; now = PlatformMicroseconds()) {
        const uint64_t left = microseconds - now;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000000u);
        ts.tv_nsec = static_cast<long>(left % 1000000u) * 1000L;
        nanosleep(&ts, nullptr);
    }
}

void* PlatformHeapAlloc(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void PlatformHeapFree(void* block) {
    std::free(block);
}

void ConsoleInit() {
    PlatformSelectLanguage();
}

bool PlatformSlashSwitch() {
    return false;
}

bool PlatformErrorTerminal() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

bool PlatformOutputSameTerminal() {
    struct stat out, err;
    return isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

unsigned PlatformTerminalColumns() {
    struct winsize size;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void PlatformArguments(int*, char***) {}

const char* PlatformShownName(const char* text) {
    static std::string shown;
    return PathEscapeShown(text, true, &shown) ? shown.c_str() : text;
}

FILE* PlatformOpenFile(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

bool PlatformRemoveFile(const char* path) {
    const bool removed = std::remove(path) == 0;
    ForgetLive(path);
    return removed;
}

namespace {

int gInputErrno = 0;

} // namespace

const char* PlatformInputError() {
    return std::strerror(gInputErrno);
}

PlatformOpenStatus PlatformOpenInput(const char* path, PlatformFile* file) {
    // O_NONBLOCK keeps open() from waiting for the writer of a FIFO; on a regular file it
    // changes nothing.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        gInputErrno = errno;
        return PLATFORM_CANNOT_OPEN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        gInputErrno = errno;
        close(fd);
        return PLATFORM_CANNOT_OPEN;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return PLATFORM_NOT_REGULAR;
    }
    file->handle = fd;
    return PLATFORM_OPENED;
}

long long PlatformReadInput(PlatformFile* file, void* bytes, size_t count) {
    for (;;) {
        ssize_t got = read(static_cast<int>(file->handle), bytes, count);
        if (got >= 0 || errno != EINTR) {
            gInputErrno = got < 0 ? errno : gInputErrno;
            return got;
        }
    }
}

void PlatformCloseInput(PlatformFile* file) {
    close(static_cast<int>(file->handle));
    file->handle = -1;
}

void RemoveLiveTemporaries() {
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (gLiveUsed[i]) {
            unlink(gLivePath[i]);
        }
    }
}

FILE* PlatformReplaceBegin(const char* path, PlatformReplacement* replacement, const char* owner) {
    replacement->file = nullptr;
    replacement->tempPath[0] = '\0';
    replacement->targetPath[0] = '\0';
    replacement->error = 0;
    replacement->owner = owner;
    std::string target;
    bool exists = false;
    struct stat st;
    replacement->fault = PosixOutputResolve(path, owner, &target, &exists, &st);
    if (replacement->fault != PLATFORM_OUTPUT_OK) {
        return nullptr;
    }
    std::memcpy(replacement->targetPath, target.c_str(), target.size() + 1);
    std::memcpy(replacement->tempPath, target.c_str(), target.size());
    std::memcpy(replacement->tempPath + target.size(), ".XXXXXX", 8);
    sigset_t before;
    HoldStops(true, &before);
    const int fd = mkstemp(replacement->tempPath);
    if (fd >= 0) {
        NoteLive(replacement->tempPath);
    } else {
        replacement->error = errno;
    }
    HoldStops(false, &before);
    if (fd < 0) {
        replacement->tempPath[0] = '\0';
        return nullptr;
    }
    // mkstemp makes the file private; the new file gets the mode the old one had, or the
    // one a plain fopen would have given it.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask)) != 0) {
        // Written on, the file would take the place of the old one readable by its owner alone.
        Say(SAY_WARNING, MSG_REPLACEMENT_PRIVATE, PlatformShownName(target.c_str()),
            std::strerror(errno));
    }
    replacement->file = fdopen(fd, "wb");
    if (replacement->file == nullptr) {
        replacement->error = errno;
        close(fd);
        PlatformRemoveFile(replacement->tempPath);
        replacement->tempPath[0] = '\0';
    } else if (gReplaceHook != nullptr) {
        gReplaceHook();
    }
    return replacement->file;
}

namespace {

// The contents on the disk before the rename, so that a crash never leaves the new name on an
// empty file.
bool Finish(FILE* file, int* error) {
    bool good = std::fflush(file) == 0 && std::ferror(file) == 0 && fsync(fileno(file)) == 0;
    if (!good) {
        *error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && good) {
        *error = errno;
        good = false;
    }
    return good;
}

} // namespace

bool PlatformReplaceCommit(const char* path, PlatformReplacement* replacement) {
    FILE* file = replacement->file;
    replacement->file = nullptr;
    errno = 0;
    bool good = Finish(file, &replacement->error);
    if (good) {
        // The path is looked at again: a long run leaves time for it to change.
        std::string target;
        bool exists = false;
        struct stat st;
        replacement->fault = PosixOutputResolve(path, replacement->owner, &target, &exists, &st);
        if (replacement->fault == PLATFORM_OUTPUT_OK && target != replacement->targetPath) {
            replacement->fault = PLATFORM_OUTPUT_CHANGED;
        }
        good = replacement->fault == PLATFORM_OUTPUT_OK;
    }
    if (good && std::rename(replacement->tempPath, replacement->targetPath) != 0) {
        replacement->error = errno;
        good = false;
    }
    if (good) {
        PosixSyncFolderOf(replacement->targetPath);
    } else {
        unlink(replacement->tempPath);
    }
    ForgetLive(replacement->tempPath);
    replacement->tempPath[0] = '\0';
    return good;
}

// ---- Children ----

namespace {

std::string SelfPath() {
#ifdef __APPLE__
    char path[4096];
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) == 0) {
        return path;
    }
    return std::string();
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
#endif
}

} // namespace

bool PlatformStartChild(const char* const* arguments, size_t count, const char* name,
                        const char* value, PlatformChild* child) {
    const std::string self = SelfPath();
    int out[2], err[2];
    if (self.empty() || pipe(out) != 0) {
        return false;
    }
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (size_t i = 0; i < count; ++i) {
        argv.push_back(const_cast<char*>(arguments[i]));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {none, out[0], out[1], err[0], err[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        setenv(name, value, 1);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return false;
    }
    setpgid(pid, pid); // also here, so that no signal passed on can come before the child's own
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    child->process = pid;
    child->output[0] = out[0];
    child->output[1] = err[0];
    PassStopsTo(pid);
    return true;
}

void PlatformWaitChildren(PlatformChild* children, size_t count, uint32_t milliseconds) {
    std::vector<struct pollfd> fds;
    for (size_t i = 0; i < count; ++i) {
        for (intptr_t fd : children[i].output) {
            if (fd >= 0) {
                fds.push_back(pollfd{static_cast<int>(fd), POLLIN, 0});
            }
        }
    }
    poll(fds.data(), fds.size(), static_cast<int>(milliseconds)); // a signal cuts it short
}

long long PlatformReadChild(PlatformChild* child, int stream, void* bytes, size_t size) {
    const int fd = static_cast<int>(child->output[stream]);
    if (fd < 0) {
        return -1;
    }
    const ssize_t got = read(fd, bytes, size);
    if (got > 0) {
        return got;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    close(fd);
    child->output[stream] = -1;
    return -1;
}

int PlatformChildStatus(PlatformChild* child) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(child->process), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void PlatformPassStop(const PlatformChild& child) {
    kill(static_cast<pid_t>(child.process), SIGTERM);
}

void PlatformUnlock(PlatformLock* lock) {
    if (lock->handle >= 0) {
        flock(static_cast<int>(lock->handle), LOCK_UN);
        close(static_cast<int>(lock->handle));
        lock->handle = -1;
    }
}

PlatformOpenStatus PlatformAppendOpen(const char* path, PlatformAppender* appender, bool* empty) {
    appender->handle = -1;
    *empty = false;
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        fd = open(path, flags | O_NONBLOCK); // a FIFO without a reader does not hold it up
    }
    if (fd < 0) {
        return PLATFORM_CANNOT_OPEN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PLATFORM_NOT_REGULAR;
    }
    *empty = st.st_size == 0;
    appender->handle = fd;
    return PLATFORM_OPENED;
}

bool PlatformAppendLine(PlatformAppender* appender, const char* line, size_t length) {
    const int fd = static_cast<int>(appender->handle);
    ssize_t written;
    // Retried only when nothing was written: a second write of the rest would be a second
    // piece that another writer's line could come between.
    while ((written = write(fd, line, length)) < 0 && errno == EINTR) {
    }
    return written == static_cast<ssize_t>(length) && fsync(fd) == 0;
}

void PlatformAppendClose(PlatformAppender* appender) {
    if (appender->handle >= 0) {
        close(static_cast<int>(appender->handle));
        appender->handle = -1;
    }
}

const char* PlatformHostName() {
    static char name[256];
    if (gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    name[sizeof name - 1] = '\0';
    return name;
}

void PlatformUtcNow(char text[21]) {
    const time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr || strftime(text, 21, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        text[0] = '\0';
    }
}
