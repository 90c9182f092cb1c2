/*
 * Measures each operation of the programmer in a child process of its own and checks that it did
 * its work. The parent starts this same executable with a case index and the path of an empty
 * file. The child runs that case on a fresh simulated chip and writes its figures to the file,
 * which the parent reads back and removes. The index means the same in both processes because both
 * use one table of runs, from which the expected traffic is also computed.
 */
#include "bench/operations.h"

#include "bench/full_run.h"

#include "link/link.h"
#include "programmer/programmer.h"
#include "srec/srec.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

enum Kind { PROGRAM, IDENTIFY, ERASE, VERIFY, READ };

struct OperationRun {
    const char* name;
    Kind kind;
    uint32_t mainStart; // READ: where main flash is read from
};

// The chip of every case holds the benchmark image at 0x8000 and, everywhere else in flash,
// the old program a new simulated chip comes with: nothing reads as erased, so a read back
// takes every block into its file.
const OperationRun kRuns[] = {
    {"programming run, 32 KiB (erase, write, verify)", PROGRAM, 0},
    {"identify (-I)", IDENTIFY, 0},
    {"erase only (-E)", ERASE, 0},
    {"verify only (-V), 32 KiB", VERIFY, 0},
    {"read back (-R), 32 KiB + information memory", READ, 0x8000},
    {"read back (-R -M1100), an F149's 60 KiB + information memory", READ, 0x1100},
};
const size_t kRunCount = sizeof kRuns / sizeof kRuns[0];
// Lowest flash address the checks look at; the one information memory block of a read back starts
// here.
const uint32_t INFO_BLOCK = 0x1000;

// A read back takes one block of information memory and then main flash up to 0xFFFF. At 256 bytes
// a block (the wire model's 128 words), a start of 0x8000 gives 1 + 128 = 129 and 0x1100 gives 1 +
// 239 = 240. Identify and erase handle no blocks, so they give 0.
uint64_t Blocks(const OperationRun& run) {
    switch (run.kind) {
    case PROGRAM:
    case VERIFY:
        return BENCH_IMAGE_BYTES / IMAGE_BLOCK_SIZE;
    case READ:
        return 1 + (0x10000 - run.mainStart) / IMAGE_BLOCK_SIZE;
    case IDENTIFY:
    case ERASE:
        break;
    }
    return 0;
}

WireCount Expected(const OperationRun& run) {
    WireCount w;
    switch (run.kind) {
    case PROGRAM:
        wire::ProgramRun(w, Blocks(run));
        break;
    case IDENTIFY:
        wire::IdentifyRun(w);
        break;
    case ERASE:
        wire::EraseRun(w);
        break;
    case VERIFY:
        wire::VerifyRun(w, Blocks(run));
        break;
    case READ:
        wire::ReadBackRun(w, Blocks(run));
        break;
    }
    return w;
}

// The switches the program is given, as main would get them.
std::vector<std::string> Arguments(const OperationRun& run, const std::string& input,
                                   const std::string& output) {
    switch (run.kind) {
    case PROGRAM:
        return {input};
    case IDENTIFY:
        return {"-I"};
    case ERASE:
        return {"-E"};
    case VERIFY:
        return {"-V", input};
    case READ: {
        char start[16];
        // The output path and the start address are each joined to their switch: 0x1100 becomes
        // "-M1100".
        std::snprintf(start, sizeof start, "-M%04X", static_cast<unsigned>(run.mainStart));
        return {"-R" + output, start};
    }
    }
    return {};
}

// "<word> " then one dot a block and " done."
bool DotsDone(const std::string& log, const char* word, uint64_t blocks) {
    // The space before the dots and the " done." after them make the count exact: for 3 blocks
    // only "write ... done." matches, so a dot too few or too many fails.
    const std::string line = std::string(word) + " " + std::string(blocks, '.') + " done.\n";
    return log.find(line) != std::string::npos;
}

bool FlashErased(const uint8_t* memory) {
    for (uint32_t a = INFO_BLOCK; a < 0x10000; ++a) {
        if (memory[a] != 0xFF) {
            return false;
        }
    }
    return true;
}

bool ImageAt8000(const uint8_t* memory, const std::vector<uint8_t>& image) {
    return std::memcmp(memory + BENCH_IMAGE_START, image.data(), image.size()) == 0;
}

// The read-back file, loaded as the programmer loads its input, holds what the chip holds in
// every block that was read.
std::string ReadBackDiffers(const std::string& path, const uint8_t* memory, uint32_t mainStart) {
    InputFile input;
    if (InputFileRead(path.c_str(), &input) != INPUT_READ) {
        return "the read-back file cannot be read";
    }
    FlashImage image;
    // Keeps the messages of LoadImage out of the benchmark's own output.
    StdoutToFile quiet("/dev/null");
    if (!LoadImage(input, &image)) {
        InputFileFree(&input);
        return "the read-back file does not load";
    }
    std::string failure;
    for (uint32_t a = INFO_BLOCK; a < 0x10000 && failure.empty(); ++a) {
        // Main flash below mainStart was not read, so it is not compared. With 0x8000 this skips
        // what lies between the information block and 0x7FFF.
        if (a >= INFO_BLOCK + IMAGE_BLOCK_SIZE && a < mainStart) {
            continue;
        }
        // An address past the end of the loaded image counts as 0xFF, so a file that stops early
        // differs at the first missing byte that is not 0xFF on the chip.
        const uint8_t got = a < image.size ? image.bytes[a] : 0xFF;
        if (got != memory[a]) {
            char text[64];
            std::snprintf(text, sizeof text, "the read-back file differs at 0x%04X",
                          static_cast<unsigned>(a));
            failure = text;
        }
    }
    FlashImageFree(&image);
    InputFileFree(&input);
    return failure;
}

// Returns an empty string for success, which RunChild turns into ok. A programming run needs its
// log line as well as the right memory, because the chip already holds the image before the run.
std::string Outcome(const OperationRun& run, const std::string& log, const uint8_t* memory,
                    const std::vector<uint8_t>& image, const std::string& output) {
    const uint64_t blocks = Blocks(run);
    switch (run.kind) {
    case PROGRAM:
        return DotsDone(log, "write", blocks) && ImageAt8000(memory, image)
                   ? ""
                   : "the run did not write the image";
    case IDENTIFY:
        return log.find("device 0xF149") != std::string::npos ? "" : "no device line";
    case ERASE:
        return log.find("Erase OK\n") != std::string::npos && FlashErased(memory)
                   ? ""
                   : "the flash is not erased";
    case VERIFY:
        return DotsDone(log, "verify", blocks) ? "" : "the verify did not pass every block";
    case READ:
        if (!DotsDone(log, "read", blocks)) {
            return "the read did not take every block";
        }
        return ReadBackDiffers(output, memory, run.mainStart);
    }
    return "";
}

// Nine numbers on one line, then the failure text on the next. ReadFigures expects the same order,
// so the two must change together.
bool WriteFigures(const char* path, const OperationFigures& f) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "%d %.0f %.0f %.0f %.3f %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n%s\n",
                 f.ok ? 1 : 0, f.cpuNs, f.wallNs, f.modelNs, f.pairNs, f.timedCalls, f.bytes,
                 f.samples, f.writes, f.failure.c_str());
    // Buffered data may reach the file only at the close, so a failed close counts as a failed
    // write.
    return std::fclose(file) == 0;
}

OperationFigures ReadFigures(const std::string& path) {
    OperationFigures f;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        f.failure = "no figures from the child";
        return f;
    }
    int ok = 0;
    char failure[256] = "";
    // The blank at the end of the format skips the newline, and also the empty second line of a
    // successful run; fgets then finds nothing and failure stays empty. A file the child never
    // filled yields fewer than nine values.
    if (std::fscanf(file, "%d %lf %lf %lf %lf %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " ",
                    &ok, &f.cpuNs, &f.wallNs, &f.modelNs, &f.pairNs, &f.timedCalls, &f.bytes,
                    &f.samples, &f.writes) != 9) {
        f.failure = "unreadable figures from the child";
    } else {
        f.ok = ok == 1;
        if (std::fgets(failure, sizeof failure, file) != nullptr) {
            failure[std::strcspn(failure, "\n")] = '\0';
            f.failure = failure;
        }
    }
    std::fclose(file);
    return f;
}

// In the child: the operation from LinkStart to LinkStop, as main runs it once ParseArgs and
// the checks of the input file have passed.
OperationFigures RunChild(const OperationRun& run) {
    OperationFigures figures;
    const std::vector<uint8_t> image = BenchImage();
    const std::string input = WriteTempFile(SrecText(image, BENCH_IMAGE_START), "quillon-op-srec");
    const std::string output = WriteTempFile("", "quillon-op-back");
    const std::string log = WriteTempFile("", "quillon-op-log");
    if (input.empty() || output.empty() || log.empty()) {
        figures.failure = "cannot write temporary files in /tmp";
        return figures;
    }
    // Must exist before the link is opened, since the device is attached at the adapter's next
    // open.
    Bench bench;
    // Gives verify an image to match and read back known contents.
    std::memcpy(bench.device->Memory() + BENCH_IMAGE_START, image.data(), image.size());

    std::vector<std::string> args = Arguments(run, input, output);
    std::vector<char*> argv = {const_cast<char*>("quillon")};
    for (std::string& a : args) {
        // These pointers lead into the strings of args, which must stay alive and unchanged while
        // argv is used.
        argv.push_back(&a[0]);
    }
    InputFile file;
    if (ParseArgs(static_cast<int>(argv.size()), argv.data(), &file) != 0) {
        figures.failure = "the command line was refused";
        return figures;
    }
    // The proxy adds about this much to each timed call: at 40 ns, 1000 calls add 40 microseconds.
    figures.pairNs = TimerPairNs();
    const LinkRunTimes times = TimeLinkRun(log, RunOperation, file);
    InputFileFree(&file);
    figures.cpuNs = times.cpuNs;
    figures.wallNs = times.wallNs;
    figures.bytes = times.bytes;
    figures.samples = times.samples;
    // Only Apply calls carry writes; timedCalls below also counts the Drive calls.
    figures.writes = bench.proxy->applies_;
    figures.modelNs = static_cast<double>(bench.proxy->ns_);
    figures.timedCalls = bench.proxy->applies_ + bench.proxy->drives_;
    figures.failure = Outcome(run, ReadFile(log), bench.device->Memory(), image, output);
    figures.ok = figures.failure.empty();
    std::remove(input.c_str());
    std::remove(output.c_str());
    std::remove(log.c_str());
    return figures;
}

} // namespace

// Keeps the order of kRuns, so a position in the result is the index MeasureOperation takes.
std::vector<OperationCase> OperationCases() {
    std::vector<OperationCase> cases;
    for (const OperationRun& run : kRuns) {
        cases.push_back({run.name, Blocks(run), Expected(run)});
    }
    return cases;
}

OperationFigures MeasureOperation(size_t index) {
    OperationFigures figures;
    const std::string path = WriteTempFile("", "quillon-op-figures");
    if (path.empty()) {
        figures.failure = "cannot write temporary files in /tmp";
        return figures;
    }
    char self[] = "/proc/self/exe";
    char flag[] = "--operation";
    std::string number = std::to_string(index);
    // The child sees four arguments, such as "/proc/self/exe --operation 4 <path>"; the null ends
    // the list for posix_spawn.
    std::vector<char*> argv = {self, flag, &number[0], const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    int status = 0;
    // The wait happens only after a successful spawn. A child ended by a signal counts as not run,
    // while one that exits is judged by its figures file.
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        figures.failure = "the child did not run";
    } else {
        figures = ReadFigures(path);
    }
    std::remove(path.c_str());
    return figures;
}

// Exit status 2 means unusable arguments and 1 that the figures could not be written. An operation
// that fails still exits with 0, its failure recorded in the file.
int OperationChild(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const size_t index = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
    if (index >= kRunCount) {
        return 2;
    }
    const OperationFigures figures = RunChild(kRuns[index]);
    return WriteFigures(argv[3], figures) ? 0 : 1;
}
