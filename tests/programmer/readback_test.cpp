// The read back on the simulated MSP430 with one bit of a word or of a signature spoiled on
// its way to the host, as a bad wire would: the block it falls in no longer agrees with the
// chip's own signature, so the read stops there and an existing file keeps what it held.
#include "programmer/programmer.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"
#include "tests/support/said.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the chip's TDO spoils once: the bit of the word read at an address, or of the signature
// of the block from an address.
Msp430TdoFault WordBit(uint16_t address, uint8_t bit) {
    return Msp430TdoFault{false, address, bit};
}
Msp430TdoFault SignatureBit(uint16_t block, uint8_t bit) {
    return Msp430TdoFault{true, block, bit};
}

struct LossCase {
    const char* name;
    std::vector<Msp430TdoFault> faults;
    bool written;
    const char* out;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new folder from the template, with back.mot in it holding "old contents"; its path, or ""
// when the folder cannot be made.
std::string OldFileIn(std::string& folder) {
    if (mkdtemp(&folder[0]) == nullptr) {
        return "";
    }
    const std::string path = folder + "/back.mot";
    std::ofstream old(path, std::ios::binary);
    old << "old contents\n";
    return path;
}

class ReadBackLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(ReadBackLoss, StopsAtTheBlockWhoseSignatureDisagrees) {
    const LossCase& c = GetParam();
    Msp430Config config = DeviceConfig(0xF149);
    config.tdoFaults = c.faults;
    SimMsp430 device(config);
    SimSession session(&device);
    ASSERT_TRUE(session.started());
    ASSERT_EQ(TargetConnect(), 1);

    std::string folder = ::testing::TempDir() + "readback-XXXXXX";
    const std::string path = OldFileIn(folder);
    ASSERT_FALSE(path.empty());
    Said said;
    ReadBack(path.c_str(), 0xFE00); // information memory, then 0xFE00 and 0xFF00

    EXPECT_EQ(said.Output(), c.out);
    const std::string file = ReadAll(path);
    if (c.written) {
        EXPECT_EQ(said.Errors(), "");
        EXPECT_EQ(file.compare(0, 2, "S0"), 0) << file.substr(0, 40);
        // Each data byte of the file is the chip's own byte at its address.
        size_t bytes = 0;
        std::istringstream lines(file);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 2, "S1") != 0) {
                continue;
            }
            const unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
            const unsigned address = std::stoul(line.substr(4, 4), nullptr, 16);
            for (unsigned i = 0; i + 3 < count; ++i, ++bytes) {
                const unsigned byte = std::stoul(line.substr(8 + 2 * i, 2), nullptr, 16);
                ASSERT_EQ(byte, device.Memory()[address + i]) << line;
            }
        }
        EXPECT_GT(bytes, 0u);
    } else {
        EXPECT_EQ(said.Errors(), "quillon: [" + path + "] was not written\n");
        EXPECT_EQ(said.Count(MSG_READBACK_NOT_WRITTEN), 1u);
        EXPECT_EQ(file, "old contents\n");
    }
    EXPECT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "a temporary file was left beside back.mot";
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, ReadBackLoss,
    ::testing::Values(
        LossCase{"NothingLost", {}, true, "read ... done.\n"},
        LossCase{"AWordOfInformationMemory",
                 {WordBit(0x10E0, 3)},
                 false,
                 "read  block 0x1000 does not read back as the chip's signature says.\n"},
        LossCase{"AWordOfTheSecondBlock",
                 {WordBit(0xFEC8, 10)},
                 false,
                 "read . block 0xFE00 does not read back as the chip's signature says.\n"},
        LossCase{"TheLastWordRead",
                 {WordBit(0xFFFE, 0)},
                 false,
                 "read .. block 0xFF00 does not read back as the chip's signature says.\n"},
        LossCase{"TheSignatureOfTheSecondBlock",
                 {SignatureBit(0xFE00, 15)},
                 false,
                 "read . block 0xFE00 does not read back as the chip's signature says.\n"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

} // namespace

// ---- The file not written after a read that succeeded: the reason on the next line ----
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

std::string gHookPath;

// The path becomes a FIFO while the file is being written: the check at the rename finds it.
void BecomeFifo() {
    std::remove(gHookPath.c_str());
    mkfifo(gHookPath.c_str(), 0600);
}

struct NotWrittenCase {
    const char* name;
    const char* reason;
    bool sizeLimit; // a file size limit of 512 bytes (a full disk as the process sees it)
    bool fifo;      // the path replaced by a FIFO once the temporary file is made
};

class ReadBackNotWritten : public ::testing::TestWithParam<NotWrittenCase> {};

TEST_P(ReadBackNotWritten, SaysWhyOnTheNextLineAndKeepsTheFile) {
    const NotWrittenCase& c = GetParam();
    SimMsp430 device(DeviceConfig(0xF149));
    SimSession session(&device);
    ASSERT_TRUE(session.started());
    ASSERT_EQ(TargetConnect(), 1);
    std::string folder = ::testing::TempDir() + "readback-XXXXXX";
    const std::string path = OldFileIn(folder);
    ASSERT_FALSE(path.empty());
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    void (*xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (c.sizeLimit) {
        struct rlimit small = {512, before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    gHookPath = path;
    PlatformSetReplaceHook(c.fifo ? BecomeFifo : nullptr);
    Said said;
    ReadBack(path.c_str(), 0xFF00);
    PlatformSetReplaceHook(nullptr);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, xfsz);

    EXPECT_EQ(said.Output(), "read .. done.\n");
    EXPECT_EQ(said.Errors(), "quillon: cannot write the read-back file [" + path +
                                 "]\nquillon: " + c.reason + "\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (!c.fifo) {
        EXPECT_EQ(ReadAll(path), "old contents\n");
    } else {
        EXPECT_TRUE(S_ISFIFO(st.st_mode)); // never written through
    }
    EXPECT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "a temporary file was left beside back.mot";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ReadBackNotWritten,
    ::testing::Values(
        NotWrittenCase{"FileTooLarge", "the file would exceed the size allowed", true, false},
        NotWrittenCase{"BecameAFifo", "it is a FIFO, not a regular file", false, true}),
    [](const ::testing::TestParamInfo<NotWrittenCase>& info) { return info.param.name; });

} // namespace
