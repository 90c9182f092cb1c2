// The link tester: how fast the adapter's pins can be written or sampled in bit-bang mode.
// Timed passes of queued bytes or pin samples run until Escape.
#pragma once

#include "link/link.h"

// Link settings of the tester: the options set the baud rate and the latency timer; the open
// is always strict with the pins 2, 3, 5 and 7 as outputs.
extern LinkSettings gTesterSettings;
// 0: write test; any other value: read test.
extern int gTesterOperation;

const int TESTER_WRITE_COUNT = 10000; // bytes queued by one write pass
const int TESTER_READ_COUNT = 1000;   // pin samples taken by one read pass
const int KEY_ESCAPE = 27;

// Returns 0 when every option was known, -1 after reporting the unknown ones.
int ParseTesterArgs(int argc, char** argv);
void PrintTesterUsage(const char* program);

// Timed passes of the chosen test until an Escape is read at the start of a pass, or until the
// adapter stops answering.
void TesterPasses();
// Open, passes with the console keyboard in key mode, close.
void TesterRun();
// The whole program: arguments, then the run or the usage. Returns the exit status, always 0.
int TesterMain(int argc, char** argv);
