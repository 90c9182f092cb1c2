// The programmer application: command line, entry, the programming run and the other
// operations (identify, erase, verify, read back).
#pragma once

#include "link/link.h"
#include "platform/say.h"
#include "programmer/production.h"
#include "srec/srec.h"
#include "target/target.h"

#include <cstdint>
#include <cstdio>

// The programmer's link settings; the options overwrite the baud rate and the latency.
extern LinkSettings gProgrammerSettings;

void PrintUsage();
// -H (also --help, -?): every operation and switch, on standard output; its first line is the
// version line, which --version prints alone.
void PrintHelp();
void PrintVersion();

// The TCLK frequency a baud rate gives at the FT232R's bit-bang pace, whether it lies inside
// the flash timing generator's window, and a warning on standard error when it does not.
uint64_t FlashClockHz(uint32_t baudRate);
bool FlashClockInWindow(uint32_t baudRate);
void WarnFlashClock(uint32_t baudRate);
// Fast mode without -B, for the operations that clock the flash: synchronous bit-bang carries
// every byte over USB twice, and a full-speed chip (FT232R) delivers about 600 bytes a
// millisecond so, which the pins use up at 150000 baud. Faster, the pins wait between packets
// in the middle of flash operations and their clock falls below the window; at this rate TCLK
// is 300 kHz on every chip.
const uint32_t FAST_DEFAULT_BAUD = 150000;
// Fast mode above that rate: a line on standard error that the flash clock holds only on a
// high-speed chip.
void WarnFastBusRate(uint32_t baudRate);

// Reads the arguments and the input file. Returns 0 with the file in input, or -1 after its
// messages with input empty.
int ParseArgs(int argc, char** argv, InputFile* input);
// After a driver's list: 0, or with -S anywhere on the command line the no-adapter status when
// it found none.
int ListExitStatus(bool found);

// Whether the file can be programmed at all; otherwise prints why (not an S-record file, an
// image above 0xFFFF or below 0x1000) on standard output. Prints nothing else: the run's own
// messages come at their places during the run.
bool InputProgrammable(const InputFile& input);
// The part of that check that finds a file cut short (no end record) and addresses given two
// values; stats are the file's from a load.
bool InputWhole(const InputFile& input, const LoadStats& stats);
// The input file's name as given on the command line; "" before it is read.
const char* InputName();

// The programming run: identify, erase, check the erase, write and verify the image block by
// block, release the device. Reports every stage on standard output.
void ProgramDevice(const InputFile& input);
void ProgramImage(const InputFile& input);
void PrintStatus(uint16_t status, uint16_t index);
// After a run whose write skipped records of the file: one line on standard error with their
// number and the line of the first, so that " done." is not the only word on the chip.
void PrintSkippedRecords();

// ---- Steps of the run, shared with the other operations ----

void OpenDevice();    // the run's first lines
bool ConnectDevice(); // TargetConnect; on failure the status line and why
// The erase and both blank checks; false after the status line. On F2xx parts segment A, the
// chip's calibration, is neither erased nor checked: the mass erase spares information memory
// under LOCKA, and segments D, C and B are erased one by one.
bool EraseDevice();
void CloseDevice(); // reset and release, then the wait
// The image of the input file; false after the message that says why not.
bool LoadImage(const InputFile& input, FlashImage* image);
// The records a load of the file skips, counted without a message.
LoadStats InputSkipped(const InputFile& input);

// On an F2xx part, when the image holds bytes other than erased ones for segment A, which keeps
// the chip's calibration: one line on standard error that they were not written (write) or
// not compared, with their count.
void NoteSegmentA(const FlashImage& image, bool write);

// The words of block k of an image as the device takes them: the 128 words of the block
// (low byte at the even address), or on F2xx parts those of information memory below
// segment A.
void BlockWords(const uint8_t* block, uint16_t* words);
uint16_t BlockWordCount(size_t k);

enum BlockPassOutcome { PASS_DONE, PASS_FAILED, PASS_STOPPED };
struct BlockPassCounts {
    uint32_t marked;   // blocks of the image that hold data
    uint32_t passed;   // of those, written (or found) and verified
    uint16_t failedAt; // address of the block that failed its verify
};
// Writes (or with write false only verifies) the marked blocks in ascending order, a dot for
// each that verifies; ends at the first that does not, or before the next block once a stop
// has been requested. On F2xx parts the block of information memory stops below segment A.
BlockPassOutcome PassBlocks(const FlashImage& image, bool write, BlockPassCounts* counts);
// Fast mode's verify: runs of consecutive marked blocks read by quick access and compared on
// the host; a block that differs is compared again by the chip's signature, which has the last
// word, so that a bit lost on the wire fails nothing. Dots and the outcome as PassBlocks.
BlockPassOutcome PassBlocksQuickly(const FlashImage& image, BlockPassCounts* counts);
// Fast mode's programming pass: the flash writer that runs from RAM. Chosen by -F for the
// programming run; after the connect it is taken when the RAM of the smallest part behind the
// device id holds it and a row (else a line says so, and the image goes the default way).
// rateGiven: -B set the run's pin rate, which the writer then keeps. Without it the writer's
// bursts go at the highest pin rate the chip's bus carries without a pause: the run's own on a
// full-speed chip, WRITER_HIGH_SPEED_BAUD on a high-speed one.
void FastWriterChoose(bool chosen, bool rateGiven = false);
// A high-speed chip's bus carries 3.7 MB/s of pin bytes (four times the 230400 baud of a
// full-speed chip) with room to spare; TCLK then runs at 1843.2 kHz.
const uint32_t WRITER_HIGH_SPEED_BAUD = 921600;
// The pin rate of the writer's bursts for a run at runBaud, and the divider of the flash timing
// generator's clock that brings that TCLK inside the window (the least that keeps it at or
// below its top).
uint32_t WriterPinRate(uint32_t runBaud, bool rateGiven, FtdiChipKind chip);
uint16_t WriterDivider(uint32_t baudRate);
void FastWriterPrepare();
// On a high-speed chip the rest of a fast run goes at WRITER_HIGH_SPEED_BAUD, the flash
// timing generator divided to match: from FastWriterPrepare on, or from this call after a
// mass erase whose pass is too long for a transfer at that rate. A no-op otherwise.
void FastWriterRaisePinRate();
void FastWriterRelease(); // the device let go: no writer, no divider
bool FastWriterInUse();
// The marked blocks written by the routine, then checked: the routine's end, and every word
// by the chip's signature. Dots and the outcome as PassBlocks; a line on standard error says
// what was seen when the routine did not end or a block does not hold the image.
BlockPassOutcome PassBlocksFromRam(const FlashImage& image, BlockPassCounts* counts);

// Blocks fast mode's verify reads at once: the samples of a run come back in a few round
// trips, and a stop request is looked at every 4 KiB.
const size_t QUICK_RUN_BLOCKS = 16;
// Blocks fast mode's read back reads at once: each run has its own signature check and
// set-up, paid once for 8 KiB; a stop request is looked at between runs (about 0.15 s apart
// on a full-speed chip).
const size_t READ_BACK_RUN_BLOCKS = 32;
// The number of blocks from k on (at most limit) that one quick read takes: consecutive blocks
// marked in marked (count entries), whole ones; the block of information memory goes alone.
size_t QuickRunLength(const uint8_t* marked, size_t count, size_t k, size_t limit);

// ---- Outcome and exit status ----

// The exit statuses of a strict run (-S). Without -S the program exits 0 on every path.
enum Outcome {
    OUTCOME_OK = 0,
    OUTCOME_USAGE = 2,          // a bad command line, or an input file refused
    OUTCOME_NO_ADAPTER = 3,     // the adapter could not be opened
    OUTCOME_NOT_IDENTIFIED = 4, // no device identified
    OUTCOME_ERASE_CHECK = 5,    // the erase check failed
    OUTCOME_WRITE_FAILED = 6,   // a block failed to write or verify; no read-back file
    OUTCOME_INTERRUPTED = 7,    // stopped on request
    // The adapter was lost after the operation's last step (the image written and verified):
    // the chip holds it, but was never released into it.
    OUTCOME_NOT_RELEASED = 8,
    OUTCOME_IMAGE_NOT_SAVED = 9, // the simulated chip's image could not be saved at the close
    OUTCOME_PRODUCTION = 10,     // the serial number's counter or the board log failed
    OUTCOME_WRONG_PART = 11,     // the chip's device id is not the one -P names
};
void RunFailed(Outcome outcome); // the first failure of the run is the one that counts
// The first failure since BoardOutcomeBegin: the outcome of one board of a hands-free run.
void BoardOutcomeBegin();
int BoardOutcomeNow();
// The outcome in a few words ("ok", "no device identified", ...), for summaries.
const char* OutcomeText(int outcome);
int ProgramExitStatus(); // the outcome with -S, else 0

// What a stop request leaves the chip as; with PARTLY_WRITTEN the counts tell how far.
// CHIP_WRITTEN: the image written and verified, the release not yet made.
enum ChipState { CHIP_UNCHANGED, CHIP_ERASED, CHIP_PARTLY_WRITTEN, CHIP_WRITTEN };
void ReportStop(ChipState state, const BlockPassCounts& counts);
// Where the run has got the chip to, for a quick end to tell (TellChipAtQuickEnd, the link's
// quick-end hook): each board starts unchanged.
void NoteChip(ChipState state, const BlockPassCounts& counts);
void TellChipAtQuickEnd();
// True, after the line that says so, when a stop has been requested.
bool StopBefore(ChipState state);

// -P: true, after the line that names both ids, when the connected chip is not the part
// expected; the chip is then neither erased nor read.
bool ExpectedPartRefused();
// Main flash of the connected device, from here to 0xFFFF: -M's start where it was given, else
// that of the largest part behind the device id (the part table), so that nothing a part with
// that id may hold is left out; a smaller part behind the id has vacant memory below its own.
uint16_t MainFlashStart();
bool MainFlashStartGiven();
// Where no part is known (the connect failed): the main flash every part has.
const uint16_t MAIN_FLASH_UNKNOWN_START = 0x8000;
// After identification, before anything is erased or compared: true, after the line that names
// the first address and the map assumed, when the image holds data outside the flash (neither
// in information memory nor from MainFlashStart up).
bool ImageOutsideFlash(const InputFile& input);

// Why TargetConnect failed, on standard error.
void ExplainConnectFault(const ConnectReport& report);

// ---- The adapters of the run ----

// The adapter's name in the run's lines, its log and its summary: with several adapters the
// name the run gave it (its serial number, or sim1, sim2... for simulated ones), with a single
// adapter the driver's name ("ftdi", "d2xx", "sim").
const char* ProgrammerAdapterName();
// Sets the name of a run of several adapters; null or "" goes back to the driver's name.
void ProgrammerSetAdapterName(const char* name);

// At start-up: whether this process is the run of one adapter among several (its name then
// comes from the run that started it).
void AdapterRunInit();
bool AdapterRunIsChild();
// The run of one adapter among several tells the run that started it a fact for its summary
// (device=0xF149, boards=...), on a line of standard error that is not shown. Nothing in a
// run of one adapter.
void AdapterRunReport(const char* key, const char* value);
// -A: may be given more than once; each value is checked as it is read.
bool AdapterArgument(const char* value);
// Whether more than one adapter is named (several -A, or "all").
bool SeveralAdaptersNamed();
// The adapters of the run, before any is opened: the number (1 for a run of one adapter, which
// is then the driver in force), or -1 after the message that refuses them (the same adapter
// named twice, "all" that matches none).
int PlanAdapters();
// Runs the operation on every adapter at once, each in a process of its own, relays their
// lines with the adapter's name in front, and ends with a summary; the exit status.
int RunAdapters(int argc, char** argv);

// ---- Hands-free (-W) ----

// -W: returns 1 when taken, 0 when refused (and reported), -1 for another letter.
int HandsFreeSwitch(int letter, const char* value);
bool HandsFree();
// With the link started: waits for a board (looked for every half second by its JTAG identity,
// which disturbs no program running on it), runs the operation on it, prints its line, waits
// until it has been taken out (2 s without an answer), and again, until a stop request; then
// a line with the count of boards. Each board gets its own log line and serial number.
void RunHandsFree(const InputFile& input);

// ---- The operations chosen on the command line ----

// The switches of the operations and -S, given the letter (upper case) and the text after it.
// Returns 1 when taken, 0 when refused (and reported), -1 for a letter that is not theirs.
int OperationSwitch(int letter, const char* value);
// Whether the operation chosen reads an input file (the run and -V do, the others refuse one).
bool OperationTakesInput();
// Whether the operation chosen is the programming run.
bool OperationProgramsImage();
// Whether the operation chosen writes or erases flash, so that TCLK times the flash (the run and
// -E); reading and verifying do not.
bool OperationClocksFlash();
// After the arguments: reports an input file given to an operation that takes none, and
// switches that go only with another. False when it reported something.
bool OperationCheckArguments(const char* name);
bool StrictMode();
// The operation chosen, as the board log names it: program, identify, erase, verify, read.
const char* OperationName();
// -H: the help text on standard output, before anything else happens; true when it was asked.
bool OperationHelp();
// With -S, refuses an input file that holds records the run would skip; reports them.
bool StrictInputRefused(const InputFile& input);
// The operation chosen; needs the link started.
void RunOperation(const InputFile& input);

// Reads information memory and the main flash from mainStart to 0xFFFF, block by block, each
// checked by the chip's signature, and replaces path with it as S-records (S0, S1, S9),
// leaving out blocks that read as erased. Needs a connected device.
void ReadBack(const char* path, uint16_t mainStart);
// The read-back file's name among the outputs of the run.
const char* const READ_BACK_OWNER = "-R";
// The line that says the read-back file was left as it was (or not made).
void ReportNotWritten(const char* path);
// The S-records of those blocks of memory (a 64 KiB image) that are marked and not erased.
bool WriteSrecords(FILE* file, const uint8_t* memory, const uint8_t* marked);
