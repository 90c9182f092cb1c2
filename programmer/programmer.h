// The programmer application: command line, entry and the programming run.
#pragma once

#include "link/link.h"

#include <cstdint>
#include <cstdio>

// The programmer's link settings; the options overwrite the baud rate and the latency.
extern LinkSettings gProgrammerSettings;

void PrintUsage();

// The TCLK frequency a baud rate gives at the FT232R's bit-bang pace, whether it lies inside
// the flash timing generator's window, and a warning on standard error when it does not.
uint64_t FlashClockHz(uint32_t baudRate);
bool FlashClockInWindow(uint32_t baudRate);
void WarnFlashClock(uint32_t baudRate);
int ParseArgs(int argc, char** argv, FILE** input);

// The programming run: identify, erase, check the erase, write and verify the image block by
// block, release the device. Reports every stage on standard output.
void ProgramDevice(FILE* input);
void ProgramImage(FILE* input);
// Erases the device's flash and checks that main memory and the information memory the run
// owns read back as erased; a failed check prints the status line and gives false. On F2xx
// parts segment A, the chip's calibration, is neither erased nor checked.
bool EraseAndCheck();
void PrintStatus(uint16_t status, uint16_t index);
