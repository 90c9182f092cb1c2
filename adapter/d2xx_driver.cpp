// The vendor's D2XX library, loaded at the first open. On Windows FTD2XX.dll is bound by
// ordinal; on Linux and macOS libftd2xx is bound by name. A library that cannot be loaded
// makes the open fail with "device not found", so the user sees the link's "open error".
#include "adapter/adapter.h"

#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define D2XX_API WINAPI
#else
#include <dlfcn.h>
#define D2XX_API
#endif

namespace {

typedef uint32_t(D2XX_API* OpenFn)(int, void**);
typedef uint32_t(D2XX_API* CloseFn)(void*);
typedef uint32_t(D2XX_API* WriteFn)(void*, void*, uint32_t, uint32_t*);
typedef uint32_t(D2XX_API* SetBaudRateFn)(void*, uint32_t);
typedef uint32_t(D2XX_API* SetLatencyTimerFn)(void*, unsigned char);
typedef uint32_t(D2XX_API* GetLatencyTimerFn)(void*, unsigned char*);
typedef uint32_t(D2XX_API* SetBitModeFn)(void*, unsigned char, unsigned char);
typedef uint32_t(D2XX_API* GetBitModeFn)(void*, unsigned char*);

struct D2xxCalls {
    OpenFn open;
    CloseFn close;
    WriteFn write;
    SetBaudRateFn setBaudRate;
    SetLatencyTimerFn setLatencyTimer;
    GetLatencyTimerFn getLatencyTimer;
    SetBitModeFn setBitMode;
    GetBitModeFn getBitMode;
};

D2xxCalls gCalls;
bool gBound = false;

struct Binding {
    int ordinal;
    const char* name;
    void** slot;
};

#ifdef _WIN32
void* LoadLibraryQuietly() {
    // No "missing DLL" dialog box: the open just fails.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA("FTD2XX.dll");
    SetErrorMode(previous);
    return reinterpret_cast<void*>(module);
}
void* Bind(void* library, const Binding& binding) {
    FARPROC proc =
        GetProcAddress(static_cast<HMODULE>(library),
                       reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(binding.ordinal)));
    void* address = nullptr;
    static_assert(sizeof proc == sizeof address, "a function pointer fits a data pointer");
    std::memcpy(&address, &proc, sizeof address);
    return address;
}
#else
void* LoadLibraryQuietly() {
#ifdef __APPLE__
    const char* names[] = {"libftd2xx.dylib", "/usr/local/lib/libftd2xx.dylib"};
#else
    const char* names[] = {"libftd2xx.so", "/usr/local/lib/libftd2xx.so"};
#endif
    for (const char* name : names) {
        if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            return library;
        }
    }
    return nullptr;
}
void* Bind(void* library, const Binding& binding) {
    return dlsym(library, binding.name);
}
#endif

bool LoadD2xx() {
    if (gBound) {
        return true;
    }
    void* library = LoadLibraryQuietly();
    if (library == nullptr) {
        return false;
    }
    void* slots[8] = {};
    const Binding bindings[] = {
        {1, "FT_Open", &slots[0]},
        {2, "FT_Close", &slots[1]},
        {4, "FT_Write", &slots[2]},
        {7, "FT_SetBaudRate", &slots[3]},
        {29, "FT_SetLatencyTimer", &slots[4]},
        {30, "FT_GetLatencyTimer", &slots[5]},
        {31, "FT_SetBitMode", &slots[6]},
        {32, "FT_GetBitMode", &slots[7]},
    };
    for (const Binding& binding : bindings) {
        *binding.slot = Bind(library, binding);
        if (*binding.slot == nullptr) {
            return false;
        }
    }
    // Object pointers to function pointers: the loader hands out addresses as data.
    static_assert(sizeof(void*) == sizeof(OpenFn), "a function pointer fits a data pointer");
    std::memcpy(&gCalls.open, &slots[0], sizeof(void*));
    std::memcpy(&gCalls.close, &slots[1], sizeof(void*));
    std::memcpy(&gCalls.write, &slots[2], sizeof(void*));
    std::memcpy(&gCalls.setBaudRate, &slots[3], sizeof(void*));
    std::memcpy(&gCalls.setLatencyTimer, &slots[4], sizeof(void*));
    std::memcpy(&gCalls.getLatencyTimer, &slots[5], sizeof(void*));
    std::memcpy(&gCalls.setBitMode, &slots[6], sizeof(void*));
    std::memcpy(&gCalls.getBitMode, &slots[7], sizeof(void*));
    gBound = true;
    return true;
}

AdapterStatus Open(int index, AdapterHandle* handle) {
    *handle = nullptr;
    if (!LoadD2xx()) {
        return ADAPTER_DEVICE_NOT_FOUND;
    }
    return gCalls.open(index, handle);
}
AdapterStatus Close(AdapterHandle h) {
    return gCalls.close(h);
}
AdapterStatus Write(AdapterHandle h, const void* bytes, uint32_t count, uint32_t* written) {
    return gCalls.write(h, const_cast<void*>(bytes), count, written);
}
AdapterStatus SetBaudRate(AdapterHandle h, uint32_t baud) {
    return gCalls.setBaudRate(h, baud);
}
AdapterStatus SetLatencyTimer(AdapterHandle h, uint8_t ms) {
    return gCalls.setLatencyTimer(h, ms);
}
AdapterStatus GetLatencyTimer(AdapterHandle h, uint8_t* ms) {
    return gCalls.getLatencyTimer(h, ms);
}
AdapterStatus SetBitMode(AdapterHandle h, uint8_t mask, uint8_t mode) {
    return gCalls.setBitMode(h, mask, mode);
}
AdapterStatus GetBitMode(AdapterHandle h, uint8_t* pins) {
    return gCalls.getBitMode(h, pins);
}

// No option means anything to this driver yet.
bool CheckOptions(const char* options) {
    return AdapterRefuseOptions("d2xx", options);
}

} // namespace

const AdapterDriver kD2xxDriver = {
    "d2xx",          Open,       Close,      Write,       SetBaudRate, SetLatencyTimer,
    GetLatencyTimer, SetBitMode, GetBitMode, CheckOptions};
