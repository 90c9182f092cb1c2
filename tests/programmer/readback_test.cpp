// The read back on the simulated MSP430 with one TDO sample inverted on its way to the host,
// as a bad wire would: the block it falls in no longer agrees with the chip's own signature,
// so the read stops there and an existing file keeps what it held.
#include "programmer/programmer.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"
#include "tests/support/sim_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const uint8_t TDO_BIT = 0x04;

// Passes the chip's pins through, inverting TDO in the sample with the given number (counted
// from 0 after Arm); none when that number is never reached.
class LossyWire : public SimPinTarget {
  public:
    explicit LossyWire(SimPinTarget* chip) : chip_(chip) {}
    void Arm(uint64_t sample) {
        flipAt_ = sample;
        samples_ = 0;
    }
    void Apply(const uint8_t* states, size_t count, uint8_t mask) override {
        chip_->Apply(states, count, mask);
    }
    uint8_t Drive() override {
        const uint8_t levels = chip_->Drive();
        return samples_++ == flipAt_ ? static_cast<uint8_t>(levels ^ TDO_BIT) : levels;
    }
    bool Close() override { return chip_->Close(); }

  private:
    SimPinTarget* chip_;
    uint64_t flipAt_ = UINT64_MAX;
    uint64_t samples_ = 0;
};

// Samples a read-back block costs: the two synchronisation captures that park and hold the
// CPU, 16 for each of its 128 words, then the 64 captures of its signature.
const uint64_t BLOCK_SYNC = 2 * 16;
const uint64_t BLOCK_WORDS = 128 * 16;
const uint64_t BLOCK_SAMPLES = BLOCK_SYNC + BLOCK_WORDS + 64;

struct LossCase {
    const char* name;
    uint64_t sample; // after the connect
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
    SimMsp430 device(DeviceConfig(0xF149));
    LossyWire wire(&device);
    SimSession session(&wire);
    ASSERT_TRUE(session.started());
    ASSERT_EQ(TargetConnect(), 1);

    std::string folder = ::testing::TempDir() + "readback-XXXXXX";
    const std::string path = OldFileIn(folder);
    ASSERT_FALSE(path.empty());
    wire.Arm(c.sample);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ReadBack(path.c_str(), 0xFE00); // information memory, then 0xFE00 and 0xFF00
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, c.out);
    const std::string file = ReadAll(path);
    if (c.written) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(file.compare(0, 2, "S0"), 0) << file.substr(0, 40);
    } else {
        EXPECT_EQ(err, "quillon: [" + path + "] was not written\n");
        EXPECT_EQ(file, "old contents\n");
    }
    EXPECT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "a temporary file was left beside back.mot";
}

const uint64_t SECOND = BLOCK_SAMPLES; // block 0xFE00 begins here

INSTANTIATE_TEST_SUITE_P(
    Samples, ReadBackLoss,
    ::testing::Values(
        LossCase{"NothingLost", UINT64_MAX, true, "read ... done.\n"},
        LossCase{"AWordOfInformationMemory", BLOCK_SYNC + 7 * 16 + 3, false,
                 "read  block 0x1000 does not read back as the chip's signature says.\n"},
        LossCase{"AWordOfTheSecondBlock", SECOND + BLOCK_SYNC + 100 * 16 + 5, false,
                 "read . block 0xFE00 does not read back as the chip's signature says.\n"},
        LossCase{"TheLastWordRead", 3 * BLOCK_SAMPLES - 64 - 1, false,
                 "read .. block 0xFF00 does not read back as the chip's signature says.\n"},
        LossCase{"TheSignatureOfTheSecondBlock", SECOND + BLOCK_SYNC + BLOCK_WORDS + 32 + 9, false,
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
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ReadBack(path.c_str(), 0xFF00);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    PlatformSetReplaceHook(nullptr);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, xfsz);

    EXPECT_EQ(out, "read .. done.\n");
    EXPECT_EQ(err, "quillon: cannot write the read-back file [" + path + "]\nquillon: " + c.reason +
                       "\n");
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
