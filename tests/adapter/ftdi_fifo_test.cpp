// The identification of an MSP430 through the link and libftdi1 on an emulated FT232R paced in
// real time, its pin reads served at once (the fastest host): with the ftdi driver, and with
// plain libftdi1 calls that read the pins as soon as the write returns.
#include "adapter/adapter.h"
#include "chip_record.h"
#include "link/link.h"
#include "target/target.h"
#include "tests/support/said.h"

#include <ftdi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Plain libftdi1: what a driver does that trusts the write's return ----

ftdi_context* gPlain = nullptr;

AdapterStatus Result(int code) {
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}
AdapterStatus PlainOpen(int, AdapterHandle* handle) {
    gPlain = ftdi_new();
    *handle = gPlain;
    return Result(ftdi_usb_open(gPlain, 0x0403, 0x6001));
}
AdapterStatus PlainClose(AdapterHandle) {
    int code = ftdi_usb_close(gPlain);
    ftdi_free(gPlain);
    return Result(code);
}
AdapterStatus PlainWrite(AdapterHandle, const void* bytes, uint32_t count, uint32_t* written) {
    int code =
        ftdi_write_data(gPlain, static_cast<const unsigned char*>(bytes), static_cast<int>(count));
    *written = code > 0 ? static_cast<uint32_t>(code) : 0;
    return Result(code);
}
AdapterStatus PlainSetBaudRate(AdapterHandle, uint32_t baudRate) {
    return Result(ftdi_set_baudrate(gPlain, static_cast<int>(baudRate)));
}
AdapterStatus PlainSetLatencyTimer(AdapterHandle, uint8_t ms) {
    return Result(ftdi_set_latency_timer(gPlain, ms));
}
AdapterStatus PlainGetLatencyTimer(AdapterHandle, uint8_t* ms) {
    return Result(ftdi_get_latency_timer(gPlain, ms));
}
AdapterStatus PlainSetBitMode(AdapterHandle, uint8_t mask, uint8_t mode) {
    return Result(ftdi_set_bitmode(gPlain, mask, mode));
}
AdapterStatus PlainGetBitMode(AdapterHandle, uint8_t* pins) {
    return Result(ftdi_read_pins(gPlain, pins));
}

// Named, as the drivers' own tables are: no options, no synchronous samples, no list.
AdapterDriver PlainTable() {
    AdapterDriver driver = {};
    driver.name = "plain";
    driver.Open = PlainOpen;
    driver.Close = PlainClose;
    driver.Write = PlainWrite;
    driver.SetBaudRate = PlainSetBaudRate;
    driver.SetLatencyTimer = PlainSetLatencyTimer;
    driver.GetLatencyTimer = PlainGetLatencyTimer;
    driver.SetBitMode = PlainSetBitMode;
    driver.GetBitMode = PlainGetBitMode;
    return driver;
}
const AdapterDriver kPlain = PlainTable();

bool Emulated() {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    return path != nullptr && std::strstr(path, "standin") != nullptr;
}

// LinkStart at the programmer's settings but a low rate, TargetConnect, LinkStop; what the link
// says (the counters line) is not looked at. At 9600 baud
// the chip applies 38,400 bytes a second: a byte still in the FIFO is on its way for 26 us,
// longer than the host takes from the write's return to the pin read, even on a busy machine.
ConnectReport Connect() {
    const LinkSettings settings = {9600, 0, 0x0B, false};
    PortState = 0;
    Said said;
    EXPECT_TRUE(LinkStart(settings));
    TargetConnect();
    ConnectReport report = TargetConnectReport();
    LinkStop();
    return report;
}

TEST(FtdiFifo, TheDriverIdentifiesTheChip) {
    if (!Emulated()) {
        GTEST_SKIP() << "needs the stand-in libusb on LD_LIBRARY_PATH";
    }
    ASSERT_TRUE(AdapterSelect("ftdi"));
    TakePinReads();
    ConnectReport report = Connect();
    EXPECT_EQ(report.fault, CONNECT_OK);
    EXPECT_EQ(report.identity, 0x89);
    EXPECT_EQ(report.identifier, 0xF149);
    // The driver waits for the FIFO: the chip served every pin read after the last byte.
    const std::vector<std::string> reads = TakePinReads();
    EXPECT_FALSE(reads.empty());
    EXPECT_EQ(ServedBehind(reads), 0u) << reads.front();
}

// The fuse check and the identity scan sample TDO right after their last clock edges: read
// before those bytes have left the FIFO, TDO shows an older level. Whether the host was quick
// enough to get there first is the chip's record to tell, not the clock's: reads it served
// behind the FIFO lose the chip; reads it served after the drain, on a slow host, find it.
TEST(FtdiFifo, PlainLibftdiReadsBeforeTheFifoHasDrained) {
    if (!Emulated()) {
        GTEST_SKIP() << "needs the stand-in libusb on LD_LIBRARY_PATH";
    }
    AdapterUse(kPlain);
    TakePinReads();
    ConnectReport report = Connect();
    const std::vector<std::string> reads = TakePinReads();
    ASSERT_FALSE(reads.empty());
    if (ServedBehind(reads) > 0) {
        EXPECT_NE(report.fault, CONNECT_OK) << "identity " << int(report.identity);
    } else {
        EXPECT_EQ(report.fault, CONNECT_OK) << "every read came after the drain";
    }
}

} // namespace
