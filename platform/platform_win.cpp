// Windows: the Win32 services the programs were designed around.
#include "platform/paths_common.h"
#include "platform/paths_win.h"
#include "platform/platform.h"
#include "platform/stops_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h> // after windows.h, whose types it uses

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

volatile UINT gSavedOutputCp = 0; // read by the console handler thread too
PlatformSleepHook gSleepHook = nullptr;
PlatformReplaceHook gReplaceHook = nullptr;

// The temporary files of the replacements under way, for the quick ends to remove: the console
// handler runs on a thread of its own while the main one goes on, so a slot passes from free to
// being written to set, and the handler takes a set one over before it reads the path. The
// read-back file and the simulator's image are the most ever under way at once, with a bench's
// counter and room to spare.
enum LiveState { LIVE_FREE, LIVE_WRITING, LIVE_SET, LIVE_REMOVING };
const int LIVE_SLOTS = 4;
const size_t LIVE_PATH = sizeof(PlatformReplacement::tempPath); // wide characters at the most
wchar_t gLivePath[LIVE_SLOTS][LIVE_PATH];
volatile LONG gLiveState[LIVE_SLOTS] = {};

void NoteLive(const std::wstring& path) {
    if (path.size() >= LIVE_PATH) {
        return;
    }
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (InterlockedCompareExchange(&gLiveState[i], LIVE_WRITING, LIVE_FREE) == LIVE_FREE) {
            std::memcpy(gLivePath[i], path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            InterlockedExchange(&gLiveState[i], LIVE_SET);
            return;
        }
    }
}

void ForgetLive(const std::wstring& path) {
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (gLiveState[i] == LIVE_SET && path == gLivePath[i]) {
            InterlockedCompareExchange(&gLiveState[i], LIVE_FREE, LIVE_SET);
        }
    }
}

// A file name for the system. Names are UTF-8; a text that is not (an argument taken from the
// ANSI command line when the wide one could not be split) is read in the ANSI code page.
std::wstring WideName(const char* path) {
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
        if (length > 0) {
            std::wstring wide(static_cast<size_t>(length), L'\0');
            MultiByteToWideChar(codePage, flags, path, -1, &wide[0], length);
            wide.resize(static_cast<size_t>(length - 1));
            return wide;
        }
    }
    return std::wstring();
}

std::string Narrow(const wchar_t* text, UINT codePage, DWORD flags) {
    int length = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text, -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length - 1));
    return narrow;
}

std::vector<std::string> gArguments;
std::vector<char*> gArgumentPointers;
std::string gShownName;

} // namespace

void RestoreOutputCp() {
    if (gSavedOutputCp != 0) {
        SetConsoleOutputCP(gSavedOutputCp);
    }
}

// Only the system is called: the main thread may hold the C runtime's locks. A file the main
// thread still has open goes when the process ends and its handle with it.
void RemoveLiveTemporaries() {
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        if (InterlockedCompareExchange(&gLiveState[i], LIVE_REMOVING, LIVE_SET) == LIVE_SET) {
            DeleteFileW(gLivePath[i]);
        }
    }
}

std::wstring WinWideName(const char* path) {
    return WideName(path);
}

std::string WinUtf8Name(const wchar_t* path) {
    return Narrow(path, CP_UTF8, 0);
}

void PlatformSetSleepHook(PlatformSleepHook hook) {
    gSleepHook = hook;
}

void PlatformSetReplaceHook(PlatformReplaceHook hook) {
    gReplaceHook = hook;
}

void PlatformSleep(uint32_t milliseconds) {
    if (gSleepHook != nullptr) {
        gSleepHook(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

uint32_t PlatformTickCount() {
    return GetTickCount();
}

uint64_t PlatformMicroseconds() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

void PlatformWaitUntil(uint64_t microseconds) {
    // Sleep ends on the system's timer tick, up to about 16 ms late: it takes all but the last
    // 16 ms, and the rest is waited out on the performance counter.
    const uint64_t tick = 16000;
    for (uint64_t now = PlatformMicroseconds(); now < microseconds; now = PlatformMicroseconds()) {
        const uint64_t left = microseconds - now;
        Sleep(left > 2 * tick ? static_cast<DWORD>((left - tick) / 1000) : 0);
    }
}

void* PlatformHeapAlloc(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
}

void PlatformHeapFree(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

void ConsoleInit() {
    PlatformSelectLanguage();
    // Text mode makes every "\n" reach the console or the pipe as CR LF. It is the CRT's
    // default, but a runtime started with another _fmode would otherwise write bare LF.
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
    // The messages are CP932 bytes. A console window shows them right only in code page 932,
    // so it is set for the run and put back at exit; pipes and files get the bytes unchanged.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        UINT current = GetConsoleOutputCP();
        if (current != 932) {
            // The handler is in place before the switch: a Ctrl-C at any moment after it
            // finds the code page to put back.
            gSavedOutputCp = current;
            CatchConsoleEvents();
            if (SetConsoleOutputCP(932)) {
                std::atexit(RestoreOutputCp);
            } else {
                gSavedOutputCp = 0;
            }
        }
    }
}

// The console would take the sequences only once told to (virtual terminal processing), and
// older consoles not at all: no progress there.
bool PlatformErrorTerminal() {
    return false;
}

bool PlatformOutputSameTerminal() {
    return false;
}

unsigned PlatformTerminalColumns() {
    return 0;
}

bool PlatformSlashSwitch() {
    return true;
}

void PlatformArguments(int* argc, char*** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return; // the ANSI arguments stay; names within the code page still open
    }
    gArguments.clear();
    for (int i = 0; i < count; ++i) {
        gArguments.push_back(Narrow(wide[i], CP_UTF8, 0));
    }
    LocalFree(wide);
    gArgumentPointers.clear();
    for (std::string& argument : gArguments) {
        gArgumentPointers.push_back(&argument[0]);
    }
    gArgumentPointers.push_back(nullptr);
    *argc = count;
    *argv = gArgumentPointers.data();
}

const char* PlatformShownName(const char* text) {
    // A system whose ANSI code page is UTF-8 gave the arguments so.
    const bool utf8 = GetACP() == CP_UTF8;
    const std::string narrow =
        utf8 ? std::string(text) : Narrow(WideName(text).c_str(), CP_ACP, WC_NO_BEST_FIT_CHARS);
    PathEscapeShown(narrow.c_str(), utf8, &gShownName);
    return gShownName.c_str();
}

FILE* PlatformOpenFile(const char* path, const char* mode) {
    return _wfopen(WideName(path).c_str(), WideName(mode).c_str());
}

bool PlatformRemoveFile(const char* path) {
    const std::wstring name = WideName(path);
    const bool removed = DeleteFileW(name.c_str()) != 0;
    ForgetLive(name);
    return removed;
}

// CreateFile does not wait on a named pipe or a device, and the file-type test keeps pipes,
// consoles and devices such as NUL and CON out; a directory does not open without backup
// semantics, which are not asked for.
namespace {

DWORD gInputError = ERROR_SUCCESS;
char gInputErrorText[512];

} // namespace

// In the system's language and the ANSI code page, the console's on a Windows of that language.
const char* PlatformInputError() {
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       gInputError, 0, gInputErrorText, sizeof gInputErrorText, nullptr);
    while (length > 0 &&
           (gInputErrorText[length - 1] == '\r' || gInputErrorText[length - 1] == '\n' ||
            gInputErrorText[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        std::snprintf(gInputErrorText, sizeof gInputErrorText, "system error %lu",
                      static_cast<unsigned long>(gInputError));
        return gInputErrorText;
    }
    gInputErrorText[length] = '\0';
    return gInputErrorText;
}

PlatformOpenStatus PlatformOpenInput(const char* path, PlatformFile* file) {
    const std::wstring name = WideName(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PLATFORM_NOT_REGULAR;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        gInputError = GetLastError();
        return PLATFORM_CANNOT_OPEN;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return PLATFORM_NOT_REGULAR;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return PLATFORM_OPENED;
}

long long PlatformReadInput(PlatformFile* file, void* bytes, size_t count) {
    // ReadFile takes a 32-bit count; the caller reads in pieces anyway.
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), bytes, want, &got, nullptr)) {
        gInputError = GetLastError();
        return -1;
    }
    return static_cast<long long>(got);
}

void PlatformCloseInput(PlatformFile* file) {
    CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    file->handle = 0;
}

namespace {

// The stream over a temporary file just made; null, and the file removed, when there is none.
FILE* OpenTemporary(HANDLE handle, PlatformReplacement* replacement) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    } else {
        replacement->file = _fdopen(fd, "wb");
        if (replacement->file == nullptr) {
            _close(fd);
        }
    }
    if (replacement->file == nullptr) {
        PlatformRemoveFile(replacement->tempPath);
        replacement->tempPath[0] = '\0';
    } else if (gReplaceHook != nullptr) {
        gReplaceHook();
    }
    return replacement->file;
}

} // namespace

FILE* PlatformReplaceBegin(const char* path, PlatformReplacement* replacement, const char* owner) {
    replacement->file = nullptr;
    replacement->tempPath[0] = '\0';
    replacement->targetPath[0] = '\0';
    replacement->error = 0;
    replacement->owner = owner;
    std::string target;
    bool exists = false;
    replacement->fault = WinOutputResolve(path, owner, &target, &exists);
    if (replacement->fault == PLATFORM_OUTPUT_OK &&
        target.size() + 16 > sizeof replacement->tempPath) {
        replacement->fault = PLATFORM_OUTPUT_NO_NAME;
    }
    if (replacement->fault != PLATFORM_OUTPUT_OK) {
        return nullptr;
    }
    std::memcpy(replacement->targetPath, target.c_str(), target.size() + 1);
    const DWORD process = GetCurrentProcessId();
    DWORD error = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(replacement->tempPath, sizeof replacement->tempPath, "%s.%04lx%02x",
                      target.c_str(), static_cast<unsigned long>(process & 0xFFFF), attempt);
        const std::wstring name = WideName(replacement->tempPath);
        // Shared for deletion, so that a quick end can remove it while it is still open.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            NoteLive(name);
            return OpenTemporary(handle, replacement);
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    replacement->error = WinErrno(error);
    replacement->tempPath[0] = '\0';
    return nullptr;
}

namespace {

// FILE_RENAME_INFO with its flags (Windows 10 1809 on), declared here: the SDK's headers show it
// only to programs that require that version.
struct RenameInfoEx {
    DWORD flags;
    HANDLE root;
    DWORD nameBytes;
    WCHAR name[1];
};
const int RENAME_INFO_EX = 22; // FileRenameInfoEx
const DWORD RENAME_REPLACE = 1, RENAME_POSIX = 2;

// The rename with the system's newer semantics: a file that another handle holds open is
// replaced when that handle allows it (FILE_SHARE_DELETE), as on POSIX. ERROR_NOT_SUPPORTED
// (or another refusal of the call itself) where the system or the file system lacks it.
DWORD RenameReplacing(const std::wstring& from, const std::wstring& to) {
    HANDLE handle = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + to.size() * sizeof(WCHAR));
    RenameInfoEx* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = RENAME_REPLACE | RENAME_POSIX;
    info->root = nullptr;
    info->nameBytes = static_cast<DWORD>(to.size() * sizeof(WCHAR));
    std::memcpy(info->name, to.c_str(), (to.size() + 1) * sizeof(WCHAR));
    const BOOL renamed =
        SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(RENAME_INFO_EX),
                                   info, static_cast<DWORD>(buffer.size()));
    const DWORD code = renamed ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    return code;
}

// A file another handle holds open is not replaced unless that handle allows it: the rename
// fails with access denied or a sharing violation, which is the reason given. Where the newer
// rename is not to be had, MoveFileExW replaces a file only once nobody holds it open. A handle
// held a moment only (another run looking at the file's kind and identity, a virus scanner) is
// waited out, a tenth of a second at the most.
bool MoveOver(const std::wstring& from, const std::wstring& to, int* error) {
    for (int attempt = 0;; ++attempt) {
        DWORD code = RenameReplacing(from, to);
        if (code == ERROR_SUCCESS) {
            return true;
        }
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
            if (MoveFileExW(from.c_str(), to.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
                return true;
            }
            code = GetLastError();
        }
        const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        if (!held || attempt == 20) {
            // The file was found writable before: a refusal now is a handle that holds it.
            *error = held ? EBUSY : WinErrno(code);
            return false;
        }
        Sleep(5);
    }
}

} // namespace

bool PlatformReplaceCommit(const char* path, PlatformReplacement* replacement) {
    FILE* file = replacement->file;
    replacement->file = nullptr;
    errno = 0;
    bool good = std::fflush(file) == 0 && std::ferror(file) == 0 && _commit(_fileno(file)) == 0;
    if (!good) {
        replacement->error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && good) {
        replacement->error = errno;
        good = false;
    }
    if (good) {
        // The path is looked at again: a long run leaves time for it to change.
        std::string target;
        bool exists = false;
        replacement->fault = WinOutputResolve(path, replacement->owner, &target, &exists);
        if (replacement->fault == PLATFORM_OUTPUT_OK && target != replacement->targetPath) {
            replacement->fault = PLATFORM_OUTPUT_CHANGED;
        }
        good = replacement->fault == PLATFORM_OUTPUT_OK;
    }
    const std::wstring name = WideName(replacement->tempPath);
    if (good && !MoveOver(name, WideName(replacement->targetPath), &replacement->error)) {
        good = false;
    }
    if (!good) {
        PlatformRemoveFile(replacement->tempPath);
    }
    ForgetLive(name);
    replacement->tempPath[0] = '\0';
    return good;
}

namespace {

// Opened without access to the contents: enough to tell a file on disk from a device, a pipe
// or a console, without acting on them.
bool DiskFile(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_DISK;
}

} // namespace

void PlatformUnlock(PlatformLock* lock) {
    // 0 and INVALID_HANDLE_VALUE (-1) both mean that no lock is held.
    if (lock->handle != 0 && lock->handle != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
        HANDLE handle = reinterpret_cast<HANDLE>(lock->handle);
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        UnlockFileEx(handle, 0, 1, 0, &at);
        CloseHandle(handle);
        lock->handle = 0;
    }
}

PlatformOpenStatus PlatformAppendOpen(const char* path, PlatformAppender* appender, bool* empty) {
    appender->handle = 0;
    *empty = false;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it
    // is at that moment, whoever else appends.
    const std::wstring name = WideName(path);
    const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        handle = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return PLATFORM_CANNOT_OPEN;
    }
    LARGE_INTEGER size;
    if (!DiskFile(handle) || !GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return PLATFORM_NOT_REGULAR;
    }
    *empty = size.QuadPart == 0;
    appender->handle = reinterpret_cast<intptr_t>(handle);
    return PLATFORM_OPENED;
}

bool PlatformAppendLine(PlatformAppender* appender, const char* line, size_t length) {
    HANDLE handle = reinterpret_cast<HANDLE>(appender->handle);
    DWORD written = 0;
    return length <= 0x40000000u &&
           WriteFile(handle, line, static_cast<DWORD>(length), &written, nullptr) &&
           written == length && FlushFileBuffers(handle);
}

void PlatformAppendClose(PlatformAppender* appender) {
    if (appender->handle != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(appender->handle));
        appender->handle = 0;
    }
}

const char* PlatformHostName() {
    static std::string name;
    wchar_t wide[256];
    DWORD size = sizeof wide / sizeof wide[0];
    name = GetComputerNameExW(ComputerNameDnsHostname, wide, &size) ? Narrow(wide, CP_UTF8, 0)
                                                                    : std::string();
    return name.c_str();
}

void PlatformUtcNow(char text[21]) {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    std::snprintf(text, 21, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond);
}

// ---- Children ----

namespace {

uint32_t gChildrenStopsSeen = 0;

// One argument as CommandLineToArgvW and the C runtime split it again: in quotes, a quote
// escaped by a backslash, and the backslashes before a quote (or the closing one) doubled.
void AppendArgument(std::wstring* line, const std::wstring& argument) {
    line->push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(2 * backslashes, L'\\');
    line->push_back(L'"');
}

} // namespace

bool PlatformStartChild(const char* const* arguments, size_t count, const char* name,
                        const char* value, PlatformChild* child) {
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) {
        return false;
    }
    std::wstring line;
    AppendArgument(&line, self);
    for (size_t i = 0; i < count; ++i) {
        line.push_back(L' ');
        AppendArgument(&line, WideName(arguments[i]));
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read[2] = {nullptr, nullptr}, write[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (!CreatePipe(&read[i], &write[i], &inherit, 0)) {
            return false;
        }
        SetHandleInformation(read[i], HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE none = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start;
    std::memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = none;
    start.hStdOutput = write[0];
    start.hStdError = write[1];
    PROCESS_INFORMATION process;
    SetEnvironmentVariableW(WideName(name).c_str(), WideName(value).c_str());
    const BOOL started = CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &process);
    SetEnvironmentVariableW(WideName(name).c_str(), nullptr);
    CloseHandle(none);
    CloseHandle(write[0]);
    CloseHandle(write[1]);
    if (!started) {
        CloseHandle(read[0]);
        CloseHandle(read[1]);
        return false;
    }
    CloseHandle(process.hThread);
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->output[0] = reinterpret_cast<intptr_t>(read[0]);
    child->output[1] = reinterpret_cast<intptr_t>(read[1]);
    return true;
}

// Anonymous pipes have no waiting on several at once: they are looked at every 10 ms.
void PlatformWaitChildren(PlatformChild* children, size_t count, uint32_t milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            for (intptr_t pipe : children[i].output) {
                DWORD waiting = 0;
                if (pipe != 0 && (!PeekNamedPipe(reinterpret_cast<HANDLE>(pipe), nullptr, 0,
                                                 nullptr, &waiting, nullptr) ||
                                  waiting > 0)) {
                    return;
                }
            }
        }
        const uint32_t stops = PlatformStopCount();
        if (GetTickCount() - start >= milliseconds || stops != gChildrenStopsSeen) {
            gChildrenStopsSeen = stops; // a stop request cuts one wait short
            return;
        }
        Sleep(10);
    }
}

long long PlatformReadChild(PlatformChild* child, int stream, void* bytes, size_t size) {
    HANDLE pipe = reinterpret_cast<HANDLE>(child->output[stream]);
    if (pipe == nullptr) {
        return -1;
    }
    DWORD waiting = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
        if (waiting == 0) {
            return 0;
        }
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(size < waiting ? size : waiting);
        if (ReadFile(pipe, bytes, want, &got, nullptr) && got > 0) {
            return got;
        }
    }
    CloseHandle(pipe);
    child->output[stream] = 0;
    return -1;
}

int PlatformChildStatus(PlatformChild* child) {
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return static_cast<int>(status);
}

void PlatformPassStop(const PlatformChild&) {}
