// A simulated FTDI chip in bit-bang mode. Every written byte is one pin state; pins outside
// the direction mask are inputs, driven by whatever is attached to the pins (read as 1, the
// chip's pull-ups, where nothing drives them). In synchronous mode (4) the chip reads the pins
// before it applies each byte and keeps the sample for FT_Read, one sample per byte: the pins
// at 0xFF, a write of 55 AA reads back FF 55. Every call is recorded.
#pragma once

#include "ftdi/ftdi_facts.h"
#include "platform/say.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Why the simulator refuses its options or its files: the message and the option or file name
// it names.
struct SimRefusal {
    MessageId message = MSG_SIM_BAD_VALUE;
    std::string subject;
    const char* reason = nullptr; // a file's: said on the line after
};
// What a refused option takes, for the line after its refusal: every option for one not
// known, else the values of the option's name (MSG_COUNT: none to say).
MessageId SimOptionValues(const std::string& option, bool known);
// The refusal on standard error, and for an option what it takes.
void SimSayRefusal(const SimRefusal& refusal);

// Something wired to the adapter's pins.
class SimPinTarget {
  public:
    virtual ~SimPinTarget() {}
    // The adapter applies these pin states one after another; outputs are the bits in mask.
    virtual void Apply(const uint8_t* states, size_t count, uint8_t mask) = 0;
    // The levels the target drives now; only the bits outside the mask are used.
    virtual uint8_t Drive() = 0;
    // The adapter is being closed. False when something the target keeps (the simulated chip's
    // image) could not be saved, after a line on standard error that says why.
    virtual bool Close() { return true; }
    // The adapter's baud rate, which sets the pace at which it applies the states: told at
    // attach and after every successful change.
    virtual void SetBaudRate(uint32_t /*baudRate*/) {}
    // The pins stand still for this long: a pause of the host between two writes.
    virtual void Pause(uint32_t /*milliseconds*/) {}
};

struct SimCall {
    std::string name;           // "FT_Open", "FT_Write", ..., or SIM_SLEEP for a host pause
    std::vector<uint32_t> args; // the scalar arguments in order
    std::vector<uint8_t> bytes; // FT_Write: the bytes written; FT_Read: the bytes read
    uint32_t status = 0;        // the status returned
    int value = -1;             // FT_GetBitMode / FT_GetLatencyTimer: the byte returned
};

// The driver side: the vendor's calls, with the vendor's meaning.
uint32_t SimOpen(int index, const char* options);
uint32_t SimClose();
uint32_t SimWrite(const void* bytes, uint32_t count, uint32_t* written);
uint32_t SimSetBaudRate(uint32_t baudRate);
uint32_t SimSetLatencyTimer(uint8_t milliseconds);
uint32_t SimGetLatencyTimer(uint8_t* milliseconds);
uint32_t SimSetBitMode(uint8_t mask, uint8_t mode);
uint32_t SimGetBitMode(uint8_t* pins);
// Takes up to count of the samples waiting (all there are when fewer); never waits.
uint32_t SimRead(void* bytes, uint32_t count, uint32_t* read);
// The bounds of a read's and a write's waits; recorded, nothing here ever waits.
uint32_t SimSetTimeouts(uint32_t readMs, uint32_t writeMs);
// The chip's kind, as the vendor's driver knows it from the device's descriptor (no USB
// traffic): the chip of the USB timing model in force (usb=), else an FT232R. Recorded with the
// vendor's device type.
uint32_t SimGetDeviceInfo(FtdiChipKind* kind);

// A pause of the host between calls, recorded in its place among the calls as "Sleep" with its
// length in ms. Unpaced, the simulated chip keeps no real time and nothing waits; paced
// (pace=K), the pause is waited out.
void SimSleep(uint32_t milliseconds);
extern const char* const SIM_SLEEP;

// The test side.
const std::vector<SimCall>& SimRecord();
void SimRecordClear();
// Whether calls are kept in memory for SimRecord: off unless a test asks (record=FILE writes them
// to a file instead). The record holds at most about limitBytes (calls and their bytes); the
// calls after that are not kept, and one line on standard error says so.
const size_t SIM_RECORD_LIMIT = 64u * 1024u * 1024u;
void SimKeepRecord(bool keep, size_t limitBytes = SIM_RECORD_LIMIT);
// A target given here is attached at the next open instead of the one the options name;
// the caller keeps ownership. Null goes back to the options.
void SimSetTestTarget(SimPinTarget* target);
// The real time that pace=K keeps: a clock in microseconds and a wait until it reads a time.
// Unpaced, neither is called. Tests give one of their own; null goes back to the platform's.
struct SimClock {
    uint64_t (*now)();
    void (*waitUntil)(uint64_t microseconds);
};
void SimSetClock(const SimClock* clock);
// Writes the record as text, one call a line, as the record=FILE option does. A pause reads
// "Sleep <ms>", with no status: it is not a driver call.
std::string SimRecordText(const SimCall& call);

// What the options attach by default: the simulated MSP430, built by the device model. It
// takes the options the adapter does not know itself; returns null and prints a message naming
// the option when one is bad (setting *failed). "target=none" attaches nothing.
SimPinTarget* SimCreateDevice(const std::vector<std::string>& options, bool* failed);
// A pace in bytes a second per baud, as pace= and clockpace= take it: a positive decimal number
// with up to three decimals, at most 1000; in thousandths.
bool SimParsePace(const char* text, uint32_t* milli);
// Whether the device takes these options, without building it; else the message naming one.
bool SimCheckDeviceOptions(const std::vector<std::string>& options, SimRefusal* refusal);

// A file an option writes (owner, e.g. "vcd="), checked by the rule for every output and
// remembered as an output of the run; false with the refusal naming the file and the reason.
bool SimClaimOutput(const char* owner, const std::string& path, SimRefusal* refusal);
// The message that refuses the file of that option.
MessageId SimOutputMessage(const char* owner);

// Each option of -Asim is a user's (the chip, its image, the pace, the USB model, the waveform)
// or a test's (faults, stop requests, records): the help lists the users'.
enum SimOptionUse { SIM_OPTION_FOR_USERS, SIM_OPTION_FOR_TESTS };
struct SimOptionHelp {
    SimOptionUse use;
    const char* text; // as the help shows it: "  name=VALUE  meaning\n", maybe two lines
};
// The help of the options of that use, in the order of the table.
std::string SimOptionsHelp(SimOptionUse use);

// Checks a whole -Asim:... option list, the adapter's and the device's, before anything is
// opened; prints the message naming the first bad option on standard error and returns false.
bool SimCheckOptions(const char* options);
