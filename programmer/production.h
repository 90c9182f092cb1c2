// Production benches: a serial number for each board (-N), taken from a counter file shared by
// every process of the bench, and one line for each board in a log (-L). Each process takes
// its own numbers and writes its own lines, so a board served by a child process gets both
// as one served by the only process does.
#pragma once

#include "srec/srec.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---- The switches ----

// -N<address>[:<counter>] and -L<log>, given the letter (upper case) and the text after it.
// Returns 1 when taken, 0 when refused (and reported), -1 for a letter that is not theirs.
int ProductionSwitch(int letter, const char* value);
// After the arguments: -N goes only with the programming run. False when it reported.
bool ProductionCheckArguments(bool programming);
// The input file as read, for the log: its name as given and its SHA-256.
void ProductionNoteInput(const char* name, const InputFile& input);
// Before any adapter opens: the serial number's address against the image, the counter (read,
// checked, its lock and its folder writable), the log (opened, its header written when it is
// new). False after the line that says why; nothing has been handed out then.
bool ProductionPrepare(const InputFile& input);
void ProductionClose();
// A counter or a log failed during the run: the process takes no further board.
bool ProductionFailed();

// ---- Each board ----

// Between BoardBegin and BoardEnd one board is served: its time, its device, its serial
// number and its result go to the log at BoardEnd, in one line.
void BoardBegin();
void BoardNoteDevice(uint16_t identifier); // read from the chip (0: not read)
void BoardNoteOutcome(int outcome);        // the first failure of the board counts
void BoardEnd();

// ---- The serial number ----

// With -N, after the device is identified and before its erase: the address checked against
// the part's flash (and F2xx segment A), then the next number handed out under the counter's
// lock, the counter replaced by its successor before the board is touched. False after the
// line that says why: the board is not erased. True at once without -N.
bool SerialTake();
// One past the serial number's last byte, for the image to reach it (0 without -N).
uint32_t SerialImageEnd();
// The board's number, written into the image as a 32-bit little-endian word, its blocks marked.
void SerialPatch(FlashImage* image);

// ---- Parts shared with the tests ----

// SHA-256 of size bytes, as 64 lower-case hex digits and a NUL.
void Sha256Hex(const uint8_t* data, size_t size, char hex[65]);
// A CSV field as RFC 4180 has it: in double quotes, its quotes doubled, when it holds a comma,
// a quote, a CR or a LF; else as it is. Appended to line.
void CsvAppendField(std::string* line, const char* field);
// The counter file's text: one decimal number, then at most blanks and line ends. Returns 1
// with the number, 0 when it is not one, -1 when it is 4294967295 or more (never handed out).
int SerialParseCounter(const char* text, size_t length, uint32_t* next);

// ---- Between the files of the production parts ----

int SerialSwitch(const char* value);
bool SerialGiven();
bool SerialPrepare(const InputFile& input);
void SerialForget(); // the last board's number, at the next board's begin
void BoardNoteSerial(uint32_t number);
// Whether the file places any byte at address .. address + count - 1 (0xFF bytes included).
bool ImageHoldsData(const InputFile& input, uint32_t address, uint32_t count);

// PostgreSQL (database.cpp), where the build has libpq; without it every database is refused.
bool DatabaseNamed(const char* text); // a postgresql:// or postgres:// URI
bool DatabaseBuilt();
// The connection string of -N or -L (letter) as libpq reads it, refused when it cannot be read
// or carries a password; false after the line that says why.
bool DatabaseCheckConninfo(int letter, const char* conninfo);
enum DatabaseUse { DATABASE_SERIAL, DATABASE_LOG };
// Connects, and makes the sequence quillon_serial or the table quillon_boards when missing;
// false after the line that says why.
bool DatabaseOpen(DatabaseUse use, const char* conninfo);
bool DatabaseNextSerial(uint32_t* number); // false after the line that says why
// The board's row, its fields in the log's order ("" for none); false after the line.
bool DatabaseWriteRow(const char* const* fields);
void DatabaseClose();
