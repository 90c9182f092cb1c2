#include "jtag/jtag.h"

#include "link/link.h"

namespace {

bool gCompact = false;

// One rising TCK edge: the TAP moves, and in a shift state the target takes TDI.
inline void TckClock() {
    TckLow();
    TckHigh();
}

// Sets TDI and TMS as given (the lines in mask) and gives one rising TCK edge. The default
// stream changes one line a byte, TDI before TMS, so that each settles a byte before the
// falling edge. Fast mode's compact stream changes them in the byte in which TCK falls; the
// target takes them on the rising edge a whole byte later. A bit thus costs two bytes, not
// three.
void Clock(uint8_t mask, uint8_t levels) {
    if (JtagCompactStream()) {
        LinkDrive(static_cast<uint8_t>(PIN_TCK | mask), levels);
        TckHigh();
        return;
    }
    if (mask & PIN_TDI) {
        if (levels & PIN_TDI) {
            TdiHigh();
        } else {
            TdiLow();
        }
    }
    if (mask & PIN_TMS) {
        if (levels & PIN_TMS) {
            TmsHigh();
        } else {
            TmsLow();
        }
    }
    TckClock();
}

uint8_t Level(uint8_t line, int high) {
    return high ? line : 0;
}

// The shift engine. TMS rises with the last bit so that its edge leaves Shift for Exit1. With
// capture, a mark follows each rising edge: the pins after that edge, that is the bit the
// target put on TDO for this clock; the bits arrive in *captured once the marks resolve.
void ShiftEngine(int length, uint16_t value, uint16_t* captured, uint16_t mask = 0xFFFF) {
    if (length > 16) {
        length = 16; // the value holds 16 bits at most
    }
    const int tclk = TdiLevel();
    if (captured != nullptr) {
        *captured = 0;
    }
    for (int bit = length - 1; bit >= 0; --bit) {
        const uint8_t tdi = Level(PIN_TDI, (value >> bit) & 1);
        if (bit > 0) {
            Clock(PIN_TDI, tdi);
        } else {
            Clock(PIN_TDI | PIN_TMS, static_cast<uint8_t>(tdi | PIN_TMS));
        }
        if (captured != nullptr && ((mask >> bit) & 1)) {
            LinkCaptureTdo(captured);
        } else if (captured != nullptr) {
            *captured = static_cast<uint16_t>(*captured << 1); // a bit not looked at reads 0
        }
    }
    // TCLK back at its level before the scan leaves Exit1; Exit1 -> Update: the scanned value
    // takes effect.
    Clock(PIN_TDI, Level(PIN_TDI, tclk));
    Clock(PIN_TMS, 0); // Update -> Run-Test/Idle
}

// Run-Test/Idle -> Select-DR-Scan -> Select-IR-Scan -> Capture-IR -> Shift-IR.
void IrPreamble() {
    Clock(PIN_TMS, PIN_TMS);
    TckClock();
    Clock(PIN_TMS, 0);
    TckClock();
}

// Run-Test/Idle -> Select-DR-Scan -> Capture-DR -> Shift-DR.
void DrPreamble() {
    Clock(PIN_TMS, PIN_TMS);
    Clock(PIN_TMS, 0);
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

void JtagIdle() {
    Clock(PIN_TMS, 0);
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

void JtagDrExchange16Later(uint16_t value, uint16_t* result) {
    DrPreamble();
    ShiftEngine(16, value, result);
}

void JtagTclkPulseThenDrExchange16Later(uint16_t value, uint16_t* result) {
    TdiHigh();
    if (JtagCompactStream()) {
        // The scan's first byte takes TCK low with TMS high, and TCLK low with them: the TAP
        // leaves Run-Test/Idle only on the rising edge a byte later, so TCLK still falls while
        // it rests there.
        PortState = static_cast<uint8_t>(PortState & ~PIN_TDI);
    } else {
        TdiLow();
    }
    JtagDrExchange16Later(value, result);
}

uint16_t JtagDrExchange16Masked(uint16_t value, uint16_t mask) {
    DrPreamble();
    uint16_t result = 0;
    ShiftEngine(16, value, &result, mask);
    LinkResolve();
    return result;
}

void JtagResolve() {
    LinkResolve();
}

void JtagShiftOut(int length, uint16_t value) {
    ShiftEngine(length, value, nullptr);
}

uint16_t JtagShiftInOut(int length, uint16_t value) {
    uint16_t result = 0;
    ShiftEngine(length, value, &result);
    LinkResolve(); // the caller goes on with the value: one round trip for the whole scan
    return result;
}

void JtagCompact(bool compact) {
    gCompact = compact;
}

bool JtagCompactStream() {
    return gCompact || LinkSynchronous();
}

void JtagTclkPulses(uint16_t count) {
    // Fast mode: a flash operation's clock not cut by a write (in the compact asynchronous
    // stream too); the default stream is written as it comes.
    if (gCompact) {
        LinkKeepWhole(2u * count);
    } else {
        LinkKeepTogether(2u * count);
    }
    for (uint16_t i = 0; i < count; ++i) {
        TdiHigh();
        TdiLow();
    }
}
