// POSIX: Linux and macOS.
#include "platform/platform.h"

#include <cerrno>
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
