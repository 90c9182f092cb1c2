// The wire traffic that the layers' stated byte costs imply, counted without running anything:
// bytes queued, pin samples and adapter writes, for each operation of a programming run.
//
// The counts follow the per-operation costs of the layers (41 bytes an instruction scan, 63 a
// data scan, one write and one pin read per captured bit, 2 bytes a TCLK pulse, 489 bytes a
// flash word, 18 bytes a PSA word) and the link's batching (a write when the queue of 63,448
// bytes fills, before every pin sample when bytes are pending, and at start and close).
//
// Device assumptions (those of the simulated MSP430 with its default options, id F149): the CPU
// shows its fetch state at the first capture of every synchronisation, bit 0x0200 shows at the
// first poll, the fuse is intact (three fuse tries), the mass erase takes 19 passes of 5300
// pulses and the signature starts through the program counter alone.
#pragma once

#include <cstdint>

struct WireCount {
    uint64_t bytes = 0;   // gdwTck
    uint64_t samples = 0; // gdwTdo
    uint64_t writes = 0;  // adapter writes
    uint64_t queued = 0;  // bytes waiting in the link's queue

    void Put(uint64_t count);
    void Flush();
    void Sample();
};

// The counts, operation by operation, as the programming run makes them. Each adds to w.
namespace wire {

void IrLoad(WireCount& w);
void IrCapture(WireCount& w);
void DrLoad(WireCount& w);
void DrExchange(WireCount& w);
void Tclk(WireCount& w, uint64_t levels); // single TCLK level changes
void Pulses(WireCount& w, uint64_t count);

void SyncFetch(WireCount& w);
void Halt(WireCount& w);
void Resume(WireCount& w);
void SetPc(WireCount& w);
void WriteCycle(WireCount& w);
void TargetWrite(WireCount& w);
void TargetRead(WireCount& w);
void Por(WireCount& w, bool check);
void Release(WireCount& w);

void TapReset(WireCount& w);
void FuseCheck(WireCount& w);
void Connect(WireCount& w);

void MassErase(WireCount& w); // 19 passes of 5300 pulses
void FlashWrite(WireCount& w, uint64_t words);
void Psa(WireCount& w, uint64_t words);

void LinkStart(WireCount& w);
void LinkClose(WireCount& w);

// The whole run on a good device: start, connect, erase, both blank checks, the blocks
// written and verified, release, close.
void ProgramRun(WireCount& w, uint64_t blocks);

// Quick block access reading words: the CPU parked before the block and held, then per word a
// TCLK pulse and one 16-bit exchange.
void ReadBlock(WireCount& w, uint64_t words);

// The other operations, each from LinkStart to LinkStop on a good device.
void IdentifyRun(WireCount& w);
void EraseRun(WireCount& w);                     // the erase and both blank checks
void VerifyRun(WireCount& w, uint64_t blocks);   // one signature a block
void ReadBackRun(WireCount& w, uint64_t blocks); // each block read, then its signature

} // namespace wire

// Fixed figures of the byte costs, for the table.
const uint64_t WIRE_IR_BYTES = 41;
const uint64_t WIRE_DR_BYTES = 63;
const uint64_t WIRE_FLASH_WORD_BYTES = 489;
const uint64_t WIRE_PSA_WORD_BYTES = 18;
const uint64_t WIRE_ERASE_PULSE_BYTES = 19ull * 5300ull * 2ull;
// A mass-erase pass besides its pulses: TCLK low, control word, four write cycles each with
// TCLK low after it, two control words, the write cycle that ends the erase mode.
const uint64_t WIRE_ERASE_PASS_SETUP_BYTES = 1 + 104 + 4 * 210 + 104 + 104 + 209;
// Around the passes: TargetHalt (314), TCLK low and the lock write cycle (210), TargetResume (147).
const uint64_t WIRE_ERASE_OUTSIDE_BYTES = 314 + 210 + 147;
