#include "sim/usb_timing.h"

#include "ftdi/ftdi_facts.h"

#include <cstring>

namespace {

constexpr UsbChipModel ChipModelOf(const FtdiChipFacts& chip, int64_t frameNs,
                                   int packetsPerFrame) {
    return {chip.kind,       chip.name,       frameNs,       packetsPerFrame,
            chip.packetSize, chip.toPinsFifo, chip.toUsbFifo};
}

} // namespace

const UsbChipModel USB_FT232R = ChipModelOf(FtdiChip(FTDI_FT232R), 1000000, 19);
const UsbChipModel USB_FT232H = ChipModelOf(FtdiChip(FTDI_FT232H), 125000, 13);

namespace {

const uint8_t LINE_TCK = 0x01, LINE_TDI = 0x02, LINE_TMS = 0x08;
const double FLASH_CLOCK_MIN_HZ = 257000, FLASH_CLOCK_MAX_HZ = 476000;
const uint32_t STATUS_BYTES = 2; // at the head of every IN packet

struct Burst {
    uint8_t lines = 0xFF; // TCK and TMS, held through the burst
    bool tdi = false;
    uint32_t pulses = 0;
    double firstRise = 0, lastByte = 0;
};

struct Model {
    const UsbChipModel* chip = nullptr;
    UsbSchedule schedule = USB_SCHEDULE_SLOT;
    double pace = 4;
    int64_t now = 0;
    int64_t slotNs = 0;
    int share = 1; // adapters sharing the bus, this one taking every share-th packet slot
    uint8_t mode = FTDI_BITMODE_RESET;
    int64_t latencyNs = FTDI_POWER_ON_LATENCY_MS * INT64_C(1000000);
    double periodNs = 0; // between two applied bytes
    // The chip: bytes from USB not yet on the pins, pin samples not yet sent.
    uint8_t fifo[FTDI_ANY_CHIP_PINS_FIFO]; // room for the largest chip's
    uint32_t fifoHead = 0, fifoCount = 0;
    uint32_t samples = 0;
    double nextApply = 0;
    int64_t lastInPacket = 0;
    Burst burst;
    UsbTimingReport report;
};

Model gModel;
bool gOn = false;

void EndBurst() {
    Burst& b = gModel.burst;
    if (b.pulses >= USB_TIMING_MIN_BURST) {
        const double hz = b.pulses * 1e9 / (b.lastByte - b.firstRise + gModel.periodNs);
        UsbTimingReport& r = gModel.report;
        if (r.bursts == 0 || hz < r.slowestBurstHz) {
            r.slowestBurstHz = hz;
        }
        if (r.bursts == 0 || hz > r.fastestBurstHz) {
            r.fastestBurstHz = hz;
        }
        ++r.bursts;
        r.burstsBelow += hz < FLASH_CLOCK_MIN_HZ ? 1 : 0;
        r.burstsAbove += hz > FLASH_CLOCK_MAX_HZ ? 1 : 0;
        if (b.pulses == USB_TIMING_MIN_BURST) {
            if (r.words == 0 || hz < r.slowestWordHz) {
                r.slowestWordHz = hz;
            }
            ++r.words;
            r.wordsBelow += hz < FLASH_CLOCK_MIN_HZ ? 1 : 0;
        }
    }
    b.pulses = 0;
}

// One byte reaches the pins at time t.
void Pins(uint8_t byte, double t) {
    Burst& b = gModel.burst;
    const uint8_t lines = byte & (LINE_TCK | LINE_TMS);
    if (lines != b.lines) {
        EndBurst();
        b.lines = lines;
    }
    const bool tdi = (byte & LINE_TDI) != 0;
    if (tdi && !b.tdi) {
        if (b.pulses == 0) {
            b.firstRise = t;
        }
        ++b.pulses;
    }
    b.tdi = tdi;
    b.lastByte = t;
}

// The chip applies what it can up to time t: a byte a period while bytes wait and, in
// synchronous mode, its sample FIFO has room.
void Advance(double t) {
    Model& m = gModel;
    const bool sync = m.mode == FTDI_BITMODE_SYNC;
    while (m.fifoCount > 0 && (!sync || m.samples < m.chip->toUsbFifo) && m.nextApply <= t) {
        Pins(m.fifo[m.fifoHead], m.nextApply);
        m.fifoHead = (m.fifoHead + 1) % m.chip->toPinsFifo;
        --m.fifoCount;
        m.samples += sync ? 1 : 0;
        m.nextApply += m.periodNs;
    }
    if (m.nextApply < t) {
        m.nextApply = t; // idle or stalled until now
    }
}

// The first packet slot of the bus at or after t.
int64_t BusSlotAtOrAfter(int64_t t) {
    const int64_t frame = gModel.chip->frameNs;
    const int64_t start = t / frame * frame;
    const int64_t index = (t - start + gModel.slotNs - 1) / gModel.slotNs;
    return index < gModel.chip->packetsPerFrame ? start + index * gModel.slotNs : start + frame;
}

// The first packet slot at or after t that is this adapter's: on a bus shared with adapters as
// busy as this one, the host controller serves them in turn, every share-th slot this one's.
int64_t SlotAtOrAfter(int64_t t) {
    const int64_t frame = gModel.chip->frameNs;
    for (int64_t slot = BusSlotAtOrAfter(t);; slot = BusSlotAtOrAfter(slot + 1)) {
        const int64_t number =
            slot / frame * gModel.chip->packetsPerFrame + (slot % frame) / gModel.slotNs;
        if (number % gModel.share == 0) {
            return slot;
        }
    }
}

// The host learns that a transfer has completed at the end of the (micro)frame it completed
// in, as a full-speed host controller reports it.
int64_t FrameEnd(int64_t t) {
    return (t / gModel.chip->frameNs + 1) * gModel.chip->frameNs;
}

// The slot of a transfer's first packet, submitted at t.
int64_t FirstSlot(int64_t t) {
    if (gModel.schedule != USB_SCHEDULE_FRAME) {
        return SlotAtOrAfter(t);
    }
    const int64_t frame = gModel.chip->frameNs;
    return (t + frame - 1) / frame * frame;
}

// When the host sees a transfer complete whose last packet went in the slot at t.
int64_t Completion(int64_t slot) {
    return gModel.schedule == USB_SCHEDULE_IMMEDIATE ? slot + gModel.slotNs : FrameEnd(slot);
}

int64_t NextSlot(int64_t slot) {
    return SlotAtOrAfter(slot + 1);
}

void TakePacket(const uint8_t* bytes, uint32_t count) {
    Model& m = gModel;
    for (uint32_t i = 0; i < count; ++i) {
        m.fifo[(m.fifoHead + m.fifoCount) % m.chip->toPinsFifo] = bytes[i];
        ++m.fifoCount;
    }
}

// The samples the chip answers an IN token with; negative for a NAK.
int64_t InPacket(int64_t slot) {
    const Model& m = gModel;
    const uint32_t full = m.chip->packetSize - STATUS_BYTES;
    if (m.samples >= full) {
        return static_cast<int64_t>(full);
    }
    return slot - m.lastInPacket >= m.latencyNs ? static_cast<int64_t>(m.samples) : -1;
}

} // namespace

void UsbTimingStart(const UsbChipModel* chip, double pace, UsbSchedule schedule, int share) {
    gOn = chip != nullptr;
    gModel = Model();
    if (gOn) {
        gModel.chip = chip;
        gModel.share = share > 1 ? share : 1;
        gModel.schedule = schedule;
        gModel.pace = pace;
        gModel.slotNs = chip->frameNs / chip->packetsPerFrame;
        UsbTimingBaudRate(FTDI_POWER_ON_BAUD);
    }
}

bool UsbTimingOn() {
    return gOn;
}

const UsbChipModel* UsbTimingChip() {
    return gOn ? gModel.chip : nullptr;
}

UsbTimingReport UsbTimingResult() {
    if (!gOn) {
        return gModel.report;
    }
    // What is still in the FIFO reaches the pins, on a copy: the model goes on as it was.
    const Model saved = gModel;
    Advance(1e30);
    EndBurst();
    UsbTimingReport report = gModel.report;
    report.totalNs = gModel.now;
    gModel = saved;
    return report;
}

void UsbTimingHostTime(int64_t ns) {
    gModel.now += ns;
    gModel.report.hostNs += ns;
}

void UsbTimingLost() {
    if (gModel.report.lostAtNs < 0) {
        gModel.report.lostAtNs = gModel.now;
    }
}

void UsbTimingPause(uint32_t milliseconds) {
    gModel.now += static_cast<int64_t>(milliseconds) * 1000000;
    gModel.report.pauseNs += static_cast<int64_t>(milliseconds) * 1000000;
}

void UsbTimingControl() {
    Model& m = gModel;
    const int64_t served = FirstSlot(m.now);
    Advance(static_cast<double>(served));
    m.now = Completion(served);
    ++m.report.controls;
}

void UsbTimingPinRead() {
    Model& m = gModel;
    const int64_t served = FirstSlot(m.now);
    Advance(static_cast<double>(served));
    m.report.staleReads += m.fifoCount > 0 ? 1 : 0;
    m.now = Completion(served);
    ++m.report.controls;
}

void UsbTimingBaudRate(uint32_t baudRate) {
    gModel.periodNs = 1e9 / (gModel.pace * (baudRate > 0 ? baudRate : 1));
}

void UsbTimingLatency(uint8_t milliseconds) {
    gModel.latencyNs = static_cast<int64_t>(milliseconds > 0 ? milliseconds : 1) * 1000000;
}

void UsbTimingBitMode(uint8_t mode) {
    UsbTimingControl();
    gModel.mode = mode;
    gModel.samples = 0;
    gModel.lastInPacket = gModel.now;
}

void UsbTimingWrite(const uint8_t* bytes, uint32_t count) {
    Model& m = gModel;
    const bool sync = m.mode == FTDI_BITMODE_SYNC;
    uint32_t sent = 0, back = 0;
    bool preferIn = false;
    ++m.report.writes;
    int64_t slot = FirstSlot(m.now);
    while (sent < count || (sync && back < count)) {
        Advance(static_cast<double>(slot));
        const uint32_t piece =
            count - sent < m.chip->packetSize ? count - sent : m.chip->packetSize;
        const bool out = sent < count && m.chip->toPinsFifo - m.fifoCount >= piece;
        const int64_t in = sync && back < count ? InPacket(slot) : -1;
        if (out && (in < 0 || !preferIn)) {
            TakePacket(bytes + sent, piece);
            sent += piece;
            m.report.bytesOut += piece;
            ++m.report.packets;
            if (m.nextApply < slot) {
                m.nextApply = static_cast<double>(slot);
            }
            preferIn = true;
        } else if (in >= 0) {
            m.samples -= static_cast<uint32_t>(in);
            back += static_cast<uint32_t>(in);
            m.report.samplesIn += static_cast<uint64_t>(in);
            ++m.report.packets;
            m.lastInPacket = slot;
            preferIn = false;
        }
        m.now = Completion(slot);
        slot = NextSlot(slot);
    }
}
