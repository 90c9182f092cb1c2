// The device options of -Asim:..., the flash image file and the waveform file.
#include "ftdi/ftdi_facts.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Checks how option text becomes a simulated chip, at three depths: parsing into an Msp430Config,
// creating a device from an option list, and opening the whole link with an image file behind it.
// Two parameterised tables feed the first two, good options going to Msp430ParseOptions and bad
// ones to SimCreateDevice. The image tests keep their own files under SIM_TEST_DIR and depend on
// order: a device must be closed or destroyed before its image is read back or opened again. The
// POSIX part swaps a FIFO in between open and close.
std::string TestFile(const char* name) {
    return std::string(SIM_TEST_DIR) + "/" + name;
}

// The check is a plain function pointer, so the lambdas in the table must capture nothing.
struct GoodOptionCase {
    std::vector<std::string> options;
    void (*check)(const Msp430Config&);
};

class GoodOptions : public ::testing::TestWithParam<GoodOptionCase> {};

TEST_P(GoodOptions, SetTheDevice) {
    Msp430Config config;
    // Starts as true so that the later EXPECT_FALSE shows the parser cleared it.
    bool none = true;
    SimRefusal refusal;
    ASSERT_TRUE(Msp430ParseOptions(GetParam().options, &config, &none, &refusal))
        << refusal.subject;
    EXPECT_FALSE(none);
    GetParam().check(config);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, GoodOptions,
    ::testing::Values(
        GoodOptionCase{{},
                       [](const Msp430Config& c) {
                           // An empty list is valid too and gives the defaults.
                           EXPECT_EQ(c.deviceId, 0xF149);
                           EXPECT_FALSE(c.singlePassErase);
                           EXPECT_EQ(c.jtagIdentity, 0x89);
                       }},
        GoodOptionCase{{"id=f227"},
                       [](const Msp430Config& c) {
                           EXPECT_EQ(c.deviceId, 0xF227);
                           // Follows from the id alone: no option here asks for it, and the
                           // default F149 has it false.
                           EXPECT_TRUE(c.singlePassErase);
                       }},
        GoodOptionCase{{"id=1234", "locked", "jtagid=88"},
                       [](const Msp430Config& c) {
                           EXPECT_EQ(c.deviceId, 0x1234);
                           EXPECT_TRUE(c.locked);
                           EXPECT_EQ(c.jtagIdentity, 0x88);
                       }},
        GoodOptionCase{{"fetch=7", "ready=never"},
                       [](const Msp430Config& c) {
                           EXPECT_EQ(c.fetchCaptures, 7);
                           // The word "never" is stored as 0 captures, so 0 here means no
                           // readiness rather than readiness at once.
                           EXPECT_EQ(c.readyCaptures, 0);
                       }},
        GoodOptionCase{{"id=F213"},
                       [](const Msp430Config& c) {
                           // The id decides this as well: F213 starts with LOCKA set, while F149
                           // below has it clear.
                           EXPECT_TRUE(c.lockA);
                           EXPECT_FALSE(c.blankSegmentA);
                           // The pace is held in thousandths, so the default of 4 bytes a second
                           // per baud reads 4000 and 3.5 reads 3500.
                           EXPECT_EQ(c.clockPaceMilli, 4000u);
                       }},
        GoodOptionCase{{"id=F149", "segmenta=blank", "clockpace=3.5", "state=s.txt"},
                       [](const Msp430Config& c) {
                           EXPECT_FALSE(c.lockA);
                           EXPECT_TRUE(c.blankSegmentA);
                           EXPECT_EQ(c.clockPaceMilli, 3500u);
                           EXPECT_EQ(c.stateFile, "s.txt");
                       }},
        GoodOptionCase{{"clockpace=0.001", "segmenta=factory"},
                       [](const Msp430Config& c) {
                           // The smallest pace that fits in thousandths. The next case takes the
                           // largest, 1000; 0.0001 and 1000.5 are among the refused options below.
                           EXPECT_EQ(c.clockPaceMilli, 1u);
                           EXPECT_FALSE(c.blankSegmentA);
                       }},
        GoodOptionCase{{"clockpace=1000"},
                       [](const Msp430Config& c) { EXPECT_EQ(c.clockPaceMilli, 1000000u); }},
        GoodOptionCase{{"pinpause=123456:5"},
                       [](const Msp430Config& c) {
                           // Both numbers are decimal, unlike the ids and addresses, which are
                           // hexadecimal.
                           EXPECT_EQ(c.pinPauseAt, 123456u);
                           EXPECT_EQ(c.pinPauseMs, 5u);
                       }},
        GoodOptionCase{{"flashstart=E000"},
                       [](const Msp430Config& c) { EXPECT_EQ(c.flashStart, 0xE000); }},
        GoodOptionCase{{"deadrow=F010", "cpustop=0213"},
                       [](const Msp430Config& c) {
                           ASSERT_EQ(c.deadRows.size(), 1u);
                           EXPECT_EQ(c.deadRows[0], 0xF010);
                           // Bit 0 of the address is dropped, so 0213 stops at the word 0x0212.
                           EXPECT_EQ(c.cpuStop, 0x0212);
                       }},
        GoodOptionCase{{"stuck=8000", "stuck=9003:0101"}, [](const Msp430Config& c) {
                           // A repeated option adds an entry, in the order given, instead of
                           // replacing the earlier one.
                           ASSERT_EQ(c.stuck.size(), 2u);
                           EXPECT_EQ(c.stuck[0].address, 0x8000);
                           // Without a mask the whole word is stuck. With one, as in 9003:0101,
                           // just those bits are, and the odd address is rounded down to 0x9002.
                           EXPECT_EQ(c.stuck[0].ones, 0xFFFF);
                           EXPECT_EQ(c.stuck[1].address, 0x9002);
                           EXPECT_EQ(c.stuck[1].ones, 0x0101);
                       }}));

class BadOptions : public ::testing::TestWithParam<const char*> {};

TEST_P(BadOptions, FailTheOpenAndAreNamed) {
    bool failed = false;
    Said said1;
    // The valid id comes first, so the open has to fail on the second option.
    SimPinTarget* target = SimCreateDevice({"id=F149", GetParam()}, &failed);
    const std::string text = said1.Errors();
    EXPECT_EQ(target, nullptr);
    EXPECT_TRUE(failed);
    // The message must quote the option exactly as typed, for example 'fetch=0'.
    EXPECT_NE(text.find(std::string("'") + GetParam() + "'"), std::string::npos) << text;
}

// Many entries are near misses of accepted values: flashstart=E010 against E000, a five-digit id,
// a jtagid wider than a byte, cpustop one past 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Sim, BadOptions,
    ::testing::Values("id=", "id=G149", "id=12345", "colour=red", "locked=1", "fetch=0", "fetch=x",
                      "ready=-1", "jtagid=189", "stuck=0200", "stuck=8000:0",
                      "stuck=8000:", "deadrow=0FFF", "deadrow=", "cpustop=10000",
                      "cpustop=", "pinpause=5", "pinpause=5:0", "pinpause=:5", "pinpause=-1:5",
                      "pinpause=5:x", "flashstart=1000", "flashstart=E010", "flashstart=FF00",
                      "flashstart=", "target=x", "flash=", "vcd=/nonexistent-dir/w.vcd",
                      "segmenta=", "segmenta=yes", "clockpace=", "clockpace=0", "clockpace=0.0001",
                      "clockpace=-4", "clockpace=4x", "clockpace=.5", "clockpace=1000.5",
                      "state="));

TEST(Options, TargetNoneAttachesNothing) {
    bool failed = false;
    // A null device has two meanings, and the failed flag tells them apart: here nothing was asked
    // for, so it stays false.
    EXPECT_EQ(SimCreateDevice({"target=none"}, &failed), nullptr);
    EXPECT_FALSE(failed);
}

// The virtual chip keeps its memory in the image file: programmed in one run, it is found
// programmed by the next; the file is the raw 64 KiB address space.
TEST(Options, FlashImageIsSavedAtCloseAndLoadedAtOpen) {
    const std::string path = TestFile("chip.bin");
    std::remove(path.c_str());
    const std::vector<uint16_t> words = BlockWords(0xE000);
    {
        ASSERT_TRUE(AdapterSelect(("sim:id=F227,flash=" + path).c_str()));
        // At 230400 baud and the default pace the flash clock is 230400 x 4 / 2 = 460800 Hz,
        // inside the 257 to 476 kHz window, so the erase and the write take effect.
        LinkSettings settings = {230400, 0, 0x0B, false};
        ASSERT_TRUE(LinkStart(settings));
        ASSERT_EQ(TargetConnect(), 1);
        FlashErase(ERASE_ALL, 0xFE00);
        FlashWrite(0xE000, 128, words.data());
        // The image is saved by the close, so the file must not be read before this.
        LinkClose();
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 0x10000u);
    // The device id lies high byte first, while the flash words checked next lie low byte first.
    EXPECT_EQ(image[0x0FF0], 0xF2);
    EXPECT_EQ(image[0x0FF1], 0x27);
    EXPECT_EQ(image[0xE000], words[0] & 0xFF);
    EXPECT_EQ(image[0xE001], words[0] >> 8);
    // The 128 words fill 0xE000 to 0xE0FF, so this is the first byte after them, still erased.
    EXPECT_EQ(image[0xE100], 0xFF);
    {
        // No id this time: the programmed words can come from nowhere but the file.
        ASSERT_TRUE(AdapterSelect(("sim:flash=" + path).c_str()));
        LinkSettings settings = {230400, 0, 0x0B, false};
        ASSERT_TRUE(LinkStart(settings));
        ASSERT_EQ(TargetConnect(), 1);
        EXPECT_EQ(VerifyBlock(0xE000, 128, words.data()), 1);
        EXPECT_EQ(BlankCheck(0xE100, 128), 1);
        LinkClose();
    }
}

TEST(Options, FlashImageOfTheWrongSizeFailsTheOpen) {
    const std::string path = TestFile("short.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Twelve bytes, where an image has 65536.
    std::fputs("not an image", f);
    std::fclose(f);
    bool failed = false;
    Said said2;
    EXPECT_EQ(SimCreateDevice({"flash=" + path}, &failed), nullptr);
    EXPECT_NE(said2.Errors().find("flash="), std::string::npos);
    EXPECT_TRUE(failed);
}

// An F2xx chip without its image file yet is factory-fresh, calibration in segment A; once the
// file exists, segment A is whatever the file holds.
TEST(Options, F2xxSegmentAFromTheFactoryOrFromTheFile) {
    const std::string path = TestFile("f2xx.bin");
    std::remove(path.c_str());
    uint8_t factory[64];
    // The reference copy is built for the same id, since the calibration differs from part to
    // part.
    Msp430FactorySegmentA(0xF213, factory);
    bool failed = false;
    std::unique_ptr<SimPinTarget> fresh(SimCreateDevice({"id=F213", "flash=" + path}, &failed));
    ASSERT_FALSE(failed);
    SimMsp430& chip = static_cast<SimMsp430&>(*fresh);
    EXPECT_EQ(std::vector<uint8_t>(chip.Memory() + 0x10C0, chip.Memory() + 0x1100),
              std::vector<uint8_t>(factory, factory + 64));
    // A fill unlike erased flash (0xFF), so a match at the end shows that segment A was read from
    // the file.
    std::vector<uint8_t> image(0x10000, 0x5A);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    // One run at a time uses an image: a second chip on it is refused while the first lives.
    Said said3;
    EXPECT_EQ(SimCreateDevice({"id=F213", "flash=" + path}, &failed), nullptr);
    EXPECT_EQ(said3.Errors(),
              "sim: the simulated chip's image is in use by another run (option 'flash=" + path +
                  "')\n");
    // Cleared by hand so that the assertion after the next open judges that open alone.
    failed = false;
    // Releases the image; while this chip lives, the next open would be refused. The final check
    // also relies on its destruction not writing the factory contents over the new file.
    fresh.reset();
    std::unique_ptr<SimPinTarget> loaded(SimCreateDevice({"id=F213", "flash=" + path}, &failed));
    ASSERT_FALSE(failed);
    SimMsp430& again = static_cast<SimMsp430&>(*loaded);
    EXPECT_EQ(std::vector<uint8_t>(again.Memory() + 0x10C0, again.Memory() + 0x1100),
              std::vector<uint8_t>(64, 0x5A));
}

} // namespace

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The image is checked again when it is saved: a path that has become a FIFO since the open is
// not written through, the close says the image was not saved, and the FIFO stays.
TEST(Options, AnImageThatCannotBeSavedFailsTheClose) {
    const std::string path = TestFile("unsaved.bin");
    std::remove(path.c_str());
    ASSERT_EQ(SimOpen(0, ("flash=" + path).c_str()), ADAPTER_OK);
    // mkfifo fails if the name exists, so this also shows that the open created no image file at
    // the path.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Said said4;
    // Opening a FIFO for writing normally blocks until a reader appears, so a close that did not
    // check the file type first could hang here.
    EXPECT_EQ(SimClose(), ADAPTER_IMAGE_NOT_SAVED);
    EXPECT_EQ(said4.Errors(), "sim: cannot save the flash image to '" + path +
                                  "'\nsim: it is a FIFO, not a regular file\n");
    struct stat st;
    // lstat looks at the entry itself and does not follow a link, so the FIFO must still be there
    // under its own name.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::remove(path.c_str());
    // The lock is a separate file beside the image, so removing the image path does not take it
    // away.
    std::remove((path + ".lock").c_str());
}

} // namespace
#endif
