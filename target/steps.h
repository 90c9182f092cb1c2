// Steps shared by the target sequences.
#pragma once

#include "jtag/jtag.h"
#include "link/link.h"
#include "target/target.h"

// Between scans the TDI pin carries the target clock TCLK: TdiHigh and TdiLow set it high and
// low.

// Load JI_CTL16, shift the control word.
static inline void WriteControl(uint16_t word) {
    JtagIrLoad(JI_CTL16);
    JtagDrLoad16(word);
}
