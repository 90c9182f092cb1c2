#include "link/link.h"

#include "adapter/adapter.h"
#include "platform/messages.h"
#include "platform/platform.h"

#include <cstdio>

uint8_t PortState = 0;
uint8_t LinkQueue[LINK_QUEUE_SIZE];
int32_t gLinkQueueCount = 0;
uint32_t gdwTck = 0;
uint32_t gdwTdo = 0;

namespace {

AdapterHandle gHandle = nullptr;
uint8_t gSavedLatency = 0;
uint8_t gLatency = 0;

// A strict open that fails after the adapter was opened gives the adapter back, so that no
// handle is left behind.
bool FailOpen(MessageId message) {
    std::fputs(MessageText(message), stdout);
    Adapter().Close(gHandle);
    gHandle = nullptr;
    return false;
}

} // namespace

// The whole queue in one call; a failed or short write is not noticed, its bytes are dropped.
void LinkWriteQueue() {
    uint32_t written = 0;
    Adapter().Write(gHandle, LinkQueue, static_cast<uint32_t>(gLinkQueueCount), &written);
    gLinkQueueCount = 0;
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
    Adapter().GetBitMode(gHandle, &pins);
    return (pins & PIN_TDO) ? 1 : 0;
}

bool LinkOpen(const LinkSettings& settings) {
    const AdapterDriver& adapter = Adapter();
    if (adapter.Open(0, &gHandle) != 0) {
        gHandle = nullptr;
        std::fputs(MessageText(MSG_OPEN_ERROR), stdout);
        return false;
    }
    if (adapter.SetBaudRate(gHandle, settings.dwBaudRate) != 0 && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BAUD_RATE_ERROR);
    }
    if (adapter.SetBitMode(gHandle, settings.bOutputMask, 1) != 0 && settings.fStrictOpen) {
        return FailOpen(MSG_SET_BIT_MODE_ERROR);
    }
    gLatency = settings.bLatency;
    if (gLatency != 0) {
        adapter.GetLatencyTimer(gHandle, &gSavedLatency);
        adapter.SetLatencyTimer(gHandle, gLatency);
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
        Adapter().SetLatencyTimer(gHandle, gSavedLatency);
    }
    Adapter().Close(gHandle);
    gHandle = nullptr;
    std::printf(MessageText(MSG_COUNTERS), static_cast<unsigned>(gdwTck),
                static_cast<unsigned>(gdwTdo));
    return true;
}

void LinkStop() {
    LinkClose();
    LinkSleep(5);
}

void LinkSleep(uint16_t milliseconds) {
    PlatformSleep(milliseconds);
}
