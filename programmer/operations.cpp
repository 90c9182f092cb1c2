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

// OperationName indexes its table of names by these values, so OP_VERIFY (3) picks "verify". An
// operation added or moved here needs its name at the same position there, and its case in
// RunOperation.
enum Operation { OP_PROGRAM, OP_IDENTIFY, OP_ERASE, OP_VERIFY, OP_READ, OP_HELP };

// OP_PROGRAM also stands for "no operation switch seen yet", which is how Choose tells a first
// switch from a second one.
Operation gOperation = OP_PROGRAM;
int gOperationLetter = 0;
// The caller's pointer is kept, not a copy of the text, so the text must stay in place until
// ReadOnly has used it.
const char* gReadPath = nullptr;
bool gStrict = false;
uint32_t gMainStart = 0; // -M: where main flash starts, up to 0xFFFF
bool gMainStartGiven = false;
// Stays at the first failure of the whole process and is not cleared between boards, so one failed
// board decides the exit status of a strict hands-free run even when later boards are good.
Outcome gOutcome = OUTCOME_OK;
Outcome gBoardOutcome = OUTCOME_OK;
uint16_t gExpectedPart = 0; // -P: the device id the chip must have; 0 takes any

// Ids that the part table does not hold get "unknown", so messages can name whatever id was read.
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
    // The same switch given twice is refused as well, since the first has already moved gOperation
    // off OP_PROGRAM. The first operation stays chosen.
    if (gOperation != OP_PROGRAM) {
        Say(SAY_ERROR, MSG_TWO_OPERATIONS, gOperationLetter, letter);
        return false;
    }
    gOperation = operation;
    gOperationLetter = letter;
    return true;
}

// Choose has to come first: it records the operation even if NoValue then refuses the text. After
// a second operation NoValue is not asked, so only one message appears.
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
    // Holds the reason of a failed claim. PlatformReplaceable is asked only after a good claim and
    // gets the address of why to put its own reason there, so the line below names the check that
    // failed.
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
    // strtoul takes a sign and negates after a minus, hence the two tests of the first character.
    // A number too large comes back as ULONG_MAX and fails the upper limit. With 256-byte blocks
    // C000 passes, while 1180 is refused because 0x80 is left over.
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
    // Counts the characters strtoul used, a 0x prefix included: F149 gives 4 and passes, 0xF149
    // gives 6 and is refused. At most four hex digits also means the casts to 16 bits lose
    // nothing.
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
    Say(SAY_OUTPUT, MSG_HELP_SWITCHES);
    Say(SAY_OUTPUT, DatabaseBuilt() ? MSG_HELP_DATABASE : MSG_HELP_NO_DATABASE);
    Say(SAY_OUTPUT, MSG_HELP_ADAPTERS);
    // The simulated adapter's options a user gives; those for tests are in the README.
    const AdapterDriver* sim = AdapterNamedDriver("sim");
    // The line is left out when no driver goes by that name or when it offers no such text; main
    // registers the simulated one before the arguments are read.
    if (sim != nullptr && sim->UsersOptions != nullptr) {
        Say(SAY_OUTPUT, MSG_HELP_SIM_OPTIONS, sim->UsersOptions());
    }
    Say(SAY_OUTPUT, MSG_HELP_END);
}

namespace {

// -P is not consulted here, so a chip other than the expected one is still identified and shown.
// CloseDevice runs whether or not the connect succeeded, as in the other operations below.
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
    // The order matters: the part must be identified before its id can be compared, and the stop
    // request is looked at last, while the chip is still unchanged. Any test that ends the chain
    // keeps EraseDevice from running.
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
    // With false the pass only compares and writes nothing, which is why a stop below is reported
    // as CHIP_UNCHANGED.
    const BlockPassOutcome outcome = PassBlocks(image, false, &counts);
    if (outcome == PASS_STOPPED) {
        // Ends the row of dots, so that the stop message starts on a line of its own.
        Say(SAY_OUTPUT, MSG_NEWLINE);
        ReportStop(CHIP_UNCHANGED, counts);
    } else if (outcome == PASS_FAILED) {
        Say(SAY_OUTPUT, MSG_VERIFY_DIFFERS, counts.failedAt);
        // A difference found by -V shares the status of a failed write, 6 in a strict run.
        RunFailed(OUTCOME_WRITE_FAILED);
    } else {
        Say(SAY_OUTPUT, MSG_DONE);
        Say(SAY_OUTPUT, MSG_NEWLINE);
    }
    FlashImageFree(&image);
}

void VerifyOnly(const InputFile& input) {
    OpenDevice();
    // ImageOutsideFlash depends on MainFlashStart, which without -M needs the connected part, so
    // it cannot come before ConnectDevice.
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
        // The start is worked out only now, after the connect, because without -M it comes from
        // the part found.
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
        // Unlike the operation letters, -S and -Q do not go through Choose, so they combine with
        // any operation and may be repeated.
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
    // Collects the result instead of returning at the first problem, so that one run reports every
    // mismatch on the command line.
    bool good = true;
    // -M is accepted with the programming run, -V and -R, and refused with -I, -E and -H.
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
        // gOperationLetter is set by now: only Choose moves gOperation off OP_PROGRAM, and it
        // stores the letter with it.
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
    // main ends a -H run at OperationHelp, before RunBoard, so OP_HELP does not arrive here from
    // there.
    case OP_HELP:
        ProgramDevice(input);
        break;
    }
}

// Each failure is passed on to the board log, but the two outcomes here keep their first one. An
// erase check failure (5) followed by a stop (7) stays 5, so a later consequence does not hide the
// cause.
void RunFailed(Outcome outcome) {
    BoardNoteOutcome(outcome);
    if (gBoardOutcome == OUTCOME_OK) {
        gBoardOutcome = outcome;
    }
    if (gOutcome == OUTCOME_OK) {
        gOutcome = outcome;
    }
}

// Clears the board's outcome only; the one behind the exit status keeps what earlier boards left
// in it.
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
    // Also the text for OUTCOME_NOT_RELEASED, OUTCOME_IMAGE_NOT_SAVED and OUTCOME_PRODUCTION,
    // which have no case of their own.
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

// What a quick end will tell about the chip. It is only as true as the last NoteChip call, so a
// step that changes the chip has to note it.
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
    // Recorded before the message; an earlier failure of the run still keeps its place as the
    // outcome.
    RunFailed(OUTCOME_INTERRUPTED);
    switch (state) {
    case CHIP_UNCHANGED:
        Say(SAY_ERROR, MSG_STOPPED_UNCHANGED);
        break;
    case CHIP_ERASED:
        Say(SAY_ERROR, MSG_STOPPED_ERASED);
        break;
    case CHIP_PARTLY_WRITTEN:
        // The only state that uses the counts: passed 12 and marked 40 mean that 12 of the 40
        // blocks holding data were written and verified.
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
        // ChooseMainStart let through nothing above 0xFF00, so the cast is exact.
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
    // Without -P the expected id is 0 and every chip is accepted. The id comes from the connect
    // report, so this is asked only after ConnectDevice.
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
    // Zero counts do for the states that print none; CHIP_PARTLY_WRITTEN would be told as 0 of 0
    // blocks.
    ReportStop(state, BlockPassCounts{0, 0, 0});
    return true;
}

// Only prints the reason and records no outcome; RunFailed is left to the caller.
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
    // Returns before InputSkipped, so a run without -S does not load the file just to count its
    // skipped records.
    if (!gStrict) {
        return false;
    }
    const LoadStats stats = InputSkipped(input);
    if (stats.skipped == 0) {
        return false;
    }
    Say(SAY_ERROR, MSG_STRICT_SKIPPED, static_cast<unsigned>(stats.skipped),
        static_cast<unsigned>(stats.firstSkippedLine));
    // main asks this before any adapter is opened, so the refusal leaves the chip untouched and a
    // strict run exits with 2.
    RunFailed(OUTCOME_USAGE);
    return true;
}
