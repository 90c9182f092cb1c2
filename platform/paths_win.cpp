// Windows: the rule for the files the programs write, the run's input and outputs by identity,
// and the lock beside a file.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
// Has to be set before paths_win.h brings in windows.h, which picks its declarations by this
// value.
#define _WIN32_WINNT 0x0600 // GetFinalPathNameByHandleW
#endif
#include "platform/paths_win.h"
#include "platform/paths_common.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

// Applies the output rule on Windows, and opens or locks files under it. Resolve looks at a path
// through an attribute-only handle, working in wide names, for the check, the claim and
// WinOutputResolve, which hands the result on as UTF-8 to the lock. HandleKind gives the type and
// identity of an open handle; PlatformOpenOutput calls it again on the handle it will write
// through, since the path may have changed after the check. System errors go through WinErrno, so
// that PlatformErrorText can word them.
const PathIdentity NONE = {false, 0, 0};

// The identity and kind of an open handle; PLATFORM_OUTPUT_OK for a file on a disk.
PlatformOutputFault HandleKind(HANDLE handle, PathIdentity* identity) {
    *identity = NONE;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        return PLATFORM_OUTPUT_DEVICE; // NUL, CON, COM1, ...
    case FILE_TYPE_PIPE:
        return PLATFORM_OUTPUT_FIFO;
    default:
        return PLATFORM_OUTPUT_SOCKET;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A disk file whose information cannot be read still gives OK, but with an unknown identity,
    // and PathConflict then goes by the path text. The two index halves join into one number: high
    // 1 and low 2 make 0x100000002.
    if (GetFileInformationByHandle(handle, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return PLATFORM_OUTPUT_FOLDER;
        }
        *identity =
            PathIdentity{true, info.dwVolumeSerialNumber,
                         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    return PLATFORM_OUTPUT_OK;
}

// Keeps the separator: C:\out.bin gives C:\, the root, whereas C: alone would mean the current
// folder of that drive. A bare out.bin gives ".".
std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return L".";
    }
    return path.substr(0, slash + 1);
}

PlatformOutputFault Resolve(const char* path, const char* owner, std::wstring* target, bool* exists,
                            PathIdentity* identity) {
    *exists = false;
    *identity = NONE;
    const std::wstring name = WinWideName(path);
    *target = name;
    // Counted in UTF-8 bytes, as tempPath holds them, not in wide characters; 4080 bytes pass and
    // 4081 are refused.
    const size_t length = std::strlen(path);
    if (length == 0 || length + 16 > sizeof(PlatformReplacement::tempPath)) {
        return PLATFORM_OUTPUT_NO_NAME;
    }
    // These are the attributes of the link itself, not of its target, which is how a link is
    // recognised further down. A folder is refused here because the plain open below would fail on
    // it and give a misleading reason.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PLATFORM_OUTPUT_FOLDER;
    }
    // Opened for its attributes alone, shared every way, so that nothing is disturbed; the
    // open follows a symbolic link and tells a device or a pipe by its type.
    HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The name exists as a reparse point although it could not be opened, so it counts as a
        // link that leads nowhere.
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return PLATFORM_OUTPUT_DANGLING_LINK;
        }
        // This code means that just the last part of the path is missing; a missing folder gives
        // ERROR_PATH_NOT_FOUND and is refused here.
        if (error != ERROR_FILE_NOT_FOUND) {
            return PLATFORM_OUTPUT_NO_FOLDER;
        }
        const DWORD folder = GetFileAttributesW(FolderOf(name).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return PLATFORM_OUTPUT_NO_FOLDER;
        }
        return PathConflict(path, owner, *identity);
    }
    PlatformOutputFault fault = HandleKind(handle, identity);
    if (fault == PLATFORM_OUTPUT_OK && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        wchar_t final[32768];
        const DWORD got = GetFinalPathNameByHandleW(handle, final, 32768, FILE_NAME_NORMALIZED);
        // The call returns 0 when it fails, and the size needed when the buffer is too small; in
        // both cases final holds no usable name.
        if (got == 0 || got >= 32768) {
            fault = PLATFORM_OUTPUT_DANGLING_LINK;
        } else {
            *target = final;
        }
    }
    CloseHandle(handle);
    if (fault != PLATFORM_OUTPUT_OK) {
        return fault;
    }
    *exists = true;
    // Asked of the target, since a link carries attributes of its own that say nothing about the
    // file to be written.
    const DWORD targetAttributes = GetFileAttributesW(target->c_str());
    if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
        (targetAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return PLATFORM_OUTPUT_READ_ONLY;
    }
    return PathConflict(path, owner, *identity);
}

} // namespace

// Codes that call for the same words share a value: a sharing and a lock violation both become
// EBUSY. A code not listed here becomes EIO.
int WinErrno(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// When no link changed the name, the caller's bytes are handed back as they came; only a followed
// link's name is converted from wide characters.
PlatformOutputFault WinOutputResolve(const char* path, const char* owner, std::string* target,
                                     bool* exists) {
    std::wstring wide;
    PathIdentity identity;
    const PlatformOutputFault fault = Resolve(path, owner, &wide, exists, &identity);
    *target = wide == WinWideName(path) ? std::string(path) : WinUtf8Name(wide.c_str());
    return fault;
}

PlatformOutputFault PlatformOutputCheck(const char* path, const char* owner) {
    std::wstring target;
    bool exists = false;
    PathIdentity identity;
    return Resolve(path, owner, &target, &exists, &identity);
}

PlatformOutputFault PlatformOutputClaim(const char* path, const char* owner) {
    std::wstring target;
    bool exists = false;
    PathIdentity identity;
    const PlatformOutputFault fault = Resolve(path, owner, &target, &exists, &identity);
    if (fault == PLATFORM_OUTPUT_OK) {
        // No test of exists is needed: Resolve leaves identity at NONE for a missing file, and the
        // claim then matches by path.
        PathClaim(path, owner, identity);
    }
    return fault;
}

bool PlatformTakeInput(const PlatformFile* file) {
    PathIdentity input;
    // A handle that is no disk file, or has no identity, returns true without being recorded;
    // false comes from PathTakeInput alone.
    return HandleKind(reinterpret_cast<HANDLE>(file->handle), &input) != PLATFORM_OUTPUT_OK ||
           !input.known || PathTakeInput(input);
}

FILE* PlatformOpenOutput(const char* path, const char* owner, bool text, PlatformOutputFault* fault,
                         int* error) {
    *error = 0;
    *fault = PlatformOutputCheck(path, owner);
    if (*fault != PLATFORM_OUTPUT_OK) {
        return nullptr;
    }
    // OPEN_ALWAYS keeps the old contents until the handle has been checked; CREATE_ALWAYS would
    // empty the input file before its identity could be compared. Others may read the file
    // meanwhile, but a second writer is turned away, as write sharing is not granted.
    HANDLE handle =
        CreateFileW(WinWideName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WinErrno(GetLastError());
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
        return nullptr;
    }
    PathIdentity identity;
    if ((*fault = HandleKind(handle, &identity)) != PLATFORM_OUTPUT_OK ||
        (*fault = PathConflict(path, owner, identity)) != PLATFORM_OUTPUT_OK) {
        CloseHandle(handle);
        return nullptr;
    }
    // The file pointer still stands at 0 after the open, so this cuts the file to nothing.
    if (!SetEndOfFile(handle)) {
        *error = WinErrno(GetLastError());
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
        CloseHandle(handle);
        return nullptr;
    }
    // From success on, the descriptor owns the handle, and after _fdopen the stream owns the
    // descriptor. Each failure below therefore closes just the outermost owner, or the handle
    // would be closed twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   _O_WRONLY | (text ? _O_TEXT : _O_BINARY));
    if (fd < 0) {
        CloseHandle(handle);
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
        return nullptr;
    }
    FILE* file = _fdopen(fd, text ? "w" : "wb");
    if (file == nullptr) {
        _close(fd);
        *fault = PLATFORM_OUTPUT_NO_FOLDER;
    }
    return file;
}

PlatformLockStatus PlatformTryLockBeside(const char* path, bool wait, PlatformLock* lock) {
    lock->handle = 0; // none held
    std::string target;
    bool exists = false;
    const PlatformOutputFault fault = WinOutputResolve(path, "", &target, &exists);
    // These faults leave no usable target name to put .lock after; a read-only or claimed file can
    // still have a lock beside it.
    if (fault == PLATFORM_OUTPUT_NO_NAME || fault == PLATFORM_OUTPUT_DANGLING_LINK) {
        return PLATFORM_LOCK_FAILED;
    }
    const std::string lockPath = target + ".lock";
    if (PlatformOutputCheck(lockPath.c_str(), ".lock") != PLATFORM_OUTPUT_OK) {
        return PLATFORM_LOCK_FAILED;
    }
    // Shared every way, so that a second process gets the file open and learns from LockFileEx
    // that it is busy, rather than failing here.
    HANDLE handle = CreateFileW(WinWideName(lockPath.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return PLATFORM_LOCK_FAILED;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return PLATFORM_LOCK_FAILED;
    }
    // The zeroed structure sets the offset, so the lock covers the single byte at 0. A range past
    // the end may be locked, so an empty file will do.
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(handle, flags, 0, 1, 0, &at)) {
        // Fetched before CloseHandle, which may replace the last error and so blur busy with
        // failed.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? PLATFORM_LOCK_BUSY
                                                                          : PLATFORM_LOCK_FAILED;
    }
    // The handle stays open on purpose, since closing it would give up the lock.
    lock->handle = reinterpret_cast<intptr_t>(handle);
    return PLATFORM_LOCK_HELD;
}
