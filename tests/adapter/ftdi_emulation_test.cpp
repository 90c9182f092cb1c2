// The link's reliance on the adapter, on an emulated FT232R whose FIFO empties at the bit-bang
// pace in real time: a pin read right after a write must show the write's last byte.
#include "adapter/adapter.h"
#include "chip_record.h"

#include <ftdi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// At 1200 baud the chip applies 4800 bytes a second: its 128-byte FIFO takes about 27 ms to
// empty, far longer than the pin read takes to reach it.
const int SLOW_BAUD = 1200;
const uint8_t MASK = 0x0B;

// 300 bytes of all outputs low, then one byte with all of them high.
std::vector<uint8_t> LowsThenHigh() {
    std::vector<uint8_t> bytes(300, 0x00);
    bytes.push_back(MASK);
    return bytes;
}

bool Emulated() {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    return path != nullptr && std::strstr(path, "standin") != nullptr;
}

// One emulated chip serves every test of the process, as one FT232R stays plugged in between
// programs: its record holds the earlier tests' pin reads, which each test first sets aside.
class FtdiEmulation : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Emulated()) {
            GTEST_SKIP() << "needs the stand-in libusb on LD_LIBRARY_PATH";
        }
        TakePinReads();
    }
};

TEST_F(FtdiEmulation, LibftdiAloneReadsThePinsBeforeTheFifoHasDrained) {
    ftdi_context* context = ftdi_new();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(ftdi_usb_open(context, 0x0403, 0x6001), 0) << ftdi_get_error_string(context);
    ASSERT_EQ(ftdi_set_baudrate(context, SLOW_BAUD), 0);
    ASSERT_EQ(ftdi_set_bitmode(context, MASK, BITMODE_BITBANG), 0);
    TakePinReads();
    std::vector<uint8_t> bytes = LowsThenHigh();
    ASSERT_EQ(ftdi_write_data(context, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    unsigned char pins = 0xFF;
    ASSERT_EQ(ftdi_read_pins(context, &pins), 0);
    ftdi_usb_close(context);
    ftdi_free(context);
    // The write returned with the FIFO still full of low bytes: a read the chip served behind
    // them shows the low level. Only a host slower than the FIFO's 27 ms finds the high byte,
    // and then the chip's record says it came after the drain.
    const std::vector<std::string> reads = TakePinReads();
    ASSERT_EQ(reads.size(), 1u);
    if (ServedBehind(reads) == 1) {
        EXPECT_EQ(pins & MASK, 0) << reads[0];
    } else {
        EXPECT_EQ(pins & MASK, MASK) << reads[0];
    }
}

TEST_F(FtdiEmulation, TheDriversPinReadSeesEveryByteOfTheWrite) {
    ASSERT_TRUE(AdapterSelect("ftdi"));
    const AdapterDriver& driver = Adapter();
    AdapterHandle handle = nullptr;
    ASSERT_EQ(driver.Open(0, &handle), ADAPTER_OK);
    ASSERT_EQ(driver.SetBaudRate(handle, SLOW_BAUD), ADAPTER_OK);
    ASSERT_EQ(driver.SetBitMode(handle, MASK, FTDI_BITMODE_ASYNC), ADAPTER_OK);
    for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> bytes = LowsThenHigh();
        if (round % 2 == 1) {
            for (uint8_t& byte : bytes) {
                byte ^= MASK; // highs, then one low
            }
        }
        uint32_t written = 0;
        ASSERT_EQ(driver.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written),
                  0u);
        EXPECT_EQ(written, bytes.size());
        uint8_t pins = 0;
        ASSERT_EQ(driver.GetBitMode(handle, &pins), ADAPTER_OK);
        EXPECT_EQ(pins & MASK, bytes.back()) << "round " << round;
    }
    EXPECT_EQ(driver.Close(handle), ADAPTER_OK);
    const std::vector<std::string> reads = TakePinReads();
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(ServedBehind(reads), 0u) << "the driver read the pins before the FIFO had drained";
}

// Synchronous bit-bang as the vendor documents it: the chip reads the pins, then applies the
// next byte, so each sample is one byte behind; and it stops applying bytes while its 256-byte
// FIFO of samples is full, until the host reads them.
TEST_F(FtdiEmulation, SynchronousSamplesAreOneByteBehindAndAFullFifoStopsTheChip) {
    ftdi_context* context = ftdi_new();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(ftdi_usb_open(context, 0x0403, 0x6001), 0) << ftdi_get_error_string(context);
    ASSERT_EQ(ftdi_set_baudrate(context, SLOW_BAUD), 0);
    ASSERT_EQ(ftdi_set_bitmode(context, 0xFF, BITMODE_SYNCBB), 0);
    // A close and an open send the chip nothing that resets its pins: it stays powered and in
    // bit-bang mode, driving what it last applied, so they hold what the last program left.
    unsigned char before = 0;
    ASSERT_EQ(ftdi_read_pins(context, &before), 0);
    // 300 bytes, all different from their neighbours: 256 fill the samples' FIFO, the other
    // 44 wait in the FIFO to the pins, so the write completes.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(ftdi_write_data(context, bytes.data(), 300), 300);
    // Long enough for all 300 at the pace, were the chip not stopped.
    usleep(100 * 1000);
    unsigned char pins = 0;
    ASSERT_EQ(ftdi_read_pins(context, &pins), 0);
    EXPECT_EQ(pins, bytes[255]) << "the chip went on with its samples' FIFO full";
    std::vector<uint8_t> samples;
    for (int tries = 0; tries < 200 && samples.size() < bytes.size(); ++tries) {
        unsigned char chunk[512];
        int got = ftdi_read_data(context, chunk, static_cast<int>(bytes.size() - samples.size()));
        ASSERT_GE(got, 0) << ftdi_get_error_string(context);
        samples.insert(samples.end(), chunk, chunk + got);
    }
    ASSERT_EQ(samples.size(), bytes.size());
    EXPECT_EQ(samples[0], before); // the pins before the first byte
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], bytes[i - 1]) << "sample " << i;
    }
    ftdi_usb_close(context);
    ftdi_free(context);
}

} // namespace
