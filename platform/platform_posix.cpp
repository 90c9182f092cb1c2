// POSIX: Linux and macOS.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

void PlatformSleep(uint32_t milliseconds) {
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

void* PlatformHeapAlloc(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void PlatformHeapFree(void* block) {
    std::free(block);
}

void ConsoleInit() {}

bool PlatformSlashSwitch() {
    return false;
}

// A Windows text-mode stream turns CR LF into LF. glibc has no such mode, so the file is read
// through a cookie-less filter: the whole file is read once and handed out from memory with
// CR LF folded. Input files are a few hundred KiB at most.
FILE* PlatformOpenText(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* raw = fdopen(fd, "rb");
    if (raw == nullptr) {
        close(fd);
        return nullptr;
    }
    FILE* text = tmpfile();
    if (text == nullptr) {
        fclose(raw);
        return nullptr;
    }
    int c = fgetc(raw);
    while (c != EOF) {
        int next = fgetc(raw);
        if (!(c == '\r' && next == '\n')) {
            fputc(c, text);
        }
        c = next;
    }
    bool readError = ferror(raw) != 0;
    fclose(raw);
    if (readError) {
        fclose(text);
        return nullptr;
    }
    rewind(text);
    return text;
}

namespace {

volatile sig_atomic_t gStopRequests = 0;
volatile sig_atomic_t gStopExitStatus = 0;

extern "C" void OnStopSignal(int) {
    if (gStopRequests != 0) {
        _exit(gStopExitStatus); // the second request: no more waiting for the run
    }
    gStopRequests = 1;
}

} // namespace

void PlatformCatchStops() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the adapter's I/O goes on undisturbed
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void PlatformRaiseStop() {
    raise(SIGINT);
}

bool PlatformStopRequested() {
    return gStopRequests != 0;
}

void PlatformStopExitStatus(int status) {
    gStopExitStatus = status;
}

FILE* PlatformReplaceBegin(const char* path, PlatformReplacement* replacement) {
    replacement->file = nullptr;
    replacement->tempPath[0] = '\0';
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    // A file nobody may write is read-only by intent, also for a user whom access() lets by.
    const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    if (exists &&
        (S_ISDIR(st.st_mode) || access(path, W_OK) != 0 || (st.st_mode & writeBits) == 0)) {
        return nullptr;
    }
    const size_t length = std::strlen(path);
    if (length == 0 || length + 8 > sizeof replacement->tempPath) {
        return nullptr;
    }
    std::memcpy(replacement->tempPath, path, length);
    std::memcpy(replacement->tempPath + length, ".XXXXXX", 8);
    const int fd = mkstemp(replacement->tempPath);
    if (fd < 0) {
        replacement->tempPath[0] = '\0';
        return nullptr;
    }
    // mkstemp makes the file private; the new file gets the mode the old one had, or the
    // one a plain fopen would have given it.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    replacement->file = fdopen(fd, "wb");
    if (replacement->file == nullptr) {
        close(fd);
        unlink(replacement->tempPath);
        replacement->tempPath[0] = '\0';
    }
    return replacement->file;
}

bool PlatformReplaceCommit(const char* path, PlatformReplacement* replacement) {
    FILE* file = replacement->file;
    replacement->file = nullptr;
    bool good = std::fflush(file) == 0 && std::ferror(file) == 0 && fsync(fileno(file)) == 0;
    good = std::fclose(file) == 0 && good;
    good = good && std::rename(replacement->tempPath, path) == 0;
    if (!good) {
        unlink(replacement->tempPath);
    }
    replacement->tempPath[0] = '\0';
    return good;
}
