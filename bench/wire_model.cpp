#include "bench/wire_model.h"

#include "link/link.h"

void WireCount::Put(uint64_t count) {
    bytes += count;
    queued += count;
    writes += queued / LINK_QUEUE_SIZE; // the append that fills the queue writes it out
    queued %= LINK_QUEUE_SIZE;
}

void WireCount::Flush() {
    if (queued > 0) {
        ++writes;
        queued = 0;
    }
}

void WireCount::Sample() {
    Flush();
    ++samples;
}

namespace wire {

namespace {

// A capturing scan: the preamble, then per bit its TDI byte and clock pair (the last bit also
// raises TMS) followed by one sample, then the exit. preamble + 3 x bits + 1 + 6 bytes.
void CapturingScan(WireCount& w, uint64_t preamble, int bits) {
    w.Put(preamble);
    for (int i = bits - 1; i > 0; --i) {
        w.Put(3);
        w.Sample();
    }
    w.Put(4);
    w.Sample();
    w.Put(6);
}

void IrDr(WireCount& w) {
    IrLoad(w);
    DrLoad(w);
}

} // namespace

void IrLoad(WireCount& w) {
    w.Put(WIRE_IR_BYTES);
}
void IrCapture(WireCount& w) {
    CapturingScan(w, 10, 8);
}
void DrLoad(WireCount& w) {
    w.Put(WIRE_DR_BYTES);
}
void DrExchange(WireCount& w) {
    CapturingScan(w, 8, 16);
}
void Tclk(WireCount& w, uint64_t levels) {
    w.Put(levels);
}
void Pulses(WireCount& w, uint64_t count) {
    w.Put(2 * count);
}

void SyncFetch(WireCount& w) {
    IrLoad(w);     // JI_CTL_SAMPLE
    DrExchange(w); // fetch state at the first capture: no TCLK cycle
}

void Halt(WireCount& w) {
    SyncFetch(w);
    IrDr(w); // JI_DATA16, 0x3FFF
    Tclk(w, 1);
    IrDr(w); // JI_CTL16, 0x2409
    Tclk(w, 1);
}

void Resume(WireCount& w) {
    Tclk(w, 1);
    IrDr(w);   // JI_CTL16, 0x2401
    IrLoad(w); // JI_ADDR_SAMPLE
    Tclk(w, 1);
}

void SetPc(WireCount& w) {
    SyncFetch(w);
    IrDr(w); // JI_CTL16, 0x3401
    IrDr(w); // JI_DATA16, 0x4030
    Tclk(w, 2);
    DrLoad(w); // the address
    Tclk(w, 1);
    IrLoad(w); // JI_ADDR_SAMPLE
    Tclk(w, 2);
    IrDr(w); // JI_CTL16, 0x2401
}

void WriteCycle(WireCount& w) {
    IrDr(w); // JI_ADDR16, address
    IrDr(w); // JI_MEM_DATA, value
    Tclk(w, 1);
}

void TargetWrite(WireCount& w) {
    Halt(w);
    Tclk(w, 1);
    IrDr(w); // control word
    IrDr(w); // address
    IrDr(w); // value
    Tclk(w, 1);
    Resume(w);
}

void TargetRead(WireCount& w) {
    Halt(w);
    Tclk(w, 1);
    IrDr(w);   // control word
    IrDr(w);   // address
    IrLoad(w); // JI_MEM_DATA
    Tclk(w, 2);
    DrExchange(w);
    Resume(w);
}

void Por(WireCount& w, bool check) {
    IrLoad(w); // JI_CTL16
    DrLoad(w); // 0x2C01
    DrLoad(w); // 0x2401
    Tclk(w, 5);
    if (check) {
        IrCapture(w);
    } else {
        IrLoad(w);
    }
    Tclk(w, 1);
    TargetWrite(w); // the watchdog
}

void Release(WireCount& w) {
    IrLoad(w); // JI_CTL16
    DrLoad(w); // 0x2C01
    DrLoad(w); // 0x2401
    IrLoad(w); // JI_CTL_DETACH
}

void TapReset(WireCount& w) {
    w.Put(22);
}

void FuseCheck(WireCount& w) {
    for (int i = 0; i < 3; ++i) { // an intact fuse never answers 0x5555
        IrLoad(w);
        DrExchange(w);
    }
}

void Connect(WireCount& w) {
    TapReset(w);
    FuseCheck(w);
    IrDr(w);       // JI_CTL16, 0x2401
    IrCapture(w);  // JI_CTL_SAMPLE: the JTAG identity
    DrExchange(w); // bit 0x0200 at the first poll
    TargetRead(w); // the identifier at 0x0FF0
    Por(w, true);
}

void MassErase(WireCount& w) {
    Halt(w);
    for (int pass = 0; pass < 19; ++pass) {
        Tclk(w, 1);
        IrDr(w);                            // 0x2408
        for (int reg = 0; reg < 4; ++reg) { // mode, clock, lock, the dummy write
            WriteCycle(w);
            Tclk(w, 1);
        }
        IrDr(w); // 0x2409
        Pulses(w, 5300);
        IrDr(w);       // 0x2408
        WriteCycle(w); // erase mode off
    }
    Tclk(w, 1);
    WriteCycle(w); // lock register
    Resume(w);
}

void FlashWrite(WireCount& w, uint64_t words) {
    Halt(w);
    Tclk(w, 1);
    IrDr(w);       // 0x2408
    WriteCycle(w); // write mode on
    Tclk(w, 1);
    WriteCycle(w); // clock
    Tclk(w, 1);
    WriteCycle(w); // lock
    for (uint64_t i = 0; i < words; ++i) {
        Tclk(w, 1);
        IrDr(w); // 0x2408
        WriteCycle(w);
        Tclk(w, 1);
        IrDr(w); // 0x2409
        Pulses(w, 35);
    }
    IrDr(w);       // 0x2408
    WriteCycle(w); // write mode off
    Tclk(w, 1);
    WriteCycle(w); // lock
    Resume(w);
}

void Psa(WireCount& w, uint64_t words) {
    Por(w, false);
    SetPc(w);
    Tclk(w, 2);
    IrLoad(w); // JI_PSA_MODE
    w.Put(WIRE_PSA_WORD_BYTES * words);
    IrLoad(w); // JI_PSA_OUT
    DrExchange(w);
    Tclk(w, 1);
    Por(w, false);
}

void LinkStart(WireCount& w) {
    w.Put(4);
    w.Flush();
}

void LinkClose(WireCount& w) {
    w.Flush();
}

void ProgramRun(WireCount& w, uint64_t blocks) {
    LinkStart(w);
    Connect(w);
    MassErase(w);
    Psa(w, 0x4000);
    Psa(w, 128);
    for (uint64_t k = 0; k < blocks; ++k) {
        FlashWrite(w, 128);
        Psa(w, 128);
    }
    Release(w);
    LinkClose(w);
}

void ReadBlock(WireCount& w, uint64_t words) {
    SetPc(w);
    Halt(w);
    Tclk(w, 1);
    IrDr(w);   // the read control word
    IrLoad(w); // JI_DATA_BLOCK
    for (uint64_t i = 0; i < words; ++i) {
        Tclk(w, 2);
        DrExchange(w);
    }
    Resume(w);
}

namespace {

// Every operation opens the same way and ends with the release and the close.
template <typename Body> void Operation(WireCount& w, Body body) {
    LinkStart(w);
    Connect(w);
    body();
    Release(w);
    LinkClose(w);
}

} // namespace

void IdentifyRun(WireCount& w) {
    Operation(w, [] {});
}

void EraseRun(WireCount& w) {
    Operation(w, [&] {
        MassErase(w);
        Psa(w, 0x4000);
        Psa(w, 128);
    });
}

void VerifyRun(WireCount& w, uint64_t blocks) {
    Operation(w, [&] {
        for (uint64_t k = 0; k < blocks; ++k) {
            Psa(w, 128);
        }
    });
}

void ReadBackRun(WireCount& w, uint64_t blocks) {
    Operation(w, [&] {
        for (uint64_t k = 0; k < blocks; ++k) {
            ReadBlock(w, 128);
            Psa(w, 128);
        }
    });
}

} // namespace wire
