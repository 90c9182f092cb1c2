// A timing model of the USB link between the host and an FTDI chip in bit-bang mode, run on a
// clock of its own: the simulated adapter feeds it every call, and the host's own time between
// calls (measured) and its pauses. It answers how long a run takes on a real bus: full-speed
// frames of 1 ms with at most 19 bulk packets of 64 bytes, shared by both directions;
// high-speed microframes of 125 us with 13 packets of 512 bytes; every transfer seen complete
// by the host at the end of the (micro)frame that carried its last packet, as a full-speed host
// controller reports it, so that a control transfer (pin read, bit mode, latency timer, baud
// rate) completes at the next frame boundary; the chip's FIFO
// from USB to the pins and, in synchronous bit-bang, its FIFO of pin samples, which stops the
// pins when full and goes out as a packet when a packet's worth is there or the latency timer
// runs out (each IN packet starts with two status bytes). The chip applies bytes at
// pace x baud a second.
//
// It also times every burst of TCLK pulses on the pins (TDI toggling while TCK and TMS hold)
// of at least USB_TIMING_MIN_BURST pulses: its pulses over the time from its first rising edge
// to the end of its last byte, stalls included. Test and benchmark only.
#pragma once

#include "ftdi/ftdi_facts.h"

#include <cstdint>

struct UsbChipModel {
    FtdiChipKind kind;
    const char* name;
    int64_t frameNs;     // 1 ms full speed, 125 us high speed
    int packetsPerFrame; // bulk packets a frame, both directions together
    uint32_t packetSize; // 64 full speed, 512 high speed
    uint32_t toPinsFifo; // bytes from USB waiting for the pins
    uint32_t toUsbFifo;  // pin samples waiting for USB
};

extern const UsbChipModel USB_FT232R;
extern const UsbChipModel USB_FT232H;

// When the host controller starts a transfer the host has submitted, and when the host learns
// that it is complete.
enum UsbSchedule : uint8_t {
    // In the next free packet slot of the (micro)frame under way; seen complete at the end of
    // the (micro)frame that carried its last packet.
    USB_SCHEDULE_SLOT,
    // At the next (micro)frame boundary, as USB 1.1 host controllers and many hubs schedule a
    // newly submitted transfer; seen complete at the end of the (micro)frame that carried its
    // last packet. A host that submits the next transfer only once the last one is complete
    // pays a whole (micro)frame for each.
    USB_SCHEDULE_FRAME,
    // In the next free packet slot, and seen complete right after its last packet: transfers
    // turn round at once, as no real host does. The bound below every host.
    USB_SCHEDULE_IMMEDIATE,
};

const uint32_t USB_TIMING_MIN_BURST = 35; // the pulses after a flash word: the shortest one

struct UsbTimingReport {
    int64_t totalNs = 0;     // the run's time on the model's clock
    int64_t hostNs = 0;      // of it, the host's own time between calls
    int64_t pauseNs = 0;     // of it, the host's pauses
    uint64_t bytesOut = 0;   // bulk bytes to the chip
    uint64_t samplesIn = 0;  // pin samples back
    uint64_t packets = 0;    // bulk packets, both directions
    uint64_t controls = 0;   // control transfers
    uint64_t writes = 0;     // bulk writes, each a transfer the host waits for
    int64_t lostAtNs = -1;   // when the adapter stopped answering (vanish=), or -1
    uint64_t staleReads = 0; // pin reads served while written bytes were still in the FIFO
    uint64_t bursts = 0;     // TCLK bursts timed
    double slowestBurstHz = 0;
    double fastestBurstHz = 0;
    uint64_t burstsBelow = 0; // below the flash timing generator's 257 kHz
    uint64_t burstsAbove = 0; // above its 476 kHz
    double slowestWordHz = 0; // the same among the bursts of USB_TIMING_MIN_BURST pulses
    uint64_t words = 0;
    uint64_t wordsBelow = 0;
};

// Starts the model on its own clock at 0 (the adapter not yet open); pace is the chip's bytes
// a second per baud; share the adapters on the bus (behind one hub's transaction translator),
// all as busy as this one, which then gets every share-th packet slot. Null stops it.
void UsbTimingStart(const UsbChipModel* chip, double pace, UsbSchedule schedule = USB_SCHEDULE_SLOT,
                    int share = 1);
bool UsbTimingOn();
// The chip the model runs; null when it is off.
const UsbChipModel* UsbTimingChip();
UsbTimingReport UsbTimingResult();

// The simulated adapter's side.
void UsbTimingHostTime(int64_t ns);
// The adapter has stopped answering from now on (the first call counts).
void UsbTimingLost();
void UsbTimingPause(uint32_t milliseconds);
void UsbTimingControl();
// A control transfer that reads the pins; they are read when it is served.
void UsbTimingPinRead();
void UsbTimingBaudRate(uint32_t baudRate);
void UsbTimingLatency(uint8_t milliseconds);
void UsbTimingBitMode(uint8_t mode);
// A bulk write; in synchronous mode it returns once every one of its samples is back.
void UsbTimingWrite(const uint8_t* bytes, uint32_t count);
