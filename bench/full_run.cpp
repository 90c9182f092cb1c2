/*
 * Programs, reads back and measures a simulated MSP430 within this process, through the same link
 * and programmer calls throughout. The benches set up global state, namely the selected adapter,
 * its test target and the programmer settings, so only one may be alive at a time. A run notes the
 * counters gdwTck and gdwTdo, sends standard output to a log while the link is open, and takes the
 * differences afterwards. Programming runs then check the log and the simulated flash, and the
 * read-back run compares S-records. The text, file and clock helpers also serve the runs in child
 * processes.
 */
#include "bench/full_run.h"

#include "bench/wire_model.h"

#include "adapter/adapter.h"
#include "link/link.h"
#include "platform/platform.h"
#include "programmer/programmer.h"
#include "sim/msp430.h"
#include "sim/sim_adapter.h"
#include "srec/srec.h"
#include "target/target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <time.h>
#include <unistd.h>

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are valid durations.
uint64_t SteadyNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Counts the CPU time of all threads of this process; time spent sleeping or blocked is not in it.
uint64_t CpuNs() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Passes the call on and adds its duration to ns_, so the time spent in the simulated device can
// be told apart from the rest of a run. The clock readings have a cost of their own, which
// TimerPairNs measures.
void TimedTarget::Apply(const uint8_t* states, size_t count, uint8_t mask) {
    uint64_t t0 = SteadyNs();
    inner_->Apply(states, count, mask);
    ns_ += SteadyNs() - t0;
    ++applies_;
    states_ += count;
}

uint8_t TimedTarget::Drive() {
    uint64_t t0 = SteadyNs();
    uint8_t levels = inner_->Drive();
    ns_ += SteadyNs() - t0;
    ++drives_;
    return levels;
}

StdoutToFile::StdoutToFile(const std::string& path) {
    // Text still in the stdio buffer belongs to the old output and must leave before the
    // descriptor is switched, or it would land in the log.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        // When the log cannot be opened the output is dropped, so the run still goes ahead but
        // leaves no log to check.
        fd = open("/dev/null", O_WRONLY);
    }
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutToFile::~StdoutToFile() {
    // Flushes the rest into the log before the old output returns. The log is therefore complete
    // only once this object is gone, and callers read it after that.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

LinkRunTimes TimeLinkRun(const std::string& logPath, void (*body)(const InputFile&),
                         const InputFile& input) {
    LinkRunTimes times;
    const uint32_t tck0 = gdwTck, tdo0 = gdwTdo;
    StdoutToFile quiet(logPath);
    const uint64_t cpu0 = CpuNs(), wall0 = SteadyNs();
    // When the link does not start, body and LinkStop are skipped; the times and counts are still
    // filled in, and the caller learns of the failure from the log.
    if (LinkStart(gProgrammerSettings)) {
        body(input);
        LinkStop();
    }
    times.cpuNs = static_cast<double>(CpuNs() - cpu0);
    times.wallNs = static_cast<double>(SteadyNs() - wall0);
    times.bytes = gdwTck - tck0;
    times.samples = gdwTdo - tdo0;
    return times;
}

// A file that cannot be opened gives the same empty text as an empty one. Reading in binary mode
// by length keeps zero bytes, which the saved chip memories need.
std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return text;
}

Bench::Bench() {
    device.reset(new SimMsp430(Msp430Config()));
    // The proxy keeps a plain pointer to the device, so the device must exist first and outlive
    // it.
    proxy.reset(new TimedTarget(device.get()));
    SimKeepRecord(false);
    AdapterSelect("sim");
    SimSetTestTarget(proxy.get());
}

Bench::~Bench() {
    // Detaches the target first: this body runs before the members are destroyed, so the simulator
    // is not left with a pointer to a dead proxy.
    SimSetTestTarget(nullptr);
}

namespace {

// Stops at the first difference and puts its chip address in failure; on success failure is left
// as it was.
bool FlashHolds(SimMsp430& device, const std::vector<uint8_t>& image, std::string* failure) {
    for (uint32_t i = 0; i < image.size(); ++i) {
        if (device.Memory()[BENCH_IMAGE_START + i] != image[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "flash differs at 0x%04X",
                          static_cast<unsigned>(BENCH_IMAGE_START + i));
            *failure = text;
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<uint8_t> BenchImage() {
    std::vector<uint8_t> image(BENCH_IMAGE_BYTES);
    // A fixed seed gives the same image on each run, which keeps measurements comparable. It must
    // not be zero, since this xorshift generator would then yield only zeros.
    uint32_t x = 0x2545F491u;
    for (uint8_t& byte : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

// Writes a header record, data records of up to 32 bytes and an end record that carries start. An
// image of 40 bytes gives data records of 32 and 8 bytes. Addresses have 16 bits, so start plus
// the image size must not pass 0x10000.
std::string SrecText(const std::vector<uint8_t>& image, uint32_t start) {
    std::string text;
    char line[128];
    auto record = [&](char type, uint32_t address, const uint8_t* data, size_t count) {
        // The header "bench" has 5 bytes, so its length is 08. Its sum is 08+62+65+6E+63+68 =
        // 0x208, whose inverted low byte is F7: the line reads S008000062656E6368F7.
        unsigned length = static_cast<unsigned>(count + 3); // address, data, checksum
        unsigned sum = length + ((address >> 8) & 0xFF) + (address & 0xFF);
        int n = std::snprintf(line, sizeof line, "S%c%02X%04X", type, length,
                              static_cast<unsigned>(address & 0xFFFF));
        for (size_t i = 0; i < count; ++i) {
            n += std::snprintf(line + n, sizeof line - n, "%02X", data[i]);
            sum += data[i];
        }
        std::snprintf(line + n, sizeof line - n, "%02X\n", ~sum & 0xFF);
        text += line;
    };
    const uint8_t header[] = {'b', 'e', 'n', 'c', 'h'};
    record('0', 0, header, sizeof header);
    // 32 data bytes make a line of 74 characters and a newline, which fits the 128 bytes of line.
    for (size_t offset = 0; offset < image.size(); offset += 32) {
        size_t count = image.size() - offset < 32 ? image.size() - offset : 32;
        record('1', static_cast<uint32_t>(start + offset), image.data() + offset, count);
    }
    record('9', start, nullptr, 0);
    return text;
}

// Creates a new file under /tmp and returns its path, or an empty string on failure. The caller
// removes the file. Empty text is valid and simply reserves a name, which the runs use for output
// files.
std::string WriteTempFile(const std::string& text, const char* stem) {
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return "";
    }
    ssize_t done = write(fd, text.data(), text.size());
    close(fd);
    if (done != static_cast<ssize_t>(text.size())) {
        return "";
    }
    return name.data();
}

// Programs the image once and fills in the measurements before judging the run, so they are there
// even when ok stays false. The checks go from cheap to thorough: the closing words in the log,
// the number of blocks, then the flash itself.
RunFigures ProgramOnce(const std::string& srecPath, const std::vector<uint8_t>& image,
                       const std::string& logPath) {
    RunFigures figures;
    figures.blocks = image.size() / IMAGE_BLOCK_SIZE;
    InputFile input;
    if (InputFileRead(srecPath.c_str(), &input) != INPUT_READ) {
        figures.failure = "cannot open " + srecPath;
        return figures;
    }
    // Created only after the input has been read, and kept until the end because the counts and
    // the flash are read from it after the run.
    Bench bench;
    const LinkRunTimes times = TimeLinkRun(logPath, ProgramDevice, input);
    InputFileFree(&input);
    figures.cpuNs = times.cpuNs;
    figures.wallNs = times.wallNs;
    figures.bytes = times.bytes;
    figures.samples = times.samples;
    figures.writes = bench.proxy->applies_;
    figures.states = bench.proxy->states_;
    figures.modelNs = static_cast<double>(bench.proxy->ns_);
    figures.timedCalls = bench.proxy->applies_ + bench.proxy->drives_;

    std::string log = ReadFile(logPath);
    size_t write = log.find("write ");
    if (write == std::string::npos || log.find(" done.", write) == std::string::npos) {
        figures.failure = "the run did not end with \" done.\" (see " + logPath + ")";
        return figures;
    }
    size_t dots = 0;
    // Skips the six characters of "write " and counts the unbroken row of dots, one for each
    // block: "write ... done." gives 3.
    for (size_t i = write + 6; i < log.size() && log[i] == '.'; ++i) {
        ++dots;
    }
    if (dots != figures.blocks) {
        figures.failure = "the run wrote " + std::to_string(dots) + " blocks, not " +
                          std::to_string(figures.blocks);
        return figures;
    }
    if (!FlashHolds(*bench.device, image, &figures.failure)) {
        return figures;
    }
    figures.ok = true;
    return figures;
}

// Runs single operations on one simulated device and puts the measured traffic beside what the
// wire model expects. The image must have at least 256 bytes.
std::vector<OperationTraffic> MeasureOperations(const std::vector<uint8_t>& image,
                                                const std::string& logPath) {
    std::vector<OperationTraffic> rows;
    Bench bench;
    WireCount w;
    uint16_t words[128];
    for (int i = 0; i < 128; ++i) {
        // Words are little-endian: the bytes 34 12 become 0x1234.
        words[i] = static_cast<uint16_t>(image[2 * i] | (image[2 * i + 1] << 8));
    }
    const uint16_t block = static_cast<uint16_t>(BENCH_IMAGE_START);

    StdoutToFile quiet(logPath);
    // Runs call on the device and expect on the model, and stores the growth of both sets of
    // counters as a row. w keeps adding up over all operations, hence the copy in before. A failed
    // operation still gets its row, marked in the name.
    auto measure = [&](const char* name, auto&& call, auto&& expect) {
        OperationTraffic row;
        row.name = name;
        uint32_t tck0 = gdwTck, tdo0 = gdwTdo;
        uint64_t writes0 = bench.proxy->applies_;
        WireCount before = w;
        bool good = call();
        expect();
        row.bytes = gdwTck - tck0;
        row.samples = gdwTdo - tdo0;
        row.writes = bench.proxy->applies_ - writes0;
        row.expectBytes = w.bytes - before.bytes;
        row.expectSamples = w.samples - before.samples;
        row.expectWrites = w.writes - before.writes;
        if (!good) {
            row.name += " (FAILED on the device)";
        }
        rows.push_back(row);
    };
    // The order from here on is part of the measurement, since each step works on the state left
    // by those before it: link, connection, erased flash, blank checks, one written block, its
    // verification, release and close. Moving the blank check of the main flash behind the block
    // write would make it fail.
    measure(
        "LinkStart", [] { return LinkStart(gProgrammerSettings); }, [&] { wire::LinkStart(w); });
    measure(
        "TargetConnect", [] { return TargetConnect() == 1; }, [&] { wire::Connect(w); });
    measure(
        "FlashErase (19 x 5300 pulses)",
        [] {
            FlashErase(ERASE_ALL, 0xFE00);
            return true;
        },
        [&] { wire::MassErase(w); });
    // 0x4000 words are 32 KiB, so the check runs from 0x8000 to the top of the address space.
    measure(
        "BlankCheck 0x8000, 0x4000 words", [] { return BlankCheck(0x8000, 0x4000) == 1; },
        [&] { wire::Psa(w, 0x4000); });
    measure(
        "BlankCheck 0x1000, 128 words", [] { return BlankCheck(0x1000, 128) == 1; },
        [&] { wire::Psa(w, 128); });
    // Zero words show the fixed cost of a call; the difference to the 128-word row below is the
    // cost of the data.
    measure(
        "FlashWrite, 0 words",
        [&] {
            FlashWrite(block, 0, words);
            return true;
        },
        [&] { wire::FlashWrite(w, 0); });
    measure(
        "FlashWrite, one block (128 words)",
        [&] {
            FlashWrite(block, 128, words);
            return true;
        },
        [&] { wire::FlashWrite(w, 128); });
    measure(
        "VerifyBlock, one block (128 words)", [&] { return VerifyBlock(block, 128, words) == 1; },
        [&] { wire::Psa(w, 128); });
    measure(
        "PsaCheck, 0 words", [&] { return PsaCheck(block, 0, words) == 1; },
        [&] { wire::Psa(w, 0); });
    measure(
        "TargetRelease 0xFFFE",
        [] {
            TargetRelease(RESET_VECTOR);
            return true;
        },
        [&] { wire::Release(w); });
    measure(
        "LinkClose",
        [] {
            LinkStop();
            return true;
        },
        [&] { wire::LinkClose(w); });
    return rows;
}

// Returns the average cost in nanoseconds of two clock readings, loop included. Multiplied by
// timedCalls of a run, it estimates how much of that run went into timing the device.
double TimerPairNs() {
    const int kPairs = 200000;
    uint64_t sink = 0;
    uint64_t t0 = SteadyNs();
    for (int i = 0; i < kPairs; ++i) {
        uint64_t a = SteadyNs();
        sink += SteadyNs() - a;
    }
    uint64_t t1 = SteadyNs();
    // Using sink keeps the compiler from dropping the differences; the sum does not reach this
    // value in practice.
    if (sink == UINT64_MAX) {
        std::puts("");
    }
    return static_cast<double>(t1 - t0) / kPairs;
}

// ---- Runs on the USB timing model ----

namespace {

// At 230400 baud this makes 921600 bytes a second.
const double USB_PACE = 4; // bytes a second per baud, the FT232R's measured asynchronous pace

// A fresh simulated MSP430 attached straight to the simulated adapter (it is told the baud
// rate, so the simulator's flash clock is known), the timing model on, the mode chosen.
struct UsbBench {
    std::unique_ptr<SimMsp430> device;
    // The settings are global and outlive the bench, so the previous values are kept here for the
    // destructor to put back.
    bool fastBefore;

    uint32_t baudBefore;

    UsbBench(const UsbChipModel& chip, bool fast, uint32_t baud, UsbSchedule schedule) {
        device.reset(new SimMsp430(Msp430Config()));
        SimKeepRecord(false);
        AdapterSelect("sim");
        SimSetTestTarget(device.get());
        fastBefore = gProgrammerSettings.fFast;
        baudBefore = gProgrammerSettings.dwBaudRate;
        gProgrammerSettings.fFast = fast;
        gProgrammerSettings.dwBaudRate = baud;
        UsbTimingStart(&chip, USB_PACE, schedule);
    }
    ~UsbBench() {
        // A null chip turns the timing model off. This and the detaching below must come before
        // the device member is destroyed.
        UsbTimingStart(nullptr, 0);
        gProgrammerSettings.fFast = fastBefore;
        gProgrammerSettings.dwBaudRate = baudBefore;
        SimSetTestTarget(nullptr);
    }
    // Collects the results of a run. Call it while the bench is alive, because its destructor ends
    // the timing and frees the device. tck0 and tdo0 are the counters noted before the link
    // started.
    void Finish(UsbRun* run, uint32_t tck0, uint32_t tdo0) {
        run->usb = UsbTimingResult();
        run->bytes = gdwTck - tck0;
        run->samples = gdwTdo - tdo0;
        run->simFlashHz = device->LastFlashClockHz();
        run->simClockExcesses = device->ClockExcessCount();
        run->largestRowNs = device->LargestRowProgramNs();
        run->rowLimitUs = device->RowProgramLimitUs();
    }
};

// The S1 lines of a file of S-records.
std::vector<std::string> DataRecords(const std::string& text) {
    std::vector<std::string> records;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then moves past the size
        // and the loop stops.
        end = end == std::string::npos ? text.size() : end;
        if (text.compare(at, 2, "S1") == 0) {
            records.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return records;
}

} // namespace

// Programs the image with the timing model on. With vanishAfter above zero the adapter is lost on
// the way, so neither the log nor the flash is checked and ok only says that the run came back.
UsbRun UsbProgramRun(const UsbChipModel& chip, bool fast, const std::string& srecPath,
                     const std::vector<uint8_t>& image, const std::string& logPath, uint32_t baud,
                     UsbSchedule schedule, bool ramWriter, uint64_t vanishAfter) {
    UsbRun run;
    InputFile input;
    if (InputFileRead(srecPath.c_str(), &input) != INPUT_READ) {
        run.failure = "cannot open " + srecPath;
        return run;
    }
    UsbBench bench(chip, fast, baud, schedule);
    if (vanishAfter > 0) {
        // Has to follow the construction of bench, which selects the plain "sim" and would undo
        // this choice.
        AdapterSelect(("sim:vanish=" + std::to_string(vanishAfter)).c_str());
    }
    FastWriterChoose(ramWriter);
    const uint32_t tck0 = gdwTck, tdo0 = gdwTdo;
    {
        // The inner block ends the redirection, so the log is flushed before it is read below.
        StdoutToFile quiet(logPath);
        if (LinkStart(gProgrammerSettings)) {
            ProgramDevice(input);
            LinkStop();
        }
    }
    // The writer choice and the adapter options are global too, and UsbBench does not restore
    // them; without these two lines they would carry over into the next run.
    FastWriterChoose(false);
    AdapterSelect("sim");
    InputFileFree(&input);
    bench.Finish(&run, tck0, tdo0);
    if (vanishAfter > 0) {
        run.ok = true; // the run's time after the loss is what is looked at
        return run;
    }
    const std::string log = ReadFile(logPath);
    if (log.find(" done.") == std::string::npos) {
        run.failure = "the run did not end with \" done.\"";
        return run;
    }
    run.ok = FlashHolds(*bench.device, image, &run.failure);
    return run;
}

// Puts the image straight into the simulated memory instead of programming it, so the traffic and
// time counted are those of reading alone. The baud rate is fixed at 230400.
UsbRun UsbReadBackRun(const UsbChipModel& chip, bool fast, const std::vector<uint8_t>& image,
                      const std::string& logPath, UsbSchedule schedule) {
    UsbRun run;
    const std::string out = WriteTempFile("", "quillon-bench-read");
    if (out.empty()) {
        run.failure = "cannot write a temporary file";
        return run;
    }
    UsbBench bench(chip, fast, 230400, schedule);
    // Sets 0x1000 to 0x10FF to the erased state, so its contents do not depend on the simulator's
    // starting values.
    std::memset(bench.device->Memory() + 0x1000, 0xFF, 0x100);
    std::memcpy(bench.device->Memory() + BENCH_IMAGE_START, image.data(), image.size());
    const uint32_t tck0 = gdwTck, tdo0 = gdwTdo;
    {
        StdoutToFile quiet(logPath);
        if (LinkStart(gProgrammerSettings)) {
            OpenDevice();
            // CloseDevice follows OpenDevice even when no connection is made; the output file then
            // stays empty and the comparison below reports the failure.
            if (ConnectDevice()) {
                ReadBack(out.c_str(), static_cast<uint16_t>(BENCH_IMAGE_START));
            }
            CloseDevice();
            LinkStop();
        }
    }
    bench.Finish(&run, tck0, tdo0);
    const std::vector<std::string> got = DataRecords(ReadFile(out));
    std::remove(out.c_str());
    // Only S1 lines are compared, so header and end records may differ. The data lines must match
    // in text, order and number: a different split into records or a record from outside the image
    // counts as a failure.
    if (got != DataRecords(SrecText(image, BENCH_IMAGE_START))) {
        run.failure = "the file read back does not hold the chip's flash";
        return run;
    }
    run.ok = true;
    return run;
}
