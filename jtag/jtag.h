// The JTAG port of the MSP430: TAP reset, 8-bit instruction scans, 16-bit data scans and
// bursts of TCLK pulses, each a fixed list of line operations of the bit-bang link.
//
// Between operations the TAP rests in Run-Test/Idle with TCK high, and the TDI pin carries
// the target clock TCLK; every scan puts the TCLK level back before it leaves the shift state.
// Bits are shifted most significant first.
#pragma once

#include <cstdint>

// Brings the TAP to Run-Test/Idle from any state, then gives the two TMS pulses on which the
// MSP430 checks its JTAG fuse. 22 bytes.
void JtagTapReset();

// One rising TCK edge with TMS low: a TAP in Test-Logic-Reset (a board just powered up) goes
// to Run-Test/Idle, one in Run-Test/Idle stays there. TDI, and with it TCLK, is not touched.
void JtagIdle();

// 8-bit instruction scan. 41 bytes.
void JtagIrLoad(uint8_t instruction);
// The same, returning the 8 bits shifted out of the instruction register (high byte 0).
uint16_t JtagIrLoadCapture(uint8_t instruction);

// 16-bit data scan. 63 bytes.
void JtagDrLoad16(uint16_t value);
// The same, returning the 16 bits shifted out of the data register.
uint16_t JtagDrExchange16(uint16_t value);

// The same, for a value that decides nothing until later: in fast mode the captured bits
// arrive in *result only at the next JtagResolve (or at a capture that is needed at once), so
// that a whole block of reads costs one round trip. *result must stay in place until then.
// In the default mode *result is final on return.
void JtagDrExchange16Later(uint16_t value, uint16_t* result);
// A TCLK pulse, then JtagDrExchange16Later. In the compact stream TCLK falls in the scan's
// first byte: 65 bytes in the default stream, 43 in the compact one.
void JtagTclkPulseThenDrExchange16Later(uint16_t value, uint16_t* result);
void JtagResolve();
// The same scan as JtagDrExchange16, capturing only the bits in mask (the others read 0): the
// same bytes on the wire, and in the asynchronous stream a pin read for each bit captured.
uint16_t JtagDrExchange16Masked(uint16_t value, uint16_t mask);

// The shift engine, entered in Shift-IR or Shift-DR with TCK high; length is 8 or 16.
// 3 x length + 7 bytes (2 x length + 4 in fast mode, where TDI changes with the falling TCK
// edge); JtagShiftInOut samples TDO once per bit.
void JtagShiftOut(int length, uint16_t value);
uint16_t JtagShiftInOut(int length, uint16_t value);

// The compact shift (two bytes a bit, TDI and TMS changing in the byte in which TCK falls) in
// the asynchronous stream too, while compact is set; synchronous bit-bang always has it.
void JtagCompact(bool compact);
// Whether the stream is the compact one now (set by JtagCompact, or synchronous bit-bang).
bool JtagCompactStream();

// count times TCLK high then low; leaves TCLK low and the TAP untouched. 2 x count bytes.
void JtagTclkPulses(uint16_t count);
