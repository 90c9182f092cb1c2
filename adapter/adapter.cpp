/*
 * Keeps the table of adapter drivers and the one choice in force, which is a driver pointer and
 * its option text. A -A value such as "ftdi:serial=A01" is split at the first colon: the name is
 * looked up in the table and the rest is kept for the driver to read back through AdapterOptions.
 * Registration must come before a value naming that driver is read. The calls for several adapters
 * work on the value they are given and leave the choice alone.
 */
#include "adapter/adapter.h"

#include "platform/platform.h"
#include "platform/say.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The drivers registered, in their order, then the library's own.
std::vector<const AdapterDriver*>& Drivers() {
    // Built at the first call, so the table is ready however early a driver is registered.
    static std::vector<const AdapterDriver*> drivers = {
        &kD2xxDriver,
#ifdef QUILLON_HAVE_LIBFTDI
        &kFtdiDriver,
#endif
    };
    return drivers;
}
// How many registered drivers stand at the front of the table, and so the place where the next one
// goes: the first is inserted at 0, the second at 1, both ahead of the library's own.
size_t gRegistered = 0;

const AdapterDriver* gDriver = nullptr;
std::string gOptions;

// Takes a length because the name in a switch value runs on into ":options". Both lengths must
// agree, so "ft" does not find "ftdi".
const AdapterDriver* FindDriver(const char* name, size_t length) {
    for (const AdapterDriver* driver : Drivers()) {
        if (std::strlen(driver->name) == length && std::strncmp(driver->name, name, length) == 0) {
            return driver;
        }
    }
    return nullptr;
}

} // namespace

bool AdapterRegister(const AdapterDriver& driver) {
    const AdapterDriver* known = AdapterNamedDriver(driver.name);
    if (known != nullptr) {
        return known == &driver;
    }
    std::vector<const AdapterDriver*>& drivers = Drivers();
    // The table keeps the address, not a copy: the driver must live as long as the table is used.
    drivers.insert(drivers.begin() + static_cast<std::ptrdiff_t>(gRegistered++), &driver);
    return true;
}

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
    // Reached only once the name is found, so an unknown one leaves both the driver and its
    // options as they were.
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
        // The lookup finds a driver in each build: "ftdi" is the default only where kFtdiDriver is
        // compiled into the table.
        gDriver = FindDriver(name, std::strlen(name));
    }
    return *gDriver;
}

const AdapterDriver* AdapterNamedDriver(const char* name) {
    return FindDriver(name, std::strlen(name));
}

bool AdapterListAsked() {
    if (Adapter().List == nullptr) {
        return false;
    }
    for (const std::string& option : AdapterOptionList(AdapterOptions())) {
        if (option == "list") {
            return true;
        }
    }
    return false;
}

bool AdapterList() {
    // List may be null; AdapterListAsked returns false for such a driver, so ask it first.
    return Adapter().List(AdapterOptions());
}

const char* AdapterOptions() {
    // The pointer is good only until the next AdapterSelect or AdapterUse changes the string.
    return gOptions.c_str();
}

namespace {

// The options without "all", and whether it was among them.
std::string WithoutAll(const char* options, bool* all) {
    std::string rest;
    *all = false;
    for (const std::string& item : AdapterOptionList(options)) {
        if (item == "all") {
            *all = true;
        } else {
            // The comma goes in only between items: "all", "vid=1", "index=2" become
            // "vid=1,index=2".
            rest += (rest.empty() ? "" : ",") + item;
        }
    }
    return rest;
}

std::string DriverName(const char* value) {
    return std::string(value, std::strcspn(value, ":"));
}

const char* OptionsOf(const char* value) {
    const char* colon = std::strchr(value, ':');
    return colon != nullptr ? colon + 1 : "";
}

} // namespace

bool AdapterAll(const char* value) {
    bool all = false;
    WithoutAll(OptionsOf(value), &all);
    return all;
}

bool AdapterUnits(const char* value, std::vector<AdapterUnit>* units) {
    units->clear();
    bool all = false;
    const std::string rest = WithoutAll(OptionsOf(value), &all);
    const AdapterDriver* driver = AdapterNamedDriver(DriverName(value).c_str());
    if (driver != nullptr && driver->Units != nullptr) {
        return driver->Units(rest, all, units);
    }
    // An unknown name comes here too and yields one unit with an empty key, not a failure.
    const std::string key =
        driver != nullptr && driver->Key != nullptr ? driver->Key(OptionsOf(value)) : "";
    units->push_back(AdapterUnit{value, "", key, ""});
    return true;
}

bool AdapterNamed(const char* value) {
    return FindDriver(value, std::strcspn(value, ":")) != nullptr;
}

bool AdapterSwitch(const char* value) {
    // "all" is the run's, not the driver's: the driver checks the options beside it.
    bool all = false;
    const std::string name = DriverName(value);
    const std::string rest = WithoutAll(OptionsOf(value), &all);
    if (all) {
        const AdapterDriver* driver = AdapterNamedDriver(name.c_str());
        if (driver != nullptr && driver->Units == nullptr) {
            Say(SAY_ERROR, MSG_ADAPTERS_ALL_SIM, PlatformShownName(name.c_str()));
            return false;
        }
        // With "all" taken out, the second pass takes the ordinary path: "ftdi:all,index=2" is
        // checked as "ftdi:index=2". An unknown name is reported there as well.
        const std::string checked = name + ":" + rest;
        return AdapterSwitch(checked.c_str());
    }
    if (!AdapterSelect(value)) {
        std::string name(value, std::strcspn(value, ":"));
        Say(SAY_ERROR, MSG_UNDEFINED_ADAPTER, PlatformShownName(name.c_str()));
        return false;
    }
    // The driver is already selected here, since its check reads the options just stored; a bad
    // option returns false but leaves it selected.
    const AdapterDriver& driver = Adapter();
    return driver.CheckOptions == nullptr || driver.CheckOptions(AdapterOptions());
}
