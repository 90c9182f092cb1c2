// The flash clock the baud setting gives. The target's flash timing generator runs on TCLK,
// and TCLK is two queued bytes a pulse, so its frequency follows the adapter's byte pace.
#include "programmer/programmer.h"

namespace {

// An FT232R in asynchronous bit-bang mode applies about four bytes a second per baud.
const uint64_t BYTES_PER_BAUD = 4;
const uint64_t BYTES_PER_TCLK = 2;

const uint64_t WINDOW_MIN_HZ = 257000;
const uint64_t WINDOW_MAX_HZ = 476000;

} // namespace

uint64_t FlashClockHz(uint32_t baudRate) {
    return baudRate * BYTES_PER_BAUD / BYTES_PER_TCLK;
}

bool FlashClockInWindow(uint32_t baudRate) {
    const uint64_t hz = FlashClockHz(baudRate);
    return hz >= WINDOW_MIN_HZ && hz <= WINDOW_MAX_HZ;
}

void WarnFlashClock(uint32_t baudRate) {
    if (FlashClockInWindow(baudRate)) {
        return;
    }
    if (baudRate > INT32_MAX) {
        // A value below zero reaches the adapter as its 32-bit pattern, which says nothing of
        // the pace: the user is told the value given.
        Say(SAY_WARNING, MSG_CLOCK_NOT_POSITIVE, static_cast<long long>(baudRate) - (1LL << 32),
            static_cast<unsigned>(baudRate));
    } else {
        const uint64_t hz = FlashClockHz(baudRate);
        Say(SAY_WARNING, MSG_CLOCK_OUTSIDE, static_cast<unsigned>(baudRate),
            static_cast<unsigned long long>(hz / 1000), static_cast<unsigned>(hz % 1000));
    }
    Say(SAY_WARNING, MSG_CLOCK_WINDOW, static_cast<unsigned>(WINDOW_MIN_HZ / 1000),
        static_cast<unsigned>(WINDOW_MAX_HZ / 1000),
        static_cast<unsigned>(WINDOW_MIN_HZ * BYTES_PER_TCLK / BYTES_PER_BAUD),
        static_cast<unsigned>(WINDOW_MAX_HZ * BYTES_PER_TCLK / BYTES_PER_BAUD));
}

void WarnFastBusRate(uint32_t baudRate) {
    // Outside the window the warning above has said more already.
    if (baudRate <= FAST_DEFAULT_BAUD || !FlashClockInWindow(baudRate)) {
        return;
    }
    Say(SAY_WARNING, MSG_FAST_BUS_RATE, static_cast<unsigned>(baudRate),
        static_cast<unsigned>(FAST_DEFAULT_BAUD));
}

uint32_t WriterPinRate(uint32_t runBaud, bool rateGiven, FtdiChipKind chip) {
    const bool highSpeed = chip < FTDI_CHIP_KINDS && FtdiChip(chip).packetSize == 512;
    return rateGiven || !highSpeed ? runBaud : WRITER_HIGH_SPEED_BAUD;
}

uint16_t WriterDivider(uint32_t baudRate) {
    const uint64_t hz = FlashClockHz(baudRate);
    const uint64_t divider = (hz + WINDOW_MAX_HZ - 1) / WINDOW_MAX_HZ;
    return static_cast<uint16_t>(divider < 1                       ? 1
                                 : divider > RAMWRITER_MAX_DIVIDER ? RAMWRITER_MAX_DIVIDER
                                                                   : divider);
}
