// quillon_bench: the link's hot path (Google Benchmark), a full programming run of a 32 KiB
// image on the simulated adapter and MSP430 (host CPU split between the programmer and the
// device model), that run's wire traffic against the counts the byte costs imply, a
// programming-time model for real adapters, and the run's peak memory. Prints one table.
//
// Options (all others go to Google Benchmark, e.g. --benchmark_min_time=0.05):
//   --runs N     full programming runs to take the median of (default 3)
//   --pace K     adapter bytes a second per baud for the time model (default 4; 16 = vendor)
//   --gbench     also print Google Benchmark's own table first
//   --usb-only   only the default and fast mode runs on the USB timing model (section 8)
#include "bench/ftdi_run.h"
#include "bench/full_run.h"
#include "bench/operations.h"
#include "bench/wire_model.h"
#include "link/link.h"
#include "sim/sim_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each measurement ends up as rows in gRows, which Section and Add fill in print order and
// PrintTable writes out once at the end, when the column widths are known. main first answers the
// argument modes in which the program serves as a child process, then measures memory, then the
// hot path, then full runs. The order carries data: the nanosecond figures of the benchmarks feed
// the estimate of the simulated adapter's share in the full runs. A run that fails makes its
// section return false and the exit status 1, while a missed target only shows in the verdict
// column.
extern char** environ;

namespace {

// Host pauses of a run: 50 ms after the initial levels, 1000 ms after the release, 50 ms
// before the close and 5 ms after it.
const double kPausesS = 1.105;

// Targets.
const double kHotPathRatio = 3.0;       // a line operation against a plain byte store
const double kModelStatesPerS = 50e6;   // pin states the model processes per second
// Compared in nanoseconds, so 0.050 becomes 50,000,000. The figure held against it has the device
// model's time and the cost of the clock readings already taken off.
const double kProgrammerCpuS = 0.050;   // the programmer's host CPU for the full run
// In KiB because Linux gives ru_maxrss in KiB; 10 * 1024 is printed as 10,240 KiB. The comparison
// is strict, so exactly 10,240 is not met.
const long kReadBackRssKiB = 10 * 1024; // quillon -Asim -R -M1100, the shipped program

// Stands in for the library's console reporter and keeps the time per item of every good
// repetition, so that main can ask for the best or worst one by name. The library's own table
// appears only when echo is set.
class Collector : public benchmark::ConsoleReporter {
  public:
    explicit Collector(bool echo) : echo_(echo) {}
    bool ReportContext(const Context& context) override {
        // The library starts no benchmark when this returns false, so the quiet case has to answer
        // true.
        return echo_ ? ConsoleReporter::ReportContext(context) : true;
    }
    // Called by the library with finished runs. Repetitions of one benchmark add to the same list,
    // whether they come in one call or in several.
    void ReportRuns(const std::vector<Run>& runs) override {
        if (echo_) {
            ConsoleReporter::ReportRuns(runs);
        }
        for (const Run& run : runs) {
            // With repetitions the library also reports mean, median and deviation as runs of
            // their own. Those are aggregates, not iterations, and would otherwise count as
            // further repetitions.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The counter exists because each benchmark calls SetItemsProcessed. It is a rate,
                // so it is inverted below: 500,000,000 items a second become 2 ns an item. The
                // test for more than zero keeps the division defined.
                auto rate = run.counters.find("items_per_second");
                if (rate != run.counters.end() && rate->second.value > 0) {
                    // The key is the function name plus its arguments, such as "BM_SimWrite/4",
                    // without any other part the library may put into the full name. The lookups
                    // in main spell their keys the same way.
                    std::string name = run.run_name.function_name;
                    if (!run.run_name.args.empty()) {
                        name += "/" + run.run_name.args;
                    }
                    nsPerItem[name].push_back(1e9 / rate->second.value);
                }
            }
        }
    }
    void Finalize() override {
        if (echo_) {
            ConsoleReporter::Finalize();
        }
    }
    // The best of the repetitions: the figure least disturbed by the rest of the machine.
    double Ns(const std::string& name) const {
        // A benchmark without a good repetition, for instance one left out by a filter option,
        // gives 0.0. The lookup uses find because operator[] would insert an empty list and is not
        // allowed in a const method.
        auto found = nsPerItem.find(name);
        return found == nsPerItem.end()
                   ? 0.0
                   : *std::min_element(found->second.begin(), found->second.end());
    }
    // Printed beside the best figure, so that a reader sees how far the repetitions of one
    // benchmark lie apart.
    double WorstNs(const std::string& name) const {
        auto found = nsPerItem.find(name);
        return found == nsPerItem.end()
                   ? 0.0
                   : *std::max_element(found->second.begin(), found->second.end());
    }
    // Gives the real number of repetitions for the section title, which differs from five when the
    // caller passed an own repetition option.
    size_t Repetitions(const std::string& name) const {
        auto found = nsPerItem.find(name);
        return found == nsPerItem.end() ? 0 : found->second.size();
    }

  private:
    bool echo_;
    // Nanoseconds per item, one entry a repetition, under the name built in ReportRuns.
    std::map<std::string, std::vector<double>> nsPerItem;
};

// One line of the table, held as finished text. Add fills it by position in a braced list, so a
// change to the order of these fields has to be made there too.
struct Row {
    std::string figure, measured, reference, verdict;
    bool section = false;
};

// Rows are only appended, so the order in which the sections are called is the order in which they
// are printed.
std::vector<Row> gRows;

// The asterisks make the title bold when the output is read as Markdown. The other three cells
// stay empty.
void Section(const std::string& title) {
    Row row;
    row.figure = "**" + title + "**";
    row.section = true;
    gRows.push_back(row);
}

void Add(const std::string& figure, const std::string& measured, const std::string& reference = "",
         const std::string& verdict = "") {
    gRows.push_back({figure, measured, reference, verdict, false});
}

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not take it on a function definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Text beyond 255 characters is cut off, since vsnprintf stops at the buffer's size and still
    // ends the string. Longer titles have to be built without this helper.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// 1234567 -> "1,234,567"
std::string Count(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    // A comma goes before a digit when the digits still to come, this one included, are a multiple
    // of three. For 1234567 that is i = 1 with six left and i = 4 with three left. The test of i
    // keeps 123456 from starting with a comma.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string Met(bool met) {
    return met ? "met" : "NOT MET";
}

std::string Compare(uint64_t measured, uint64_t expected) {
    if (measured == expected) {
        return "match";
    }
    // Both counts are unsigned, so they are made signed before the subtraction. Measured 998
    // against expected 1000 gives "differs by -2" instead of a huge wrapped number.
    long long difference = static_cast<long long>(measured) - static_cast<long long>(expected);
    return Format("differs by %+lld", difference);
}

// Goes over the rows twice, first for the widest text of each column and then to print, which is
// why nothing is printed while the sections are still measuring. A section title widens only the
// first column.
void PrintTable() {
    size_t width[4] = {6, 8, 9, 7};
    for (const Row& row : gRows) {
        width[0] = std::max(width[0], row.figure.size());
        if (!row.section) {
            width[1] = std::max(width[1], row.measured.size());
            width[2] = std::max(width[2], row.reference.size());
            width[3] = std::max(width[3], row.verdict.size());
        }
    }
    // The star in the format takes the width from an int argument, hence the casts from size_t.
    // The second column is the one aligned to the right, which brings its units under each other.
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
        std::printf("| %-*s | %*s | %-*s | %-*s |\n", static_cast<int>(width[0]), a.c_str(),
                    static_cast<int>(width[1]), b.c_str(), static_cast<int>(width[2]), c.c_str(),
                    static_cast<int>(width[3]), d.c_str());
    };
    line("figure", "measured", "expected / target", "verdict");
    // This is the Markdown line between header and body. The first, third and fourth columns get
    // two more dashes than their width for the spaces around a cell. The second gets one, because
    // the colon that right-aligns it takes the other place.
    std::printf("|%s|%s:|%s|%s|\n", std::string(width[0] + 2, '-').c_str(),
                std::string(width[1] + 1, '-').c_str(), std::string(width[2] + 2, '-').c_str(),
                std::string(width[3] + 2, '-').c_str());
    for (const Row& row : gRows) {
        line(row.figure, row.measured, row.reference, row.verdict);
    }
}

std::string CpuModel() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) {
        return "unknown CPU";
    }
    char line[512];
    std::string model = "unknown CPU";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The file repeats this line for each logical CPU, so the first one is enough and the loop
        // ends there. If none is found, the default text stays.
        if (std::strncmp(line, "model name", 10) == 0) {
            const char* colon = std::strchr(line, ':');
            if (colon != nullptr) {
                // Skips the colon and the blank after it. fgets leaves the newline in the text, so
                // it is taken off the end together with trailing blanks.
                model = colon + 2;
                while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) {
                    model.pop_back();
                }
            }
            break;
        }
    }
    std::fclose(f);
    return model;
}

// The one-minute load average as /proc/loadavg gives it.
std::string LoadAverage() {
    FILE* f = std::fopen("/proc/loadavg", "r");
    char text[32] = "?";
    if (f != nullptr) {
        // The limit of 31 leaves room for the terminating zero in the 32 bytes. Reading stops at
        // the first blank, so only the first of the averages is taken.
        if (std::fscanf(f, "%31s", text) != 1) {
            std::strcpy(text, "?");
        }
        std::fclose(f);
    }
    return text;
}

// Peak resident memory (KiB) of a program started with these arguments, its standard output
// thrown away; -1 when it did not run or failed.
long SpawnMaxRssKiB(const char* program, std::vector<std::string> args) {
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (std::string& a : args) {
        // The pointers lead into the strings of args, so args must not be changed from here until
        // the child has been started.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Replaces only descriptor 1, so messages the child writes to standard error still reach the
    // user.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    struct rusage usage;
    // wait4 returns the usage of exactly this child, where getrusage for children would give the
    // largest of all children waited for so far. A child that was killed by a signal or ended with
    // a status other than 0 counts as failed, so no memory figure of a broken run gets into the
    // table.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

// Peak resident memory (KiB) of this program started again with one argument.
long ChildMaxRssKiB(const char* argument) {
    // This path leads to the running executable whatever the working directory or argv[0] is, so
    // the child is the same build as its parent.
    return SpawnMaxRssKiB("/proc/self/exe", {argument});
}

// The shipped program reading an F149's 60 KiB back from the simulated adapter, and the same
// program only printing its help: the simulator keeps no call record unless asked.
struct ProgramRss {
    // The values stay at -1 when BENCH_PROGRAM is not defined for the build. The table then says
    // "failed" in the measured column, and "not measured" as the verdict of the read back.
    long readBack = -1, idle = -1;
};

ProgramRss ReadBackRss() {
    ProgramRss rss;
#ifdef BENCH_PROGRAM
    // The file is created empty first, which gives the child a name to write its read back to. An
    // empty name means that the file could not be made, and the read back is then left out.
    const std::string out = WriteTempFile("", "quillon-bench-back");
    if (!out.empty()) {
        rss.readBack = SpawnMaxRssKiB(BENCH_PROGRAM, {"-Asim", "-R" + out, "-M1100"});
        std::remove(out.c_str());
    }
    rss.idle = SpawnMaxRssKiB(BENCH_PROGRAM, {"-H"});
#endif
    return rss;
}

// The child's side of the memory figure, reached through --rss-child. It makes its own image and
// files so that the peak covers one whole programming run, and it ends with 1 on failure, which
// the parent turns into -1.
int RssChild() {
    std::vector<uint8_t> image = BenchImage();
    std::string srec = WriteTempFile(SrecText(image, BENCH_IMAGE_START), "quillon-bench-srec");
    if (srec.empty()) {
        return 1;
    }
    std::string log = WriteTempFile("", "quillon-bench-log");
    if (log.empty()) {
        return 1;
    }
    RunFigures run = ProgramOnce(srec, image, log);
    std::remove(srec.c_str());
    std::remove(log.c_str());
    if (!run.ok) {
        std::fprintf(stderr, "quillon_bench: the programming run failed: %s\n",
                     run.failure.c_str());
    }
    return run.ok ? 0 : 1;
}

// Takes a copy, so sorting leaves the caller's values in the order of the runs. For 3, 1, 2 the
// result is 2, and for 1, 2, 3, 4 it is the mean of the middle two, 2.5. The list must not be
// empty, which holds here because main keeps the number of runs at 1 or more.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Modelled wire time of some traffic at a baud rate and a round trip, in seconds.
double WireSeconds(uint64_t bytes, uint64_t transfers, double pace, double baud, double trip) {
    // With a pace of 4 at 230,400 baud the pins take 921,600 bytes a second. So 921,600 bytes in
    // 1,000 transfers of 1 ms each come to 1 s + 1 s = 2 s.
    return static_cast<double>(bytes) / (pace * baud) + static_cast<double>(transfers) * trip;
}

// 5. Each operation in fresh processes: host time, traffic against the byte costs, wire time.
bool OperationsSection(int runs, double pace) {
    const std::vector<OperationCase> cases = OperationCases();
    std::vector<std::vector<OperationFigures>> measured(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        for (int r = 0; r < runs; ++r) {
            OperationFigures figures = MeasureOperation(i);
            if (!figures.ok) {
                std::fprintf(stderr, "quillon_bench: %s failed: %s\n", cases[i].name.c_str(),
                             figures.failure.c_str());
                return false;
            }
            measured[i].push_back(figures);
        }
    }
    Section(Format("5. Operations on the simulated chip (a fresh process each, median of %d; wire "
                   "time at 230,400 baud, %.0f x baud)",
                   runs, pace));
    for (size_t i = 0; i < cases.size(); ++i) {
        const OperationCase& c = cases[i];
        std::vector<double> cpu, wall, programmer;
        for (const OperationFigures& f : measured[i]) {
            cpu.push_back(f.cpuNs);
            wall.push_back(f.wallNs);
            // What is left of the process's CPU time after the device model and the timing itself
            // are taken off. For example, 1,000 timed calls at 40 ns a pair of clock readings take
            // off a further 40,000 ns.
            programmer.push_back(f.cpuNs - f.modelNs -
                                 static_cast<double>(f.timedCalls) * f.pairNs);
        }
        const OperationFigures& f = measured[i].front(); // the traffic is the same in every run
        const WireCount& e = c.expect;
        Add(c.name + (c.blocks ? Format(", %s blocks", Count(c.blocks).c_str()) : ""), "");
        Add("  host CPU / of it the programmer / wall",
            Format("%.2f / %.2f / %.2f ms", Median(cpu) * 1e-6, Median(programmer) * 1e-6,
                   Median(wall) * 1e-6));
        Add("  bytes / samples / writes",
            Format("%s / %s / %s", Count(f.bytes).c_str(), Count(f.samples).c_str(),
                   Count(f.writes).c_str()),
            Format("%s / %s / %s", Count(e.bytes).c_str(), Count(e.samples).c_str(),
                   Count(e.writes).c_str()),
            f.bytes == e.bytes && f.samples == e.samples && f.writes == e.writes ? "match"
                                                                                 : "differs");
        // Each write and each pin sample is counted as one round trip. The two times below match a
        // full-speed USB frame of 1 ms and a high-speed microframe of 125 us.
        const uint64_t transfers = f.writes + f.samples;
        const double slow = WireSeconds(f.bytes, transfers, pace, 230400, 1e-3);
        const double fast = WireSeconds(f.bytes, transfers, pace, 230400, 125e-6);
        Add("  wire time, 1 ms / 125 us round trips", Format("%.2f s / %.2f s", slow, fast),
            Format("bytes alone %.2f s; + %.3f s of pauses",
                   static_cast<double>(f.bytes) / (pace * 230400), kPausesS));
    }
    return true;
}

// 8. Both modes side by side on the USB timing model, each chip at 230,400 baud.
const double kFastShareTarget = 0.45; // fast programming run against the default one, FT232R
const double kReadBackTargetS = 3.0;  // fast read back of 32 KiB, FT232R
// At 4 pin bytes a second per baud this is 600,000 bytes a second, or 600 a millisecond. The 300
// kHz of TCLK follow from two pin bytes a clock period.
const uint32_t kPacedBaud = 150000;   // fast mode on a full-speed chip, TCLK 300 kHz

std::string Seconds(const UsbTimingReport& r) {
    return Format("%.2f s", static_cast<double>(r.totalNs) * 1e-9);
}

// Adds the total and, below it, how that total is made up. The rows on TCLK and the flash clock
// appear only for a run that had bursts, and the row on early pin reads only when there were some.
void AddUsbRun(const std::string& name, const UsbRun& run, const std::string& target = "",
               const std::string& verdict = "") {
    const UsbTimingReport& r = run.usb;
    Add(name, Seconds(r), target, verdict);
    Add("    host / pauses / bulk packets / control transfers",
        Format("%.2f s / %.2f s / %s / %s", static_cast<double>(r.hostNs) * 1e-9,
               static_cast<double>(r.pauseNs) * 1e-9, Count(r.packets).c_str(),
               Count(r.controls).c_str()),
        Format("%s bytes, %s samples", Count(run.bytes).c_str(), Count(run.samples).c_str()));
    if (r.bursts > 0) {
        // A single burst on either side of the range is enough to turn the verdict. The
        // simulator's own flash clock is judged separately in the next row.
        const bool inside = r.burstsBelow == 0 && r.burstsAbove == 0;
        Add("    TCLK bursts of >= 35 pulses: slowest..fastest, outside 257..476 kHz",
            Format("%.1f..%.1f kHz, %s of %s", r.slowestBurstHz * 1e-3, r.fastestBurstHz * 1e-3,
                   Count(r.burstsBelow + r.burstsAbove).c_str(), Count(r.bursts).c_str()),
            Format("word writes: slowest %.1f kHz, %s of %s below", r.slowestWordHz * 1e-3,
                   Count(r.wordsBelow).c_str(), Count(r.words).c_str()),
            inside ? "inside" : "NOT inside");
        Add("    the simulator's flash clock (pin states at 4 x baud)",
            Format("%.1f kHz, %u operations outside", static_cast<double>(run.simFlashHz) * 1e-3,
                   run.simClockExcesses),
            "257..476 kHz", run.simClockExcesses == 0 ? "inside" : "NOT inside");
    }
    if (r.staleReads > 0) {
        Add("    pin reads served before the FIFO had drained", Count(r.staleReads));
    }
}

// For each chip it makes all four runs of the two modes before adding rows, since the title of the
// fast run already needs the default run's time. On failure the rows added so far stay and false
// is returned.
bool UsbSection(const std::string& srec, const std::vector<uint8_t>& image,
                const std::string& log) {
    Section("8. Default and fast mode on the USB timing model, 230,400 baud, model clock");
    for (const UsbChipModel* chip : {&USB_FT232R, &USB_FT232H}) {
        UsbRun program[2], read[2];
        // Index 0 is the default mode and index 1 the fast mode, in both arrays. The shares below
        // rely on this.
        for (int fast = 0; fast < 2; ++fast) {
            program[fast] = UsbProgramRun(*chip, fast != 0, srec, image, log);
            read[fast] = UsbReadBackRun(*chip, fast != 0, image, log);
            for (const UsbRun* run : {&program[fast], &read[fast]}) {
                if (!run->ok) {
                    std::fprintf(stderr, "quillon_bench: %s %s: %s\n", chip->name,
                                 fast ? "fast mode" : "default mode", run->failure.c_str());
                    return false;
                }
            }
        }
        // The targets are set for the FT232R alone, so the FT232H rows get an empty target and
        // verdict. The chip is recognised by its address, which works because the loop goes over
        // pointers to the two global models.
        const bool r = chip == &USB_FT232R;
        // Both totals include the fixed pauses, which fast mode does not divide away. A fast run
        // of 9 s against a default one of 20 s gives 0.45 and just meets the target.
        const double share = static_cast<double>(program[1].usb.totalNs) /
                             static_cast<double>(program[0].usb.totalNs);
        const double readS = static_cast<double>(read[1].usb.totalNs) * 1e-9;
        AddUsbRun(Format("%s: 32 KiB programming run, default mode", chip->name), program[0]);
        AddUsbRun(
            Format("%s: 32 KiB programming run, fast mode (%.3f of default)", chip->name, share),
            program[1], r ? Format("<= %.2f of default", kFastShareTarget) : "",
            r ? Met(share <= kFastShareTarget) : "");
        if (r) {
            // A full-speed bus feeds synchronous mode about 600 bytes a millisecond: at a
            // baud rate whose pace is below that, the pins never wait inside a burst.
            const UsbRun paced = UsbProgramRun(*chip, true, srec, image, log, kPacedBaud);
            if (!paced.ok) {
                std::fprintf(stderr, "quillon_bench: %s fast mode at %u baud: %s\n", chip->name,
                             kPacedBaud, paced.failure.c_str());
                return false;
            }
            // The reference remains the default-mode run from above, so this share can be compared
            // directly with the one at the higher baud rate.
            const double pacedShare = static_cast<double>(paced.usb.totalNs) /
                                      static_cast<double>(program[0].usb.totalNs);
            AddUsbRun(Format("%s: the same, fast mode at -B%u (%.3f of default)", chip->name,
                             kPacedBaud, pacedShare),
                      paced, Format("<= %.2f of default", kFastShareTarget),
                      Met(pacedShare <= kFastShareTarget));
        }
        AddUsbRun(Format("%s: read back, 32 KiB + 256 bytes, default mode", chip->name), read[0]);
        AddUsbRun(Format("%s: read back, 32 KiB + 256 bytes, fast mode", chip->name), read[1],
                  r ? Format("< %.0f s", kReadBackTargetS) : "",
                  r ? Met(readS < kReadBackTargetS) : "");
    }
    return true;
}

// 9. The scheduling policies of the host side by side: transfers that start at the next frame
// boundary (USB 1.1 host controllers, many hubs) and transfers that turn round at once.
const double kFlashWords = 16384; // the 32 KiB image

// The pauses are the same fixed waiting in both modes, so taking them off shows what the
// scheduling policy really changes.
std::string WithoutPauses(const UsbTimingReport& r) {
    return Format("%.2f s without the %.2f s of pauses",
                  static_cast<double>(r.totalNs - r.pauseNs) * 1e-9,
                  static_cast<double>(r.pauseNs) * 1e-9);
}

void AddPolicyRun(const std::string& name, const UsbRun& run) {
    const UsbTimingReport& r = run.usb;
    Add(name, Seconds(r), WithoutPauses(r));
    Add("    pin bytes a flash word / round trips (bulk writes + control transfers)",
        Format("%.0f / %s", static_cast<double>(run.bytes) / kFlashWords,
               Count(r.writes + r.controls).c_str()));
    if (r.bursts > 0) {
        // On a high-speed chip the writer's bursts go at four times the pin rate, the flash
        // timing generator dividing TCLK by four: the simulator's clock of every flash
        // operation is the judge, the bursts' TCLK tells whether the bus slowed one.
        Add("    TCLK bursts of >= 35 pulses: slowest..fastest, below 257 / above 476 kHz",
            Format("%.1f..%.1f kHz, %s / %s of %s", r.slowestBurstHz * 1e-3,
                   r.fastestBurstHz * 1e-3, Count(r.burstsBelow).c_str(),
                   Count(r.burstsAbove).c_str(), Count(r.bursts).c_str()),
            "none slowed", Met(r.burstsBelow == 0));
        // Needed beside the bursts because TCLK alone does not tell the flash clock once the
        // timing generator divides it.
        Add("    the simulator's flash clock (TCLK / FCTL2's divider)",
            Format("%.1f kHz, %u operations outside", static_cast<double>(run.simFlashHz) * 1e-3,
                   run.simClockExcesses),
            "257..476 kHz", run.simClockExcesses == 0 ? "inside" : "NOT inside");
    }
    // Both values have to be present, which also keeps the division defined. The row time is in
    // nanoseconds and the limit in microseconds: 6,000,000 ns against a limit of 10,000 us gives
    // 0.60, printed as 60% and within the 75%.
    if (run.rowLimitUs > 0 && run.largestRowNs > 0) {
        const double share = run.largestRowNs * 1e-3 / run.rowLimitUs;
        Add("    largest programming voltage of a row / the part's limit",
            Format("%.2f ms / %.1f ms (%.0f%%)", run.largestRowNs * 1e-6, run.rowLimitUs * 1e-3,
                   share * 100),
            "<= 75%", Met(share <= 0.75));
    }
}

// Compares first what happens after an adapter is lost, then every combination of two chips, two
// policies and three modes, each with a programming run and a read back. That makes 24 runs, and
// the first failure ends the section.
bool PolicySection(const std::string& srec, const std::vector<uint8_t>& image,
                   const std::string& log) {
    Section("9. Host scheduling policies: frame boundary and immediate, 32 KiB, model clock");
    // A lost adapter, halfway through each mode's stream on the frame-scheduled FT232R: how long
    // the run goes on after the loss (its fixed pauses included).
    {
        // The complete runs come first because their byte counts tell where half of each stream
        // lies. Index 0 is the default mode and index 1 the writer in RAM.
        const UsbRun whole[2] = {
            UsbProgramRun(USB_FT232R, false, srec, image, log, 230400, USB_SCHEDULE_FRAME),
            UsbProgramRun(USB_FT232R, false, srec, image, log, 230400, USB_SCHEDULE_FRAME, true)};
        double after[2];
        for (int writer = 0; writer < 2; ++writer) {
            // The last argument is the number of bytes after which the adapter goes away. Each
            // mode uses half of its own count, since the two streams differ in length and a shared
            // number would hit them at different stages.
            const UsbRun lost =
                UsbProgramRun(USB_FT232R, false, srec, image, log, 230400, USB_SCHEDULE_FRAME,
                              writer == 1, whole[writer].bytes / 2);
            // A negative loss time means that the adapter was not lost during the run. The -1 then
            // fails the tests for >= 0 below, so such a run cannot pass as a quick ending.
            after[writer] = lost.usb.lostAtNs < 0
                                ? -1
                                : static_cast<double>(lost.usb.totalNs - lost.usb.lostAtNs) * 1e-9;
        }
        Add("FT232R, frame boundary: adapter lost halfway, the run's end after it, default / -F",
            Format("%.2f s / %.2f s", after[0], after[1]), "-F no later",
            Met(after[0] >= 0 && after[1] >= 0 && after[1] <= after[0]));
    }
    const struct {
        UsbSchedule schedule;
        const char* name;
    } policies[] = {{USB_SCHEDULE_FRAME, "frame boundary"}, {USB_SCHEDULE_IMMEDIATE, "immediate"}};
    for (const UsbChipModel* chip : {&USB_FT232R, &USB_FT232H}) {
        for (const auto& policy : policies) {
            // -F without -B runs at the rate a full-speed chip feeds both ways.
            // Fast mode's programming run before the writer in RAM (synchronous bit-bang, the
            // JTAG word write), and with it (asynchronous, 230400 baud).
            const struct {
                const char* mode;
                bool fast;
                uint32_t baud;
                bool ramWriter;
            } runs[] = {{"default mode", false, 230400, false},
                        {"-F before the writer in RAM", true, kPacedBaud, false},
                        {"-F, writer in RAM", false, 230400, true}};
            // The writer in RAM has fast set to false, since it programs in asynchronous mode;
            // ramWriter alone selects it.
            for (const auto& mode : runs) {
                const UsbRun program = UsbProgramRun(*chip, mode.fast, srec, image, log, mode.baud,
                                                     policy.schedule, mode.ramWriter);
                const UsbRun read =
                    UsbReadBackRun(*chip, mode.fast || mode.ramWriter, image, log, policy.schedule);
                for (const UsbRun* run : {&program, &read}) {
                    if (!run->ok) {
                        std::fprintf(stderr, "quillon_bench: %s %s, %s: %s\n", chip->name,
                                     mode.mode, policy.name, run->failure.c_str());
                        return false;
                    }
                }
                AddPolicyRun(Format("%s, %s: programming run, %s at %u baud", chip->name,
                                    policy.name, mode.mode, mode.baud),
                             program);
                AddPolicyRun(Format("%s, %s: read back, %s", chip->name, policy.name, mode.mode),
                             read);
            }
        }
    }
    return true;
}

// 7. The same image through -Aftdi and the real libftdi1 on the emulated FT232R in real time.
// The chip's 230,400-baud divisor gives 230,769 baud; the pins take 4 bytes a second per baud.
bool FtdiSection(const std::string& srec, const std::vector<uint8_t>& image) {
    if (!FtdiRunAvailable()) {
        Section("7. Through -Aftdi on the emulated FT232R: not built (no libftdi1 or libusb)");
        return true;
    }
    struct Setting {
        const char* name;
        std::vector<std::string> switches;
        const char* emulation;
        // In seconds, and 0 for the first three settings. Whatever the latency timer costs in
        // those is therefore not predicted and shows up in the last column as time per sample.
        double trip; // the round trip a pin read costs in the emulation
    } settings[] = {
        {"latency timer as the chip has it (16 ms)", {}, "", 0},
        {"-T1 (1 ms)", {"-T1"}, "", 0},
        {"-T255 (255 ms)", {"-T255"}, "", 0},
        {"pin reads served 1 ms after the request", {}, "serve=1000", 1e-3},
    };
    // This is 923,076 bytes a second, a little more than the 921,600 that the requested baud rate
    // would give.
    const double rate = 4.0 * 230769;
    double single = 0;
    Section("7. Full run through -Aftdi, libftdi1 and the emulated FT232R in real time, 230400 "
            "baud (wall time, one run each)");
    for (const Setting& setting : settings) {
        FtdiRunFigures run = FtdiRunOnce(srec, image, setting.switches, setting.emulation);
        if (!run.ok) {
            std::fprintf(stderr, "quillon_bench: the ftdi run (%s) failed: %s\n", setting.name,
                         run.failure.c_str());
            return false;
        }
        const double bytesS = static_cast<double>(run.bytes) / rate;
        const double predicted = bytesS + static_cast<double>(run.samples) * setting.trip;
        // The part of the wall time that neither the bytes, the modelled round trips nor the
        // pauses explain. A wall time of 4.105 s with 3 s predicted leaves 0 s after the 1.105 s
        // of pauses. Divided by the samples it becomes the cost of one pin read.
        const double extra = run.wallS - predicted - kPausesS;
        Add(setting.name, Format("%.2f s", run.wallS),
            Format("model %.2f s + %.3f s of pauses", predicted, kPausesS),
            Format("%+.2f s: %.0f us a sample", extra,
                   extra / static_cast<double>(run.samples) * 1e6));
        // Keeps the wall time of the first setting, the chip's own latency timer, as the reference
        // for the run of four adapters; 0 means that none is stored yet.
        single = single == 0 ? run.wallS : single;
    }
    // Several adapters at once, one process each: about the time of one.
    const FtdiRunFigures four = FtdiRunSeveral(srec, image, 4);
    if (!four.ok) {
        std::fprintf(stderr, "quillon_bench: the run of 4 adapters failed: %s\n",
                     four.failure.c_str());
        return false;
    }
    Add("4 adapters at once (-Aftdi:all), each on its own port", Format("%.2f s", four.wallS),
        Format("%.2f times the run of one", four.wallS / single), "target: at most 1.25");
    // Hands-free: the wait for a board, which looks for one twice a second.
    double waitWall = 0, waitCpu = 0;
    if (!FtdiWaitCost(10, &waitWall, &waitCpu)) {
        std::fprintf(stderr, "quillon_bench: the hands-free wait did not end as it should\n");
        return false;
    }
    // CPU time over wall time as a percentage: 0.01 s in 10 s would be 0.1 %.
    Add("-W waiting for a board (none on the pins), whole process", Format("%.1f s", waitWall),
        Format("%.3f s of CPU", waitCpu), Format("%.3f %% of one core", waitCpu / waitWall * 100));
    return true;
}

} // namespace

// The child modes are handled before any option is parsed and before the benchmark library is set
// up, so a child does its one job and its figures carry nothing else. Only the registration of the
// simulated adapter comes earlier, because the children run on it too.
int main(int argc, char** argv) {
    AdapterRegister(kSimDriver); // as the programs do: the runs below are on -Asim
    if (argc == 2 && std::strcmp(argv[1], "--rss-child") == 0) {
        return RssChild();
    }
    if (argc == 2 && std::strcmp(argv[1], "--rss-idle") == 0) {
        // Ends at once, so its peak is what the program needs just to start. The table takes it
        // off the full run's peak.
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--operation") == 0) {
        return OperationChild(argc, argv);
    }
    int runs = 3;
    double pace = 4;
    bool echo = false;
    bool usbOnly = false;
    bool withFtdi = true;
    // The program name has to come first because the library treats its argument list like that of
    // main and skips the first entry.
    std::vector<char*> rest = {argv[0]};
    bool ownRepetitions = false, ownMinTime = false;
    for (int i = 1; i < argc; ++i) {
        // The test for a following argument keeps the read inside argv. A --runs at the very end
        // falls through to the last branch, goes to the library and is rejected there as unknown.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // Text that is not a number gives 0 from atoi and is raised to 1, as is a negative
            // number. Median and results.front() need at least one run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--pace") == 0 && i + 1 < argc) {
            pace = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--gbench") == 0) {
            echo = true;
        } else if (std::strcmp(argv[i], "--usb-only") == 0) {
            usbOnly = true;
        } else if (std::strcmp(argv[i], "--no-ftdi") == 0) {
            // Leaves out section 7, which takes real time, and counts as success for the exit
            // status.
            withFtdi = false;
        } else {
            // Compares only the option's name, so any value after it matches. An option given by
            // the caller then keeps the default from being added.
            ownRepetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
            ownMinTime |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
            rest.push_back(argv[i]);
        }
    }
    // Five short repetitions of each benchmark, the best one taken: a loaded neighbour on a
    // shared machine slows a throughput-bound loop such as the floor far more than the others.
    char repetitions[] = "--benchmark_repetitions=5";
    // Writable arrays because rest holds char pointers. They live until main ends, longer than the
    // library needs them.
    char minTime[] = "--benchmark_min_time=0.1";
    char noAggregates[] = "--benchmark_report_aggregates_only=false";
    if (!ownRepetitions) {
        rest.push_back(repetitions);
        // Makes the library report the single repetitions and not just their summary; Collector
        // has nothing to keep otherwise.
        rest.push_back(noAggregates);
    }
    if (!ownMinTime) {
        rest.push_back(minTime);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    // Initialize has removed the options it knows and lowered restCount, so anything still there
    // besides the program name is a mistake. The program stops before it measures anything.
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 1;
    }

    // 5. memory first, in fresh processes of this program
    long rssRun = ChildMaxRssKiB("--rss-child");
    long rssIdle = ChildMaxRssKiB("--rss-idle");
    const ProgramRss programRss = ReadBackRss();

    // 1. the hot path
    Collector collector(echo);
    benchmark::RunSpecifiedBenchmarks(&collector);
    double floorNs = collector.Ns("BM_PlainByteStore");
    double lineNs = collector.Ns("BM_LineOperation");
    double putNs = collector.Ns("BM_LinkPut");
    double writeSmallNs = collector.Ns("BM_SimWrite/4");
    double writeLargeNs = collector.Ns("BM_SimWrite/" + std::to_string(LINK_QUEUE_SIZE));
    double sampleGlueNs = collector.Ns("BM_SimGetBitMode");
    // The difference of the two write sizes cancels the fixed cost of a call and leaves the cost
    // of one byte. If 4 bytes took 100 ns and 63,448 bytes 63,544 ns, that would be 63,444 ns over
    // 63,444 bytes, or 1 ns each.
    double glueByteNs = (writeLargeNs - writeSmallNs) / (LINK_QUEUE_SIZE - 4);

    // 2. full runs
    std::vector<uint8_t> image = BenchImage();
    std::string srec = WriteTempFile(SrecText(image, BENCH_IMAGE_START), "quillon-bench-srec");
    std::string log = WriteTempFile("", "quillon-bench-log");
    if (srec.empty() || log.empty()) {
        std::fprintf(stderr, "quillon_bench: cannot write temporary files in /tmp\n");
        return 1;
    }
    // The table is printed even when one of the two sections failed, so rows already measured are
    // not lost. The status still tells of the failure.
    if (usbOnly) {
        const bool done = UsbSection(srec, image, log) && PolicySection(srec, image, log);
        std::remove(srec.c_str());
        std::remove(log.c_str());
        PrintTable();
        return done ? 0 : 1;
    }
    // The cost of one pair of clock readings, taken once here and charged below for each timed
    // call.
    double pairNs = TimerPairNs();
    std::vector<RunFigures> results;
    std::vector<double> cpu, wall, model, programmer, glue, throughput;
    for (int i = 0; i < runs; ++i) {
        RunFigures run = ProgramOnce(srec, image, log);
        if (!run.ok) {
            std::fprintf(stderr, "quillon_bench: the programming run failed: %s\n",
                         run.failure.c_str());
            return 1;
        }
        double overhead = static_cast<double>(run.timedCalls) * pairNs;
        // An estimate put together from the separate benchmarks: a fixed cost per write, a cost
        // per byte and a cost per sample. It is not subtracted from the programmer's share, only
        // shown as a part of it.
        double glueNs = static_cast<double>(run.writes) * writeSmallNs +
                        static_cast<double>(run.bytes) * glueByteNs +
                        static_cast<double>(run.samples) * sampleGlueNs;
        cpu.push_back(run.cpuNs);
        wall.push_back(run.wallNs);
        model.push_back(run.modelNs);
        programmer.push_back(run.cpuNs - run.modelNs - overhead);
        glue.push_back(glueNs);
        // Counts only the time spent in the model: 1,000,000 states in 10,000,000 ns are 100
        // million a second.
        throughput.push_back(static_cast<double>(run.states) / (run.modelNs * 1e-9));
        results.push_back(run);
    }
    std::vector<OperationTraffic> operations = MeasureOperations(image, log);
    const RunFigures& run = results.front(); // traffic is the same in every run

    // ---- the table ----
    std::printf("quillon benchmarks: %s, %ld CPUs (nproc), load average %s, %s, compiler %s\n\n",
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(),
#ifdef NDEBUG
                "Release build",
#else
                "build without NDEBUG",
#endif
                __VERSION__);

    Section(Format("1. Link hot path (Google Benchmark, CPU time, best of %zu)",
                   collector.Repetitions("BM_LineOperation")));
    Add("plain byte store into a preallocated array (floor)", Format("%.3f ns/byte", floorNs),
        Format("worst repetition %.3f", collector.WorstNs("BM_PlainByteStore")));
    Add("line operation (TckLow/TckHigh: PortState + queued byte)", Format("%.3f ns/op", lineNs),
        Format("worst repetition %.3f", collector.WorstNs("BM_LineOperation")));
    Add("LinkPut (queued byte)", Format("%.3f ns/byte", putNs),
        Format("worst repetition %.3f", collector.WorstNs("BM_LinkPut")));
    Add("line operation / floor", Format("%.2fx", lineNs / floorNs),
        Format("<= %.0fx", kHotPathRatio), Met(lineNs / floorNs <= kHotPathRatio));
    Add("LinkPut / floor", Format("%.2fx", putNs / floorNs), Format("<= %.0fx", kHotPathRatio),
        Met(putNs / floorNs <= kHotPathRatio));
    Add("simulated adapter: FT_Write of 4 bytes / of 63,448 bytes",
        Format("%.0f ns / %.0f ns", writeSmallNs, writeLargeNs));
    Add("simulated adapter: per written byte, per pin sample",
        Format("%.3f ns / %.0f ns", glueByteNs, sampleGlueNs));

    Section(Format("2. Full programming run, 32 KiB at 0x8000..0xFFFF, median of %d", runs));
    // The fixed "ok" is earned, because a run that did not succeed has already ended main in the
    // loop above.
    Add("result", Format("%s blocks written and verified", Count(run.blocks).c_str()),
        "flash holds the image", "ok");
    // The simulated adapter records the host's pauses instead of waiting them out.
    Add("wall time (pauses recorded, not waited)", Format("%.1f ms", Median(wall) * 1e-6),
        Format("a real run adds %.0f ms of pauses", kPausesS * 1e3));
    Add("host CPU, whole run (CLOCK_PROCESS_CPUTIME_ID)", Format("%.1f ms", Median(cpu) * 1e-6));
    Add("  model share (Apply + Drive, through the proxy)",
        Format("%.1f ms", Median(model) * 1e-6));
    Add("  proxy's clock readings (subtracted)",
        Format("%.2f ms", static_cast<double>(run.timedCalls) * pairNs * 1e-6),
        Format("%s calls x %.0f ns", Count(run.timedCalls).c_str(), pairNs));
    Add("  programmer share (the rest)", Format("%.1f ms", Median(programmer) * 1e-6),
        Format("< %.0f ms", kProgrammerCpuS * 1e3),
        Met(Median(programmer) < kProgrammerCpuS * 1e9));
    Add("    of which the simulated adapter's own calls (est.)",
        Format("%.1f ms", Median(glue) * 1e-6), "from the FT_Write/GetBitMode rows");
    Add("    programmer per queued byte",
        Format("%.2f ns", Median(programmer) / static_cast<double>(run.bytes)));
    Add("  programmer share, spread over the runs",
        Format("%.1f..%.1f ms", *std::min_element(programmer.begin(), programmer.end()) * 1e-6,
               *std::max_element(programmer.begin(), programmer.end()) * 1e-6));
    Add("model throughput", Format("%.1f M pin states/s", Median(throughput) * 1e-6),
        Format(">= %.0f M/s", kModelStatesPerS * 1e-6),
        Met(Median(throughput) >= kModelStatesPerS));

    WireCount expect;
    // The expected counts are worked out for the number of blocks the run reports, so they follow
    // the image if its size changes.
    wire::ProgramRun(expect, run.blocks);
    Section("3. Wire traffic of the run (expected: the layers' byte costs)");
    Add("bytes queued (gdwTck)", Count(run.bytes), Count(expect.bytes),
        Compare(run.bytes, expect.bytes));
    Add("adapter writes", Count(run.writes), Count(expect.writes),
        Compare(run.writes, expect.writes));
    Add("pin samples (gdwTdo)", Count(run.samples), Count(expect.samples),
        Compare(run.samples, expect.samples));
    // One queued byte sets the pins once, so the model has to see exactly as many states as bytes
    // were queued.
    Add("pin states the model processed", Count(run.states), "= bytes queued",
        Compare(run.states, run.bytes));
    uint64_t blockBytes = 0, blockSamples = 0, blockWrites = 0;
    uint64_t eBlockBytes = 0, eBlockSamples = 0, eBlockWrites = 0;
    uint64_t write0 = 0, write128 = 0, psa0 = 0, psa128 = 0;
    for (const OperationTraffic& op : operations) {
        Add("  " + op.name + ": bytes / samples / writes",
            Format("%s / %s / %s", Count(op.bytes).c_str(), Count(op.samples).c_str(),
                   Count(op.writes).c_str()),
            Format("%s / %s / %s", Count(op.expectBytes).c_str(), Count(op.expectSamples).c_str(),
                   Count(op.expectWrites).c_str()),
            op.bytes == op.expectBytes && op.samples == op.expectSamples &&
                    op.writes == op.expectWrites
                ? "match"
                : "differs");
        // rfind with position 0 looks only at the start of the text, so this is a test for a
        // prefix. The prefixes must agree with the names that MeasureOperations gives; a name that
        // no longer fits leaves its sum at 0.
        if (op.name.rfind("FlashWrite, one", 0) == 0 || op.name.rfind("VerifyBlock", 0) == 0) {
            blockBytes += op.bytes;
            blockSamples += op.samples;
            blockWrites += op.writes;
            eBlockBytes += op.expectBytes;
            eBlockSamples += op.expectSamples;
            eBlockWrites += op.expectWrites;
        }
        // The same operation with 0 words and with a full block gives two points from which the
        // cost of one word follows below.
        if (op.name.rfind("FlashWrite, 0", 0) == 0) {
            write0 = op.bytes;
        } else if (op.name.rfind("FlashWrite, one", 0) == 0) {
            write128 = op.bytes;
        } else if (op.name.rfind("PsaCheck, 0", 0) == 0) {
            psa0 = op.bytes;
        } else if (op.name.rfind("VerifyBlock", 0) == 0) {
            psa128 = op.bytes;
        }
    }
    Add("per block (FlashWrite + VerifyBlock): bytes / samples / writes",
        Format("%s / %s / %s", Count(blockBytes).c_str(), Count(blockSamples).c_str(),
               Count(blockWrites).c_str()),
        Format("%s / %s / %s", Count(eBlockBytes).c_str(), Count(eBlockSamples).c_str(),
               Count(eBlockWrites).c_str()),
        blockBytes == eBlockBytes && blockSamples == eBlockSamples && blockWrites == eBlockWrites
            ? "match"
            : "differs");
    // The subtraction cancels the set-up both writes share: 1,000 bytes for none and 129,000 for
    // 128 words would be 1,000 a word. The verdict compares the totals for 128 words instead of
    // the quotient, so an odd byte is not lost in a division.
    Add("per flash word ((FlashWrite 128 - FlashWrite 0) / 128)",
        Format("%.2f bytes", static_cast<double>(write128 - write0) / 128.0),
        Count(WIRE_FLASH_WORD_BYTES), Compare((write128 - write0), 128 * WIRE_FLASH_WORD_BYTES));
    Add("per PSA word ((VerifyBlock 128 - PsaCheck 0) / 128)",
        Format("%.2f bytes", static_cast<double>(psa128 - psa0) / 128.0),
        Count(WIRE_PSA_WORD_BYTES), Compare((psa128 - psa0), 128 * WIRE_PSA_WORD_BYTES));
    // restBytes gathers the operations that belong to the run as a whole and not to a block, so
    // that the blocks' share can be separated below.
    uint64_t eraseBytes = 0, restBytes = 0;
    for (const OperationTraffic& op : operations) {
        if (op.name.rfind("FlashErase", 0) == 0) {
            eraseBytes = op.bytes;
        }
        if (op.name.rfind("LinkStart", 0) == 0 || op.name.rfind("TargetConnect", 0) == 0 ||
            op.name.rfind("FlashErase", 0) == 0 || op.name.rfind("BlankCheck", 0) == 0 ||
            op.name.rfind("TargetRelease", 0) == 0) {
            restBytes += op.bytes;
        }
    }
    // The row's formula counts 19 passes of 5,300 pulses at two bytes a pulse, which is 201,400
    // bytes, apart from the set-up of each pass and the bytes outside the passes. The verdict
    // checks the sum of all three.
    Add("FlashErase: pulse bytes + set-up bytes",
        Format("%s + %s", Count(WIRE_ERASE_PULSE_BYTES).c_str(),
               Count(eraseBytes - WIRE_ERASE_PULSE_BYTES).c_str()),
        Format("19 x 5300 x 2 + (19 x %s + %s)", Count(WIRE_ERASE_PASS_SETUP_BYTES).c_str(),
               Count(WIRE_ERASE_OUTSIDE_BYTES).c_str()),
        Compare(eraseBytes, WIRE_ERASE_PULSE_BYTES + 19 * WIRE_ERASE_PASS_SETUP_BYTES +
                                WIRE_ERASE_OUTSIDE_BYTES));
    // Takes the single operations off the full run and expects the rest to be whole blocks. The
    // comparison is again made on the total, so one stray byte anywhere in the run shows up.
    Add("per block in the full run ((gdwTck - the run's other operations) / blocks)",
        Format("%.2f bytes",
               static_cast<double>(run.bytes - restBytes) / static_cast<double>(run.blocks)),
        Count(eBlockBytes), Compare(run.bytes - restBytes, eBlockBytes * run.blocks));

    Section(
        Format("4. Programming-time model: bytes / (%.0f x baud) + (writes + samples) x round trip",
               pace));
    const double bauds[] = {230400, 921600};
    const double trips[] = {1e-3, 125e-6};
    // Every write and sample waits for one round trip, so this term does not shrink with a higher
    // baud rate.
    double transfers = static_cast<double>(run.writes + run.samples);
    for (double baud : bauds) {
        for (double trip : trips) {
            double byteS = static_cast<double>(run.bytes) / (pace * baud);
            double usbS = transfers * trip;
            Add(Format("FT232R %.0f baud, %.0f us round trip", baud, trip * 1e6),
                Format("%.2f + %.2f = %.2f s", byteS, usbS, byteS + usbS),
                Format("%.2f s with the %.3f s of pauses", byteS + usbS + kPausesS, kPausesS),
                byteS > usbS ? "bytes dominate" : "round trips dominate");
        }
    }

    // This is 1,216,000 bytes a second. At a pace of 4, 230,400 baud stays below it with 921,600,
    // while 921,600 baud would need 3,686,400, so on a full-speed bus the ceiling and not the baud
    // rate decides there.
    const double kFullSpeedBulk = 19.0 * 64.0 / 1e-3; // bulk packets a 1 ms frame at most
    Add("byte term at the full-speed bulk ceiling (19 x 64 bytes a 1 ms frame)",
        Format("%.2f s", static_cast<double>(run.bytes) / kFullSpeedBulk),
        Format("%.3f MB/s: a floor for any baud", kFullSpeedBulk * 1e-6));

    if (!OperationsSection(runs, pace)) {
        return 1;
    }

    Section("6. Memory");
    Add("peak resident memory of a full run (ru_maxrss, fresh process)",
        rssRun >= 0 ? Format("%s KiB", Count(static_cast<uint64_t>(rssRun)).c_str()) : "failed");
    Add("  the same program started idle",
        rssIdle >= 0 ? Format("%s KiB", Count(static_cast<uint64_t>(rssIdle)).c_str()) : "failed");
    // Both children must have succeeded, since a -1 in the subtraction would give a plausible but
    // wrong figure.
    if (rssRun >= 0 && rssIdle >= 0) {
        Add("  the run's own", Format("%ld KiB", rssRun - rssIdle));
    }
    Add("quillon -Asim -R -M1100 (the program, fresh process)",
        programRss.readBack >= 0
            ? Format("%s KiB", Count(static_cast<uint64_t>(programRss.readBack)).c_str())
            : "failed",
        Format("target < %s KiB", Count(static_cast<uint64_t>(kReadBackRssKiB)).c_str()),
        programRss.readBack < 0                 ? "not measured"
        : programRss.readBack < kReadBackRssKiB ? "met"
                                                : "NOT MET");
    Add("  quillon -H, the same program started idle",
        programRss.idle >= 0
            ? Format("%s KiB", Count(static_cast<uint64_t>(programRss.idle)).c_str())
            : "failed");
    // A failure here is only remembered, so the USB timing sections still run and the table is
    // still printed.
    const bool ftdiOk = !withFtdi || FtdiSection(srec, image);
    // Section 9 runs only when section 8 has succeeded, because && stops at the first false.
    const bool usbOk = UsbSection(srec, image, log) && PolicySection(srec, image, log);
    std::remove(srec.c_str());
    std::remove(log.c_str());
    PrintTable();
    benchmark::Shutdown();
    // Decides on failed runs alone. A target that was not met leaves the status at 0, so a script
    // that wants to catch it has to read the verdict column.
    if (!ftdiOk || !usbOk) {
        return 1;
    }
    return 0;
}
