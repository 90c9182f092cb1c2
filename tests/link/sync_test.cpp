// Fast mode on the simulated adapter: the open, the fall-backs, and capture marks that must
// take the sample of exactly the pins they mark, not one byte earlier or later.
#include "adapter/adapter.h"
#include "link/link.h"
#include "sim/sim_adapter.h"
#include "sim/sim_driver.h"
#include "sim_record.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// TDO shows whether an odd number of bytes has been applied since the open: a sample taken
// one byte early or late reads the other level.
class ByteParity : public SimPinTarget {
  public:
    void Apply(const uint8_t*, size_t count, uint8_t) override { applied += count; }
    uint8_t Drive() override { return (applied & 1) ? 0xFF : 0xFB; }
    uint64_t applied = 0;
};

const LinkSettings kFast = {230400, 0, 0x0B, false, true};
const LinkSettings kDefault = {230400, 0, 0x0B, false};

class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(AdapterSelect("sim:target=none"));
        SimSetTestTarget(&parity);
        SimKeepRecord(true);
        SimRecordClear();
        PortState = 0;
    }
    void TearDown() override {
        Close();
        SimSetTestTarget(nullptr);
        SimKeepRecord(false);
        SimRecordClear();
    }
    // The counter line of the close is not what these tests look at.
    void Close() {
        Said said;
        LinkClose();
    }
    ByteParity parity;
};

TEST_F(SyncTest, FastOpenChoosesSynchronousModeAndALowLatencyTimer) {
    ASSERT_TRUE(LinkOpen(kFast));
    EXPECT_TRUE(LinkSynchronous());
    Close();
    EXPECT_FALSE(LinkSynchronous());
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"FT_Open", "FT_SetBaudRate", "FT_Read",
                                                     "FT_SetBitMode", "FT_GetDeviceInfo",
                                                     "FT_GetLatencyTimer", "FT_SetLatencyTimer",
                                                     "Sleep", "FT_SetLatencyTimer", "FT_Close"}));
    EXPECT_EQ(SimRecord()[2].args, std::vector<uint32_t>{0}); // a read of nothing: is it there?
    EXPECT_EQ(SimRecord()[3].args, (std::vector<uint32_t>{0x0B, 4}));
    EXPECT_EQ(SimRecord()[4].value, 5); // the vendor's device type of an FT232R
    EXPECT_EQ(SimRecord()[6].args, std::vector<uint32_t>{1});
    EXPECT_EQ(SimRecord()[8].args, std::vector<uint32_t>{16}); // the chip's own, given back
}

TEST_F(SyncTest, AUserLatencyTimerIsKeptInFastMode) {
    LinkSettings settings = kFast;
    settings.bLatency = 5;
    ASSERT_TRUE(LinkOpen(settings));
    EXPECT_EQ(SimRecord()[6].args, std::vector<uint32_t>{5});
}

// A driver that says this of its chip, for the table below.
template <FtdiChipKind kind, AdapterStatus status>
AdapterStatus Says(AdapterHandle, FtdiChipKind* told) {
    *told = kind;
    return status;
}

// A resolve holds the levels until the chip has a whole packet of samples to send at once:
// 510 on a high-speed chip, 62 on a full-speed one, and 62 whenever the driver cannot tell.
TEST_F(SyncTest, AResolveFillsThePacketOfTheChipTheDriverTells) {
    const struct {
        const char* says;
        AdapterStatus (*chip)(AdapterHandle, FtdiChipKind*);
        uint32_t packet;
    } cases[] = {
        {"FT232H", Says<FTDI_FT232H, ADAPTER_OK>, 510},
        {"FT2232H", Says<FTDI_FT2232H, ADAPTER_OK>, 510},
        {"FT232R", Says<FTDI_FT232R, ADAPTER_OK>, 62},
        {"FT232BM", Says<FTDI_FT232BM, ADAPTER_OK>, 62},
        {"nothing (no call)", nullptr, 62},
        {"a failure (an FT232H said)", Says<FTDI_FT232H, ADAPTER_IO_ERROR>, 62},
        {"a kind beyond the table", Says<FTDI_CHIP_KINDS, ADAPTER_OK>, 62},
    };
    for (const auto& c : cases) {
        AdapterDriver driver = kSimDriver;
        driver.Chip = c.chip;
        AdapterUse(driver);
        ASSERT_TRUE(LinkOpen(kFast)) << c.says;
        ASSERT_TRUE(LinkSynchronous()) << c.says;
        SimRecordClear();
        // One byte and its mark, then 600 bytes and a mark at their end: the byte after the
        // last one that brings its sample back, and the levels held to the packet's end.
        uint16_t word = 0;
        LinkPut(0);
        LinkCaptureTdo(&word);
        LinkResolve();
        for (int i = 0; i < 600; ++i) {
            LinkPut(0);
        }
        LinkCaptureTdo(&word);
        LinkResolve();
        const uint32_t second = (601 + c.packet - 1) / c.packet * c.packet;
        std::vector<size_t> sizes;
        for (const std::vector<uint8_t>& write : Writes()) {
            sizes.push_back(write.size());
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{c.packet, second})) << c.says;
        for (const SimCall& call : SimRecord()) {
            if (call.name == "FT_Read") {
                EXPECT_TRUE(call.args[0] == c.packet || call.args[0] == second) << c.says;
                EXPECT_EQ(call.bytes.size(), call.args[0]) << c.says; // every sample came
            }
        }
        Close();
    }
    ASSERT_TRUE(AdapterSelect("sim:target=none")); // not the driver of the loop, which is gone
}

// The simulated adapter tells the chip usb= names, asked once as fast mode opens it; the
// default stream never asks.
TEST_F(SyncTest, TheSimulatedChipIsTheOneItsUsbLinkNames) {
    Said said; // the USB link's timing at each close
    for (const LinkSettings& settings : {kFast, kDefault}) {
        ASSERT_TRUE(AdapterSelect("sim:target=none,usb=ft232h"));
        SimRecordClear();
        ASSERT_TRUE(LinkOpen(settings));
        std::vector<int> told;
        for (const SimCall& call : SimRecord()) {
            if (call.name == "FT_GetDeviceInfo") {
                told.push_back(call.value);
            }
        }
        EXPECT_EQ(told, settings.fFast ? std::vector<int>{8} : std::vector<int>{});
        SimRecordClear();
        uint16_t word = 0;
        LinkPut(0);
        LinkCaptureTdo(&word);
        LinkResolve();
        if (settings.fFast) {
            ASSERT_EQ(Writes().size(), 1u);
            EXPECT_EQ(Writes()[0].size(), 510u);
        }
        Close();
    }
}

TEST_F(SyncTest, WithoutTheModeOrTheReadCallTheStreamIsTheDefaultOne) {
    struct Case {
        const char* adapter;
        std::vector<std::string> calls;
        SaidLine message;
    } cases[] = {
        {"sim:target=none,fail=sync",
         {"FT_Open", "FT_SetBaudRate", "FT_Read", "FT_SetBitMode", "FT_SetBitMode"},
         Says(SAY_WARNING, MSG_LINK_NO_SYNC_MODE)},
        {"sim:target=none,fail=read",
         {"FT_Open", "FT_SetBaudRate", "FT_Read", "FT_SetBitMode"},
         Says(SAY_WARNING, MSG_LINK_NO_SAMPLE_READ, "sim")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AdapterSelect(c.adapter));
        SimRecordClear();
        Said said;
        ASSERT_TRUE(LinkOpen(kFast));
        EXPECT_EQ(said.Lines(), std::vector<SaidLine>{c.message}) << c.adapter;
        EXPECT_FALSE(LinkSynchronous()) << c.adapter;
        EXPECT_EQ(CallNames(), c.calls) << c.adapter;
        EXPECT_EQ(SimRecord().back().args, (std::vector<uint32_t>{0x0B, 1})) << c.adapter;
        Close();
    }
}

// Marks at these stream positions (bytes queued since the open), in both modes: each must
// read the parity of exactly its position. They include the first byte, both sides of the
// append that fills the queue and writes it, and the end of the queue, whose sample only a
// byte after it brings back.
TEST_F(SyncTest, EachMarkReadsThePinsAfterExactlyTheBytesBeforeIt) {
    const std::vector<uint32_t> positions = {0,
                                             1,
                                             2,
                                             3,
                                             4,
                                             1000,
                                             LINK_QUEUE_SIZE - 1,
                                             LINK_QUEUE_SIZE,
                                             LINK_QUEUE_SIZE + 1,
                                             2 * LINK_QUEUE_SIZE,
                                             2 * LINK_QUEUE_SIZE + 7};
    for (const LinkSettings& settings : {kDefault, kFast}) {
        parity.applied = 0;
        ASSERT_TRUE(LinkOpen(settings));
        std::vector<uint16_t> words(positions.size(), 0);
        uint32_t queued = 0;
        const uint32_t tdo = gdwTdo;
        for (size_t i = 0; i < positions.size(); ++i) {
            for (; queued < positions[i]; ++queued) {
                LinkPut(static_cast<uint8_t>(queued & 0x0B));
            }
            LinkCaptureTdo(&words[i]);
        }
        LinkResolve();
        EXPECT_EQ(gdwTdo - tdo, positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            EXPECT_EQ(words[i], positions[i] & 1)
                << "mark at byte " << positions[i] << (settings.fFast ? " (fast)" : " (default)");
        }
        Close();
    }
}

TEST_F(SyncTest, MarksShiftIntoTheirWordInOrderAndResolveInOneRoundTrip) {
    ASSERT_TRUE(LinkOpen(kFast));
    SimRecordClear();
    uint16_t word = 0;
    for (int bit = 0; bit < 16; ++bit) {
        LinkPut(0);
        if (bit % 3 == 0) {
            LinkPut(0); // an odd count before these bits: 1, 0, 1, 1, 0, 1, ...
        }
        LinkCaptureTdo(&word);
    }
    EXPECT_TRUE(SimRecord().empty()); // nothing goes out until the value is wanted
    const uint32_t tck = gdwTck;
    LinkResolve();
    // The byte that brings the last sample back, and the levels held on to a whole packet of
    // 62 samples (two status bytes and 62 samples in a full-speed packet), which the chip sends
    // at once instead of at its latency timer.
    EXPECT_EQ(gdwTck - tck, 62u - 22u);
    EXPECT_EQ(SimRecord()[0].bytes.size(), 62u);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_Write", "FT_Read"}));
    uint16_t expected = 0;
    uint32_t bytes = 0;
    for (int bit = 0; bit < 16; ++bit) {
        bytes += bit % 3 == 0 ? 2 : 1;
        expected = static_cast<uint16_t>((expected << 1) | (bytes & 1));
    }
    EXPECT_EQ(word, expected);
    LinkResolve(); // nothing pending: no call
    EXPECT_EQ(SimRecord().size(), 2u);
}

TEST_F(SyncTest, MoreMarksThanTheLinkHoldsStillResolve) {
    ASSERT_TRUE(LinkOpen(kFast));
    // A full table of marks resolves them all, the levels held to a whole packet first; each
    // mark still reads the pins after exactly the bytes queued before it.
    // The link holds 65,536 marks, more than a queue of bytes: two marks a byte fill the table
    // before the queue.
    std::vector<uint16_t> words(70000, 0);
    std::vector<uint32_t> positions(words.size());
    const uint32_t open = gdwTck;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i % 2 == 0) {
            LinkPut(0);
        }
        LinkCaptureTdo(&words[i]);
        positions[i] = gdwTck - open;
    }
    LinkResolve();
    EXPECT_GT(positions.back(), words.size() / 2); // the held levels are there
    for (size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(words[i], positions[i] & 1) << "mark " << i;
    }
}

TEST_F(SyncTest, ReadTdoInFastModeIsAMarkResolvedAtOnce) {
    ASSERT_TRUE(LinkOpen(kFast));
    LinkPut(0);
    LinkPut(0);
    LinkPut(0);
    EXPECT_EQ(LinkReadTdo(), 1);
    EXPECT_EQ(LinkReadTdo(), 0); // the repeated byte that carried the first sample counts too
}

TEST_F(SyncTest, SamplesThatNeverComeReadLowAndAreToldOnce) {
    ASSERT_TRUE(AdapterSelect("sim:target=none,vanish=10"));
    ASSERT_TRUE(LinkOpen(kFast));
    uint16_t word = 0;
    for (int i = 0; i < 20; ++i) {
        LinkPut(0);
        LinkCaptureTdo(&word);
    }
    Said said;
    LinkResolve();
    uint16_t later = 0;
    LinkPut(0);
    LinkCaptureTdo(&later);
    LinkResolve();
    EXPECT_EQ(said.Lines(),
              std::vector<SaidLine>{Says(SAY_WARNING, MSG_LINK_SAMPLES_SHORT, 0u, 10u)});
    EXPECT_EQ(word, 0);
    EXPECT_EQ(later, 0);
}

} // namespace

namespace {

// The chip's side of synchronous mode: the sample of a byte is the pins before it.
TEST(SimSyncTest, EachByteReturnsThePinsAsTheyWereBeforeIt) {
    SimSetTestTarget(nullptr);
    ASSERT_EQ(SimOpen(0, "target=none"), ADAPTER_OK);
    ASSERT_EQ(SimSetBitMode(0xFF, FTDI_BITMODE_SYNC), ADAPTER_OK);
    const uint8_t first[] = {0xFF};
    const uint8_t then[] = {0x55, 0xAA};
    uint32_t done = 0;
    SimWrite(first, 1, &done);
    SimWrite(then, 2, &done);
    uint8_t samples[8] = {};
    uint32_t read = 0;
    EXPECT_EQ(SimRead(samples, 8, &read), ADAPTER_OK); // asks for more than there is
    EXPECT_EQ(std::vector<uint8_t>(samples, samples + read),
              (std::vector<uint8_t>{0x00, 0xFF, 0x55}));
    EXPECT_EQ(SimRead(samples, 8, &read), ADAPTER_OK);
    EXPECT_EQ(read, 0u);
    // Inputs read as driven: nothing attached, the pull-ups.
    ASSERT_EQ(SimSetBitMode(0x0B, FTDI_BITMODE_SYNC), ADAPTER_OK);
    SimWrite(then, 1, &done);
    SimWrite(then, 1, &done);
    EXPECT_EQ(SimRead(samples, 2, &read), ADAPTER_OK);
    EXPECT_EQ(std::vector<uint8_t>(samples, samples + read), (std::vector<uint8_t>{0xFE, 0xF5}));
    // Asynchronous mode keeps no samples.
    ASSERT_EQ(SimSetBitMode(0x0B, FTDI_BITMODE_ASYNC), ADAPTER_OK);
    SimWrite(then, 2, &done);
    EXPECT_EQ(SimRead(samples, 2, &read), ADAPTER_OK);
    EXPECT_EQ(read, 0u);
    SimClose();
    SimRecordClear();
}

} // namespace
