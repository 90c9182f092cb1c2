// Fast mode's quick reads on the simulated MSP430, with TDO inverted on its way to the host for
// a stretch of the stream, as a bad wire would: verify and read back read runs of blocks, and
// the chip's signature has the last word, so that the bad stretch costs a second look and no
// false result; a block that does differ is still found.
#include "programmer/programmer.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"
#include "tests/support/said.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const uint8_t TDO_BIT = 0x04;
const uint16_t FIRST = 0xF000; // 16 blocks up to 0xFFFF: one quick run

// Passes the chip's pins through, inverting TDO in the samples from one count on for a while
// (counted from Arm).
class BadStretch : public SimPinTarget {
  public:
    explicit BadStretch(SimPinTarget* chip) : chip_(chip) {}
    void Arm(uint64_t from, uint64_t length) {
        from_ = from;
        to_ = from + length;
        samples_ = 0;
    }
    void Apply(const uint8_t* states, size_t count, uint8_t mask) override {
        chip_->Apply(states, count, mask);
    }
    uint8_t Drive() override {
        const uint64_t n = samples_++;
        const uint8_t levels = chip_->Drive();
        return n >= from_ && n < to_ ? static_cast<uint8_t>(levels ^ TDO_BIT) : levels;
    }
    bool Close() override { return chip_->Close(); }

  private:
    SimPinTarget* chip_;
    uint64_t from_ = UINT64_MAX, to_ = UINT64_MAX;
    uint64_t samples_ = 0;
};

// Every byte of the 4 KiB from FIRST differs from its neighbour's, information memory erased.
void Fill(SimMsp430* device) {
    for (uint32_t a = FIRST; a < 0x10000; ++a) {
        device->Memory()[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    }
    std::memset(device->Memory() + INFO_START, 0xFF, 256);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples from the connect into the middle of the run's words: the information block (its
// read and signature) lies well below 10,000, the run's 2,048 words take about 84,000.
const uint64_t INTO_THE_RUN = 30000;

TEST(QuickReadTest, ReadBackOfARunSurvivesABadStretchAndHoldsTheChip) {
    std::string files[2];
    uint32_t samples[2] = {0, 0};
    for (int bad = 0; bad < 2; ++bad) {
        SimMsp430 device(DeviceConfig(0xF149));
        Fill(&device);
        BadStretch wire(&device);
        SimSession session(&wire, true);
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(LinkSynchronous());
        ASSERT_EQ(TargetConnect(), 1);
        char folder[] = "/tmp/quickread-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/back.mot";
        if (bad == 1) {
            wire.Arm(INTO_THE_RUN, 200);
        }
        const uint32_t before = gdwTdo;
        Said said;
        ReadBack(path.c_str(), FIRST);
        EXPECT_EQ(said.Output(), "read " + std::string(17, '.') + " done.\n");
        EXPECT_EQ(said.Errors(), "");
        samples[bad] = gdwTdo - before;
        files[bad] = ReadAll(path);
        EXPECT_EQ(std::remove(path.c_str()), 0);
        EXPECT_EQ(rmdir(folder), 0);
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_NE(files[0].find("S123F000"), std::string::npos) << files[0].substr(0, 80);
    // The bad stretch made the run's signature disagree, and the run was read again.
    EXPECT_GT(samples[1], samples[0] + 16 * 128 * 16);
}

TEST(QuickReadTest, VerifyFindsTheBlockThatDiffersAndNotTheBadStretch) {
    struct Case {
        const char* name;
        uint64_t badFrom;  // UINT64_MAX: a sound wire
        int32_t changedAt; // a byte of the image that the chip does not hold, or -1
        BlockPassOutcome outcome;
        uint16_t failedAt;
        uint32_t passed;
    } cases[] = {
        {"sound wire, same flash", UINT64_MAX, -1, PASS_DONE, 0, 16},
        {"bad stretch, same flash", INTO_THE_RUN, -1, PASS_DONE, 0, 16},
        {"sound wire, block 0xF500 differs", UINT64_MAX, 0xF5A1, PASS_FAILED, 0xF500, 5},
        {"bad stretch, block 0xFF00 differs in its last byte", INTO_THE_RUN, 0xFFFF, PASS_FAILED,
         0xFF00, 15},
    };
    uint32_t samples[4] = {0, 0, 0, 0};
    for (const Case& c : cases) {
        SimMsp430 device(DeviceConfig(0xF149));
        Fill(&device);
        FlashImage image = {nullptr, 0, {nullptr, 0}};
        ASSERT_EQ(FlashImageAlloc(&image, 0x10000), 0);
        std::memset(image.bytes, 0xFF, 0x10000);
        std::memcpy(image.bytes + FIRST, device.Memory() + FIRST, 0x10000 - FIRST);
        std::memset(image.map.blocks, 0, image.map.count);
        std::memset(image.map.blocks + FIRST / IMAGE_BLOCK_SIZE, 1, 16);
        if (c.changedAt >= 0) {
            image.bytes[c.changedAt] ^= 0x10;
        }
        BadStretch wire(&device);
        SimSession session(&wire, true);
        ASSERT_TRUE(session.started());
        ASSERT_EQ(TargetConnect(), 1);
        wire.Arm(c.badFrom, 200);
        BlockPassCounts counts;
        const uint32_t before = gdwTdo;
        Said said;
        const BlockPassOutcome outcome = PassBlocks(image, false, &counts);
        samples[&c - cases] = gdwTdo - before;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(counts.passed, c.passed) << c.name;
        EXPECT_EQ(said.Output(), std::string(c.passed, '.')) << c.name;
        EXPECT_EQ(said.Count(MSG_DOT), c.passed) << c.name;
        if (c.outcome == PASS_FAILED) {
            EXPECT_EQ(counts.failedAt, c.failedAt) << c.name;
        }
        FlashImageFree(&image);
    }
    // The bad stretch fell on the words read: a block was compared again by its signature.
    EXPECT_GT(samples[1], samples[0]);
}

// A run is whole consecutive marked blocks, at most the limit; information memory goes alone.
TEST(QuickReadTest, RunLengthsStopAtAGapTheLimitTheEndAndInformationMemory) {
    std::vector<uint8_t> marked(256, 0);
    marked[0x10] = marked[0x11] = 1;                            // information memory and after
    std::fill(marked.begin() + 0x80, marked.begin() + 0xC0, 1); // 64 blocks
    std::fill(marked.begin() + 0xC8, marked.end(), 1);          // up to the end
    marked[0xA5] = 0;                                           // a gap
    const struct {
        size_t k, limit, n;
    } cases[] = {
        {0x10, 32, 1},  {0x11, 32, 1},  {0x80, 32, 32}, {0x80, 16, 16}, {0x90, 32, 21},
        {0xA6, 32, 26}, {0xF0, 32, 16}, {0xC8, 64, 56}, {0x00, 32, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuickRunLength(marked.data(), marked.size(), c.k, c.limit), c.n)
            << std::hex << c.k << " limit " << std::dec << c.limit;
    }
}

} // namespace
