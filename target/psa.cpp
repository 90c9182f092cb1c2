// PSA verification: the device folds every word the CPU fetches into a 16-bit signature
// while it is stepped through a range, one word per TCLK cycle; the host computes the
// signature of the contents it expects and compares it with the one the device gives.
#include "target/steps.h"

namespace {

// One linear-feedback step of the signature register.
uint16_t PsaStep(uint16_t s) {
    if (s & 0x8000) {
        return static_cast<uint16_t>(((s ^ PSA_FEEDBACK) << 1) | 1);
    }
    return static_cast<uint16_t>(s << 1);
}

// Both variants leave the CPU about to fetch from address - 2 with TCLK low.
void PsaStart(uint16_t address) {
    if (DevicePsaHaltedStart()) {
        TargetSetPc(static_cast<uint16_t>(address - 4));
        TargetHalt();
        TdiLow();
        JtagIrLoad(JI_DATA16);
        JtagDrLoad16(static_cast<uint16_t>(address - 2));
    } else {
        TargetSetPc(static_cast<uint16_t>(address - 2));
        TdiHigh();
        TdiLow();
    }
}

// The same pass in the compact stream: TMS changes, and TCLK falls, in the byte in which TCK
// falls. The TAP moves only on the rising edge a byte later, so TCLK still falls while it rests
// in Run-Test/Idle, after its rise and before Select-DR-Scan; 13 bytes.
void PsaClockWordCompact() {
    TdiHigh();
    LinkDrive(PIN_TCK | PIN_TDI | PIN_TMS, PIN_TMS);
    TckHigh(); // Select-DR-Scan
    LinkDrive(PIN_TCK | PIN_TMS, 0);
    TckHigh(); // Capture-DR
    TckLow();
    TckHigh(); // Shift-DR
    LinkDrive(PIN_TCK | PIN_TMS, PIN_TMS);
    TckHigh(); // Exit1-DR
    TckLow();
    TckHigh(); // Update-DR
    LinkDrive(PIN_TCK | PIN_TMS, 0);
    TckHigh(); // Run-Test/Idle
}

// One word: a TCLK pulse, then one pass through the data-register states with a single clock
// in Shift-DR while TDI is low. Entered and left with PortState 0x01 (TCK high, TCLK low,
// TMS low) in Run-Test/Idle; 18 bytes.
void PsaClockWord() {
    TdiHigh();
    TdiLow();
    TckLow();
    TmsHigh();
    TckHigh(); // Select-DR-Scan
    TckLow();
    TmsLow();
    TckHigh(); // Capture-DR
    TckLow();
    TckHigh(); // Shift-DR
    TckLow();
    TmsHigh();
    TckHigh(); // Exit1-DR
    TckLow();
    TckHigh(); // Update-DR
    TmsLow();
    TckLow();
    TckHigh(); // Run-Test/Idle
}

} // namespace

uint16_t PsaExpected(uint16_t address, uint16_t count, const uint16_t* words) {
    uint16_t s = static_cast<uint16_t>(address - 2);
    for (uint16_t i = 0; i < count; ++i) {
        s = PsaStep(s);
        const uint16_t word = words != nullptr ? words[i] : 0xFFFF; // erased flash: 0xFFFF
        s = static_cast<uint16_t>(s ^ word);
    }
    return s;
}

uint16_t PsaCheck(uint16_t address, uint16_t count, const uint16_t* words) {
    TargetPor();
    PsaStart(address);
    JtagIrLoad(JI_PSA_MODE);
    const bool compact = JtagCompactStream();
    for (uint16_t i = 0; i < count; ++i) {
        compact ? PsaClockWordCompact() : PsaClockWord();
    }
    JtagIrLoad(JI_PSA_OUT);
    uint16_t signature = 0;
    JtagDrExchange16Later(0x0000, &signature); // compared only once the check is over
    TdiHigh();
    if (DevicePsaHaltedStart()) {
        TargetResume();
    }
    TargetPor();
    JtagResolve();
    return signature == PsaExpected(address, count, words) ? 1 : 0;
}

uint16_t BlankCheck(uint16_t address, uint16_t count) {
    return PsaCheck(address, count, nullptr);
}

uint16_t VerifyBlock(uint16_t address, uint16_t count, const uint16_t* words) {
    return PsaCheck(address, count, words);
}

uint16_t WriteVerifyRuns(RunList list) {
    uint16_t n = list[0];
    uint16_t p = 1;
    while (n != 0) {
        const uint16_t address = list[p];
        const uint16_t count = list[static_cast<uint16_t>(p + 1)];
        const uint16_t* words = &list[static_cast<uint16_t>(p + 2)];
        FlashWrite(address, count, words);
        if (!VerifyBlock(address, count, words)) {
            return 0;
        }
        p = static_cast<uint16_t>(p + count + 2);
        --n;
    }
    return 1;
}
