// Emulated FTDI chips at the USB request level, for the stand-in libusb-1.0.so.0: the vendor
// requests libftdi1 sends, the FIFOs between USB and the pins, asynchronous and synchronous
// bit-bang paced in real time, and the simulated MSP430 on the pins. Test-only.
//
// The devices come from the environment variable QUILLON_FTDI_EMULATION: devices separated by
// ';', each a list of options separated by ','. Unset or empty: one FT232R with default
// options; "none": no device at all.
//   chip=ft232r|ft2232h|ft232h  the chip (default ft232r)
//   vid=HHHH, pid=HHHH          USB ids (default 0403 and the chip's own product id)
//   serial=TEXT, description=TEXT
//   pace=K|instant              bytes a second per baud on the pins (default 4); instant
//                               applies every byte as it arrives
//   serve=US                    microseconds before a control request is served (default 0:
//                               at once, the fastest host controller)
//   port=A|B                    the port the MSP430 is wired to (default A)
//   record=FILE                 every request, transfer and pin read, one a line, appended to
//                               the file (a process at a time writes its lines); a pin read
//                               served before the FIFO had drained ends in "behind N", N the
//                               bytes still waiting
//   at=B-P.P...                 where it is plugged in: bus B, root port P, the ports of the
//                               hubs on the way (default: bus 1, root port = its place + 1)
//   hub=multi|single|full       the hub it sits behind: high speed with a transaction
//                               translator per port (default) or one for all, or full speed
//   attach=F-T[+F-T...]         a board sits on the pins only from F to T ms after the
//                               emulation started in this process (a board put in and taken
//                               out); outside those times the pins see nothing (TDO high)
//   stopat=MS                   a stop request (SIGINT, as from Ctrl-C) to the process at its
//                               first request to the device MS ms after the emulation started
// Faults:
//   fail=open                   the device is not there
//   fail=denied                 opening it is not permitted (no udev rule)
//   fail=kernel                 the kernel's serial driver is bound to it
//   fail=detach                 ... and this program may not detach it (with fail=kernel)
//   fail=busy                   another program has claimed it
//   fail=baud, fail=bitmode     the baud-rate requests (but the one libftdi1 makes as it opens
//                               the device) or the bit-mode requests stall
//   vanish=N                    unplugged once N bytes have gone out to it
//   halt=N                      takes in no more than N bytes: its FIFO never drains, so the
//                               bulk writes after time out (at once at instant pace)
// Any other option goes to the simulated MSP430 (id=, flash=, vcd=, locked, target=none, ...).
#pragma once

#include "ftdi/ftdi_facts.h"
#include "sim/sim_adapter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct ChipModel {
    const char* name;
    uint16_t productId;
    const FtdiChipFacts& chip; // FIFOs, packet size and the release number libftdi1 reads
    int ports;
    bool highSpeed;
    const char* description;
};

// One port: its bit-bang engine and what is wired to its pins.
struct ChipPort {
    bool claimed = false;
    bool kernelDriver = false;         // the serial driver is bound to this interface
    bool reattach = false;             // detached by libusb's auto-detach: bound again at release
    uint8_t mode = FTDI_BITMODE_RESET; // or FTDI_BITMODE_ASYNC, FTDI_BITMODE_SYNC
    uint8_t mask = 0;                  // direction mask (1 = output)
    uint8_t pins = 0;                  // output levels as last applied
    uint8_t latency = FTDI_POWER_ON_LATENCY_MS;
    uint32_t baud = FTDI_POWER_ON_BAUD; // effective rate of the last divisor
    int baudRequests = 0;               // since the claim
    std::vector<uint8_t> toPins;
    size_t toPinsHead = 0; // first byte not yet applied
    std::vector<uint8_t> toUsb;
    size_t toUsbHead = 0;
    double nextApplyNs = 0; // when the next waiting byte reaches the pins (paced)
    SimPinTarget* target = nullptr;
};

struct ChipDevice {
    const ChipModel* model = nullptr;
    uint16_t vendorId = 0x0403, productId = 0;
    std::string serial, description;
    double pace = 4; // bytes a second per baud; 0 instant
    uint32_t serveUs = 0;
    int targetPort = 0;
    bool absent = false, denied = false, busy = false, detachDenied = false;
    bool stallBaud = false, stallBitMode = false;
    uint64_t vanishAfter = UINT64_MAX;
    uint64_t haltAfter = UINT64_MAX;
    uint64_t accepted = 0; // bytes taken in from USB
    bool gone = false;
    std::vector<std::string> targetOptions;
    FILE* record = nullptr;
    std::string recordPath; // the record, until its first line opens it
    std::string at;         // where it is plugged in: bus-port.port... ("" root port index+1)
    char hubKind = 'm';     // the hub above it: 'm' multi-TT, 's' single-TT, 'f' full speed
    // attach=: the times (ms from the emulation's start) a board sits on the pins; empty always
    std::vector<std::pair<double, double>> attached;
    double stopAtMs = -1; // stopat=: when a stop request comes (-1 never)
    ChipPort port[2];
    uint8_t address = 0;
};

// The devices of the environment, made at the first call.
std::vector<ChipDevice>& ChipDevices();

void ChipLog(ChipDevice& device, const char* format, ...);
// Whether the device keeps a record; opens it at the first line.
bool ChipRecordOpen(ChipDevice& device);

// The interface is claimed: the target on its pins comes to life.
void ChipClaim(ChipDevice& device, int port);
// The interface is released: the target saves its state.
void ChipRelease(ChipDevice& device, int port);

// libusb's results: bytes transferred, or a negative libusb error code.
int ChipControl(ChipDevice& device, uint8_t requestType, uint8_t request, uint16_t value,
                uint16_t index, unsigned char* data, uint16_t length);
int ChipBulkOut(ChipDevice& device, int port, const unsigned char* data, int length, int* done,
                unsigned int timeoutMs);
int ChipBulkIn(ChipDevice& device, int port, unsigned char* data, int length, int* done,
               unsigned int timeoutMs);

// The rate a baud-rate request sets, decoded from its divisor as the chip takes it.
uint32_t ChipDecodeBaud(const ChipModel& model, uint16_t value, uint16_t index);
