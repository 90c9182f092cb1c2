// The USB timing model against figures worked out by hand from the bus rules: 921,600 bytes a
// second on the pins at 230,400 baud, 19 packets of 64 bytes a 1 ms frame, completions seen at
// the end of the frame, the latency timer for a short tail of samples.
#include "sim/usb_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint8_t TCK = 0x01, TDI = 0x02;

void Start(const UsbChipModel& chip, uint8_t mode) {
    UsbTimingStart(&chip, 4);
    UsbTimingBaudRate(230400);
    UsbTimingBitMode(mode); // a control transfer: ends at the 1 ms frame boundary
}

// n TCLK pulses with TCK held high, two bytes each.
std::vector<uint8_t> Pulses(size_t n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(TCK | TDI);
        bytes.push_back(TCK);
    }
    return bytes;
}

TEST(UsbTimingTest, TransfersEndAtTheFrameThatCarriedTheirLastPacket) {
    struct Case {
        const char* name;
        const UsbChipModel* chip;
        uint8_t mode;
        uint32_t bytes;
        int64_t endsNs; // from the start of the write
    } cases[] = {
        // one packet in the first slot of the frame: seen at its end
        {"full speed, one packet", &USB_FT232R, 1, 64, 1000000},
        // 4,096 bytes are 64 packets, but the 128-byte FIFO drains at 921,600 bytes a second:
        // the last packet goes in once 3,968 bytes have reached the pins, 4.3 ms in
        {"full speed, paced by the pins", &USB_FT232R, 1, 4096, 5000000},
        // high speed: 13 packets of 512 bytes a 125 us microframe; the 1 KiB FIFO drains at
        // the same pace, so 4,096 bytes end in the microframe where 3,072 have left the FIFO
        {"high speed, paced by the pins", &USB_FT232H, 1, 4096, 3375000},
    };
    for (const Case& c : cases) {
        Start(*c.chip, c.mode);
        const int64_t start = UsbTimingResult().totalNs;
        std::vector<uint8_t> data(c.bytes, TCK);
        UsbTimingWrite(data.data(), c.bytes);
        EXPECT_EQ(UsbTimingResult().totalNs - start, c.endsNs) << c.name;
    }
    UsbTimingStart(nullptr, 0);
}

TEST(UsbTimingTest, APinReadIsServedInTheNextSlotAndSeenAtTheFrameEnd) {
    Start(USB_FT232R, 1);
    UsbTimingHostTime(300000); // 0.3 ms into the frame
    UsbTimingPinRead();
    const UsbTimingReport r = UsbTimingResult();
    EXPECT_EQ(r.totalNs, 2000000);
    EXPECT_EQ(r.controls, 2u);
    EXPECT_EQ(r.staleReads, 0u);
    UsbTimingStart(nullptr, 0);
}

TEST(UsbTimingTest, SynchronousSamplesShareTheBusAndAShortTailWaitsForTheLatencyTimer) {
    // 62 samples make a full IN packet and come at once; 61 wait for the 16 ms timer.
    for (uint32_t bytes : {62u, 61u}) {
        Start(USB_FT232R, 4);
        const int64_t start = UsbTimingResult().totalNs;
        std::vector<uint8_t> data(bytes, TCK);
        UsbTimingWrite(data.data(), bytes);
        const int64_t took = UsbTimingResult().totalNs - start;
        if (bytes == 62) {
            EXPECT_EQ(took, 1000000);
        } else {
            EXPECT_GE(took, 16000000);
            EXPECT_LE(took, 18000000);
        }
    }
    // A long write: every byte goes out once and comes back as a sample, 64 and 62 bytes a
    // packet, 19 packets a frame: about 600 bytes a millisecond, not the pins' 921.6.
    Start(USB_FT232R, 4);
    UsbTimingLatency(1);
    const int64_t start = UsbTimingResult().totalNs;
    std::vector<uint8_t> data(62 * 1000, TCK);
    UsbTimingWrite(data.data(), static_cast<uint32_t>(data.size()));
    const UsbTimingReport r = UsbTimingResult();
    const double ms = static_cast<double>(r.totalNs - start) * 1e-6;
    EXPECT_NEAR(static_cast<double>(data.size()) / ms, 19.0 / (1.0 / 64 + 1.0 / 62), 15.0);
    EXPECT_EQ(r.samplesIn, data.size());
    UsbTimingStart(nullptr, 0);
}

// The same dependent round trips (a pin read 0.3 ms of host time after the last, three times)
// under each policy: the next slot and the frame's end; the next frame boundary and its end;
// the next slot and its own end (a slot is 1/19 ms).
TEST(UsbTimingTest, EachSchedulingPolicyStartsAndEndsTransfersAsItSays) {
    struct Case {
        UsbSchedule schedule;
        int64_t firstNs; // the first read seen complete, from the end of the bit-mode request
        int64_t eachNs;  // each further one
    } cases[] = {
        {USB_SCHEDULE_SLOT, 1000000, 1000000},
        {USB_SCHEDULE_FRAME, 2000000, 2000000},
        {USB_SCHEDULE_IMMEDIATE, 7 * 1000000 / 19, 7 * 1000000 / 19},
    };
    for (const Case& c : cases) {
        UsbTimingStart(&USB_FT232R, 4, c.schedule);
        UsbTimingBaudRate(230400);
        UsbTimingBitMode(1);
        int64_t last = UsbTimingResult().totalNs;
        for (int i = 0; i < 3; ++i) {
            UsbTimingHostTime(300000);
            UsbTimingPinRead();
            const int64_t now = UsbTimingResult().totalNs;
            EXPECT_NEAR(static_cast<double>(now - last),
                        static_cast<double>(i == 0 ? c.firstNs : c.eachNs), 100.0)
                << "policy " << static_cast<int>(c.schedule) << ", read " << i;
            last = now;
        }
    }
    // A long write is one transfer: under every policy its packets follow one another in the
    // frames, and only its start and end differ.
    int64_t took[3];
    for (UsbSchedule schedule : {USB_SCHEDULE_SLOT, USB_SCHEDULE_FRAME, USB_SCHEDULE_IMMEDIATE}) {
        UsbTimingStart(&USB_FT232R, 4, schedule);
        UsbTimingBaudRate(230400);
        UsbTimingBitMode(1);
        UsbTimingHostTime(300000);
        const int64_t start = UsbTimingResult().totalNs;
        std::vector<uint8_t> data(9216, TCK); // 10 ms on the pins
        UsbTimingWrite(data.data(), static_cast<uint32_t>(data.size()));
        took[schedule] = UsbTimingResult().totalNs - start;
    }
    EXPECT_GE(took[USB_SCHEDULE_FRAME], took[USB_SCHEDULE_SLOT]);
    EXPECT_LT(took[USB_SCHEDULE_IMMEDIATE], took[USB_SCHEDULE_SLOT]);
    EXPECT_LE(took[USB_SCHEDULE_FRAME] - took[USB_SCHEDULE_IMMEDIATE], 2000000);
    UsbTimingStart(nullptr, 0);
}

TEST(UsbTimingTest, ABurstOfPulsesIsTimedStallsIncluded) {
    // In one write: 460.8 kHz, half the pace. Cut in two by a 1 ms pause of the host: its 35
    // pulses over their 76 us and the pause, far below the flash's 257 kHz.
    for (bool cut : {false, true}) {
        Start(USB_FT232R, 1);
        const std::vector<uint8_t> burst = Pulses(35);
        const uint32_t half = cut ? 36 : 70;
        UsbTimingWrite(burst.data(), half);
        if (cut) {
            UsbTimingHostTime(1000000);
            UsbTimingWrite(burst.data() + half, 70 - half);
        }
        const uint8_t end = 0x08; // TMS: the burst is over
        UsbTimingWrite(&end, 1);
        const UsbTimingReport r = UsbTimingResult();
        ASSERT_EQ(r.words, 1u);
        if (cut) {
            EXPECT_LT(r.slowestWordHz, 40000.0);
            EXPECT_EQ(r.wordsBelow, 1u);
        } else {
            EXPECT_NEAR(r.slowestWordHz, 460800.0, 1.0);
            EXPECT_EQ(r.wordsBelow, 0u);
        }
    }
    UsbTimingStart(nullptr, 0);
}

} // namespace
