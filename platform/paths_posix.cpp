// POSIX: the rule for the files the programs write, the run's input and outputs by identity,
// and the lock beside a file.
#include "platform/paths_posix.h"
#include "platform/paths_common.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides by type, permissions and identity whether a path may be written, and opens or locks
// files under that decision. PosixOutputResolve does the looking for the check, the claim and the
// lock: it follows a symbolic link to its end and finishes by asking PathConflict. Because the
// path can change after that look, PlatformOpenOutput and PlatformTryLockBeside examine the
// descriptor they got before they use it. Input and claims meet in the records of paths.cpp, so a
// clash is found between files that exist whichever of the two comes first.
PathIdentity IdentityOf(const struct stat& st) {
    return PathIdentity{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

const PathIdentity NONE = {false, 0, 0};

PlatformOutputFault KindFault(mode_t mode) {
    if (S_ISREG(mode)) {
        return PLATFORM_OUTPUT_OK;
    }
    if (S_ISDIR(mode)) {
        return PLATFORM_OUTPUT_FOLDER;
    }
    if (S_ISFIFO(mode)) {
        return PLATFORM_OUTPUT_FIFO;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return PLATFORM_OUTPUT_DEVICE;
    }
    return PLATFORM_OUTPUT_SOCKET;
}

// out.bin gives ".", /out.bin gives "/", and a/b/out.bin gives a/b.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

PlatformOutputFault PosixOutputResolve(const char* path, const char* owner, std::string* target,
                                       bool* exists, struct stat* st) {
    *exists = false;
    *target = path;
    const size_t length = std::strlen(path);
    // Leaves 8 bytes of tempPath beyond the name: with its 4096 bytes, a path of 4088 bytes passes
    // and one of 4089 is refused.
    if (length == 0 || length + 8 > sizeof(PlatformReplacement::tempPath)) {
        return PLATFORM_OUTPUT_NO_NAME;
    }
    struct stat link;
    // lstat looks at the link itself, which tells a dangling link from a missing file; stat would
    // report ENOENT for both.
    if (lstat(path, &link) != 0) {
        if (errno != ENOENT) {
            return PLATFORM_OUTPUT_NO_FOLDER; // a part of the path is no folder, or not ours
        }
        if (access(FolderOf(*target).c_str(), W_OK | X_OK) != 0) {
            return PLATFORM_OUTPUT_NO_FOLDER;
        }
        return PathConflict(path, owner, NONE);
    }
    *st = link;
    if (S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        // A loop of links, or a folder on the way that may not be searched, ends here too, not
        // just a missing target.
        if (realpath(path, resolved) == nullptr || stat(resolved, st) != 0) {
            return PLATFORM_OUTPUT_DANGLING_LINK;
        }
        *target = resolved;
        // Measured again because the resolved name can be longer than the link's own.
        if (target->size() + 8 > sizeof(PlatformReplacement::tempPath)) {
            return PLATFORM_OUTPUT_NO_NAME;
        }
    }
    const PlatformOutputFault kind = KindFault(st->st_mode);
    if (kind != PLATFORM_OUTPUT_OK) {
        return kind;
    }
    *exists = true;
    // A file nobody may write is read-only by intent, also for a user whom access() lets by.
    const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    if (access(target->c_str(), W_OK) != 0 || (st->st_mode & writeBits) == 0) {
        return PLATFORM_OUTPUT_READ_ONLY;
    }
    if (access(FolderOf(*target).c_str(), W_OK | X_OK) != 0) {
        return PLATFORM_OUTPUT_NO_FOLDER; // the temporary file goes beside the file
    }
    return PathConflict(path, owner, IdentityOf(*st));
}

void PosixSyncFolderOf(const char* path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        fsync(fd); // some file systems cannot sync a folder; the rename stands regardless
        close(fd);
    }
}

PlatformOutputFault PlatformOutputCheck(const char* path, const char* owner) {
    std::string target;
    bool exists = false;
    struct stat st;
    return PosixOutputResolve(path, owner, &target, &exists, &st);
}

PlatformOutputFault PlatformOutputClaim(const char* path, const char* owner) {
    std::string target;
    bool exists = false;
    struct stat st;
    const PlatformOutputFault fault = PosixOutputResolve(path, owner, &target, &exists, &st);
    if (fault == PLATFORM_OUTPUT_OK) {
        // st is filled only when something was found at the path, so a missing file claims NONE,
        // and later checks fall back on the path text.
        PathClaim(path, owner, exists ? IdentityOf(st) : NONE);
    }
    return fault;
}

bool PlatformTakeInput(const PlatformFile* file) {
    struct stat st;
    // Nothing to compare when the status cannot be had; the read will say what is wrong.
    return fstat(static_cast<int>(file->handle), &st) != 0 || PathTakeInput(IdentityOf(st));
}

FILE* PlatformOpenOutput(const char* path, const char* owner, bool text, PlatformOutputFault* fault,
                         int* error) {
    *error = 0;
    *fault = PlatformOutputCheck(path, owner);
    if (*fault != PLATFORM_OUTPUT_OK) {
        return nullptr;
    }
    // O_NONBLOCK: a FIFO put in the path's place since the check does not hold the open up.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        *error = errno;
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
        return nullptr;
    }
    struct stat st;
    // The earlier check judged the path; this one judges the file really open, and a file the open
    // has just made gets its identity here for the first time. Nothing is truncated yet, so a
    // refusal leaves old contents alone.
    if (fstat(fd, &st) != 0 || (*fault = KindFault(st.st_mode)) != PLATFORM_OUTPUT_OK ||
        (*fault = PathConflict(path, owner, IdentityOf(st))) != PLATFORM_OUTPUT_OK) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* file = nullptr;
    // Writes should block as usual, so O_NONBLOCK, wanted for the open alone, is taken off again.
    // Once fdopen succeeds the stream owns fd; until then it is closed here.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (file = fdopen(fd, text ? "w" : "wb")) == nullptr) {
        *error = errno;
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
        close(fd);
    }
    return file;
}

PlatformLockStatus PlatformTryLockBeside(const char* path, bool wait, PlatformLock* lock) {
    lock->handle = -1;
    std::string target;
    bool exists = false;
    struct stat st;
    const PlatformOutputFault fault = PosixOutputResolve(path, "", &target, &exists, &st);
    // The look serves to find the target's name, which these two faults leave unusable. Other
    // faults do not stop the lock by themselves: a read-only or already claimed file can still
    // have a lock beside it.
    if (fault == PLATFORM_OUTPUT_NO_NAME || fault == PLATFORM_OUTPUT_DANGLING_LINK) {
        return PLATFORM_LOCK_FAILED;
    }
    const std::string lockPath = target + ".lock";
    if (PlatformOutputCheck(lockPath.c_str(), ".lock") != PLATFORM_OUTPUT_OK) {
        return PLATFORM_LOCK_FAILED;
    }
    // A flock lasts as long as a descriptor of this open is left, so O_CLOEXEC keeps a program
    // started meanwhile from inheriting it and holding the lock past this process's end.
    const int fd =
        open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return PLATFORM_LOCK_FAILED;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PLATFORM_LOCK_FAILED;
    }
    int locked;
    // A signal that interrupts the wait gives EINTR, and the call is simply made again.
    while ((locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        // Read before close, which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? PLATFORM_LOCK_BUSY : PLATFORM_LOCK_FAILED;
    }
    lock->handle = fd;
    return PLATFORM_LOCK_HELD;
}
