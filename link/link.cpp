#include "link/link.h"

#include "adapter/adapter.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <cstdio>
#include <cstring>

uint8_t PortState = 0;
uint8_t LinkQueue[LINK_QUEUE_SIZE];
int32_t gLinkQueueCount = 0;
uint32_t gdwTck = 0;
uint32_t gdwTdo = 0;

namespace {

AdapterHandle gHandle = nullptr;
uint8_t gSavedLatency = 0;
uint8_t gLatency = 0;
uint32_t gBaudRate = 0; // the pace the bytes now written go at
const char* const UNKNOWN_STATE = "the target's state is unknown";

// What went wrong with the adapter since the open; each open starts from these values.
struct Faults {
    const char* call = nullptr;
    bool lost = false;
    const char* failedCall = nullptr; // the first failing call but the two settings
    bool baudRefused = false;
    bool bitModeRefused = false;
    bool imageNotSaved = false;
    bool lostAtClose = false; // first seen after every byte of the run had gone out
    const char* lossMeaning = UNKNOWN_STATE;
};
Faults gFaults;

// Remembers the first failing call. A refused baud rate or bit mode leaves the adapter
// answering; another call that fails for any reason but a refusal means it has stopped.
AdapterStatus Note(const char* call, AdapterStatus status, bool setting = false) {
    if (status != 0) {
        if (gFaults.call == nullptr) {
            gFaults.call = call;
        }
        if (!setting && gFaults.failedCall == nullptr) {
            gFaults.failedCall = call;
        }
        gFaults.lost = gFaults.lost || (!setting && status != ADAPTER_OTHER_ERROR &&
                                        status != ADAPTER_INVALID_PARAMETER);
    }
    return status;
}

// A line on standard error at the close, after the counter line, for each thing that failed.
// A lost adapter explains every failure before it, so it is said alone.
void SayFault() {
    if (gFaults.lost) {
        if (gFaults.lostAtClose) {
            Say(SAY_WARNING, MSG_LINK_LOST_AT_CLOSE, gFaults.failedCall);
        } else {
            Say(SAY_ERROR, MSG_LINK_ADAPTER_LOST, gFaults.failedCall, gFaults.lossMeaning);
        }
        return;
    }
    if (gFaults.baudRefused) {
        Say(SAY_ERROR, MSG_LINK_BAUD_REFUSED);
    }
    if (gFaults.bitModeRefused) {
        Say(SAY_ERROR, MSG_LINK_BIT_MODE_REFUSED);
    }
    if (gFaults.failedCall != nullptr) {
        Say(SAY_ERROR, MSG_LINK_CALL_FAILED, gFaults.failedCall);
    }
}

// Synchronous bit-bang: the chip samples the pins before it applies each byte and returns one
// sample per byte, so the sample that follows byte n - 1 (the pins after it) is the one that
// comes back for byte n. A capture mark notes the position in the stream whose sample it
// wants; the samples come back with every write of the queue.
// The last samples of a write wait in the chip for its latency timer; fast mode lowers it
// (and gives the adapter's own setting back at close) unless the user chose one.
const uint8_t FAST_LATENCY_MS = 1;
// The samples in an IN packet of the chip in use, after its two status bytes: a packet that
// holds fewer waits in the chip for the latency timer, which fast mode lowers to 1 ms. The
// driver tells the chip as the link enters synchronous mode; where it cannot, the link takes
// the full-speed packet of the FT232R the programs are made for (62 samples).
const FtdiChipKind FULL_SPEED_CHIP = FTDI_FT232R;
uint32_t gSamplesAPacket = FtdiSamplesAPacket(FULL_SPEED_CHIP);
// The chip behind the handle, asked of the driver the first time it is needed: it does not
// change while the adapter is open.
bool gChipAsked = false;
FtdiChipKind gChip = FULL_SPEED_CHIP;

struct CaptureMark {
    uint64_t position; // bytes queued before the mark since the open
    uint16_t* word;
};
// A quick read of 32 blocks is 65,536; more just costs a round trip.
const int MAX_MARKS = 65536;

bool gSync = false;
uint64_t gQueueBase = 0; // stream position of LinkQueue[0]
CaptureMark gMarks[MAX_MARKS];
int gMarkHead = 0, gMarkTail = 0;
uint8_t gSamples[LINK_QUEUE_SIZE];
bool gSamplesShortTold = false;

// A strict open that fails after the adapter was opened gives the adapter back, so that no
// handle is left behind.
bool FailOpen(MessageId message) {
    Say(SAY_OUTPUT, message);
    Adapter().Close(gHandle);
    gHandle = nullptr;
    return false;
}

void (*gQuickEndTell)() = nullptr;
bool gQuickEndHeld = false;

// After a second stop request the user will not wait for the run's next step: the adapter is
// given back as it stands, its latency timer restored, and the process ends. Looked at after
// each call that sends or samples, the only ones that can take long. A program that tells the
// chip's state gets the counter line first, as at every other end.
void GiveBackIfAsked() {
    if (!PlatformStopAtOnce() || gHandle == nullptr || gQuickEndHeld) {
        return;
    }
    gLinkQueueCount = 0;
    if (gLatency != 0) {
        Adapter().SetLatencyTimer(gHandle, gSavedLatency);
    }
    Adapter().Close(gHandle);
    gHandle = nullptr;
    if (gQuickEndTell != nullptr) {
        if (SayOutputLineOpen()) {
            Say(SAY_OUTPUT, MSG_NEWLINE);
        }
        Say(SAY_OUTPUT, MSG_COUNTERS, static_cast<unsigned>(gdwTck), static_cast<unsigned>(gdwTdo));
        gQuickEndTell();
    }
    PlatformEndAtOnce();
}

} // namespace

// Collects the samples of the count bytes just applied and hands each mark among them its
// bit. A sample that never arrives reads as TDO low, as a failed pin read does.
static void TakeSamples(uint32_t applied, uint32_t count) {
    uint32_t got = 0;
    while (got < applied) {
        uint32_t read = 0;
        const AdapterStatus status =
            Note("FT_Read", Adapter().Read(gHandle, gSamples + got, applied - got, &read));
        got += read < applied - got ? read : applied - got;
        if (status != 0 || read == 0) {
            break;
        }
    }
    if (got < applied && !gSamplesShortTold) {
        gSamplesShortTold = true;
        Say(SAY_WARNING, MSG_LINK_SAMPLES_SHORT, static_cast<unsigned>(got),
            static_cast<unsigned>(applied));
    }
    const uint64_t end = gQueueBase + count;
    while (gMarkHead < gMarkTail && gMarks[gMarkHead].position < end) {
        const uint64_t index = gMarks[gMarkHead].position - gQueueBase;
        const int tdo = index < got && (gSamples[index] & PIN_TDO) ? 1 : 0;
        uint16_t* word = gMarks[gMarkHead].word;
        *word = static_cast<uint16_t>((*word << 1) | tdo);
        ++gMarkHead;
    }
    if (gMarkHead == gMarkTail) {
        gMarkHead = gMarkTail = 0;
    }
    gQueueBase = end;
}

const char* LinkFaultCall() {
    return gFaults.call;
}

bool LinkAdapterLost() {
    return gFaults.lost;
}

bool LinkBitModeRefused() {
    return gFaults.bitModeRefused && !gFaults.lost;
}

void LinkSetQuickEnd(void (*tell)()) {
    gQuickEndTell = tell;
}

void LinkHoldQuickEnd(bool hold) {
    gQuickEndHeld = hold;
    if (!hold && PlatformStopAtOnce() && gHandle != nullptr) {
        LinkFlush(); // the bytes held for reach the pins whole, then the quick end
        GiveBackIfAsked();
    }
}

bool LinkLostAtClose() {
    return gFaults.lostAtClose;
}

bool LinkImageNotSaved() {
    return gFaults.imageNotSaved;
}

void LinkLossMeaning(const char* meaning) {
    gFaults.lossMeaning = meaning != nullptr ? meaning : UNKNOWN_STATE;
}

// The whole queue in one call. A write that returns success with fewer bytes taken (the vendor
// driver's write timeout) has lost the rest of the stream as surely as one that failed, and is
// noted as a failed transfer; either way the run goes on and its bytes are dropped.
void LinkWriteQueue() {
    uint32_t written = 0;
    const uint32_t count = static_cast<uint32_t>(gLinkQueueCount);
    AdapterStatus status = Adapter().Write(gHandle, LinkQueue, count, &written);
    if (status == ADAPTER_OK && written < count) {
        status = ADAPTER_IO_ERROR;
    }
    Note("FT_Write", status);
    gLinkQueueCount = 0;
    GiveBackIfAsked();
    if (gSync && gHandle != nullptr) {
        TakeSamples(written < count ? written : count, count);
        GiveBackIfAsked();
    }
}

void LinkFlush() {
    if (gLinkQueueCount > 0) {
        LinkWriteQueue();
    }
}

bool LinkSynchronous() {
    return gSync;
}

void LinkCaptureTdo(uint16_t* word) {
    if (!gSync) {
        *word = static_cast<uint16_t>((*word << 1) | LinkReadTdo());
        return;
    }
    if (gMarkTail == MAX_MARKS) {
        LinkResolve();
    }
    ++gdwTdo;
    gMarks[gMarkTail].position = gQueueBase + static_cast<uint64_t>(gLinkQueueCount);
    gMarks[gMarkTail].word = word;
    ++gMarkTail;
}

void LinkResolve() {
    if (gMarkHead == gMarkTail) {
        return;
    }
    // The sample of the pins after the last byte comes back only with a byte after it: repeat
    // the levels once.
    if (gMarks[gMarkTail - 1].position == gQueueBase + static_cast<uint64_t>(gLinkQueueCount)) {
        LinkPut(PortState);
    }
    // The chip sends a packet of samples once it holds a full one (62 samples after the two
    // status bytes of a full-speed packet, 510 of a high-speed one), else only when its latency
    // timer runs out: the levels held to a whole packet bring the last samples back at once.
    while (gLinkQueueCount % gSamplesAPacket != 0) {
        LinkPut(PortState);
    }
    LinkFlush();
}

void LinkKeepTogether(uint32_t bytes) {
    if (gSync && bytes <= LINK_QUEUE_SIZE && gLinkQueueCount + bytes > LINK_QUEUE_SIZE) {
        LinkFlush();
    }
}

void LinkKeepWhole(uint32_t bytes) {
    if (bytes <= LINK_QUEUE_SIZE && gLinkQueueCount + bytes > LINK_QUEUE_SIZE) {
        LinkFlush();
    }
}

int LinkReadTdo() {
    if (gSync) {
        uint16_t word = 0;
        LinkCaptureTdo(&word);
        LinkResolve();
        return word & 1;
    }
    LinkFlush();
    ++gdwTdo;
    uint8_t pins = 0; // a failed sample reads as TDO low
    Note("FT_GetBitMode", Adapter().GetBitMode(gHandle, &pins));
    GiveBackIfAsked();
    return (pins & PIN_TDO) ? 1 : 0;
}

// The chip the driver says is behind the handle; a full-speed one when it cannot tell. Its
// failure is no fault of the run: the stream is only padded as for a full-speed chip.
static FtdiChipKind ChipInUse(const AdapterDriver& adapter) {
    if (!gChipAsked) {
        gChipAsked = true;
        FtdiChipKind kind = FULL_SPEED_CHIP;
        const bool told = adapter.Chip != nullptr && adapter.Chip(gHandle, &kind) == ADAPTER_OK &&
                          kind < FTDI_CHIP_KINDS;
        gChip = told ? kind : FULL_SPEED_CHIP;
    }
    return gChip;
}

FtdiChipKind LinkChip() {
    return gHandle != nullptr ? ChipInUse(Adapter()) : FULL_SPEED_CHIP;
}

// A bulk write returns once the chip holds its bytes, up to a FIFO's worth of them not yet on
// the pins: they are given the time to reach them at the pace they were written for (three
// bytes a second per baud, below every chip's), so that none goes at the new one.
bool LinkSetPinRate(uint32_t baudRate) {
    LinkFlush();
    const uint64_t fifo = FtdiChip(ChipInUse(Adapter())).toPinsFifo;
    const uint64_t pace = 3u * static_cast<uint64_t>(gBaudRate > 0 ? gBaudRate : 1);
    LinkSleep(static_cast<uint16_t>((fifo * 1000 + pace - 1) / pace));
    if (Note("FT_SetBaudRate", Adapter().SetBaudRate(gHandle, baudRate), true) != 0) {
        return false;
    }
    gBaudRate = baudRate;
    return true;
}

// Fast mode needs the adapter's read call and the chip's synchronous mode; without either the
// link says so and runs the asynchronous stream.
static bool EnterSynchronous(uint8_t mask) {
    const AdapterDriver& adapter = Adapter();
    uint8_t none = 0;
    uint32_t read = 0;
    if (adapter.Read == nullptr || adapter.Read(gHandle, &none, 0, &read) != 0) {
        Say(SAY_WARNING, MSG_LINK_NO_SAMPLE_READ, adapter.name);
        return false;
    }
    if (adapter.SetBitMode(gHandle, mask, FTDI_BITMODE_SYNC) != 0) {
        Say(SAY_WARNING, MSG_LINK_NO_SYNC_MODE);
        return false;
    }
    gSamplesAPacket = FtdiSamplesAPacket(ChipInUse(adapter));
    return true;
}

bool LinkOpen(const LinkSettings& settings) {
    const AdapterDriver& adapter = Adapter();
    gSync = false;
    gFaults = Faults();
    gChipAsked = false;
    if (adapter.Open(0, &gHandle) != 0) {
        gHandle = nullptr;
        Say(SAY_OUTPUT, MSG_OPEN_ERROR);
        return false;
    }
    gFaults.baudRefused =
        Note("FT_SetBaudRate", adapter.SetBaudRate(gHandle, settings.dwBaudRate), true) != 0;
    gBaudRate = settings.dwBaudRate;
    if (gFaults.baudRefused && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BAUD_RATE_ERROR);
    }
    gSync = settings.fFast && EnterSynchronous(settings.bOutputMask);
    if (!gSync) {
        gFaults.bitModeRefused =
            Note("FT_SetBitMode",
                 adapter.SetBitMode(gHandle, settings.bOutputMask, FTDI_BITMODE_ASYNC), true) != 0;
    }
    if (gFaults.bitModeRefused && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BIT_MODE_ERROR);
    }
    gLatency = settings.bLatency;
    if (gSync && gLatency == 0) {
        gLatency = FAST_LATENCY_MS;
    }
    if (gLatency != 0) {
        Note("FT_GetLatencyTimer", adapter.GetLatencyTimer(gHandle, &gSavedLatency));
        Note("FT_SetLatencyTimer", adapter.SetLatencyTimer(gHandle, gLatency));
    }
    gLinkQueueCount = 0;
    gQueueBase = 0;
    gMarkHead = gMarkTail = 0;
    gSamplesShortTold = false;
    return true;
}

bool LinkStart(const LinkSettings& settings) {
    if (!LinkOpen(settings)) {
        return false;
    }
    TmsHigh();
    TdiHigh();
    TdiHigh();
    TckHigh();
    LinkFlush();
    LinkSleep(50);
    return true;
}

bool LinkClose() {
    if (gHandle == nullptr) {
        return false;
    }
    LinkFlush();
    LinkSleep(50);
    // From here on every byte has gone out, and the adapter's FIFO has long been drained onto
    // the pins: a loss seen now took nothing from the target.
    const bool lostBefore = gFaults.lost;
    if (gLatency != 0) {
        Note("FT_SetLatencyTimer", Adapter().SetLatencyTimer(gHandle, gSavedLatency));
    }
    const AdapterStatus closed = Adapter().Close(gHandle);
    gFaults.imageNotSaved = closed == ADAPTER_IMAGE_NOT_SAVED;
    if (!gFaults.imageNotSaved) {
        Note("FT_Close", closed);
    }
    gFaults.lostAtClose = gFaults.lost && !lostBefore;
    gHandle = nullptr;
    gSync = false;
    Say(SAY_OUTPUT, MSG_COUNTERS, static_cast<unsigned>(gdwTck), static_cast<unsigned>(gdwTdo));
    std::fflush(stdout);
    SayFault();
    return true;
}

void LinkStop() {
    LinkClose();
    LinkSleep(5);
}

void LinkSleep(uint16_t milliseconds) {
    PlatformSleep(milliseconds);
}
