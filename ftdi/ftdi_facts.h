// What every layer knows of the FTDI chips and of the calls that drive them, in one place: the
// statuses the calls return (the vendor's D2XX numbering), the bit modes, and each chip's FIFOs
// and USB packet size. Header only, below the adapter drivers, the simulator and the stand-ins,
// so that none of them keeps a copy.
#pragma once

#include <cstdint>

typedef uint32_t AdapterStatus;

// Status codes of every adapter call, 0 meaning success, in the vendor's numbering where one
// exists.
enum : AdapterStatus {
    ADAPTER_OK = 0,
    ADAPTER_INVALID_HANDLE = 1,
    ADAPTER_DEVICE_NOT_FOUND = 2,
    ADAPTER_DEVICE_NOT_OPENED = 3,
    ADAPTER_IO_ERROR = 4,
    ADAPTER_INVALID_PARAMETER = 6,
    ADAPTER_NOT_SUPPORTED = 17,
    ADAPTER_OTHER_ERROR = 18,
    // The close of the simulated adapter: the simulated chip's image could not be saved (the
    // adapter itself is closed; the simulator said why on standard error). Beyond the vendor's
    // numbering.
    ADAPTER_IMAGE_NOT_SAVED = 100,
};

// The bit modes of the set-bit-mode request.
enum : uint8_t {
    FTDI_BITMODE_RESET = 0, // back to the serial port
    FTDI_BITMODE_ASYNC = 1, // the pins take each byte at the baud-derived pace
    FTDI_BITMODE_SYNC = 4,  // ... and sample the pins before each byte, one sample a byte
};

enum FtdiChipKind : uint8_t {
    FTDI_FT232BM, // and FT245BM
    FTDI_FT2232C,
    FTDI_FT232R, // and FT245R
    FTDI_FT2232H,
    FTDI_FT4232H,
    FTDI_FT232H,
    FTDI_FTX, // the FT-X series
    FTDI_CHIP_KINDS
};

struct FtdiChipFacts {
    FtdiChipKind kind;
    const char* name;
    uint16_t bcdDevice;  // the device release number that tells the chip type
    uint32_t packetSize; // bulk packet: 64 at full speed, 512 at high speed
    uint32_t toPinsFifo; // bytes from USB waiting for the pins
    uint32_t toUsbFifo;  // pin samples waiting for USB (per channel)
    uint32_t d2xxType;   // the device type the vendor's library reports (FT_GetDeviceInfo)
};

inline constexpr FtdiChipFacts FTDI_CHIPS[FTDI_CHIP_KINDS] = {
    {FTDI_FT232BM, "FT232BM", 0x0400, 64, 128, 384, 0},
    {FTDI_FT2232C, "FT2232C", 0x0500, 64, 128, 384, 4},
    {FTDI_FT232R, "FT232R", 0x0600, 64, 128, 256, 5},
    {FTDI_FT2232H, "FT2232H", 0x0700, 512, 4096, 4096, 6},
    {FTDI_FT4232H, "FT4232H", 0x0800, 512, 2048, 2048, 7},
    {FTDI_FT232H, "FT232H", 0x0900, 512, 1024, 1024, 8},
    {FTDI_FTX, "FT-X", 0x1000, 64, 512, 512, 9},
};

// The sizes that hold for a chip not in the table, whatever it is: the largest FIFO towards the
// pins (a wait for that many bytes to drain is long enough on every chip) and the smallest FIFO
// of any chip in either direction (a piece of samples no larger never fills one).
inline constexpr uint32_t FtdiLargestPinsFifo() {
    uint32_t largest = 0;
    for (const FtdiChipFacts& chip : FTDI_CHIPS) {
        largest = chip.toPinsFifo > largest ? chip.toPinsFifo : largest;
    }
    return largest;
}
inline constexpr uint32_t FtdiSmallestFifo() {
    uint32_t smallest = UINT32_MAX;
    for (const FtdiChipFacts& chip : FTDI_CHIPS) {
        smallest = chip.toPinsFifo < smallest ? chip.toPinsFifo : smallest;
        smallest = chip.toUsbFifo < smallest ? chip.toUsbFifo : smallest;
    }
    return smallest;
}
inline constexpr uint32_t FTDI_ANY_CHIP_PINS_FIFO = FtdiLargestPinsFifo();
inline constexpr uint32_t FTDI_ANY_CHIP_SAMPLES_FIFO = FtdiSmallestFifo();

// What every chip starts with when it is plugged in: the serial port at 9600 baud, and a
// latency timer of 16 ms.
inline constexpr uint32_t FTDI_POWER_ON_BAUD = 9600;
inline constexpr uint8_t FTDI_POWER_ON_LATENCY_MS = 16;

// The facts of one chip kind.
inline constexpr const FtdiChipFacts& FtdiChip(FtdiChipKind kind) {
    return FTDI_CHIPS[kind];
}

// The samples one bulk IN packet of the chip carries: its packet less the two status bytes
// in front.
inline constexpr uint32_t FtdiSamplesAPacket(FtdiChipKind kind) {
    return FTDI_CHIPS[kind].packetSize - 2;
}

// The chip of this device type of the vendor's library, or null for one not in the table
// (the older AM and 100AX chips, the FT4222H and later ones).
inline const FtdiChipFacts* FtdiChipByD2xxType(uint32_t type) {
    for (const FtdiChipFacts& chip : FTDI_CHIPS) {
        if (chip.d2xxType == type) {
            return &chip;
        }
    }
    return nullptr;
}

// The chip with this device release number, or null for one not in the table.
inline const FtdiChipFacts* FtdiChipByRelease(uint16_t bcdDevice) {
    for (const FtdiChipFacts& chip : FTDI_CHIPS) {
        if (chip.bcdDevice == bcdDevice) {
            return &chip;
        }
    }
    return nullptr;
}
