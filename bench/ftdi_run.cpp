/*
 * Starts the quillon program as a child process and judges the run by what it leaves behind.
 * ChildEnvironment and the argument lists configure the child, RunChild runs it to its end with
 * standard output in a temporary file, and the callers then search that text for exact lines. The
 * two programming runs also compare the chip memory files the emulation saves with the image, so a
 * success message alone is not enough. Wall time is taken around the whole child, its start and
 * exit included.
 */
#include "bench/ftdi_run.h"

#include "bench/full_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

#if defined(BENCH_QUILLON) && defined(BENCH_USB_STANDIN) && defined(QUILLON_HAVE_LIBFTDI)
const char* const kQuillon = BENCH_QUILLON;
const char* const kStandin = BENCH_USB_STANDIN;
#else
const char* const kQuillon = nullptr;
const char* const kStandin = nullptr;
#endif

// The environment of this process with the stand-in first on the library path and the
// emulated device's options.
std::vector<std::string> ChildEnvironment(const std::string& emulation) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The lengths include the '=', so only these two exact names are dropped and a longer name
        // with the same beginning stays. Without this filter the child would get two entries of
        // one name and could see the inherited value instead of the one added below.
        if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0 &&
            std::strncmp(*entry, "QUILLON_FTDI_EMULATION=", 23) != 0) {
            env.push_back(*entry);
        }
    }
    env.push_back(std::string("LD_LIBRARY_PATH=") + kStandin);
    env.push_back("QUILLON_FTDI_EMULATION=" + emulation);
    return env;
}

// Builds the null-terminated array that posix_spawn wants for arguments and environment. The
// pointers lead into the strings of texts, so the vector must stay alive and unchanged while they
// are used. An empty string is fine: &text[0] is then its terminator.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs the child with its standard output in outPath; false when it did not end normally.
// cpuS, when given, takes the child's CPU time (user and system).
bool RunChild(std::vector<std::string> args, std::vector<std::string> env,
              const std::string& outPath, double* cpuS = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // There is no O_CREAT, so the file must already exist; the callers create it with
    // WriteTempFile. Standard error is not redirected and stays that of this process.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // args and env are this function's own copies, which gives posix_spawn writable strings that
    // live until the child has started.
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kQuillon, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    // The order matters: pid, status and usage mean something only after the step before has
    // succeeded. Any exit code counts as a normal end, since the callers judge the run by its
    // output; death by a signal does not.
    const bool ended = spawned == 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status);
    if (ended && cpuS != nullptr) {
        *cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return ended;
}

// The saved memory covers the full 64 KiB address space, so a file offset equals a chip address. A
// missing file reads as empty and fails the size test before memcmp. The image must fit between
// BENCH_IMAGE_START and 0x10000.
bool FlashHolds(const std::string& chipPath, const std::vector<uint8_t>& image) {
    const std::string memory = ReadFile(chipPath);
    return memory.size() == 0x10000 &&
           std::memcmp(memory.data() + BENCH_IMAGE_START, image.data(), image.size()) == 0;
}

} // namespace

// Ask this before any of the runs below: they build strings from both paths, which must not be
// null.
bool FtdiRunAvailable() {
    return kQuillon != nullptr && kStandin != nullptr;
}

FtdiRunFigures FtdiRunOnce(const std::string& srecPath, const std::vector<uint8_t>& image,
                           const std::vector<std::string>& switches, const std::string& emulation) {
    FtdiRunFigures figures;
    const std::string out = WriteTempFile("", "quillon-bench-ftdi-out");
    const std::string chip = WriteTempFile("", "quillon-bench-ftdi-chip");
    if (out.empty() || chip.empty()) {
        figures.failure = "cannot write temporary files";
        return figures;
    }
    std::remove(chip.c_str()); // a factory-fresh chip, saved here at the close
    std::vector<std::string> args = {kQuillon, "-Aftdi"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(srecPath);
    // With the extra option serve=1000 this gives "flash=<chip>,serve=1000".
    std::string options = "flash=" + chip + (emulation.empty() ? "" : "," + emulation);
    const uint64_t start = SteadyNs();
    const bool ended = RunChild(args, ChildEnvironment(options), out);
    figures.wallS = static_cast<double>(SteadyNs() - start) * 1e-9;
    const std::string text = ReadFile(out);
    // Both stay 0 when the child printed no counter line.
    unsigned long long tck = 0, tdo = 0;
    const size_t counters = text.find("gdwTck=");
    if (counters != std::string::npos) {
        std::sscanf(text.c_str() + counters, "gdwTck=%llu, gdwTdo=%llu", &tck, &tdo);
    }
    figures.bytes = tck;
    figures.samples = tdo;
    // One dot stands for 256 bytes, so an image of 512 bytes needs exactly "write .. done." and a
    // newline. A missing or an extra dot makes the search fail.
    const std::string done = "write " + std::string(image.size() / 256, '.') + " done.\n";
    if (!ended || text.find(done) == std::string::npos) {
        figures.failure = "the run did not end with " + std::to_string(image.size() / 256) +
                          " blocks done: " + text.substr(0, 200);
    } else if (!FlashHolds(chip, image)) {
        figures.failure = "the emulated chip's flash does not hold the image";
    } else {
        figures.ok = true;
    }
    std::remove(out.c_str());
    std::remove(chip.c_str());
    return figures;
}

FtdiRunFigures FtdiRunSeveral(const std::string& srecPath, const std::vector<uint8_t>& image,
                              int adapters) {
    FtdiRunFigures figures;
    const std::string out = WriteTempFile("", "quillon-bench-ftdi-out");
    std::vector<std::string> chips;
    std::string emulation;
    for (int i = 0; i < adapters; ++i) {
        chips.push_back(WriteTempFile("", "quillon-bench-ftdi-chip"));
        std::remove(chips.back().c_str());
        // Semicolons part the adapters and commas the options of one. Two adapters give
        // "serial=B1,flash=<first>;serial=B2,flash=<second>".
        emulation += (i == 0 ? "" : ";") + std::string("serial=B") + std::to_string(i + 1) +
                     ",flash=" + chips.back();
    }
    const std::vector<std::string> args = {kQuillon, "-Aftdi:all", srecPath};
    const uint64_t start = SteadyNs();
    const bool ended = RunChild(args, ChildEnvironment(emulation), out);
    figures.wallS = static_cast<double>(SteadyNs() - start) * 1e-9;
    const std::string text = ReadFile(out);
    const std::string done = "write " + std::string(image.size() / 256, '.') + " done.\n";
    figures.ok = ended;
    for (int i = 0; i < adapters; ++i) {
        const std::string name = "B" + std::to_string(i + 1);
        // The serial number in front ties the line to its adapter: the second one must print "B2:
        // write", the dots and "done.". When several adapters fail, failure names the last of
        // them.
        if (text.find(name + ": " + done) == std::string::npos || !FlashHolds(chips[i], image)) {
            figures.ok = false;
            figures.failure = name + " did not program the image: " + text.substr(0, 300);
        }
        std::remove(chips[i].c_str());
    }
    std::remove(out.c_str());
    return figures;
}

bool FtdiWaitCost(double seconds, double* wallS, double* cpuS) {
    const std::string out = WriteTempFile("", "quillon-bench-ftdi-out");
    // The smallest useful input: one zero byte at 0xFFFE and an end record. The checksum is the
    // inverted low byte of the sum: 04+FF+FE+00 is 0x201, which gives FE.
    const std::string srec = WriteTempFile("S104FFFE00FE\nS9030000FC\n", "quillon-bench-wait");
    // No board on the pins: the run only looks for one, twice a second, until the stop request.
    const std::string emulation =
        "attach=0-1,stopat=" + std::to_string(static_cast<long>(seconds * 1000));
    // stopat is in milliseconds, so 2.5 seconds become "stopat=2500".
    const std::vector<std::string> args = {kQuillon, "-W", "-Aftdi", srec};
    const uint64_t start = SteadyNs();
    // cpuS is written only when the child ended normally, while wallS is set in either case.
    const bool ended = RunChild(args, ChildEnvironment(emulation), out, cpuS);
    *wallS = static_cast<double>(SteadyNs() - start) * 1e-9;
    const bool waited = ReadFile(out).find("boards: 0, 0 ok, 0 failed\n") != std::string::npos;
    std::remove(out.c_str());
    std::remove(srec.c_str());
    return ended && waited;
}
