// The link on the simulated adapter: exact calls and bytes, as the adapter receives them.
#include "adapter/adapter.h"
#include "link/link.h"
#include "sim/sim_adapter.h"
#include "sim_record.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives fixed levels on every input pin.
class FixedPins : public SimPinTarget {
  public:
    // The levels are a whole input byte, one bit a pin, as a pin read returns it. With 0x04, bit 2
    // alone is high.
    explicit FixedPins(uint8_t levels) : levels_(levels) {}
    // The bytes written are dropped, so what the link drives cannot change what it reads back.
    void Apply(const uint8_t*, size_t, uint8_t) override {}
    uint8_t Drive() override { return levels_; }
    uint8_t levels_;
};

// Baud rate, latency, output mask and strictness. 0x0B makes bits 0, 1 and 3 outputs and leaves
// bit 2, TDO, an input. Latency 0 means the timer is not touched, and false lets the open go on
// when the baud rate or bit mode is refused.
const LinkSettings kProgrammer = {230400, 0, 0x0B, false};

// The link, its counters and the simulator's record are global, so each test starts from a closed
// link, an empty record and all lines low. The counters are not reset: tests compare them with a
// value taken beforehand.
class LinkTest : public ::testing::Test {
  protected:
    // With target=none and no test target, input pins read as pulled up. PortState must be zero
    // because each line operation changes one bit of it, and the expected bytes are worked out
    // from there.
    void SetUp() override {
        ASSERT_TRUE(AdapterSelect("sim:target=none"));
        SimSetTestTarget(nullptr);
        SimKeepRecord(true);
        SimRecordClear();
        PortState = 0;
    }
    // Closes what a test left open. The capture keeps the counter line out of the test output, and
    // a link already closed makes LinkClose do nothing. The target is dropped after the close,
    // which may still flush bytes to it.
    void TearDown() override {
        Said said;
        LinkClose();
        SimSetTestTarget(nullptr);
        SimKeepRecord(false);
    }
    // Opens and forgets the calls of the open, so a test sees only its own.
    void OpenQuietly(const LinkSettings& settings = kProgrammer) {
        // A failed ASSERT leaves this helper only, not the test that called it. LinkOpen itself
        // writes no bytes, so PortState and the counters stand as they were.
        ASSERT_TRUE(LinkOpen(settings));
        SimRecordClear();
    }
};

// LinkStart is the open plus the initial levels, their flush and a pause. From PortState 0 the
// bytes raise TMS (0x08), then TDI (0x0A), repeat that once, then raise TCK (0x0B).
TEST_F(LinkTest, StartOpensConfiguresAndDrivesTheInitialLevels) {
    uint32_t tck = gdwTck;
    ASSERT_TRUE(LinkStart(kProgrammer));
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"FT_Open", "FT_SetBaudRate", "FT_SetBitMode",
                                                     "FT_Write", "Sleep"}));
    EXPECT_EQ(SimRecord()[0].args, std::vector<uint32_t>{0});
    EXPECT_EQ(SimRecord()[1].args, std::vector<uint32_t>{230400});
    // The mask of output pins, then mode 1, which is asynchronous bit-bang in the D2XX interface.
    EXPECT_EQ(SimRecord()[2].args, (std::vector<uint32_t>{0x0B, 1}));
    EXPECT_EQ(SimRecord()[4].args, std::vector<uint32_t>{50}); // the levels settle
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{{0x08, 0x0A, 0x0A, 0x0B}}));
    EXPECT_EQ(gdwTck - tck, 4u);
    EXPECT_EQ(PortState, 0x0B);
}

TEST_F(LinkTest, FlushOfAnEmptyQueueCallsNothing) {
    OpenQuietly();
    LinkFlush();
    EXPECT_TRUE(SimRecord().empty());
}

// The write happens inside the LinkPut that takes the last free place, not at the next one, so the
// queue is empty again when that call returns.
TEST_F(LinkTest, TheAppendThatFillsTheQueueWritesItWhole) {
    OpenQuietly();
    // Stops one short of full. The cast keeps the low eight bits, so the values run 0 to 255 over
    // and over, and the first byte is 0x00.
    for (int i = 0; i < LINK_QUEUE_SIZE - 1; ++i) {
        LinkPut(static_cast<uint8_t>(i));
    }
    EXPECT_TRUE(SimRecord().empty());
    LinkPut(0xA5); // the 63,448th
    ASSERT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Writes()[0].size(), static_cast<size_t>(LINK_QUEUE_SIZE));
    EXPECT_EQ(Writes()[0].front(), 0x00);
    EXPECT_EQ(Writes()[0].back(), 0xA5);
    LinkPut(0x5A); // the 63,449th starts a new batch
    EXPECT_EQ(Writes().size(), 1u);
    LinkFlush();
    EXPECT_EQ(Writes().back(), std::vector<uint8_t>{0x5A});
}

// A line operation puts the whole port byte in the queue even if no pin changes, since each byte
// also takes up time on the wire. Dropping repeats would shorten the waveform.
TEST_F(LinkTest, LineOperationsQueueOneByteEvenWithoutAChange) {
    OpenQuietly();
    PortState = 0x0B;
    uint32_t tck = gdwTck, tdo = gdwTdo;
    TmsHigh(); // already high
    TmsLow();
    TdiLow();
    TdiLow(); // repeats the level
    TckLow();
    TckHigh();
    // 3 & 1 is 1, so TDI goes high and the byte is 0x03; 2 & 1 is 0, so it returns to 0x01.
    TdiRestore(3); // only bit 0 of the level counts
    TdiRestore(2);
    EXPECT_EQ(TdiLevel(), 0);
    EXPECT_EQ(gdwTck - tck, 8u);
    EXPECT_TRUE(SimRecord().empty());
    // A sample flushes the queue first, so the pin is read after all eight bytes have gone out. It
    // adds to gdwTdo and leaves gdwTck alone.
    TdoLevel();
    EXPECT_EQ(gdwTck - tck, 8u);
    EXPECT_EQ(gdwTdo - tdo, 1u);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_Write", "FT_GetBitMode"}));
    // TMS is bit 3, TDI bit 1 and TCK bit 0. From 0x0B, TMS low gives 0x03, TDI low 0x01 twice,
    // TCK low 0x00 and TCK high 0x01.
    EXPECT_EQ(Writes()[0], (std::vector<uint8_t>{0x0B, 0x03, 0x01, 0x01, 0x00, 0x01, 0x03, 0x01}));
}

// 0xFB has every bit but bit 2 set and must read 0, while 0x04 has that bit alone and must read 1.
TEST_F(LinkTest, ReadTdoLooksAtPinTwoOnly) {
    struct Case {
        uint8_t inputs;
        int tdo;
    } cases[] = {{0xFF, 1}, {0x04, 1}, {0xFB, 0}, {0x00, 0}};
    for (const Case& c : cases) {
        FixedPins pins(c.inputs);
        SimSetTestTarget(&pins);
        OpenQuietly();
        EXPECT_EQ(LinkReadTdo(), c.tdo) << "inputs " << int(c.inputs);
        Said said;
        // Closed inside the loop, while this case's pins still exist, so that the next case can
        // open anew.
        LinkClose();
    }
}

TEST_F(LinkTest, NothingAttachedReadsThePullUps) {
    OpenQuietly();
    EXPECT_EQ(LinkReadTdo(), 1);
    // The inputs are the bits outside the 0x0B mask: ~0x0B is 0xF4 in a byte. Bit 2 is among them,
    // hence the 1 above.
    EXPECT_EQ(SimRecord().back().value, 0xF4 | 0x00); // outputs as written (none yet), inputs 1
}

// A latency other than 0 makes the open read the timer before setting its own. The close must
// write the queue out before it puts the old value back, and do both before FT_Close.
TEST_F(LinkTest, LatencyIsSavedAtOpenAndRestoredAfterTheFinalFlush) {
    LinkSettings settings = kProgrammer;
    settings.bLatency = 2;
    ASSERT_TRUE(LinkOpen(settings));
    LinkPut(0x01);
    Said said;
    ASSERT_TRUE(LinkClose());
    ASSERT_EQ(CallNames(),
              (std::vector<std::string>{"FT_Open", "FT_SetBaudRate", "FT_SetBitMode",
                                        "FT_GetLatencyTimer", "FT_SetLatencyTimer", "FT_Write",
                                        "Sleep", "FT_SetLatencyTimer", "FT_Close"}));
    EXPECT_EQ(SimRecord()[4].args, std::vector<uint32_t>{2});
    EXPECT_EQ(SimRecord()[6].args, std::vector<uint32_t>{50});
    EXPECT_EQ(SimRecord()[7].args, std::vector<uint32_t>{16}); // the chip's own value
}

// Neither open nor close touches the timer. The queue is empty, so there is no FT_Write, yet the
// pause before the close remains.
TEST_F(LinkTest, LatencyZeroLeavesTheTimerAlone) {
    ASSERT_TRUE(LinkOpen(kProgrammer));
    Said said;
    LinkClose();
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_Open", "FT_SetBaudRate", "FT_SetBitMode",
                                                     "Sleep", "FT_Close"}));
}

// The programmer's stop: the close (its flush and 50 ms first), then 5 ms with the adapter
// closed. The pauses are the host's own: they sit between the calls and take no time here.
TEST_F(LinkTest, StopPausesFiftyBeforeTheCloseAndFiveAfterIt) {
    OpenQuietly();
    LinkPut(0x01);
    Said said;
    LinkStop();
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"FT_Write", "Sleep", "FT_Close", "Sleep"}));
    EXPECT_EQ(SimRecord()[1].args, std::vector<uint32_t>{50});
    EXPECT_EQ(SimRecord()[3].args, std::vector<uint32_t>{5});
    EXPECT_EQ(SimRecordText(SimRecord()[1]), "Sleep 50"); // no status: not a driver call
}

// A pause recorded after the close still reaches the record file, complete when read.
TEST_F(LinkTest, ThePauseAfterTheCloseIsInTheRecordFile) {
    const std::string path = testing::TempDir() + "link_stop_record.txt";
    ASSERT_TRUE(AdapterSelect(("sim:target=none,record=" + path).c_str()));
    ASSERT_TRUE(LinkOpen(kProgrammer));
    Said said;
    LinkStop();
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    char line[128];
    // A line longer than the buffer arrives in pieces and is joined here, so the size of the
    // buffer does not limit the text.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        text += line;
    }
    std::fclose(file);
    // The file gives arguments in decimal, so the 0x0B mask reads 11. Driver calls end in their
    // status and pauses do not. Nothing was queued, hence no FT_Write.
    EXPECT_EQ(text, "FT_Open 0 -> 0\nFT_SetBaudRate 230400 -> 0\nFT_SetBitMode 11 1 -> 0\n"
                    "Sleep 50\nFT_Close -> 0\nSleep 5\n");
}

TEST_F(LinkTest, CounterLineCountsTheBytesOfTheClosingFlush) {
    OpenQuietly();
    // Taken before the puts, because a byte is counted when it is queued, not when it is written.
    uint32_t tck = gdwTck + 3, tdo = gdwTdo;
    LinkPut(1);
    LinkPut(2);
    LinkPut(3);
    Said said;
    ASSERT_TRUE(LinkClose());
    std::string out = said.Output();
    EXPECT_EQ(out, "gdwTck=" + std::to_string(tck) + ", gdwTdo=" + std::to_string(tdo) + "\n");
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
}

// A long pinrate run takes the counters past INT_MAX; they are counts, never negative.
TEST_F(LinkTest, CounterLinePrintsCountsAboveIntMaxUnsigned) {
    OpenQuietly();
    const uint32_t savedTck = gdwTck, savedTdo = gdwTdo;
    // Printed as signed, these two would read -16 and -2147483648.
    gdwTck = 0xFFFFFFF0u;
    gdwTdo = 0x80000000u;
    Said said;
    ASSERT_TRUE(LinkClose());
    std::string out = said.Output();
    gdwTck = savedTck;
    gdwTdo = savedTdo;
    EXPECT_EQ(out, "gdwTck=4294967280, gdwTdo=2147483648\n");
}

TEST_F(LinkTest, CloseWithoutAnAdapterDoesNothing) {
    OpenQuietly();
    Said said;
    EXPECT_TRUE(LinkClose());
    SimRecordClear();
    EXPECT_FALSE(LinkClose());
    EXPECT_FALSE(LinkClose());
    std::string out = said.Output();
    // Found at the start and not again after it: three closes printed one counter line between
    // them.
    EXPECT_EQ(out.find("gdwTck"), 0u);
    EXPECT_EQ(out.find("gdwTck", 1), std::string::npos);
    EXPECT_TRUE(SimRecord().empty());
}

TEST_F(LinkTest, OpenErrorPrintsAndCallsNothingElse) {
    ASSERT_TRUE(AdapterSelect("sim:fail=open"));
    Said said;
    EXPECT_FALSE(LinkOpen(kProgrammer));
    EXPECT_EQ(said.Output(), "open error\n");
    EXPECT_EQ(CallNames(), std::vector<std::string>{"FT_Open"});
}

// Strict settings turn a refused baud rate or bit mode into a failed open, which must end in
// FT_Close or the adapter would stay taken. The same refusal under kProgrammer still opens.
TEST_F(LinkTest, StrictOpenFailsOnBaudOrBitModeAndGivesTheAdapterBack) {
    struct Case {
        const char* adapter;
        const char* message;
        std::vector<std::string> calls;
    } cases[] = {
        {"sim:target=none,fail=baud",
         "FT_SetBaudRate error\n",
         {"FT_Open", "FT_SetBaudRate", "FT_Close"}},
        {"sim:target=none,fail=bitmode",
         "FT_SetBitMode error\n",
         {"FT_Open", "FT_SetBaudRate", "FT_SetBitMode", "FT_Close"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AdapterSelect(c.adapter));
        SimRecordClear();
        Said said;
        EXPECT_FALSE(LinkOpen({921600, 0, 0xAC, true}));
        EXPECT_EQ(said.Output(), c.message);
        EXPECT_EQ(CallNames(), c.calls);
        // The programmer does not look at those results.
        SimRecordClear();
        EXPECT_TRUE(LinkOpen(kProgrammer)) << c.adapter;
        Said closing;
        LinkClose();
    }
}

TEST_F(LinkTest, CountersCarryOverFromOneOpenToTheNext) {
    OpenQuietly();
    LinkPut(0);
    uint32_t tck = gdwTck;
    Said said;
    LinkClose();
    OpenQuietly();
    EXPECT_EQ(gdwTck, tck);
}

// The first failing call is remembered from the open on, and a lost adapter is told apart from
// a refused setting; the close says which on standard error, after the counter line.
TEST_F(LinkTest, FaultMemoryNamesTheFirstFailingCall) {
    struct Case {
        const char* adapter;
        int samples; // pin reads after the open
        // The call LinkFaultCall must name, or null for a run without faults. It follows the order
        // of the calls, not of the options: with both settings refused, the baud rate comes first.
        const char* call;
        bool lost;
        const char* says;
        // Lines expected on standard error. Two refused settings give two, but a lost adapter
        // gives one even when settings failed as well.
        size_t lines;
    } cases[] = {
        {"sim:target=none", 3, nullptr, false, "", 0},
        {"sim:target=none,fail=baud", 1, "FT_SetBaudRate", false, "refused FT_SetBaudRate", 1},
        {"sim:target=none,fail=bitmode,fail=baud", 1, "FT_SetBaudRate", false,
         "refused FT_SetBaudRate: the pins ran at the adapter's previous rate\nthe adapter "
         "refused FT_SetBitMode",
         2},
        {"sim:target=none,fail=bitmode", 1, "FT_SetBitMode", false, "refused FT_SetBitMode", 1},
        // Gone after the start's four bytes: the sample after the next write is the first
        // call to fail.
        {"sim:target=none,vanish=4", 1, "FT_Write", true, "stopped answering (FT_Write failed)", 1},
        // Gone from the start: the refused settings are part of the loss, said once.
        {"sim:target=none,vanish=0", 0, "FT_SetBaudRate", true,
         "stopped answering (FT_Write failed)", 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AdapterSelect(c.adapter));
        PortState = 0;
        Said said;
        bool started = LinkStart(kProgrammer);
        ASSERT_TRUE(started) << c.adapter;
        // Queues one byte, so the first sample has something to flush. With vanish=4 the start's
        // bytes use up the allowance and this fifth one makes FT_Write fail.
        TckLow();
        for (int i = 0; i < c.samples; ++i) {
            LinkReadTdo();
        }
        EXPECT_EQ(LinkFaultCall() == nullptr ? "" : LinkFaultCall(),
                  std::string(c.call ? c.call : ""))
            << c.adapter;
        EXPECT_EQ(LinkAdapterLost(), c.lost) << c.adapter;
        // Read off the option text, so an adapter gone from the start must give false: a setting
        // lost with the adapter does not count as refused.
        EXPECT_EQ(LinkBitModeRefused(), std::strstr(c.adapter, "fail=bitmode") != nullptr)
            << c.adapter;
        Said closing;
        LinkClose();
        const std::string errors = closing.Errors();
        if (*c.says == '\0') {
            EXPECT_EQ(errors, "") << c.adapter;
        } else {
            EXPECT_NE(errors.find(c.says), std::string::npos) << c.adapter << ": " << errors;
            EXPECT_EQ(static_cast<size_t>(std::count(errors.begin(), errors.end(), '\n')), c.lines)
                << errors;
            EXPECT_EQ(errors.back(), '\n') << errors;
        }
    }
}

// The memory belongs to one open. Clearing the simulator's record, as OpenQuietly does, leaves it
// standing, which is why the first fault can still be read here.
TEST_F(LinkTest, FaultMemoryStartsAfreshAtEveryOpen) {
    ASSERT_TRUE(AdapterSelect("sim:target=none,fail=bitmode"));
    OpenQuietly();
    EXPECT_STREQ(LinkFaultCall(), "FT_SetBitMode");
    Said said;
    LinkClose();

    ASSERT_TRUE(AdapterSelect("sim:target=none"));
    OpenQuietly();
    EXPECT_EQ(LinkFaultCall(), nullptr);
    EXPECT_FALSE(LinkAdapterLost());
}

} // namespace
