// A stand-in FTD2XX.dll for tests and demonstrations: the calls the programs make,
// answered by the simulated adapter instead of a USB device. Its settings come from the
// environment, since the programs that load it pass nothing but the calls themselves:
//   QUILLON_SIM_OPTIONS  the option text that -Asim: takes, e.g. "record=rec.txt,target=none"
// It is never a replacement for the vendor's driver.
#include "sim/sim_adapter.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char gToken; // the handle: there is one simulated chip

// The one device as the device list and the open device's information tell it.
const DWORD kIds = 0x04036001;                   // vendor << 16 | product
const char kSerial[] = "SIM00001";               // at most 16 bytes
const char kDescription[] = "simulated adapter"; // at most 64

// As UTF-8, the simulator's file names being so: the ANSI environment would turn a name
// outside the code page into '?'.
std::string Options() {
    const wchar_t* wide = _wgetenv(L"QUILLON_SIM_OPTIONS");
    if (wide == nullptr) {
        return std::string();
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string options(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &options[0], length, nullptr, nullptr);
    options.resize(options.size() - 1);
    return options;
}

} // namespace

extern "C" {

ULONG WINAPI FT_Open(int index, void** handle) {
    ULONG status = SimOpen(index, Options().c_str());
    *handle = status == 0 ? &gToken : nullptr;
    return status;
}

ULONG WINAPI FT_Close(void*) {
    return SimClose();
}

ULONG WINAPI FT_Write(void*, void* bytes, DWORD count, DWORD* written) {
    uint32_t done = 0;
    ULONG status = SimWrite(bytes, count, &done);
    if (written != nullptr) {
        *written = done;
    }
    return status;
}

ULONG WINAPI FT_SetBaudRate(void*, ULONG baudRate) {
    return SimSetBaudRate(baudRate);
}

ULONG WINAPI FT_SetLatencyTimer(void*, UCHAR milliseconds) {
    return SimSetLatencyTimer(milliseconds);
}

ULONG WINAPI FT_GetLatencyTimer(void*, UCHAR* milliseconds) {
    return SimGetLatencyTimer(milliseconds);
}

ULONG WINAPI FT_SetBitMode(void*, UCHAR mask, UCHAR mode) {
    return SimSetBitMode(mask, mode);
}

ULONG WINAPI FT_SetTimeouts(void*, ULONG readMs, ULONG writeMs) {
    return SimSetTimeouts(readMs, writeMs);
}

ULONG WINAPI FT_GetBitMode(void*, UCHAR* pins) {
    return SimGetBitMode(pins);
}

// The device list, for -Ad2xx:list: the one simulated chip, unless the options say that it is
// not there.
ULONG WINAPI FT_CreateDeviceInfoList(DWORD* count) {
    const char* options = std::getenv("QUILLON_SIM_OPTIONS");
    *count = options != nullptr && std::strstr(options, "fail=open") != nullptr ? 0 : 1;
    return ADAPTER_OK;
}

ULONG WINAPI FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                    DWORD* location, void* serial, void* description,
                                    void** handle) {
    if (index != 0) {
        return ADAPTER_DEVICE_NOT_FOUND;
    }
    *flags = 0;
    *type = FtdiChip(FTDI_FT232R).d2xxType;                            // an FT232R
    *id = 0x04036001;                                                  // vendor << 16 | product
    *location = 0x0011;                                                // bus 1, port 1
    std::strcpy(static_cast<char*>(serial), "SIM00001");               // at most 16 bytes
    std::strcpy(static_cast<char*>(description), "simulated adapter"); // at most 64
    *handle = nullptr;
    return ADAPTER_OK;
}

// The open device's type in the vendor's numbering, from the simulated chip (usb= names it);
// its ids, serial and description as the device list gives them.
ULONG WINAPI FT_GetDeviceInfo(void*, DWORD* type, DWORD* id, char* serial, char* description,
                              void*) {
    FtdiChipKind kind = FTDI_FT232R;
    const ULONG status = SimGetDeviceInfo(&kind);
    if (status == ADAPTER_OK) {
        *type = FtdiChip(kind).d2xxType;
        *id = kIds;
        std::strcpy(serial, kSerial);
        std::strcpy(description, kDescription);
    }
    return status;
}

ULONG WINAPI FT_Read(void*, void* bytes, DWORD count, DWORD* read) {
    uint32_t done = 0;
    ULONG status = SimRead(bytes, count, &done);
    if (read != nullptr) {
        *read = done;
    }
    return status;
}

} // extern "C"
