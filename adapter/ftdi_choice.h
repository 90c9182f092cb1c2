// Which adapter the ftdi driver opens: the -Aftdi: options, the adapters libftdi1 finds, and
// the messages about them.
#pragma once

#include "platform/say.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ftdi_context;
struct libusb_device;

struct FtdiChoice {
    uint16_t vendorId = 0;  // 0: the usual FTDI ids
    uint16_t productId = 0; // 0: the usual FTDI product ids
    std::string serial;     // "": any
    int index = -1;         // among the adapters that match; -1: the link's device index
    int port = 0;           // 0 the chip's first port, 1..4 ports A..D
    bool list = false;
};

struct FtdiFound {
    libusb_device* device;
    uint16_t vendorId, productId, bcdDevice;
    int ports;
    std::string serial, description; // "?" when they cannot be read
};

// Parses the options; false after a one-line message on standard error naming the bad one.
bool FtdiParseChoice(const char* options, FtdiChoice* choice);

// The adapters with the chosen ids, in the order libftdi1 finds them. The entries hold
// references that FtdiForget gives back. Returns false with a message when the USB devices
// cannot be listed at all. Strings are read only when asked for.
bool FtdiFind(ftdi_context* context, const FtdiChoice& choice, bool strings,
              std::vector<FtdiFound>* found, std::vector<void*>* lists);
void FtdiForget(std::vector<void*>* lists);

// The one adapter the choice names, or null after saying on standard error what matched
// and what was found.
const FtdiFound* FtdiSelect(ftdi_context* context, const FtdiChoice& choice, int linkIndex,
                            std::vector<FtdiFound>& found);

// No adapter with the ids asked for: what to do, on standard error.
void FtdiSayNoneFound();

// Prints one line per adapter found: index, ids, serial, description.
void FtdiPrintList(const std::vector<FtdiFound>& found, SaySeverity severity, const char* indent);

// What the open failure code of libftdi1 means for the user, on standard error.
void FtdiExplainOpen(int code, const char* libftdiText);

// The chip's FIFO from USB to the pins, by its device release number.
uint32_t FtdiPinsFifo(uint16_t bcdDevice);
// The chip's FIFO of pin samples to USB (synchronous bit-bang), the smallest where unknown.
uint32_t FtdiSamplesFifo(uint16_t bcdDevice);
