// The bit-bang link: one FTDI adapter in bit-bang mode, asynchronous by default, synchronous in
// fast mode (LinkSettings::fFast), where the adapter returns a pin sample for every byte. Every
// change of a line queues the whole new pin byte; the queue reaches the adapter in large
// batches.
#pragma once

#include "ftdi/ftdi_facts.h"

#include <cstdint>

// Pins of the programmer (bits of PortState).
enum : uint8_t {
    PIN_TCK = 0x01,
    PIN_TDI = 0x02, // TCLK between scans
    PIN_TDO = 0x04, // input
    PIN_TMS = 0x08,
};

// The queue the programs have always had; a full batch stays below the 64 KiB that either driver
// hands to USB in one piece, so a write of the whole queue is one transfer.
const int LINK_QUEUE_SIZE = 63448;

struct LinkSettings {
    uint32_t dwBaudRate;
    uint8_t bLatency;    // 0 keeps the adapter's own latency timer
    uint8_t bOutputMask; // 1 = output pin
    bool fStrictOpen;    // baud-rate and bit-mode failures fail the open
    // Fast mode: synchronous bit-bang, where the adapter returns one pin sample for every
    // byte it applies, so that the samples of a whole scan come back in one round trip. Falls
    // back to the asynchronous stream (with a line on standard error) where the adapter or its
    // library lacks the mode.
    bool fFast = false;
};

extern uint8_t PortState;
extern uint8_t LinkQueue[LINK_QUEUE_SIZE];
extern int32_t gLinkQueueCount;
extern uint32_t gdwTck; // bytes ever queued
extern uint32_t gdwTdo; // pin samples ever taken

// The command-line switches both programs share, given the letter (upper case) and the text
// after it: B the baud rate, T the latency timer (low 8 bits), A the adapter driver. Returns 1
// when taken, 0 when the value was refused (and reported), -1 for any other letter.
int LinkSwitch(int letter, const char* value, LinkSettings* settings);
// The number of a switch value, read as the Microsoft runtime's atoi reads it on every
// platform: leading white space, an optional sign, decimal digits up to the first other
// character (none gives 0); a number beyond int saturates at INT_MAX or INT_MIN.
int LinkSwitchValue(const char* value);

// The spellings of help that other programs have taught: --help and -? (and /? where '/'
// starts a switch) ask for the help, --version for the version line. The first of them on the
// command line counts, whatever else is there.
enum HelpAsked { HELP_NONE, HELP_FULL, HELP_VERSION };
HelpAsked LinkHelpAsked(int argc, char** argv);
// After the fixed message of an undefined switch: a line naming it as typed, pointing to
// "<program> -H".
void LinkSayUndefined(const char* program, const char* argument);
// Switch values are glued to the letter. A switch written with no value whose next argument is
// what its value would be gets a line that shows it glued (-B 230400: -B230400); the command
// itself goes on as written. letters are the program's switches with a value: B, T and O take
// a decimal number, M and P a hex one, R a file name, A a driver's name.
void LinkSayValueApart(const char* program, const char* argument, const char* next,
                       const char* letters);

bool LinkOpen(const LinkSettings& settings);
bool LinkStart(const LinkSettings& settings);
bool LinkClose();
void LinkStop();
void LinkSleep(uint16_t milliseconds);

void LinkFlush();
int LinkReadTdo();

// Whether the open link runs in synchronous bit-bang mode (fast mode in force).
bool LinkSynchronous();

// The chip behind the open link, as its driver tells it; a full-speed one when it cannot.
FtdiChipKind LinkChip();
// The queue goes out at the pace it was written for, then the adapter takes the baud setting
// given; false when it refuses it (the pace is then the one before).
bool LinkSetPinRate(uint32_t baudRate);

// A capture mark: the TDO level as it stands after every byte queued so far, shifted into
// *word as its new bit 0. In asynchronous mode the mark is taken at once (LinkReadTdo: the
// queue goes out and the pins are read). In synchronous mode it is only noted; the sample
// arrives with the bytes that carry it, at the latest at LinkResolve. *word must stay in
// place until then.
void LinkCaptureTdo(uint16_t* word);

// Every capture mark taken so far has its bit. Nothing to do in asynchronous mode.
void LinkResolve();

// In synchronous mode, bytes that must reach the pins without a pause (a burst of TCLK
// pulses, which times a flash operation) go out in one write: the queue is written first if
// they would not fit. Nothing in asynchronous mode: the default stream stays as it is.
void LinkKeepTogether(uint32_t bytes);

// The same in both modes, for a stream that is not the default one: a flash operation whose
// clock must not stop for a round trip of USB between two writes.
void LinkKeepWhole(uint32_t bytes);

// The first adapter call that failed since the last open: null while every call succeeded,
// else its name, e.g. "FT_Write". The link's calls and their order do not change because of it.
const char* LinkFaultCall();
// A call other than the baud-rate and bit-mode setting failed: the adapter stopped answering
// (unplugged, or no longer reachable), and what the target went through is unknown.
bool LinkAdapterLost();
// The bit-mode call of the last open failed while the adapter went on answering: the pins were
// not driven, so a sample says nothing about what is wired to them.
bool LinkBitModeRefused();

// A quick end (after a second stop request) says, after the adapter has been given back, the
// counter line and then what tell says (the chip's state); null: nothing, the process just ends.
void LinkSetQuickEnd(void (*tell)());
// While held, a second stop request does not end the run at once: a step that must not stop
// halfway (an erase, made of the clock pulses the link sends) goes on. Released, a quick end
// asked for meanwhile comes at once, after the bytes queued have gone out. A third request still
// ends the process on the spot.
void LinkHoldQuickEnd(bool hold);

// The adapter stopped answering only at the close (restoring its latency timer, closing it),
// after every byte of the run had gone out and reached the pins: the target got all of it, and
// the line at the close says so.
bool LinkLostAtClose();

// The close found that the simulated chip's image could not be saved: the chip of the next run
// on that image is not the one this run left (the simulator said why).
bool LinkImageNotSaved();
// What the line of a lost adapter says of the target from now on, in place of "the target's
// state is unknown": a run that has written and verified its image knows more. Null gives the
// usual text back; every open does too.
void LinkLossMeaning(const char* meaning);

// Writes the whole queue out in one call and empties it.
void LinkWriteQueue();

// Appends one pin state; the append that fills the queue writes it out.
inline void LinkPut(uint8_t byte) {
    ++gdwTck;
    LinkQueue[gLinkQueueCount++] = byte;
    if (gLinkQueueCount == LINK_QUEUE_SIZE) {
        LinkWriteQueue();
    }
}

// Line operations: each changes one bit of PortState and queues the whole byte, also when the
// level was already there.
inline void TmsHigh() {
    LinkPut(PortState |= PIN_TMS);
}
inline void TmsLow() {
    LinkPut(PortState &= static_cast<uint8_t>(~PIN_TMS));
}
inline void TdiHigh() {
    LinkPut(PortState |= PIN_TDI);
}
inline void TdiLow() {
    LinkPut(PortState &= static_cast<uint8_t>(~PIN_TDI));
}
inline void TckHigh() {
    LinkPut(PortState |= PIN_TCK);
}
inline void TckLow() {
    LinkPut(PortState &= static_cast<uint8_t>(~PIN_TCK));
}
inline void TdiRestore(int level) {
    PortState = static_cast<uint8_t>((PortState & ~PIN_TDI) | ((level & 1) ? PIN_TDI : 0));
    LinkPut(PortState);
}
inline int TdiLevel() {
    return (PortState & PIN_TDI) ? 1 : 0;
}
inline int TdoLevel() {
    return LinkReadTdo();
}

// Sets several lines in one byte (the lines given by mask to the levels given by levels): the
// compact shift changes TDI, and TMS on a scan's last bit, in the byte in which TCK falls.
inline void LinkDrive(uint8_t mask, uint8_t levels) {
    PortState = static_cast<uint8_t>((PortState & ~mask) | (levels & mask));
    LinkPut(PortState);
}
