// Flash erase and write through the device's flash controller, written over JTAG while the
// CPU is held. The controller's timing generator runs on MCLK, which is TCLK under JTAG
// control, so every flash operation is timed by counted TCLK pulses in the byte stream.
#include "target/steps.h"

namespace {

uint16_t gDivider = 1; // of the timing generator's clock: MCLK (TCLK) / gDivider

// Entered with TCLK low and the control word 0x2408 in force; leaves TCLK high.
void WriteCycle(uint16_t address, uint16_t value) {
    JtagIrLoad(JI_ADDR16);
    JtagDrLoad16(address);
    JtagIrLoad(JI_MEM_DATA);
    JtagDrLoad16(value);
    TdiHigh();
}

// The pulses of an erase pass run under the read word 0x2409; the write word 0x2408 comes
// back for the write cycle that ends the pass.
void FlashPulses(uint16_t count) {
    WriteControl(CTL_READ_WORD);
    for (uint32_t left = static_cast<uint32_t>(count) * gDivider; left > 0;) {
        const uint16_t n = static_cast<uint16_t>(left < 0xFFFF ? left : 0xFFFF);
        JtagTclkPulses(n);
        left -= n;
    }
    WriteControl(CTL_WRITE_WORD);
}

void ErasePass(uint16_t mode, uint16_t address, uint16_t pulses) {
    TdiLow();
    WriteControl(CTL_WRITE_WORD);
    WriteCycle(FLASH_MODE_REG, mode);
    TdiLow();
    WriteCycle(FLASH_CLOCK_REG, FlashClockSetting(gDivider));
    TdiLow();
    WriteCycle(FLASH_LOCK_REG, FLASH_UNLOCK);
    TdiLow();
    WriteCycle(address, FLASH_ERASE_DUMMY); // starts the erase
    TdiLow();
    FlashPulses(pulses);
    WriteCycle(FLASH_MODE_REG, FLASH_NO_MODE);
}

} // namespace

void FlashClockDivider(uint16_t divider) {
    gDivider = divider >= 1 && divider <= RAMWRITER_MAX_DIVIDER ? divider : 1;
}

uint16_t FlashClockDividerInUse() {
    return gDivider;
}

uint16_t FlashClockSetting(uint16_t divider) {
    return static_cast<uint16_t>(FLASH_CLOCK_MCLK | (divider - 1));
}

uint32_t FlashMassErasePassPulses() {
    const uint32_t pulses =
        DeviceSinglePassErase() ? FLASH_SINGLE_ERASE_PULSES : FLASH_MASS_ERASE_PULSES;
    return pulses * gDivider;
}

void FlashErase(uint16_t mode, uint16_t address) {
    uint16_t pulses = FLASH_OTHER_ERASE_PULSES;
    uint16_t passes = 1;
    if (mode == ERASE_ALL || mode == ERASE_MAIN) {
        if (DeviceSinglePassErase()) {
            pulses = FLASH_SINGLE_ERASE_PULSES;
        } else {
            pulses = FLASH_MASS_ERASE_PULSES;
            passes = FLASH_MASS_ERASE_PASSES;
        }
    }
    TargetHalt();
    for (uint16_t pass = 0; pass < passes; ++pass) {
        ErasePass(mode, address, pulses);
    }
    TdiLow();
    WriteCycle(FLASH_LOCK_REG, FLASH_UNLOCK);
    TargetResume();
}

void FlashWrite(uint16_t address, uint16_t count, const uint16_t* words) {
    TargetHalt();
    TdiLow();
    WriteControl(CTL_WRITE_WORD);
    WriteCycle(FLASH_MODE_REG, FLASH_WRITE_MODE);
    TdiLow();
    WriteCycle(FLASH_CLOCK_REG, FlashClockSetting(gDivider));
    TdiLow();
    WriteCycle(FLASH_LOCK_REG, FLASH_UNLOCK);
    for (uint16_t i = 0; i < count; ++i) {
        TdiLow();
        WriteControl(CTL_WRITE_WORD);
        WriteCycle(address, words[i]);
        TdiLow();
        WriteControl(CTL_READ_WORD);
        JtagTclkPulses(static_cast<uint16_t>(FLASH_WORD_PULSES * gDivider));
        address = static_cast<uint16_t>(address + 2);
    }
    WriteControl(CTL_WRITE_WORD);
    WriteCycle(FLASH_MODE_REG, FLASH_NO_MODE);
    TdiLow();
    WriteCycle(FLASH_LOCK_REG, FLASH_UNLOCK);
    TargetResume();
}

void FlashEraseInfoBelowA() {
    for (uint16_t segment = INFO_START; segment < INFO_SEGMENT_A;
         segment = static_cast<uint16_t>(segment + INFO_SEGMENT_BYTES_F2XX)) {
        FlashErase(ERASE_SEGMENT, segment);
    }
}

uint16_t FlashInfoWords() {
    return DeviceProtectedSegmentA() ? INFO_BELOW_A_WORDS : INFO_WORDS;
}
