// The simulated adapter's real-time pins, on a clock of the test's own: every wait it asks for.
#include "ftdi/ftdi_facts.h"
#include "sim/sim_adapter.h"

#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t gNow = 0;
std::vector<uint64_t> gWaits; // each wait as its length from the time it was asked for

uint64_t Now() {
    return gNow;
}

void WaitUntil(uint64_t microseconds) {
    gWaits.push_back(microseconds > gNow ? microseconds - gNow : 0);
    if (microseconds > gNow) {
        gNow = microseconds;
    }
}

class SimPace : public testing::Test {
  protected:
    void SetUp() override {
        gNow = 1000000; // any start: the clock's zero means nothing
        gWaits.clear();
        const SimClock clock = {Now, WaitUntil};
        SimSetClock(&clock);
        SimKeepRecord(true);
    }
    void TearDown() override {
        SimClose();
        SimSetClock(nullptr);
        SimKeepRecord(false);
        SimRecordClear();
    }
    static void Open(const char* options, uint32_t baud) {
        ASSERT_EQ(SimOpen(0, options), ADAPTER_OK);
        ASSERT_EQ(SimSetBaudRate(baud), ADAPTER_OK);
        ASSERT_EQ(SimSetBitMode(0x0B, FTDI_BITMODE_ASYNC), ADAPTER_OK);
    }
    static uint32_t Write(uint32_t count) {
        std::vector<uint8_t> bytes(count, 0x0B);
        uint32_t written = 0;
        SimWrite(bytes.data(), count, &written);
        return written;
    }
};

TEST_F(SimPace, AWriteReturnsOnceItsLastByteIsOnThePins) {
    struct Case {
        const char* options;
        uint32_t baud, bytes;
        uint64_t wait; // microseconds, rounded up
    };
    const Case cases[] = {
        {"target=none,pace=4", 230400, 63448, 68846}, // 921,600 bytes a second
        {"target=none,pace=16", 230400, 63448, 17212},
        {"target=none,pace=1", 9600, 96, 10000},
        {"target=none,pace=4", 3000000, 12, 1},
        {"target=none,pace=0.5", 1000000, 100, 200},
        {"target=none,pace=4.125", 1000000, 33, 8},
        // Outside an FT232R's range the rate is its nearest end, so a run always ends.
        {"target=none,pace=1", 0, 300, 1000000},
        {"target=none,pace=1", 100, 300, 1000000},
        {"target=none,pace=1", 4000000, 3000000, 1000000},
    };
    for (const Case& c : cases) {
        Open(c.options, c.baud);
        gWaits.clear();
        EXPECT_EQ(Write(c.bytes), c.bytes);
        EXPECT_EQ(gWaits, std::vector<uint64_t>{c.wait}) << c.options << " at " << c.baud;
        SimClose();
    }
}

TEST_F(SimPace, ThePinsTakeTheBytesBackToBackNotFasterForIdleTime) {
    Open("target=none,pace=1", 1000000); // a byte a microsecond
    gWaits.clear();
    Write(100);
    gNow += 5000; // the host is busy for 5 ms: the pins have long finished and stay idle
    Write(100);
    Write(0);
    EXPECT_EQ(gWaits, (std::vector<uint64_t>{100, 100}));
}

TEST_F(SimPace, OnlyTheBytesTakenBeforeTheAdapterVanishesArePaced) {
    Open("target=none,pace=1,vanish=250", 1000000);
    gWaits.clear();
    EXPECT_EQ(Write(200), 200u);
    EXPECT_EQ(Write(200), 50u);
    EXPECT_EQ(Write(200), 0u);
    EXPECT_EQ(gWaits, (std::vector<uint64_t>{200, 50}));
}

TEST_F(SimPace, PausesAreWaitedOutAndStillRecorded) {
    Open("target=none,pace=4", 230400);
    gWaits.clear();
    SimSleep(50);
    SimClose();
    SimSleep(5); // after the close too: the run lasts as long as on the chip
    EXPECT_EQ(gWaits, (std::vector<uint64_t>{50000, 5000}));
    ASSERT_GE(SimRecord().size(), 2u);
    EXPECT_EQ(SimRecordText(SimRecord().back()), "Sleep 5");
}

// The device's flash clock is timed at the pins' pace, unless clockpace= sets it apart.
TEST_F(SimPace, TheFlashClockFollowsThePinsPace) {
    const std::string path = std::string(SIM_TEST_DIR) + "/pace_state.txt";
    struct Case {
        const char* options;
        const char* line;
    };
    const Case cases[] = {
        {"pace=16,state=", "baud-rate 230400 at 16.000 bytes a second per baud\n"},
        {"pace=2.5,state=", "baud-rate 230400 at 2.500 bytes a second per baud\n"},
        {"clockpace=4,pace=16,state=", "baud-rate 230400 at 4.000 bytes a second per baud\n"},
        {"state=", "baud-rate 230400 at 4.000 bytes a second per baud\n"},
    };
    for (const Case& c : cases) {
        Open((c.options + path).c_str(), 230400);
        SimClose();
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NE(text.str().find(c.line), std::string::npos) << c.options << "\n" << text.str();
    }
}

TEST_F(SimPace, UnpacedTheClockIsNeverLookedAt) {
    const SimClock stopped = {nullptr, nullptr}; // would crash if called
    SimSetClock(&stopped);
    Open("target=none", 300);
    Write(63448);
    SimSleep(1000);
    SimClose();
    SimSleep(5);
    EXPECT_EQ(SimRecordText(SimRecord().back()), "Sleep 5");
}

// The record in memory ends at its limit: the calls before it are kept whole, the rest are not,
// and one line says so however many calls are left out.
TEST(SimRecordLimit, KeepsTheCallsBeforeItAndSaysOnceThatItIsFull) {
    Said said;
    SimKeepRecord(true, 4096);
    SimRecordClear();
    ASSERT_EQ(SimOpen(0, "target=none"), ADAPTER_OK);
    std::vector<uint8_t> bytes(1000, 0x0B);
    uint32_t written = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(SimWrite(bytes.data(), 1000, &written), ADAPTER_OK);
        EXPECT_EQ(written, 1000u) << "a full record changes nothing of what the chip does";
    }
    SimClose();
    const std::vector<SimCall>& record = SimRecord();
    ASSERT_GE(record.size(), 2u);
    EXPECT_LT(record.size(), 6u);
    EXPECT_EQ(record[0].name, "FT_Open");
    EXPECT_EQ(record[1].bytes.size(), 1000u);
    EXPECT_EQ(said.Count(MSG_SIM_RECORD_FULL), 1u);
    EXPECT_EQ(said.Lines().size(), 1u);
    SimKeepRecord(false);
    SimRecordClear();
}

} // namespace
