// The ftdi driver sizes its waits and its sample reads by the chip libftdi1 reports, by its
// device release number: the FIFO sizes of the chips' data sheets, and for a chip it does not
// know the safe ends (the longest wait, the smallest read).
#include "adapter/ftdi_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(FtdiChipFifo, SizesByReleaseAndTheSafeEndsForAnUnknownChip) {
    const struct {
        uint16_t bcdDevice;
        uint32_t toPins, toUsb;
    } cases[] = {
        {0x0600, 128, 256},   // FT232R
        {0x0700, 4096, 4096}, // FT2232H, each channel
        {0x0900, 1024, 1024}, // FT232H
        {0x0200, 4096, 128},  // unknown: wait for the largest, read no more than the smallest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FtdiPinsFifo(c.bcdDevice), c.toPins) << std::hex << c.bcdDevice;
        EXPECT_EQ(FtdiSamplesFifo(c.bcdDevice), c.toUsb) << std::hex << c.bcdDevice;
    }
}

} // namespace
