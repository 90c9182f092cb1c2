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
        std::fprintf(stderr,
                     "quillon: warning: baud rate %lld is not a positive rate (the adapter is "
                     "given %u), so TCLK is not in",
                     static_cast<long long>(baudRate) - (1LL << 32),
                     static_cast<unsigned>(baudRate));
    } else {
        const uint64_t hz = FlashClockHz(baudRate);
        std::fprintf(stderr,
                     "quillon: warning: baud rate %u gives a TCLK of about %llu.%03u kHz, outside",
                     static_cast<unsigned>(baudRate), static_cast<unsigned long long>(hz / 1000),
                     static_cast<unsigned>(hz % 1000));
    }
    std::fprintf(
        stderr, " the flash timing generator's window of %u to %u kHz (baud rates %u to %u)\n",
        static_cast<unsigned>(WINDOW_MIN_HZ / 1000), static_cast<unsigned>(WINDOW_MAX_HZ / 1000),
        static_cast<unsigned>(WINDOW_MIN_HZ * BYTES_PER_TCLK / BYTES_PER_BAUD),
        static_cast<unsigned>(WINDOW_MAX_HZ * BYTES_PER_TCLK / BYTES_PER_BAUD));
}

void WarnFastBusRate(uint32_t baudRate) {
    // Outside the window the warning above has said more already.
    if (baudRate <= FAST_DEFAULT_BAUD || !FlashClockInWindow(baudRate)) {
        return;
    }
    std::fprintf(stderr,
                 "quillon: fast mode at baud rate %u: a full-speed adapter (FT232R) cannot carry "
                 "the pins' bytes and their samples over USB that fast, so its flash operations "
                 "may be clocked below the window; -B%u or lower keeps them inside, a "
                 "high-speed adapter (FT232H, FT2232H) is not limited\n",
                 static_cast<unsigned>(baudRate), static_cast<unsigned>(FAST_DEFAULT_BAUD));
}
