// The target layer on the simulated adapter, with a scripted JTAG responder on the pins. The
// link is started and the TAP reset; the events, bytes and samples are counted from there.
#pragma once

#include "jtag/jtag.h"
#include "link/link.h"
#include "target/target.h"
#include "tests/support/responder.h"
#include "tests/support/sim_session.h"
#include "tests/support/target_script.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

typedef std::vector<std::pair<uint16_t, uint16_t>> Writes;

// The memory writes in the events: JI_ADDR16 and its address, JI_MEM_DATA and its value.
inline Writes MemoryWrites(const std::vector<JtagEvent>& events) {
    Writes writes;
    for (size_t i = 0; i + 3 < events.size(); ++i) {
        if (events[i] == ev::Ir(JI_ADDR16) && events[i + 2] == ev::Ir(JI_MEM_DATA) &&
            events[i + 3].kind == JtagEvent::DrScan && events[i + 3].samples == 0) {
            writes.push_back({events[i + 1].in, events[i + 3].in});
        }
    }
    return writes;
}

class TargetTest : public ::testing::Test {
  protected:
    TargetTest() : session(&device) {
        device.SetDr(JI_CTL_SAMPLE, 0x0280); // in its fetch state, under JTAG control
        currentDevice = 0;
        JtagTapReset();
        Restart();
    }
    // Counts from here on.
    void Restart() {
        LinkFlush();
        mark = device.Mark();
        tck = gdwTck;
        tdo = gdwTdo;
    }
    std::vector<JtagEvent> Events() {
        LinkFlush();
        return device.EventsFrom(mark);
    }
    // The operation's scans and TCLK edges, its bytes and its samples are those of the script.
    void ExpectScript(const TargetScript& script) {
        EXPECT_EQ(CompareEvents(Summarize(script.events), Summarize(Events())), "");
        EXPECT_EQ(gdwTck - tck, script.bytes);
        EXPECT_EQ(gdwTdo - tdo, script.samples);
    }
    // How many scans of the given instruction (IR) or value (DR, kind DrScan) were seen.
    int Count(JtagEvent::Kind kind, uint16_t value) {
        int n = 0;
        for (const JtagEvent& e : Events()) {
            n += e.kind == kind && e.in == value;
        }
        return n;
    }

    JtagResponder device;
    SimSession session;
    size_t mark = 0;
    uint32_t tck = 0, tdo = 0;
};
