// The programmer's link on the simulated adapter, with a test's own target on the pins.
#pragma once

#include "sim/sim_adapter.h"
#include "tests/support/jtag_decode.h"

#include <cstdint>
#include <vector>

class SimSession {
  public:
    // Selects "sim:target=none", attaches target at the open and starts the link as the
    // programmer does (LinkStart), in fast mode if asked; the record then starts empty.
    explicit SimSession(SimPinTarget* target, bool fast = false);
    ~SimSession(); // LinkClose, and the target is detached
    bool started() const { return started_; }

    // Writes out the link queue, then: the bytes written since the last Clear, and the
    // events they decode to from the given TAP state.
    std::vector<uint8_t> Bytes();
    std::vector<JtagEvent> Events(Tap initial = Tap::RunTestIdle);
    void Clear(); // writes out the queue, then empties the record

  private:
    bool started_ = false;
    uint8_t before_ = 0; // pin levels before the first byte of the record
};
