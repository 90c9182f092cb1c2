// The tester's passes on the simulated adapter, with standard input as the keyboard: a pipe
// whose bytes are the keys. Every key that a case types before the run is waiting before the
// first pass, so the number of passes is exact.
#include "tester/tester.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "sim/sim_adapter.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A pipe on standard input for the life of the object; the old standard input comes back.
class KeysOnStdin {
  public:
    KeysOnStdin() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        saved_ = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        writer_ = fds[1];
    }
    ~KeysOnStdin() {
        End();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    void Type(const std::string& keys) {
        ASSERT_GE(writer_, 0);
        ASSERT_EQ(write(writer_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The end of input.
    void End() {
        if (writer_ >= 0) {
            close(writer_);
            writer_ = -1;
        }
    }

  private:
    int saved_ = -1;
    int writer_ = -1;
};

// Types keys, and may end the input, the first time the adapter applies bytes to the pins or
// samples them: that is, in the middle of a pass.
class KeysInPass : public SimPinTarget {
  public:
    KeysInPass(KeysOnStdin& keys, const std::string& typed, bool end)
        : keys_(keys), typed_(typed), end_(end) {}
    void Apply(const uint8_t*, size_t, uint8_t) override { Touch(); }
    uint8_t Drive() override {
        Touch();
        return 0xFF;
    }

  private:
    void Touch() {
        if (done_) {
            return;
        }
        done_ = true;
        keys_.Type(typed_);
        if (end_) {
            keys_.End();
        }
    }
    KeysOnStdin& keys_;
    std::string typed_;
    bool end_;
    bool done_ = false;
};

int CountWrites(uint32_t count) {
    int writes = 0;
    for (const SimCall& call : SimRecord()) {
        if (call.name == "FT_Write" && call.args[0] == count) {
            ++writes;
        }
    }
    return writes;
}

int CountCalls(const char* name) {
    int calls = 0;
    for (const SimCall& call : SimRecord()) {
        calls += call.name == name ? 1 : 0;
    }
    return calls;
}

// How many times a run said a line, exactly as given.
int CountSaid(const std::vector<SaidLine>& said, const SaidLine& line) {
    int count = 0;
    for (const SaidLine& each : said) {
        count += each == line ? 1 : 0;
    }
    return count;
}

// How many passes a run told the time of, each on standard output.
int CountTimeLines(const std::vector<SaidLine>& said) {
    int lines = 0;
    for (const SaidLine& line : said) {
        if (line.id == MSG_PAST_TIME) {
            EXPECT_EQ(line.severity, SAY_OUTPUT);
            ++lines;
        }
    }
    return lines;
}

// The counters line with which the close ends the run.
SaidLine CountersLine(uint32_t tck, uint32_t tdo) {
    return Says(SAY_OUTPUT, MSG_COUNTERS, static_cast<unsigned>(tck), static_cast<unsigned>(tdo));
}

class TesterPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(AdapterSelect("sim:target=none"));
        SimSetTestTarget(nullptr);
        SimKeepRecord(true);
        gTesterSettings = LinkSettings{921600, 0, 0xAC, true};
        gTesterOperation = 0;
        Reset();
    }
    void TearDown() override {
        SimSetTestTarget(nullptr);
        SimKeepRecord(false);
    }
    // The counters belong to the process; each run here starts them from 0.
    void Reset() {
        SimRecordClear();
        gdwTck = 0;
        gdwTdo = 0;
    }
    // One run of the tester; returns what it said.
    std::vector<SaidLine> Run() {
        Said said;
        TesterRun();
        return said.Lines();
    }
};

// A run of N passes writes a full queue once for every 63,448 bytes put. Comparing runs of
// 1 to 40 passes shows which passes hold a write: the ones where a full queue is first reached.
TEST_F(TesterPassTest, WritePassesHoldingAFullQueue) {
    std::vector<int> passesWithWrite;
    int fullBefore = 0;
    for (int passes = 1; passes <= 40; ++passes) {
        Reset();
        KeysOnStdin keys;
        keys.Type(std::string(passes, 'k'));
        keys.End();
        const std::vector<SaidLine> said = Run();
        int full = CountWrites(LINK_QUEUE_SIZE);
        uint32_t rest = static_cast<uint32_t>(TESTER_WRITE_COUNT * passes) % LINK_QUEUE_SIZE;
        EXPECT_LE(full, fullBefore + 1) << passes;
        if (full > fullBefore) {
            passesWithWrite.push_back(passes);
        }
        fullBefore = full;
        EXPECT_EQ(CountWrites(rest), 1) << "the close writes the rest, pass " << passes;
        EXPECT_EQ(CountTimeLines(said), passes);
        EXPECT_EQ(gdwTck, static_cast<uint32_t>(TESTER_WRITE_COUNT * passes));
        EXPECT_EQ(gdwTdo, 0u);
        EXPECT_EQ(CountSaid(said, CountersLine(TESTER_WRITE_COUNT * passes, 0)), 1) << passes;
    }
    EXPECT_EQ(passesWithWrite, (std::vector<int>{7, 13, 20, 26, 32, 39}));
}

TEST_F(TesterPassTest, WrittenBytesAlternateFromAC) {
    KeysOnStdin keys;
    keys.Type("kkkkkkk");
    keys.End();
    Run();
    std::vector<uint8_t> bytes;
    for (const SimCall& call : SimRecord()) {
        bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
    }
    ASSERT_EQ(bytes.size(), 70000u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], i % 2 == 0 ? 0xAC : 0x00) << i;
    }
}

// The Escape comes while pass 7 writes the first full queue: that pass ends and prints its time.
TEST_F(TesterPassTest, EscapeDuringAPassStopsAfterIt) {
    KeysOnStdin keys;
    KeysInPass escape(keys, "\x1b", false);
    SimSetTestTarget(&escape);
    const std::vector<SaidLine> said = Run();
    EXPECT_EQ(CountTimeLines(said), 7);
    EXPECT_EQ(gdwTck, 70000u);
}

// Passes 1 to 6 find no key waiting (the input is still open) and run; the key typed in pass 7
// is dropped at the start of pass 8, and the end of input stops the test before pass 9.
TEST_F(TesterPassTest, OtherKeyDoesNotStop) {
    KeysOnStdin keys;
    KeysInPass other(keys, "x", true);
    SimSetTestTarget(&other);
    const std::vector<SaidLine> said = Run();
    EXPECT_EQ(CountTimeLines(said), 8);
    EXPECT_EQ(gdwTck, 80000u);
}

TEST_F(TesterPassTest, EscapeDuringAReadPass) {
    gTesterOperation = 1;
    KeysOnStdin keys;
    KeysInPass escape(keys, "\x1b", false);
    SimSetTestTarget(&escape);
    const std::vector<SaidLine> said = Run();
    EXPECT_EQ(CountTimeLines(said), 1);
    EXPECT_EQ(gdwTdo, 1000u);
    EXPECT_EQ(CountCalls("FT_GetBitMode"), 1000);
    EXPECT_EQ(CountCalls("FT_Write"), 0);
    EXPECT_EQ(CountSaid(said, CountersLine(0, 1000)), 1);
}

// Raises a signal the first time the adapter samples the pins (and again at the next samples,
// to the count given): in the middle of a read pass.
class SignalInPass : public SimPinTarget {
  public:
    SignalInPass(int signalNumber, int times) : signal_(signalNumber), times_(times) {}
    void Apply(const uint8_t*, size_t, uint8_t) override {}
    uint8_t Drive() override {
        if (++samples_ <= times_) {
            raise(signal_);
        } else if (samples_ > 5 * TESTER_READ_COUNT) {
            std::_Exit(3); // the passes went on regardless: fail rather than hang
        }
        return 0xFF;
    }

  private:
    int signal_;
    int times_;
    int samples_ = 0;
};

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return lines;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        lines.push_back(text);
    }
    std::fclose(file);
    return lines;
}

// A read test with the latency timer set, on a record file; the signal comes in the first pass,
// as often as asked.
void ReadUntilTheSignal(int signalNumber, const std::string& record, int times = 1) {
    KeysOnStdin keys; // open and empty: no key ever stops the passes
    SignalInPass target(signalNumber, times);
    SimSetTestTarget(&target);
    AdapterSelect(("sim:record=" + record).c_str());
    gTesterSettings = LinkSettings{921600, 5, 0xAC, true};
    gTesterOperation = 1;
    TesterRun();
    std::exit(0); // not reached: the signal ends the run
}

struct StopCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << "SIG" << c.name;
}

class TesterSignalTest : public ::testing::TestWithParam<StopCase> {};

// A signal that asks the tester to stop lets the pass under way end; then the adapter gets
// its latency timer back and is closed, and only then does the signal end the process.
TEST_P(TesterSignalTest, EndsThePassRestoresTheLatencyClosesThenDies) {
    const StopCase& c = GetParam();
    const std::string record = testing::TempDir() + "tester_signal_" + c.name + ".txt";
    std::remove(record.c_str());
    EXPECT_EXIT(ReadUntilTheSignal(c.signalNumber, record), testing::KilledBySignal(c.signalNumber),
                "");
    std::vector<std::string> lines = FileLines(record);
    int samples = 0;
    for (const std::string& line : lines) {
        samples += line.compare(0, 13, "FT_GetBitMode") == 0 ? 1 : 0;
    }
    EXPECT_EQ(samples, TESTER_READ_COUNT) << "one whole pass, then the stop";
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string>{"Sleep 50", "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"}));
}

class TesterSecondSignalTest : public ::testing::TestWithParam<StopCase> {};

// The user will not wait for the pass: a second signal has the adapter given back, its latency
// timer restored, right after the sample under way, and then the first signal ends the process.
TEST_P(TesterSecondSignalTest, GivesTheAdapterBackAfterTheSampleUnderWay) {
    const StopCase& c = GetParam();
    const std::string record = testing::TempDir() + "tester_twice_" + c.name + ".txt";
    std::remove(record.c_str());
    EXPECT_EXIT(ReadUntilTheSignal(c.signalNumber, record, 2),
                testing::KilledBySignal(c.signalNumber), "");
    std::vector<std::string> lines = FileLines(record);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"}));
    EXPECT_EQ(lines[lines.size() - 3].compare(0, 13, "FT_GetBitMode"), 0)
        << lines[lines.size() - 3];
    int samples = 0;
    for (const std::string& line : lines) {
        samples += line.compare(0, 13, "FT_GetBitMode") == 0 ? 1 : 0;
    }
    EXPECT_EQ(samples, 2);
}

std::string StopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Signals, TesterSignalTest,
                         ::testing::Values(StopCase{"INT", SIGINT}, StopCase{"TERM", SIGTERM},
                                           StopCase{"HUP", SIGHUP}, StopCase{"QUIT", SIGQUIT},
                                           StopCase{"PIPE", SIGPIPE}),
                         StopCaseName);
// A closed pipe is never the second request: the tester's last output may raise one more.
INSTANTIATE_TEST_SUITE_P(Signals, TesterSecondSignalTest,
                         ::testing::Values(StopCase{"INT", SIGINT}, StopCase{"TERM", SIGTERM},
                                           StopCase{"HUP", SIGHUP}, StopCase{"QUIT", SIGQUIT}),
                         StopCaseName);

TEST(KeyboardPipeTest, BytesAreKeysAndTheEndIsEscape) {
    KeysOnStdin keys;
    KeyboardBegin();
    EXPECT_FALSE(KeyAvailable()); // nothing typed yet: the look does not wait
    keys.Type("a\x1b[");
    EXPECT_TRUE(KeyAvailable());
    EXPECT_EQ(KeyRead(), 'a');
    // Outside a terminal an Escape is never the start of a longer key.
    EXPECT_EQ(KeyRead(), 27);
    EXPECT_EQ(KeyRead(), '[');
    EXPECT_FALSE(KeyAvailable());
    keys.End();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(KeyAvailable());
        EXPECT_EQ(KeyRead(), 27);
    }
    KeyboardEnd();
}

TEST(KeyboardPipeTest, BeginForgetsAnEarlierEnd) {
    {
        KeysOnStdin ended;
        KeyboardBegin();
        ended.End();
        EXPECT_EQ(KeyRead(), 27);
        KeyboardEnd();
    }
    KeysOnStdin keys;
    KeyboardBegin();
    EXPECT_FALSE(KeyAvailable());
    KeyboardEnd();
}

TEST(KeyboardPipeTest, ClosedInputReadsAsEscape) {
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    KeyboardBegin();
    EXPECT_TRUE(KeyAvailable());
    EXPECT_EQ(KeyRead(), 27);
    KeyboardEnd();
    dup2(saved, STDIN_FILENO);
    close(saved);
}

} // namespace
