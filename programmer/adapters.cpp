// The adapters of a run. With several, the program runs itself once for each adapter, with that
// adapter's -A alone, and relays the lines of each run with the adapter's name in front: every
// run keeps the module state of one link and one target as a run of one adapter has it, and an
// adapter that fails or is lost ends its own process only.
#include "programmer/programmer.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The name the run of several gives to each of its processes; set, the process is one of them.
const char* const CHILD_VARIABLE = "QUILLON_ADAPTER_NAME";
// A line of a child's standard error that tells the parent something, not the user.
const char REPORT_MARK = '\x01';

std::string gAdapterName; // "" while the run has a single adapter
bool gChild = false;
std::vector<std::string> gAdapterValues; // every -A value, in the order given
std::vector<AdapterUnit> gUnits;         // the adapters they stand for

struct AdapterRun {
    AdapterUnit unit;
    std::string name;
    std::string baud; // a -B of the run's own: the pace its bus allows, or ""
    size_t turn;      // how many runs of its bus may go at once; 0 any number
    PlatformChild child;
    std::string pending[2];
    bool reading[2];
    bool started, ended;
    int status;
    std::string device; // the device id it identified, or "-"
    std::string boards; // hands-free: what its boards came to
    uint64_t startUs, endUs;
};

std::string DriverOf(const std::string& value) {
    return value.substr(0, value.find(':'));
}

// Each adapter's name: its serial number, else the driver's name and its place among the
// adapters of that driver (sim1, sim2, ...).
void NameRuns(std::vector<AdapterRun>* runs) {
    std::vector<std::string> drivers;
    for (AdapterRun& run : *runs) {
        const std::string driver = DriverOf(run.unit.value);
        drivers.push_back(driver);
        size_t place = 0;
        for (const std::string& other : drivers) {
            place += other == driver ? 1 : 0;
        }
        run.name = !run.unit.serial.empty() ? run.unit.serial : driver + std::to_string(place);
    }
}

// The arguments of one adapter's run: the command line without its -A switches, then the
// adapter's own -A (and the pace of its bus).
std::vector<std::string> RunArguments(int argc, char** argv, const AdapterRun& run) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const bool adapter = IsSwitchArgument(argv[i]) && (argv[i][1] & 0xDF) == 'A';
        if (!adapter) {
            arguments.push_back(argv[i]);
        }
    }
    arguments.push_back("-A" + run.unit.value);
    if (!run.baud.empty()) {
        arguments.push_back("-B" + run.baud);
    }
    return arguments;
}

bool StartRun(int argc, char** argv, AdapterRun* run) {
    const std::vector<std::string> arguments = RunArguments(argc, argv, *run);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    run->started = true;
    run->startUs = PlatformMicroseconds();
    run->reading[0] = run->reading[1] = true;
    if (!PlatformStartChild(pointers.data(), pointers.size(), CHILD_VARIABLE, run->name.c_str(),
                            &run->child)) {
        Say(SAY_ERROR, MSG_ADAPTERS_NOT_STARTED, run->name.c_str());
        run->reading[0] = run->reading[1] = false;
        run->ended = true;
        run->status = OUTCOME_NO_ADAPTER;
        run->endUs = run->startUs;
        return false;
    }
    return true;
}

void TakeReport(AdapterRun* run, const std::string& line) {
    const size_t eq = line.find('=');
    const std::string key = line.substr(1, eq == std::string::npos ? eq : eq - 1);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "device") {
        run->device = value;
    } else if (key == "boards") {
        run->boards = value;
    }
}

// One line of a child, with its adapter's name in front. A Windows child's text ends its
// lines in CR LF; this program's own text mode puts the CR back.
void Relay(AdapterRun* run, int stream, std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (stream == 1 && !line.empty() && line[0] == REPORT_MARK) {
        TakeReport(run, line);
        return;
    }
    Say(stream == 0 ? SAY_OUTPUT : SAY_NOTE, MSG_ADAPTERS_LINE, run->name.c_str(), line.c_str());
    std::fflush(stream == 0 ? stdout : stderr);
}

void ReadRun(AdapterRun* run) {
    char bytes[4096];
    for (int stream = 0; stream < 2; ++stream) {
        while (run->reading[stream]) {
            const long long got = PlatformReadChild(&run->child, stream, bytes, sizeof bytes);
            if (got == 0) {
                break;
            }
            std::string& pending = run->pending[stream];
            if (got < 0) {
                run->reading[stream] = false;
                if (!pending.empty()) {
                    Relay(run, stream, pending); // a last line without its line end
                    pending.clear();
                }
                break;
            }
            pending.append(bytes, static_cast<size_t>(got));
            for (size_t end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                Relay(run, stream, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
    if (run->started && !run->ended && !run->reading[0] && !run->reading[1]) {
        run->status = PlatformChildStatus(&run->child);
        run->endUs = PlatformMicroseconds();
        run->ended = true;
    }
}

// A full-speed bus moves 19 packets of 64 bytes a millisecond at the most, shared by every
// adapter behind one transaction translator and by both directions. An FT232R in bit-bang
// mode takes 4 bytes a second per baud; in fast mode each byte comes back as a sample as well.
// The flash clock needs 128500 baud at least (257 kHz): two adapters fit at once, one in fast
// mode, at up to 150000 baud each.
const uint32_t BUS_BYTES_A_SECOND = 19 * 64 * 1000;
const uint32_t LOWEST_FLASH_BAUD = 128500;
const uint32_t BYTES_PER_BAUD = 4;

void PaceSharedBuses(std::vector<AdapterRun>* runs) {
    if (!OperationClocksFlash()) {
        return; // verify, read back and identify clock no flash: starved pins only wait
    }
    const uint32_t directions = gProgrammerSettings.fFast ? 2 : 1;
    const uint32_t perAdapter = BYTES_PER_BAUD * LOWEST_FLASH_BAUD * directions;
    const size_t atOnce = BUS_BYTES_A_SECOND / perAdapter;
    for (size_t i = 0; i < runs->size(); ++i) {
        AdapterRun& first = (*runs)[i];
        if (first.unit.bus.empty() || first.turn != 0) {
            continue;
        }
        std::string names;
        size_t sharing = 0;
        for (AdapterRun& run : *runs) {
            if (run.unit.bus == first.unit.bus) {
                names += (sharing++ == 0 ? "" : ", ") + run.name;
            }
        }
        if (sharing < 2) {
            continue;
        }
        const size_t turn = sharing < atOnce ? sharing : atOnce;
        uint32_t baud =
            BUS_BYTES_A_SECOND / (static_cast<uint32_t>(turn) * BYTES_PER_BAUD * directions);
        baud = baud < FAST_DEFAULT_BAUD ? baud : FAST_DEFAULT_BAUD;
        baud = gProgrammerSettings.dwBaudRate < baud ? gProgrammerSettings.dwBaudRate : baud;
        for (AdapterRun& run : *runs) {
            if (run.unit.bus == first.unit.bus) {
                run.turn = turn;
                run.baud = std::to_string(baud);
            }
        }
        Say(SAY_NOTE, MSG_ADAPTERS_SHARE_BUS, static_cast<unsigned>(sharing),
            first.unit.bus.c_str(), names.c_str(),
            turn == sharing ? "they run together"
            : turn == 1     ? "they run in turns, one at a time"
                            : "they run in turns, two at a time",
            static_cast<unsigned>(baud));
    }
}

bool AllStarted(const std::vector<AdapterRun>& runs) {
    for (const AdapterRun& run : runs) {
        if (!run.started) {
            return false;
        }
    }
    return true;
}

// Starts every run whose bus has room; after a stop request the runs not started are not.
void StartTurns(int argc, char** argv, std::vector<AdapterRun>* runs) {
    for (AdapterRun& run : *runs) {
        if (run.started) {
            continue;
        }
        if (PlatformStopCount() != 0) {
            run.started = run.ended = true;
            run.status = OUTCOME_INTERRUPTED;
            run.startUs = run.endUs = PlatformMicroseconds();
            continue;
        }
        size_t going = 0;
        for (const AdapterRun& other : *runs) {
            going += other.started && !other.ended && other.unit.bus == run.unit.bus ? 1 : 0;
        }
        if (run.turn == 0 || going < run.turn) {
            StartRun(argc, argv, &run);
        }
    }
}

// The first line two adapters' keys have in common, or "".
std::string SharedIdentity(const std::string& a, const std::string& b) {
    for (size_t start = 0; start < a.size();) {
        size_t end = a.find('\n', start);
        end = end == std::string::npos ? a.size() : end;
        const std::string line = a.substr(start, end - start);
        if (("\n" + b + "\n").find("\n" + line + "\n") != std::string::npos) {
            return line;
        }
        start = end + 1;
    }
    return std::string();
}

double Seconds(uint64_t from, uint64_t to) {
    return static_cast<double>(to - from) / 1e6;
}

void PrintSummary(const std::vector<AdapterRun>& runs, uint64_t startUs) {
    size_t width = 4;
    for (const AdapterRun& run : runs) {
        width = run.name.size() > width ? run.name.size() : width;
    }
    unsigned good = 0;
    Say(SAY_OUTPUT, MSG_ADAPTERS_SUMMARY);
    for (const AdapterRun& run : runs) {
        good += run.status == OUTCOME_OK ? 1 : 0;
        Say(SAY_OUTPUT, MSG_ADAPTERS_SUMMARY_ROW, static_cast<int>(width), run.name.c_str(),
            run.device.c_str(), OutcomeText(run.status), Seconds(run.startUs, run.endUs),
            run.boards.empty() ? "" : "  boards ", run.boards.c_str());
    }
    Say(SAY_OUTPUT, MSG_ADAPTERS_TOTAL, static_cast<unsigned>(runs.size()), good,
        static_cast<unsigned>(runs.size()) - good, Seconds(startUs, PlatformMicroseconds()));
    std::fflush(stdout);
}

} // namespace

void ProgrammerSetAdapterName(const char* name) {
    gAdapterName = name != nullptr ? name : "";
}

const char* ProgrammerAdapterName() {
    return gAdapterName.empty() ? Adapter().name : gAdapterName.c_str();
}

void AdapterRunInit() {
    const char* name = std::getenv(CHILD_VARIABLE);
    if (name != nullptr && *name != '\0') {
        gChild = true;
        ProgrammerSetAdapterName(name);
    }
}

bool AdapterRunIsChild() {
    return gChild;
}

void AdapterRunReport(const char* key, const char* value) {
    if (gChild) {
        std::fprintf(stderr, "%c%s=%s\n", REPORT_MARK, key, value);
        std::fflush(stderr);
    }
}

bool AdapterArgument(const char* value) {
    gAdapterValues.push_back(value);
    return AdapterSwitch(value);
}

bool SeveralAdaptersNamed() {
    return gAdapterValues.size() > 1 ||
           (gAdapterValues.size() == 1 && AdapterAll(gAdapterValues[0].c_str()));
}

int PlanAdapters() {
    gUnits.clear();
    if (!SeveralAdaptersNamed()) {
        return 1;
    }
    std::vector<std::string> keyOf; // the -A value that named each unit
    for (const std::string& value : gAdapterValues) {
        std::vector<AdapterUnit> units;
        if (!AdapterUnits(value.c_str(), &units)) {
            return -1;
        }
        if (units.empty()) {
            Say(SAY_ERROR, MSG_ADAPTERS_NONE_MATCH, PlatformShownName(value.c_str()));
            return -1;
        }
        for (const AdapterUnit& unit : units) {
            for (size_t i = 0; i < gUnits.size(); ++i) {
                const std::string shared = SharedIdentity(gUnits[i].key, unit.key);
                if (!shared.empty()) {
                    // Each shown name is valid until the next one is made.
                    const std::string first = PlatformShownName(keyOf[i].c_str());
                    const std::string second = PlatformShownName(value.c_str());
                    Say(SAY_ERROR, MSG_ADAPTERS_TWICE, first.c_str(), second.c_str(),
                        PlatformShownName(shared.c_str()));
                    return -1;
                }
            }
            gUnits.push_back(unit);
            keyOf.push_back(value);
        }
    }
    if (gUnits.size() == 1) {
        AdapterSelect(gUnits[0].value.c_str()); // one adapter: the run of today
    }
    // Every adapter's read back would replace the one file, the last one's staying.
    if (gUnits.size() > 1 && std::strcmp(OperationName(), "read") == 0) {
        Say(SAY_ERROR, MSG_ADAPTERS_READ_BACK, static_cast<unsigned>(gUnits.size()));
        return -1;
    }
    return static_cast<int>(gUnits.size());
}

int RunAdapters(int argc, char** argv) {
    std::vector<AdapterRun> runs;
    for (const AdapterUnit& unit : gUnits) {
        AdapterRun run = {};
        run.unit = unit;
        run.device = "-";
        runs.push_back(run);
    }
    NameRuns(&runs);
    PaceSharedBuses(&runs);
    PlatformCatchStopsForChildren();
    const uint64_t startUs = PlatformMicroseconds();
    uint32_t stopsPassed = 0;
    for (;;) {
        StartTurns(argc, argv, &runs);
        std::vector<PlatformChild> active;
        for (AdapterRun& run : runs) {
            if (run.started && !run.ended) {
                active.push_back(run.child);
            }
        }
        if (active.empty() && AllStarted(runs)) {
            break;
        }
        PlatformWaitChildren(active.data(), active.size(), 200);
        for (; stopsPassed < PlatformStopCount(); ++stopsPassed) {
            for (AdapterRun& run : runs) {
                if (run.started && !run.ended) {
                    PlatformPassStop(run.child);
                }
            }
        }
        for (AdapterRun& run : runs) {
            if (run.started && !run.ended) {
                ReadRun(&run);
            }
        }
    }
    PrintSummary(runs, startUs);
    if (StrictMode()) {
        for (const AdapterRun& run : runs) {
            if (run.status != OUTCOME_OK) {
                return run.status;
            }
        }
    }
    return 0;
}
