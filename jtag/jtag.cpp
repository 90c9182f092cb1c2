#include "jtag/jtag.h"

#include "link/link.h"

namespace {

// One rising TCK edge: the TAP moves, and in a shift state the target takes TDI.
inline void TckClock() {
    TckLow();
    TckHigh();
}

// The shift engine. Each bit is set on TDI a byte before the rising edge that takes it; TMS
// rises with the last bit so that its edge leaves Shift for Exit1. A sample follows each
// rising edge: TdoLevel writes out the queue, that edge included, so it reads the bit the
// target put on TDO for this clock.
uint16_t ShiftEngine(int length, uint16_t value, bool capture) {
    if (length > 16) {
        length = 16; // the value holds 16 bits at most
    }
    const int tclk = TdiLevel();
    uint16_t result = 0;
    for (int bit = length - 1; bit >= 0; --bit) {
        if ((value >> bit) & 1) {
            TdiHigh();
        } else {
            TdiLow();
        }
        if (bit == 0) {
            TmsHigh();
        }
        TckClock();
        if (capture) {
            result = static_cast<uint16_t>((result << 1) | TdoLevel());
        }
    }
    TdiRestore(tclk); // TCLK back at its level before the scan leaves Exit1
    TckClock();       // Exit1 -> Update: the scanned value takes effect
    TmsLow();
    TckClock(); // Update -> Run-Test/Idle
    return result;
}

// Run-Test/Idle -> Select-DR-Scan -> Select-IR-Scan -> Capture-IR -> Shift-IR.
void IrPreamble() {
    TmsHigh();
    TckClock();
    TckClock();
    TmsLow();
    TckClock();
    TckClock();
}

// Run-Test/Idle -> Select-DR-Scan -> Capture-DR -> Shift-DR.
void DrPreamble() {
    TmsHigh();
    TckClock();
    TmsLow();
    TckClock();
    TckClock();
}

} // namespace

void JtagTapReset() {
    TdiHigh();
    TmsHigh();
    TckHigh();
    // Five rising edges with TMS high reach Test-Logic-Reset from any state; one more for
    // good measure.
    for (int i = 0; i < 6; ++i) {
        TckClock();
    }
    TckLow();
    TmsLow();
    TckHigh(); // Test-Logic-Reset -> Run-Test/Idle
    // Two TMS pulses with TCK held high: the TAP stays put, the MSP430 checks its fuse on them.
    TmsLow();
    TmsHigh();
    TmsLow();
    TmsHigh();
}

void JtagIrLoad(uint8_t instruction) {
    IrPreamble();
    JtagShiftOut(8, instruction);
}

uint16_t JtagIrLoadCapture(uint8_t instruction) {
    IrPreamble();
    return JtagShiftInOut(8, instruction);
}

void JtagDrLoad16(uint16_t value) {
    DrPreamble();
    JtagShiftOut(16, value);
}

uint16_t JtagDrExchange16(uint16_t value) {
    DrPreamble();
    return JtagShiftInOut(16, value);
}

void JtagShiftOut(int length, uint16_t value) {
    ShiftEngine(length, value, false);
}

uint16_t JtagShiftInOut(int length, uint16_t value) {
    return ShiftEngine(length, value, true);
}

void JtagTclkPulses(uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        TdiHigh();
        TdiLow();
    }
}
