// The nine adapter calls the link makes, behind one table chosen once at start-up, beside the
// driver's options check, its list of adapters and how it finds them for a run of several. The
// table holds the library's own drivers and those the programs register. Every call returns a
// status, 0 meaning success, as the vendor's D2XX library does.
#pragma once

#include "ftdi/adapter_options.h"
#include "ftdi/ftdi_facts.h"

#include <cstdint>
#include <string>
#include <vector>

typedef void* AdapterHandle;

// One adapter of a run of several.
struct AdapterUnit {
    std::string value;  // the -A value that names it alone, e.g. "ftdi:serial=A01"
    std::string serial; // its serial number; "" when it has none or it is not known
    // What tells it from every other adapter, one line each (a simulated adapter's files):
    // two adapters that share one are the same; "" when nothing is known.
    std::string key;
    // The full-speed bus it shares with other adapters: the transaction translator of the hub
    // it sits behind (a single-TT hub's, or a multi-TT hub's port) or the root port, e.g.
    // "1-3"; "" for a high-speed adapter, or one whose place is not known.
    std::string bus;
};

struct AdapterDriver {
    const char* name;
    AdapterStatus (*Open)(int index, AdapterHandle* handle);
    AdapterStatus (*Close)(AdapterHandle handle);
    AdapterStatus (*Write)(AdapterHandle handle, const void* bytes, uint32_t count,
                           uint32_t* written);
    AdapterStatus (*SetBaudRate)(AdapterHandle handle, uint32_t baudRate);
    AdapterStatus (*SetLatencyTimer)(AdapterHandle handle, uint8_t milliseconds);
    AdapterStatus (*GetLatencyTimer)(AdapterHandle handle, uint8_t* milliseconds);
    AdapterStatus (*SetBitMode)(AdapterHandle handle, uint8_t mask, uint8_t mode);
    AdapterStatus (*GetBitMode)(AdapterHandle handle, uint8_t* pins);
    // Checks the text after "name:" before anything is opened; prints one line naming the
    // bad option on standard error and returns false. Null takes any options.
    bool (*CheckOptions)(const char* options);
    // Synchronous bit-bang: the pin samples the chip returned, one per byte applied, oldest
    // first (FT_Read). Waits up to the driver's timeout for count bytes; *read tells how many
    // came. Null for a driver that cannot read them.
    AdapterStatus (*Read)(AdapterHandle handle, void* bytes, uint32_t count, uint32_t* read);
    // The adapters the driver finds, one a line on standard output (or a line on standard error
    // that says why there are none), for the option "list"; nothing is opened. Null for a
    // driver with nothing to list.
    // True when it found one.
    bool (*List)(const char* options);
    // The help of the options a user gives the driver, for -H; null when the help has none
    // of its own.
    const char* (*UsersOptions)();
    // The adapters that options (without "all") stand for, for a run of several: with all,
    // every one found that they fit (maybe none); else the one they name. Nothing is opened.
    // False after a message on standard error when the adapters cannot be listed. Null for a
    // driver that cannot look for its adapters: it takes no "all", and a value naming it
    // stands for one adapter, told from others by Key.
    bool (*Units)(const std::string& options, bool all, std::vector<AdapterUnit>* units);
    // For a driver without Units: what tells the adapter the options name from every other
    // (AdapterUnit::key). Null when nothing is known.
    std::string (*Key)(const char* options);
    // The kind of chip behind an open handle, as the driver already knows it (no USB
    // traffic): what the link sizes the synchronous stream's packets by. The link asks only as
    // it enters synchronous mode, so a run in the default stream never makes the call. Null,
    // or a failure, when the driver cannot tell: the link takes a full-speed chip.
    AdapterStatus (*Chip)(AdapterHandle handle, FtdiChipKind* kind);
};

// Adds a driver to the table that -A names, for a driver that lives above the adapter library
// (the simulated adapter). The programs register theirs at start-up, before any switch is
// read. The drivers registered come first, in the order they were registered, then the
// library's own. False, and nothing changes, when another driver has that name already; the
// same driver registered again is taken as it is.
bool AdapterRegister(const AdapterDriver& driver);

// Selects the driver by a command-line value "name" or "name:options". Returns false (and
// keeps the previous choice) for an unknown name. The options are kept for the driver's open.
bool AdapterSelect(const char* value);

// Whether a command-line value "name" or "name:options" names a driver of the table; nothing
// is selected.
bool AdapterNamed(const char* value);

// The -A<name>[:<options>] switch of both programs: selects the driver and checks its options,
// or reports the unknown name as typed, or the driver's bad option, on standard error and
// returns false.
bool AdapterSwitch(const char* value);

// Puts a driver that is not in the table in force, with no options, until the next
// AdapterSelect: for tests that set a driver of their own beside the real ones.
void AdapterUse(const AdapterDriver& driver);

// The driver in force: the platform's default until AdapterSelect chose another.
const AdapterDriver& Adapter();

// The text after "name:" of the last successful AdapterSelect; "" when there was none.
const char* AdapterOptions();

const char* AdapterDefaultName();

// The driver of that name; null when there is none.
const AdapterDriver* AdapterNamedDriver(const char* name);

// Whether the options of the driver in force ask for its list ("list"): the program lists the
// adapters (AdapterList) and ends instead of running.
bool AdapterListAsked();
bool AdapterList(); // false when it found none, or could not look

// ---- Several adapters in one run ----

// Whether the options of a -A value hold "all": every adapter of the driver that the other
// options fit.
bool AdapterAll(const char* value);
// The adapters a -A value stands for: the one it names, or with "all" every one found that the
// other options fit (maybe none). Nothing is opened. False after a message on standard error when
// the adapters cannot be listed.
bool AdapterUnits(const char* value, std::vector<AdapterUnit>* units);

extern const AdapterDriver kD2xxDriver;
#ifdef QUILLON_HAVE_LIBFTDI
extern const AdapterDriver kFtdiDriver;
#endif
