#include "adapter/adapter.h"

#include "platform/messages.h"
#include "platform/platform.h"

#include <cstdio>

#include <cstring>
#include <string>

namespace {

const AdapterDriver* const kDrivers[] = {
    &kSimDriver,
    &kD2xxDriver,
#ifdef QUILLON_HAVE_LIBFTDI
    &kFtdiDriver,
#endif
};

const AdapterDriver* gDriver = nullptr;
std::string gOptions;

const AdapterDriver* FindDriver(const char* name, size_t length) {
    for (const AdapterDriver* driver : kDrivers) {
        if (std::strlen(driver->name) == length && std::strncmp(driver->name, name, length) == 0) {
            return driver;
        }
    }
    return nullptr;
}

} // namespace

const char* AdapterDefaultName() {
#if defined(_WIN32) || !defined(QUILLON_HAVE_LIBFTDI)
    return "d2xx";
#else
    return "ftdi";
#endif
}

bool AdapterSelect(const char* value) {
    const char* colon = std::strchr(value, ':');
    size_t length = colon != nullptr ? static_cast<size_t>(colon - value) : std::strlen(value);
    const AdapterDriver* driver = FindDriver(value, length);
    if (driver == nullptr) {
        return false;
    }
    gDriver = driver;
    gOptions = colon != nullptr ? colon + 1 : "";
    return true;
}

void AdapterUse(const AdapterDriver& driver) {
    gDriver = &driver;
    gOptions.clear();
}

const AdapterDriver& Adapter() {
    if (gDriver == nullptr) {
        const char* name = AdapterDefaultName();
        gDriver = FindDriver(name, std::strlen(name));
    }
    return *gDriver;
}

const char* AdapterOptions() {
    return gOptions.c_str();
}

std::vector<std::string> AdapterOptionList(const char* options) {
    std::vector<std::string> items;
    const std::string text = options != nullptr ? options : "";
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty()) {
            items.push_back(item);
        }
        if (end == std::string::npos) {
            return items;
        }
        start = end + 1;
    }
}

bool AdapterNamed(const char* value) {
    return FindDriver(value, std::strcspn(value, ":")) != nullptr;
}

bool AdapterSwitch(const char* value) {
    if (!AdapterSelect(value)) {
        std::string name(value, std::strcspn(value, ":"));
        std::fprintf(stderr, MessageText(MSG_UNDEFINED_ADAPTER), PlatformShownName(name.c_str()));
        return false;
    }
    const AdapterDriver& driver = Adapter();
    return driver.CheckOptions == nullptr || driver.CheckOptions(AdapterOptions());
}
