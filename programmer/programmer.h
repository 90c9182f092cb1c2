// The programmer application: command line, entry and the programming run.
#pragma once

#include "link/link.h"
#include "srec/srec.h"

#include <cstdint>
#include <cstdio>

// The programmer's link settings; the options overwrite the baud rate and the latency.
extern LinkSettings gProgrammerSettings;

void PrintUsage();
// Reads the arguments and the input file. Returns 0 with the file in input, or -1 after its
// messages with input empty.
int ParseArgs(int argc, char** argv, InputFile* input);

// Whether the file can be programmed at all; otherwise prints why (not an S-record file, an
// image above 0xFFFF or below 0x1000) on standard output. Prints nothing else: the run's own
// messages come at their places during the run.
bool InputProgrammable(const InputFile& input);

// The programming run: identify, erase, check the erase, write and verify the image block by
// block, release the device. Reports every stage on standard output.
void ProgramDevice(const InputFile& input);
void ProgramImage(const InputFile& input);
void PrintStatus(uint16_t status, uint16_t index);
// After a run whose write skipped records of the file: one line on standard error with their
// number and the line of the first, so that " done." is not the only word on the chip.
void PrintSkippedRecords();
