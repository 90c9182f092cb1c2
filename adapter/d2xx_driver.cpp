// The vendor's D2XX library, loaded at the first open. On Windows FTD2XX.dll is bound by
// ordinal; on Linux and macOS libftd2xx is bound by name. A library that cannot be loaded
// makes the open fail with "device not found", so the user sees the link's "open error".
// FT_Read, which only fast mode needs, is bound by name everywhere and may be missing: the
// link then runs the asynchronous stream. FT_SetTimeouts, bound by name too, bounds its waits;
// FT_GetDeviceInfo, likewise, tells fast mode the chip.
#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
typedef uint32_t(D2XX_API* ReadFn)(void*, void*, uint32_t, uint32_t*);
typedef uint32_t(D2XX_API* SetTimeoutsFn)(void*, uint32_t, uint32_t); // read, write ms
// The device type, its ids, serial (16 bytes) and description (64 bytes) of an open device.
typedef uint32_t(D2XX_API* GetDeviceInfoFn)(void*, uint32_t*, uint32_t*, char*, char*, void*);
// Enumeration, where the library has it: count, then each device's flags, type, ids
// (vendor << 16 | product), location, serial (16 bytes), description (64 bytes), handle.
typedef uint32_t(D2XX_API* CreateDeviceInfoListFn)(uint32_t*);
typedef uint32_t(D2XX_API* GetDeviceInfoDetailFn)(uint32_t, uint32_t*, uint32_t*, uint32_t*,
                                                  uint32_t*, void*, void*, void**);

struct D2xxCalls {
    OpenFn open;
    CloseFn close;
    WriteFn write;
    SetBaudRateFn setBaudRate;
    SetLatencyTimerFn setLatencyTimer;
    GetLatencyTimerFn getLatencyTimer;
    SetBitModeFn setBitMode;
    GetBitModeFn getBitMode;
    ReadFn read;                   // null when the library lacks it
    SetTimeoutsFn setTimeouts;     // likewise
    GetDeviceInfoFn getDeviceInfo; // likewise
};

D2xxCalls gCalls;
bool gBound = false;

struct Binding {
    int ordinal;
    const char* name;
    void** slot;
};

#ifdef _WIN32
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// Room for a folder of up to MAX_PATH characters and the name after it.
const DWORD kPathRoom = MAX_PATH + 16;

// FTD2XX.dll by its full path in the folder whose name fills the first folderLength characters
// of path; its own dependencies are then looked for beside it first.
HMODULE LoadFromFolder(wchar_t* path, DWORD folderLength) {
    static const wchar_t kName[] = L"\\FTD2XX.dll";
    if (folderLength == 0 || folderLength >= MAX_PATH) {
        return nullptr;
    }
    std::memcpy(path + folderLength, kName, sizeof kName);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Where the search flags are missing: the program's folder, then the system folder.
HMODULE LoadFromKnownFolders() {
    wchar_t path[kPathRoom];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length < MAX_PATH) { // MAX_PATH: cut short, no folder to trust
        while (length > 0 && path[length - 1] != L'\\') {
            --length;
        }
        if (HMODULE module = LoadFromFolder(path, length > 0 ? length - 1 : 0)) {
            return module;
        }
    }
    return LoadFromFolder(path, GetSystemDirectoryW(path, MAX_PATH));
}

// The program's own folder and the system folder only. The default search order also tries the
// current directory, which is often the folder of the input file: a file named FTD2XX.dll put
// there (an unpacked archive, a shared drive) would run inside the programmer.
void* LoadLibraryQuietly() {
    // No "missing DLL" dialog box: the open just fails. Per thread, so that nothing else of
    // the process changes.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    // The search flags came with AddDllDirectory (Windows 8; Windows 7 with its update).
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    HMODULE module = nullptr;
    if (kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr) {
        module = LoadLibraryExA("FTD2XX.dll", nullptr,
                                LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        module = LoadFromKnownFolders();
    }
    SetThreadErrorMode(previous, nullptr);
    return reinterpret_cast<void*>(module);
}
void UnloadLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}
void* Bind(void* library, const Binding& binding) {
    FARPROC proc = GetProcAddress(
        static_cast<HMODULE>(library),
        binding.ordinal != 0 ? reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(binding.ordinal))
                             : binding.name);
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
void UnloadLibrary(void* library) {
    dlclose(library);
}
void* Bind(void* library, const Binding& binding) {
    return dlsym(library, binding.name);
}
#endif

// Why the last LoadD2xx failed: the library was not found, or it lacks a call.
MessageId gLoadFailure = MSG_D2XX_NOT_FOUND;

bool LoadD2xx() {
    if (gBound) {
        return true;
    }
    void* library = LoadLibraryQuietly();
    if (library == nullptr) {
        gLoadFailure = MSG_D2XX_NOT_FOUND;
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
            // Not the vendor's library, or a version without every call: nothing of it is
            // kept, so that the next open tries afresh.
            UnloadLibrary(library);
            gLoadFailure = MSG_D2XX_INCOMPLETE;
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
    // By name: the ordinals of the vendor's library are kept for the calls above alone.
    const Binding read = {0, "FT_Read", nullptr};
    void* readSlot = Bind(library, read);
    std::memcpy(&gCalls.read, &readSlot, sizeof(void*));
    const Binding timeouts = {0, "FT_SetTimeouts", nullptr};
    void* timeoutsSlot = Bind(library, timeouts);
    std::memcpy(&gCalls.setTimeouts, &timeoutsSlot, sizeof(void*));
    const Binding info = {0, "FT_GetDeviceInfo", nullptr};
    void* infoSlot = Bind(library, info);
    std::memcpy(&gCalls.getDeviceInfo, &infoSlot, sizeof(void*));
    gBound = true;
    return true;
}

// What -Ad2xx: takes; each reading starts from these values.
struct D2xxOptions {
    bool list = false;
    int index = -1; // index=N: the vendor driver's device N instead of device 0
};

bool TakeOption(const std::string& option, D2xxOptions* parsed) {
    if (option == "list") {
        parsed->list = true;
        return true;
    }
    if (option.compare(0, 6, "index=") != 0) {
        Say(SAY_ERROR, MSG_D2XX_UNKNOWN_OPTION, PlatformShownName(option.c_str()));
        return false;
    }
    std::string value = option.substr(6);
    if (value.empty() || value.size() > 4 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        Say(SAY_ERROR, MSG_D2XX_BAD_INDEX, PlatformShownName(option.c_str()));
        return false;
    }
    parsed->index = std::atoi(value.c_str());
    return true;
}

bool ParseOptions(const char* options, D2xxOptions* parsed) {
    *parsed = D2xxOptions();
    for (const std::string& option : AdapterOptionList(options)) {
        if (!TakeOption(option, parsed)) {
            return false;
        }
    }
    return true;
}

struct D2xxDevice {
    uint32_t id;
    std::string serial, description;
};

// The devices the vendor library knows, when it can enumerate them; false after the line that
// says why not. The library is not let go of: the program ends soon after.
bool LibraryDevices(std::vector<D2xxDevice>* devices) {
    void* library = LoadLibraryQuietly();
    Binding create = {0, "FT_CreateDeviceInfoList", nullptr};
    Binding detail = {0, "FT_GetDeviceInfoDetail", nullptr};
    void* createAddress = library != nullptr ? Bind(library, create) : nullptr;
    void* detailAddress = library != nullptr ? Bind(library, detail) : nullptr;
    if (createAddress == nullptr || detailAddress == nullptr) {
        Say(SAY_ERROR, library == nullptr ? MSG_D2XX_NOT_FOUND : MSG_D2XX_CANNOT_LIST);
        return false;
    }
    CreateDeviceInfoListFn createList;
    GetDeviceInfoDetailFn getDetail;
    std::memcpy(&createList, &createAddress, sizeof createAddress);
    std::memcpy(&getDetail, &detailAddress, sizeof detailAddress);
    uint32_t count = 0;
    if (createList(&count) != 0) {
        Say(SAY_ERROR, MSG_D2XX_CANNOT_LIST);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[16] = {}, description[64] = {};
        void* handle = nullptr;
        if (getDetail(i, &flags, &type, &id, &location, serial, description, &handle) != 0) {
            serial[0] = description[0] = '\0';
        }
        serial[sizeof serial - 1] = description[sizeof description - 1] = '\0';
        devices->push_back(D2xxDevice{id, serial, description});
    }
    return true;
}

// Prints the devices the vendor library knows, one a line, when it can enumerate them; false
// when it found none. No option narrows the list.
bool List(const char*) {
    std::vector<D2xxDevice> devices;
    if (!LibraryDevices(&devices)) {
        return false;
    }
    if (devices.empty()) {
        Say(SAY_ERROR, MSG_D2XX_NONE_FOUND);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const D2xxDevice& device = devices[i];
        // What a device reports is shown as safely as a file name.
        const std::string serial = PlatformShownName(device.serial.c_str());
        const std::string description = PlatformShownName(device.description.c_str());
        Say(SAY_OUTPUT, MSG_ADAPTER_LISTED, "", static_cast<unsigned>(i), device.id >> 16,
            device.id & 0xFFFF, serial.c_str(), description.c_str());
    }
    return !devices.empty();
}

bool CheckOptions(const char* options) {
    D2xxOptions parsed;
    return ParseOptions(options, &parsed);
}

// After a failed FT_Open, what a list would say: no library, no device, or a device there that
// would not open.
void ExplainOpenFailure(int device, AdapterStatus status) {
    std::vector<D2xxDevice> devices;
    if (!LibraryDevices(&devices)) {
        return;
    }
    if (devices.empty()) {
        Say(SAY_ERROR, MSG_D2XX_NONE_FOUND);
    } else if (static_cast<size_t>(device) >= devices.size()) {
        Say(SAY_ERROR, MSG_D2XX_NO_SUCH_DEVICE, device, static_cast<unsigned>(devices.size()));
    } else {
        Say(SAY_ERROR, MSG_D2XX_OPEN_FAILED, device, static_cast<unsigned>(status));
    }
}

AdapterStatus Open(int index, AdapterHandle* handle) {
    *handle = nullptr;
    D2xxOptions parsed;
    if (!ParseOptions(AdapterOptions(), &parsed)) {
        return ADAPTER_DEVICE_NOT_FOUND;
    }
    if (!LoadD2xx()) {
        Say(SAY_ERROR, gLoadFailure);
        return ADAPTER_DEVICE_NOT_FOUND;
    }
    const int device = parsed.index >= 0 ? parsed.index : index;
    const AdapterStatus status = gCalls.open(device, handle);
    if (status != 0) {
        ExplainOpenFailure(device, status);
    }
    return status;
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
// In synchronous bit-bang a write waits while the chip's FIFO of samples is full and a read
// waits for samples that may never come: both get the bound libftdi1 has, where the library
// lets it be set, so that a stalled chip ends in a short read the link reports.
const uint32_t SYNC_TIMEOUT_MS = 5000;

AdapterStatus SetBitMode(AdapterHandle h, uint8_t mask, uint8_t mode) {
    const AdapterStatus status = gCalls.setBitMode(h, mask, mode);
    if (status == 0 && mode == FTDI_BITMODE_SYNC && gCalls.setTimeouts != nullptr) {
        gCalls.setTimeouts(h, SYNC_TIMEOUT_MS, SYNC_TIMEOUT_MS);
    }
    return status;
}
AdapterStatus GetBitMode(AdapterHandle h, uint8_t* pins) {
    return gCalls.getBitMode(h, pins);
}
AdapterStatus Read(AdapterHandle h, void* bytes, uint32_t count, uint32_t* read) {
    if (gCalls.read == nullptr) {
        *read = 0;
        return ADAPTER_NOT_SUPPORTED;
    }
    return gCalls.read(h, bytes, count, read);
}

// The device type the vendor's library read from the device's descriptor at the open: no USB
// traffic. Fast mode alone asks.
AdapterStatus Chip(AdapterHandle h, FtdiChipKind* kind) {
    if (gCalls.getDeviceInfo == nullptr) {
        return ADAPTER_NOT_SUPPORTED;
    }
    uint32_t type = 0, id = 0;
    char serial[16] = {}, description[64] = {};
    const AdapterStatus status = gCalls.getDeviceInfo(h, &type, &id, serial, description, nullptr);
    const FtdiChipFacts* chip = status == ADAPTER_OK ? FtdiChipByD2xxType(type) : nullptr;
    if (chip == nullptr) {
        return status != ADAPTER_OK ? status : ADAPTER_NOT_SUPPORTED;
    }
    *kind = chip->kind;
    return ADAPTER_OK;
}

bool Units(const std::string& options, bool all, std::vector<AdapterUnit>* units) {
    D2xxOptions parsed;
    if (!ParseOptions(options.c_str(), &parsed)) {
        return false;
    }
    if (!all) {
        // Its own run opens it; the vendor library is not loaded for its name alone.
        const int index = parsed.index >= 0 ? parsed.index : 0;
        units->push_back(
            AdapterUnit{"d2xx:" + options, "", "d2xx:index=" + std::to_string(index), ""});
        return true;
    }
    std::vector<D2xxDevice> devices;
    if (!LibraryDevices(&devices)) {
        return false;
    }
    std::string head = "d2xx:";
    for (const std::string& option : AdapterOptionList(options.c_str())) {
        if (option.compare(0, 6, "index=") != 0) {
            head += option + ",";
        }
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string index = "index=" + std::to_string(i);
        units->push_back(AdapterUnit{head + index, devices[i].serial, "d2xx:" + index, ""});
    }
    return true;
}

// The table by name: a call appended to it cannot land in another's place.
AdapterDriver D2xxTable() {
    AdapterDriver driver = {};
    driver.name = "d2xx";
    driver.Open = Open;
    driver.Close = Close;
    driver.Write = Write;
    driver.SetBaudRate = SetBaudRate;
    driver.SetLatencyTimer = SetLatencyTimer;
    driver.GetLatencyTimer = GetLatencyTimer;
    driver.SetBitMode = SetBitMode;
    driver.GetBitMode = GetBitMode;
    driver.CheckOptions = CheckOptions;
    driver.Read = Read;
    driver.List = List;
    driver.Units = Units;
    driver.Chip = Chip;
    return driver;
}

} // namespace

const AdapterDriver kD2xxDriver = D2xxTable();
