// CPU control and memory access: fixed sequences of instruction loads, data scans and TCLK
// levels. Between scans TDI carries TCLK (TdiHigh / TdiLow); the scans put its level back.
#include "target/steps.h"

namespace {

uint32_t gSyncFetchMisses = 0;
bool gAssumeFetch = false;
bool gFetchBitOnly = false;

// 0x2C01 then 0x2401: the reset is asserted and released while the device stays under JTAG.
void ResetPulse() {
    JtagIrLoad(JI_CTL16);
    JtagDrLoad16(CTL_RESET);
    JtagDrLoad16(CTL_RUN);
}

// TargetPor and TargetPorCheck: the identity is captured during the JI_ADDR_SAMPLE load.
uint16_t PowerOnReset(bool check) {
    ResetPulse();
    TdiLow();
    TdiHigh();
    TdiLow();
    TdiHigh();
    TdiLow();
    uint16_t identity = 0;
    if (check) {
        identity = JtagIrLoadCapture(JI_ADDR_SAMPLE);
    } else {
        JtagIrLoad(JI_ADDR_SAMPLE);
    }
    TdiHigh();
    TargetWrite(16, WDT_CTL_ADDR, WDT_STOP);
    return identity == JTAG_IDENTITY ? 1 : 0;
}

// Steps 1 to 5 of a quick block access: the CPU parked four bytes before the block, held,
// and JI_DATA_BLOCK loaded under the given control word.
void BlockStart(uint16_t address, uint16_t control) {
    TargetSetPc(static_cast<uint16_t>(address - 4));
    TargetHalt();
    TdiLow();
    WriteControl(control);
    JtagIrLoad(JI_DATA_BLOCK);
}

} // namespace

uint16_t TargetSyncFetch() {
    JtagIrLoad(JI_CTL_SAMPLE);
    if (gAssumeFetch) {
        JtagDrLoad16(0x0000); // the scan of a first capture that shows the fetch state
        return 1;
    }
    for (int i = 0; i < SYNC_FETCH_TRIES; ++i) {
        const uint16_t control =
            gFetchBitOnly ? JtagDrExchange16Masked(0x0000, CTL_IN_FETCH) : JtagDrExchange16(0x0000);
        if (control & CTL_IN_FETCH) {
            return 1;
        }
        TdiLow();
        TdiHigh();
    }
    ++gSyncFetchMisses;
    return 0;
}

void TargetAssumeFetch(bool known) {
    gAssumeFetch = known;
}

void TargetSyncFetchBitOnly(bool bitOnly) {
    gFetchBitOnly = bitOnly;
}

uint32_t TargetSyncFetchMisses() {
    return gSyncFetchMisses;
}

void TargetSetPc(uint16_t address) {
    TargetSyncFetch();
    WriteControl(CTL_FETCH_JTAG);
    JtagIrLoad(JI_DATA16);
    JtagDrLoad16(MSP_MOV_IMM_PC);
    TdiLow();
    TdiHigh();
    JtagDrLoad16(address); // still JI_DATA16: the operand of the move
    TdiLow();
    JtagIrLoad(JI_ADDR_SAMPLE);
    TdiHigh();
    TdiLow();
    WriteControl(CTL_RUN);
}

void TargetHalt() {
    TargetSyncFetch();
    JtagIrLoad(JI_DATA16);
    JtagDrLoad16(MSP_JMP_SELF); // the held CPU makes no progress
    TdiLow();
    WriteControl(CTL_READ_WORD);
    TdiHigh();
}

void TargetResume() {
    TdiLow();
    WriteControl(CTL_RUN);
    JtagIrLoad(JI_ADDR_SAMPLE);
    TdiHigh();
}

void TargetWrite(uint16_t width, uint16_t address, uint16_t value) {
    TargetHalt();
    TdiLow();
    WriteControl(width == 16 ? CTL_WRITE_WORD : CTL_WRITE_BYTE);
    JtagIrLoad(JI_ADDR16);
    JtagDrLoad16(address);
    JtagIrLoad(JI_MEM_DATA);
    JtagDrLoad16(value);
    TdiHigh();
    TargetResume();
}

uint16_t TargetRead(uint16_t width, uint16_t address) {
    TargetHalt();
    TdiLow();
    WriteControl(width == 16 ? CTL_READ_WORD : CTL_READ_BYTE);
    JtagIrLoad(JI_ADDR16);
    JtagDrLoad16(address);
    JtagIrLoad(JI_MEM_DATA);
    TdiHigh();
    TdiLow();
    const uint16_t word = JtagDrExchange16(0x0000);
    TargetResume();
    return width == 16 ? word : static_cast<uint16_t>(word & 0x00FF);
}

void TargetPor() {
    PowerOnReset(false);
}

uint16_t TargetPorCheck() {
    return PowerOnReset(true);
}

void TargetRelease(uint16_t address) {
    if (address == RESET_VECTOR) {
        ResetPulse(); // the device starts from its reset vector once detached
    } else {
        TargetSetPc(address);
    }
    JtagIrLoad(JI_CTL_DETACH);
}

void TargetWriteBlock(uint16_t address, uint16_t count, const uint16_t* words) {
    BlockStart(address, CTL_WRITE_WORD);
    for (uint16_t i = 0; i < count; ++i) {
        JtagDrLoad16(words[i]);
        TdiHigh();
        TdiLow();
    }
    TargetResume();
}

void TargetReadBlock(uint16_t address, uint16_t count, uint16_t* words) {
    BlockStart(address, CTL_READ_WORD);
    for (uint16_t i = 0; i < count; ++i) {
        // nothing here depends on the words read
        JtagTclkPulseThenDrExchange16Later(0x0000, &words[i]);
    }
    TargetResume();
    JtagResolve();
}
