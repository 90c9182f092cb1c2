// POSIX: Linux and macOS.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

PlatformSleepHook gSleepHook = nullptr;

} // namespace

void PlatformSetSleepHook(PlatformSleepHook hook) {
    gSleepHook = hook;
}

void PlatformSleep(uint32_t milliseconds) {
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

void* PlatformHeapAlloc(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void PlatformHeapFree(void* block) {
    std::free(block);
}

void ConsoleInit() {
    PlatformSelectLanguage(nullptr);
}

bool PlatformSlashSwitch() {
    return false;
}

PlatformOpenStatus PlatformOpenInput(const char* path, PlatformFile* file) {
    // O_NONBLOCK keeps open() from waiting for the writer of a FIFO; on a regular file it
    // changes nothing.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return PLATFORM_CANNOT_OPEN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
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
            return got;
        }
    }
}

void PlatformCloseInput(PlatformFile* file) {
    close(static_cast<int>(file->handle));
    file->handle = -1;
}
