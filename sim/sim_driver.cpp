// The simulated adapter behind the driver table. The handle is a token: there is one chip.
#include "sim/sim_driver.h"

#include "platform/platform.h"
#include "sim/sim_adapter.h"

#include <cstring>

namespace {

char gToken;

AdapterStatus Open(int index, AdapterHandle* handle) {
    // The programs' pauses are the simulated chip's from now on: recorded, and instant unless
    // its pins are paced in real time.
    PlatformSetSleepHook(SimSleep);
    AdapterStatus status = SimOpen(index, AdapterOptions());
    *handle = status == 0 ? &gToken : nullptr;
    return status;
}
AdapterStatus Close(AdapterHandle) {
    return SimClose();
}
AdapterStatus Write(AdapterHandle, const void* bytes, uint32_t count, uint32_t* written) {
    return SimWrite(bytes, count, written);
}
AdapterStatus SetBaudRate(AdapterHandle, uint32_t baudRate) {
    return SimSetBaudRate(baudRate);
}
AdapterStatus SetLatencyTimer(AdapterHandle, uint8_t ms) {
    return SimSetLatencyTimer(ms);
}
AdapterStatus GetLatencyTimer(AdapterHandle, uint8_t* ms) {
    return SimGetLatencyTimer(ms);
}
AdapterStatus SetBitMode(AdapterHandle, uint8_t mask, uint8_t mode) {
    return SimSetBitMode(mask, mode);
}
AdapterStatus GetBitMode(AdapterHandle, uint8_t* pins) {
    return SimGetBitMode(pins);
}
AdapterStatus Read(AdapterHandle, void* bytes, uint32_t count, uint32_t* read) {
    return SimRead(bytes, count, read);
}

AdapterStatus Chip(AdapterHandle, FtdiChipKind* kind) {
    return SimGetDeviceInfo(kind);
}

const char* UsersOptions() {
    static const std::string text = SimOptionsHelp(SIM_OPTION_FOR_USERS);
    return text.c_str();
}

// A simulated adapter is told from another by the files it works on: two that share one would
// be one chip (or one record) for both.
std::string Key(const char* options) {
    std::string key;
    for (const std::string& item : AdapterOptionList(options)) {
        for (const char* file : {"flash=", "record=", "state=", "vcd="}) {
            if (item.compare(0, std::strlen(file), file) == 0) {
                key += (key.empty() ? "sim:" : "\nsim:") + item;
            }
        }
    }
    return key;
}

// The table by name: a call appended to it cannot land in another's place.
AdapterDriver SimTable() {
    AdapterDriver driver = {};
    driver.name = "sim";
    driver.Open = Open;
    driver.Close = Close;
    driver.Write = Write;
    driver.SetBaudRate = SetBaudRate;
    driver.SetLatencyTimer = SetLatencyTimer;
    driver.GetLatencyTimer = GetLatencyTimer;
    driver.SetBitMode = SetBitMode;
    driver.GetBitMode = GetBitMode;
    driver.CheckOptions = SimCheckOptions;
    driver.Read = Read;
    driver.UsersOptions = UsersOptions;
    // No Units: there is no list of simulated adapters to take "all" from; each is named.
    driver.Key = Key;
    driver.Chip = Chip;
    return driver;
}

} // namespace

const AdapterDriver kSimDriver = SimTable();
