// The operations besides the programming run: identify, erase only, verify only, read back,
// help; the strict exit status; what a failed connect and a stop request are told as.
#include "programmer/programmer.h"

#include "adapter/adapter.h"

#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/say.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "unknown"
#endif

namespace {

enum Operation { OP_PROGRAM, OP_IDENTIFY, OP_ERASE, OP_VERIFY, OP_READ, OP_HELP };

Operation gOperation = OP_PROGRAM;
int gOperationLetter = 0;
const char* gReadPath = nullptr;
bool gStrict = false;
uint32_t gMainStart = 0; // -M: where main flash starts, up to 0xFFFF
bool gMainStartGiven = false;
Outcome gOutcome = OUTCOME_OK;
Outcome gBoardOutcome = OUTCOME_OK;
uint16_t gExpectedPart = 0; // -P: the device id the chip must have; 0 takes any

const char* FamilyName(uint16_t id) {
    const PartRecord* part = PartLookup(id);
    return part != nullptr ? part->family : "unknown";
}

bool NoValue(int letter, const char* value) {
    if (*value != '\0') {
        Say(SAY_ERROR, MSG_NO_VALUE, letter, PlatformShownName(value));
        return false;
    }
    return true;
}

// The operation is taken even when its value is then refused, so that the rest of the command
// line is judged as for that operation and only the one message is given.
bool Choose(Operation operation, int letter) {
    if (gOperation != OP_PROGRAM) {
        Say(SAY_ERROR, MSG_TWO_OPERATIONS, gOperationLetter, letter);
        return false;
    }
    gOperation = operation;
    gOperationLetter = letter;
    return true;
}

int ChooseSimple(Operation operation, int letter, const char* value) {
    return Choose(operation, letter) && NoValue(letter, value) ? 1 : 0;
}

int ChooseRead(const char* value) {
    if (!Choose(OP_READ, 'R')) {
        return 0;
    }
    if (*value == '\0') {
        Say(SAY_ERROR, MSG_READ_NEEDS_FILE);
        return 0;
    }
    // Checked now, before the adapter is opened; the file is replaced only after the read,
    // and checked again then.
    const PlatformOutputFault fault = PlatformOutputClaim(value, READ_BACK_OWNER);
    const char* why = PlatformOutputReason(fault);
    if (fault != PLATFORM_OUTPUT_OK || !PlatformReplaceable(value, READ_BACK_OWNER, &why)) {
        Say(SAY_ERROR, MSG_READBACK_UNWRITABLE, PlatformShownName(value));
        Say(SAY_ERROR, MSG_OUTPUT_REASON, why);
        return 0;
    }
    gReadPath = value;
    return 1;
}

// Hex, a block boundary from 0x1100 (the largest main flash) to 0xFF00.
int ChooseMainStart(const char* value) {
    char* end = nullptr;
    const unsigned long start = std::strtoul(value, &end, 16);
    if (*value == '\0' || *end != '\0' || value[0] == '-' || value[0] == '+' || start < 0x1100 ||
        start > 0xFF00 || start % IMAGE_BLOCK_SIZE != 0) {
        Say(SAY_ERROR, MSG_MAIN_START_BAD, PlatformShownName(value));
        return 0;
    }
    gMainStart = static_cast<uint32_t>(start);
    gMainStartGiven = true;
    return 1;
}

// -P<id>: hex, a device id of the part table, so that a mistyped id is not found at the bench.
int ChooseExpectedPart(const char* value) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(value, &end, 16);
    const size_t digits = static_cast<size_t>(end - value);
    if (*value == '\0' || *end != '\0' || digits > 4 || !std::isxdigit(value[0]) ||
        PartLookup(static_cast<uint16_t>(id)) == nullptr) {
        Say(SAY_ERROR, MSG_EXPECTED_PART_BAD, PlatformShownName(value));
        return 0;
    }
    gExpectedPart = static_cast<uint16_t>(id);
    return 1;
}

} // namespace

void PrintVersion() {
    Say(SAY_OUTPUT, MSG_VERSION, "quillon", QUILLON_VERSION,
        "MSP430 flash programmer over an FTDI adapter's pins");
}

void PrintHelp() {
    PrintVersion();
    std::fputs(
        "\n"
        "usage: quillon [switches] <file>     erase, write and verify the file\n"
        "       quillon -I [switches]         identify the device\n"
        "       quillon -E [switches]         erase the flash and check that it is blank\n"
        "       quillon -V [switches] <file>  verify the chip against the file, writing nothing\n"
        "       quillon -R<out> [switches]    read main and information flash into an S-record "
        "file\n"
        "\n"
        "<file>: Motorola S-records, Intel HEX, TI-TXT or an MSP430 ELF executable, told apart\n"
        "by content\n"
        "\n"
        "Switches (the letter in either case, its value glued to it, '-' or on Windows '/'):\n"
        "  -I          identify: device id, family, table row, JTAG id and fuse\n"
        "  -E          erase only, with the erase checks\n"
        "  -V          verify only: each block of the file against the chip's signature\n"
        "  -R<file>    read back into <file>, replaced only when the read succeeded\n"
        "  -P<id>      the part expected (hex device id, e.g. F149): a chip with another id is\n"
        "              refused before anything is erased or read\n"
        "  -W          hands-free: wait for a board, run on it, wait for it to be taken out,\n"
        "              and again until Ctrl-C (a board is looked for twice a second by its\n"
        "              JTAG identity, which disturbs no program running on it)\n"
        "  -M<hex>     with a run, -V or -R: main flash starts here (default: where the largest\n"
        "              part behind the device id starts it, as -I says; 1100 on an F149)\n"
        "  -Q          quiet: no progress bar on the terminal (standard output is the same)\n"
        "  -S          strict: the exit status tells the outcome, and a file with records that\n"
        "              would be skipped is refused before the chip is touched\n"
        "  -B<baud>    adapter baud rate (default 230400)\n"
        "  -T<ms>      adapter latency timer (default: left as it is)\n"
        "  -F          fast mode: programming by a flash writer in the chip's RAM, all blocks\n"
        "              in one asynchronous stream, then checked (the RAM is not kept);\n"
        "              -E, -V and -R in synchronous bit-bang, captures batched, two bytes a\n"
        "              JTAG bit (the default stream where the adapter lacks the mode); -E at\n"
        "              150000 baud unless -B is given\n"
        "  -N<hex>[:<counter>]  programming: a serial number for each board, the counter\n"
        "              file's next (default quillon-serial.txt, one decimal number, moved on\n"
        "              under its lock) as a 32-bit little-endian word at <hex> in flash\n"
        "  -L<file>    a CSV line for each board appended to <file>: time, host, version,\n"
        "              adapter, device, image and its SHA-256, serial number, operation,\n"
        "              result, seconds\n",
        stdout);
    std::fputs(DatabaseBuilt()
                   ? "              <counter> and <file> may be PostgreSQL databases\n"
                     "              (postgresql://...): the sequence quillon_serial, the table\n"
                     "              quillon_boards; the password from ~/.pgpass or PGPASSWORD\n"
                   : "              this build has no PostgreSQL client: the counter and the log\n"
                     "              are files (Debian has no libpq for the Windows build)\n",
               stdout);
    std::fputs(
        "  -A<driver>[:<options>]  adapter driver: d2xx, ftdi (not on Windows), sim; given\n"
        "              more than once (or with all), several adapters at once, each line\n"
        "              with the adapter's name, then a summary\n"
        "  -H          this help (also --help or -?; --version prints its first line)\n"
        "\n"
        "Options of the adapter drivers, -A<driver>:<option>,<option>,...:\n"
        "  ftdi: vid=HHHH, pid=HHHH  the adapter's USB ids (hex); serial=TEXT  its serial\n"
        "        number; index=N  adapter N (from 0) of those that fit; interface=A..D  the\n"
        "        port of a chip with several; list  print the adapters found and end\n"
        "  d2xx: index=N  the vendor driver's device N; list  print its devices and end\n"
        "  ftdi, d2xx: all  every adapter found that the other options fit\n"
        "\n"
        "Simulated adapter and MSP430, -Asim:<option>,<option>,...:\n",
        stdout);
    // The simulated adapter's options a user gives; those for tests are in the README.
    const AdapterDriver* sim = AdapterNamedDriver("sim");
    if (sim != nullptr && sim->UsersOptions != nullptr) {
        std::fputs(sim->UsersOptions(), stdout);
    }
    std::fputs(
        "  (the options for tests, faults, stop requests and records: README, \"The simulated\n"
        "  adapter\")\n"
        "\n"
        "Exit status with -S: 0 success, 2 usage or input file refused, 3 no adapter,\n"
        "4 no device identified, 5 erase check failed, 6 write, verify or read-back file\n"
        "failed, 7 interrupted, 8 the adapter lost after the last write (the chip holds the\n"
        "image but was not released), 9 the simulated chip's image not saved, 10 the serial\n"
        "number's counter or the log failed, 11 not the part -P names. Without -S: 0.\n",
        stdout);
}

namespace {

void Identify() {
    OpenDevice();
    if (ConnectDevice()) {
        const uint16_t id = TargetConnectReport().identifier;
        Say(SAY_OUTPUT, MSG_IDENTIFY_DEVICE, id, FamilyName(id),
            static_cast<unsigned>(currentDevice));
        Say(SAY_OUTPUT, MSG_IDENTIFY_JTAG, TargetConnectReport().identity);
        Say(SAY_OUTPUT, MSG_IDENTIFY_FLASH, MainFlashStart());
    }
    CloseDevice();
}

void EraseOnly() {
    OpenDevice();
    if (ConnectDevice() && !ExpectedPartRefused() && !StopBefore(CHIP_UNCHANGED) && EraseDevice()) {
        Say(SAY_OUTPUT, MSG_ERASE_OK);
    }
    CloseDevice();
}

void VerifyImage(const InputFile& input) {
    FlashImage image;
    if (!LoadImage(input, &image)) {
        return;
    }
    NoteSegmentA(image, false);
    Say(SAY_OUTPUT, MSG_VERIFY);
    BlockPassCounts counts;
    const BlockPassOutcome outcome = PassBlocks(image, false, &counts);
    if (outcome == PASS_STOPPED) {
        Say(SAY_OUTPUT, MSG_NEWLINE);
        ReportStop(CHIP_UNCHANGED, counts);
    } else if (outcome == PASS_FAILED) {
        Say(SAY_OUTPUT, MSG_VERIFY_DIFFERS, counts.failedAt);
        RunFailed(OUTCOME_WRITE_FAILED);
    } else {
        Say(SAY_OUTPUT, MSG_DONE);
        Say(SAY_OUTPUT, MSG_NEWLINE);
    }
    FlashImageFree(&image);
}

void VerifyOnly(const InputFile& input) {
    OpenDevice();
    if (ConnectDevice() && !ExpectedPartRefused() && !ImageOutsideFlash(input) &&
        !StopBefore(CHIP_UNCHANGED)) {
        VerifyImage(input);
    }
    CloseDevice();
}

// An existing file of that name keeps what it held on every path that does not read the chip:
// the line says so, as after a read that fails or stops.
void ReadOnly() {
    OpenDevice();
    if (ConnectDevice() && !ExpectedPartRefused() && !StopBefore(CHIP_UNCHANGED)) {
        ReadBack(gReadPath, MainFlashStart());
    } else {
        ReportNotWritten(gReadPath);
    }
    CloseDevice();
}

} // namespace

int OperationSwitch(int letter, const char* value) {
    switch (letter) {
    case 'I':
        return ChooseSimple(OP_IDENTIFY, letter, value);
    case 'E':
        return ChooseSimple(OP_ERASE, letter, value);
    case 'V':
        return ChooseSimple(OP_VERIFY, letter, value);
    case 'H':
        return ChooseSimple(OP_HELP, letter, value);
    case 'R':
        return ChooseRead(value);
    case 'M':
        return ChooseMainStart(value);
    case 'P':
        return ChooseExpectedPart(value);
    case 'S':
        if (!NoValue(letter, value)) {
            return 0;
        }
        gStrict = true;
        return 1;
    case 'Q':
        if (!NoValue(letter, value)) {
            return 0;
        }
        ProgressEnable(false);
        return 1;
    default:
        return -1;
    }
}

bool OperationCheckArguments(const char* name) {
    bool good = true;
    if (gMainStartGiven && gOperation != OP_READ && !OperationTakesInput()) {
        Say(SAY_ERROR, MSG_MAIN_START_WITHOUT_READ);
        good = false;
    }
    if (!ProductionCheckArguments(gOperation == OP_PROGRAM)) {
        good = false;
    }
    // Each board would replace the one read-back file.
    if (HandsFree() && gOperation == OP_READ) {
        Say(SAY_ERROR, MSG_HANDSFREE_WITH_READ);
        good = false;
    }
    if (name != nullptr && !OperationTakesInput()) {
        Say(SAY_ERROR, MSG_TAKES_NO_INPUT, gOperationLetter, PlatformShownName(name));
        good = false;
    }
    return good;
}

bool OperationTakesInput() {
    return gOperation == OP_PROGRAM || gOperation == OP_VERIFY;
}

bool OperationProgramsImage() {
    return gOperation == OP_PROGRAM;
}

bool OperationClocksFlash() {
    return gOperation == OP_PROGRAM || gOperation == OP_ERASE;
}

bool OperationHelp() {
    if (gOperation != OP_HELP) {
        return false;
    }
    PrintHelp();
    return true;
}

void RunOperation(const InputFile& input) {
    switch (gOperation) {
    case OP_IDENTIFY:
        Identify();
        break;
    case OP_ERASE:
        EraseOnly();
        break;
    case OP_VERIFY:
        VerifyOnly(input);
        break;
    case OP_READ:
        ReadOnly();
        break;
    case OP_PROGRAM:
    case OP_HELP:
        ProgramDevice(input);
        break;
    }
}

void RunFailed(Outcome outcome) {
    BoardNoteOutcome(outcome);
    if (gBoardOutcome == OUTCOME_OK) {
        gBoardOutcome = outcome;
    }
    if (gOutcome == OUTCOME_OK) {
        gOutcome = outcome;
    }
}

void BoardOutcomeBegin() {
    gBoardOutcome = OUTCOME_OK;
}

int BoardOutcomeNow() {
    return gBoardOutcome;
}

const char* OutcomeText(int outcome) {
    switch (outcome) {
    case OUTCOME_OK:
        return "ok";
    case OUTCOME_USAGE:
        return "refused";
    case OUTCOME_NO_ADAPTER:
        return "no adapter";
    case OUTCOME_NOT_IDENTIFIED:
        return "no device identified";
    case OUTCOME_ERASE_CHECK:
        return "erase check failed";
    case OUTCOME_WRITE_FAILED:
        return "write or verify failed";
    case OUTCOME_INTERRUPTED:
        return "interrupted";
    case OUTCOME_WRONG_PART:
        return "not the part -P names";
    default:
        return "ended abnormally";
    }
}

// The run of one adapter among several tells its outcome to the run that started it.
int ProgramExitStatus() {
    return gStrict || AdapterRunIsChild() ? gOutcome : 0;
}

const char* OperationName() {
    const char* const names[] = {"program", "identify", "erase", "verify", "read", "help"};
    return names[gOperation];
}

bool StrictMode() {
    return gStrict;
}

namespace {

ChipState gChip = CHIP_UNCHANGED;
BlockPassCounts gChipCounts = {0, 0, 0};

} // namespace

void NoteChip(ChipState state, const BlockPassCounts& counts) {
    gChip = state;
    gChipCounts = counts;
}

void TellChipAtQuickEnd() {
    ReportStop(gChip, gChipCounts);
}

void ReportStop(ChipState state, const BlockPassCounts& counts) {
    RunFailed(OUTCOME_INTERRUPTED);
    switch (state) {
    case CHIP_UNCHANGED:
        Say(SAY_ERROR, MSG_STOPPED_UNCHANGED);
        break;
    case CHIP_ERASED:
        Say(SAY_ERROR, MSG_STOPPED_ERASED);
        break;
    case CHIP_PARTLY_WRITTEN:
        Say(SAY_ERROR, MSG_STOPPED_PARTLY_WRITTEN, static_cast<unsigned>(counts.passed),
            static_cast<unsigned>(counts.marked));
        break;
    case CHIP_WRITTEN:
        Say(SAY_ERROR, MSG_STOPPED_NOT_RELEASED);
        break;
    }
}

uint16_t MainFlashStart() {
    if (gMainStartGiven) {
        return static_cast<uint16_t>(gMainStart);
    }
    const PartRecord* part = CurrentPart();
    return part != nullptr ? part->flashStart : MAIN_FLASH_UNKNOWN_START;
}

bool MainFlashStartGiven() {
    return gMainStartGiven;
}

bool ExpectedPartRefused() {
    const uint16_t id = TargetConnectReport().identifier;
    if (gExpectedPart == 0 || id == gExpectedPart) {
        return false;
    }
    Say(SAY_ERROR, MSG_EXPECTED_PART_WRONG, id, FamilyName(id), gExpectedPart,
        FamilyName(gExpectedPart));
    RunFailed(OUTCOME_WRONG_PART);
    return true;
}

bool StopBefore(ChipState state) {
    if (!PlatformStopRequested()) {
        return false;
    }
    ReportStop(state, BlockPassCounts{0, 0, 0});
    return true;
}

void ExplainConnectFault(const ConnectReport& report) {
    switch (report.fault) {
    case CONNECT_OK:
        break;
    case CONNECT_NO_ANSWER:
        Say(SAY_ERROR, MSG_CONNECT_NO_ANSWER, report.identity);
        break;
    case CONNECT_FUSE_BLOWN:
        Say(SAY_ERROR, MSG_CONNECT_FUSE_BLOWN);
        break;
    case CONNECT_WRONG_IDENTITY:
        Say(SAY_ERROR, MSG_CONNECT_WRONG_IDENTITY, report.identity);
        break;
    case CONNECT_NOT_UNDER_JTAG:
        Say(SAY_ERROR, MSG_CONNECT_NOT_UNDER_JTAG);
        break;
    case CONNECT_NO_FETCH:
        Say(SAY_ERROR, MSG_CONNECT_NO_FETCH);
        break;
    case CONNECT_UNKNOWN_DEVICE:
        Say(SAY_ERROR, MSG_CONNECT_UNKNOWN_DEVICE, report.identifier);
        break;
    case CONNECT_LOST_AT_RESET:
        Say(SAY_ERROR, MSG_CONNECT_LOST_AT_RESET);
        break;
    }
}

bool StrictInputRefused(const InputFile& input) {
    if (!gStrict) {
        return false;
    }
    const LoadStats stats = InputSkipped(input);
    if (stats.skipped == 0) {
        return false;
    }
    Say(SAY_ERROR, MSG_STRICT_SKIPPED, static_cast<unsigned>(stats.skipped),
        static_cast<unsigned>(stats.firstSkippedLine));
    RunFailed(OUTCOME_USAGE);
    return true;
}
