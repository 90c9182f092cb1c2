// A full programming run on the simulated adapter and MSP430, measured: host CPU split between
// the programmer and the device model, and the wire traffic it made.
#pragma once

#include "sim/msp430.h"
#include "sim/sim_adapter.h"

#include "sim/usb_timing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The image of the run: 32 KiB at 0x8000..0xFFFF of pseudo-random bytes (a fixed seed).
const uint32_t BENCH_IMAGE_START = 0x8000;
const uint32_t BENCH_IMAGE_BYTES = 0x8000;

std::vector<uint8_t> BenchImage();
// The image as Motorola S-records: an S0 header, S1 records of 32 data bytes, an S9 end;
// every checksum the complement of the sum of the bytes after the type digit.
std::string SrecText(const std::vector<uint8_t>& image, uint32_t start);
// Writes text to a new temporary file; returns its path ("" on failure).
std::string WriteTempFile(const std::string& text, const char* stem);

struct RunFigures {
    bool ok = false;         // every block written and verified, and the flash holds the image
    std::string failure;     // what went wrong otherwise
    double cpuNs = 0;        // process CPU time of the run
    double wallNs = 0;       // wall time of the run, pauses included
    double modelNs = 0;      // time spent inside the model's Apply and Drive
    uint64_t timedCalls = 0; // Apply + Drive calls timed
    uint64_t bytes = 0;      // gdwTck delta
    uint64_t samples = 0;    // gdwTdo delta
    uint64_t writes = 0;     // adapter writes that reached the pins
    uint64_t states = 0;     // pin states the model processed
    uint64_t blocks = 0;     // blocks in the image
};

// One run of the programmer from LinkStart to LinkStop, its standard output sent to logPath.
RunFigures ProgramOnce(const std::string& srecPath, const std::vector<uint8_t>& image,
                       const std::string& logPath);

// The traffic of each operation of the run, made by calling the layers directly on a fresh
// device: measured against the counts the byte costs imply.
struct OperationTraffic {
    std::string name;
    uint64_t bytes = 0, samples = 0, writes = 0;
    uint64_t expectBytes = 0, expectSamples = 0, expectWrites = 0;
};
std::vector<OperationTraffic> MeasureOperations(const std::vector<uint8_t>& image,
                                                const std::string& logPath);

// Cost of one steady-clock reading pair, in ns (what the proxy adds to every timed call).
double TimerPairNs();

// ---- Shared by the measurements ----

uint64_t SteadyNs(); // monotonic clock
uint64_t CpuNs();    // this process's CPU time

// Stands between the simulated adapter and the device model: times every Apply and Drive and
// counts the writes that reached the pins and the pin states in them.
class TimedTarget : public SimPinTarget {
  public:
    explicit TimedTarget(SimPinTarget* inner) : inner_(inner) {}
    void Apply(const uint8_t* states, size_t count, uint8_t mask) override;
    uint8_t Drive() override;
    bool Close() override { return inner_->Close(); }

    uint64_t ns_ = 0;
    uint64_t applies_ = 0;
    uint64_t drives_ = 0;
    uint64_t states_ = 0;

  private:
    SimPinTarget* inner_;
};

// Standard output goes to a file while the run prints its messages.
class StdoutToFile {
  public:
    explicit StdoutToFile(const std::string& path);
    ~StdoutToFile();

  private:
    int saved_;
};

std::string ReadFile(const std::string& path);

struct InputFile;
struct LinkRunTimes {
    double cpuNs = 0;     // process CPU time
    double wallNs = 0;    // wall time, the pauses recorded rather than waited
    uint64_t bytes = 0;   // gdwTck delta
    uint64_t samples = 0; // gdwTdo delta
};
// body from LinkStart to LinkStop as main runs it, its standard output sent to logPath.
LinkRunTimes TimeLinkRun(const std::string& logPath, void (*body)(const InputFile&),
                         const InputFile& input);

// A fresh simulated MSP430 (defaults: id F149, 19-pass erase) behind the timing proxy, attached
// at the next open of the simulated adapter.
struct Bench {
    std::unique_ptr<SimMsp430> device;
    std::unique_ptr<TimedTarget> proxy;

    Bench();
    ~Bench();
};

// Full runs on the simulated adapter's USB timing model: a 32 KiB programming run and a read
// back of information memory and main flash, default or fast mode, on an emulated FT232R or
// FT232H, each on a fresh simulated MSP430. With vanishAfter the adapter stops answering after
// that many bytes (the run then is not expected to succeed). With ramWriter the programming run is
// fast mode's as -F gives it now: the flash writer in RAM, in the asynchronous stream (fast false).
struct UsbRun {
    bool ok = false;
    std::string failure;
    UsbTimingReport usb;
    uint64_t bytes = 0, samples = 0; // gdwTck and gdwTdo deltas
    uint64_t simFlashHz = 0;         // the simulator's flash clock (pin states at 4 x baud)
    uint32_t simClockExcesses = 0;   // flash operations it found outside the window
    double largestRowNs = 0;         // the longest programming voltage of a 64-byte row
    uint32_t rowLimitUs = 0;         // the part's cumulative program time
};

UsbRun UsbProgramRun(const UsbChipModel& chip, bool fast, const std::string& srecPath,
                     const std::vector<uint8_t>& image, const std::string& logPath,
                     uint32_t baud = 230400, UsbSchedule schedule = USB_SCHEDULE_SLOT,
                     bool ramWriter = false, uint64_t vanishAfter = 0);
UsbRun UsbReadBackRun(const UsbChipModel& chip, bool fast, const std::vector<uint8_t>& image,
                      const std::string& logPath, UsbSchedule schedule = USB_SCHEDULE_SLOT);
