#include "link/link.h"

#include "adapter/adapter.h"
#include "platform/messages.h"
#include "platform/platform.h"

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
const char* gFaultCall = nullptr;
bool gLost = false;
const char* gFailedCall = nullptr; // the first failing call but the two settings
bool gBaudRefused = false;
bool gBitModeRefused = false;

// Remembers the first failing call. A refused baud rate or bit mode leaves the adapter
// answering; another call that fails for any reason but a refusal means it has stopped.
AdapterStatus Note(const char* call, AdapterStatus status, bool setting = false) {
    if (status != 0) {
        if (gFaultCall == nullptr) {
            gFaultCall = call;
        }
        if (!setting && gFailedCall == nullptr) {
            gFailedCall = call;
        }
        gLost = gLost ||
                (!setting && status != ADAPTER_OTHER_ERROR && status != ADAPTER_INVALID_PARAMETER);
    }
    return status;
}

// A line on standard error at the close, after the counter line, for each thing that failed.
// A lost adapter explains every failure before it, so it is said alone.
void SayFault() {
    if (gLost) {
        std::fprintf(stderr,
                     "the adapter stopped answering (%s failed): the target's state is unknown\n",
                     gFailedCall);
        return;
    }
    if (gBaudRefused) {
        std::fprintf(stderr, "the adapter refused FT_SetBaudRate: the pins ran at the adapter's "
                             "previous rate\n");
    }
    if (gBitModeRefused) {
        std::fprintf(stderr, "the adapter refused FT_SetBitMode: the pins were not in bit-bang "
                             "mode, so the results say nothing about the target\n");
    }
    if (gFailedCall != nullptr) {
        std::fprintf(stderr, "an adapter call failed (%s first): the target's state is unknown\n",
                     gFailedCall);
    }
}

// A strict open that fails after the adapter was opened gives the adapter back, so that no
// handle is left behind.
bool FailOpen(MessageId message) {
    std::fputs(MessageText(message), stdout);
    Adapter().Close(gHandle);
    gHandle = nullptr;
    return false;
}

// After a second stop request the user will not wait for the run's next step: the adapter is
// given back as it stands, its latency timer restored, and the process ends. Looked at after
// each call that sends or samples, the only ones that can take long.
void GiveBackIfAsked() {
    if (!PlatformStopAtOnce() || gHandle == nullptr) {
        return;
    }
    gLinkQueueCount = 0;
    if (gLatency != 0) {
        Adapter().SetLatencyTimer(gHandle, gSavedLatency);
    }
    Adapter().Close(gHandle);
    gHandle = nullptr;
    PlatformEndAtOnce();
}

} // namespace

const char* LinkFaultCall() {
    return gFaultCall;
}

bool LinkAdapterLost() {
    return gLost;
}

bool LinkBitModeRefused() {
    return gBitModeRefused && !gLost;
}

// The whole queue in one call; a failed or short write is not noticed, its bytes are dropped.
void LinkWriteQueue() {
    uint32_t written = 0;
    Note("FT_Write",
         Adapter().Write(gHandle, LinkQueue, static_cast<uint32_t>(gLinkQueueCount), &written));
    gLinkQueueCount = 0;
    GiveBackIfAsked();
}

void LinkFlush() {
    if (gLinkQueueCount > 0) {
        LinkWriteQueue();
    }
}

int LinkReadTdo() {
    LinkFlush();
    ++gdwTdo;
    uint8_t pins = 0; // a failed sample reads as TDO low
    Note("FT_GetBitMode", Adapter().GetBitMode(gHandle, &pins));
    GiveBackIfAsked();
    return (pins & PIN_TDO) ? 1 : 0;
}

bool LinkOpen(const LinkSettings& settings) {
    const AdapterDriver& adapter = Adapter();
    gFaultCall = nullptr;
    gLost = false;
    gFailedCall = nullptr;
    gBaudRefused = false;
    gBitModeRefused = false;
    if (adapter.Open(0, &gHandle) != 0) {
        gHandle = nullptr;
        std::fputs(MessageText(MSG_OPEN_ERROR), stdout);
        return false;
    }
    gBaudRefused =
        Note("FT_SetBaudRate", adapter.SetBaudRate(gHandle, settings.dwBaudRate), true) != 0;
    if (gBaudRefused && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BAUD_RATE_ERROR);
    }
    gBitModeRefused =
        Note("FT_SetBitMode", adapter.SetBitMode(gHandle, settings.bOutputMask, 1), true) != 0;
    if (gBitModeRefused && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BIT_MODE_ERROR);
    }
    gLatency = settings.bLatency;
    if (gLatency != 0) {
        Note("FT_GetLatencyTimer", adapter.GetLatencyTimer(gHandle, &gSavedLatency));
        Note("FT_SetLatencyTimer", adapter.SetLatencyTimer(gHandle, gLatency));
    }
    gLinkQueueCount = 0;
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
    if (gLatency != 0) {
        Note("FT_SetLatencyTimer", Adapter().SetLatencyTimer(gHandle, gSavedLatency));
    }
    Note("FT_Close", Adapter().Close(gHandle));
    gHandle = nullptr;
    std::printf(MessageText(MSG_COUNTERS), static_cast<unsigned>(gdwTck),
                static_cast<unsigned>(gdwTdo));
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
