// Flash and signature sequences built here step by step, each once as the protocol has it and
// once with one deliberate mistake: the device must take the first and visibly refuse the
// second (flash left as it was, a signature that does not match).
#include "jtag/jtag.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Selects the control register and shifts word in. JI_CTL16 stays the loaded instruction
// afterwards, so whatever comes next must load its own before shifting data.
void Control(uint16_t word) {
    JtagIrLoad(JI_CTL16);
    JtagDrLoad16(word);
}

// One memory write through the JTAG port: address first, then value, then TCLK driven high (TDI is
// TCLK outside scans). It returns with TCLK still high, so a caller has to bring it low before
// setting up the next cycle.
void WriteCycle(uint16_t address, uint16_t value) {
    JtagIrLoad(JI_ADDR16);
    JtagDrLoad16(address);
    JtagIrLoad(JI_MEM_DATA);
    JtagDrLoad16(value);
    TdiHigh();
}

// What an erase case may vary. The two defaults are the correct protocol, so {19, 5300} is a
// complete good stream, while a third or fourth value introduces the mistake.
struct EraseStream {
    uint16_t passes;
    uint16_t pulses;
    bool unlock = true;
    uint8_t key = 0xA5;
};

// Erases by running the whole sequence passes times, with the registers set up anew in each pass.
// Of mode just the low byte counts; the high byte comes from s.key, so mode 0xA506 goes out as
// 0xA506 with key 0xA5 and as 0x0006 with key 0x00.
void Erase(uint16_t mode, uint16_t address, const EraseStream& s) {
    TargetHalt();
    for (int pass = 0; pass < s.passes; ++pass) {
        TdiLow();
        Control(0x2408);
        WriteCycle(0x0128, static_cast<uint16_t>((s.key << 8) | (mode & 0xFF)));
        TdiLow();
        WriteCycle(0x012A, 0xA540);
        TdiLow();
        if (s.unlock) {
            WriteCycle(0x012C, 0xA500);
            TdiLow();
        }
        // The dummy write that starts the erase. Its data does not matter to the result, but its
        // address does: with mode 0xA502 it picks the segment to erase.
        WriteCycle(address, 0x55AA);
        TdiLow();
        // Control word 0x2409 is in force just while the pulses run. The register writes before
        // and after them need 0x2408, hence the switch back two lines down.
        Control(0x2409);
        JtagTclkPulses(s.pulses);
        Control(0x2408);
        WriteCycle(0x0128, 0xA500);
    }
    TdiLow();
    WriteCycle(0x012C, 0xA500);
    TargetResume();
}

struct WriteStream {
    uint16_t pulses = 35;
    bool tclkLowAfterWrite = true;
};

// Programs words one after another from address. The flash registers are set up once for the run,
// unlike in Erase, and each word then gets its own write cycle and its own s.pulses TCLK cycles.
// An empty list just opens and closes the controller.
void Write(uint16_t address, const std::vector<uint16_t>& words, const WriteStream& s) {
    TargetHalt();
    TdiLow();
    Control(0x2408);
    WriteCycle(0x0128, 0xA540);
    TdiLow();
    WriteCycle(0x012A, 0xA540);
    TdiLow();
    WriteCycle(0x012C, 0xA500);
    for (uint16_t w : words) {
        TdiLow();
        Control(0x2408);
        WriteCycle(address, w);
        // Without this low edge TCLK is still high from WriteCycle when the pulses begin, and the
        // word does not get its full programming time.
        if (s.tclkLowAfterWrite) {
            TdiLow();
        }
        Control(0x2409);
        JtagTclkPulses(s.pulses);
        address = static_cast<uint16_t>(address + 2);
    }
    Control(0x2408);
    WriteCycle(0x0128, 0xA500);
    TdiLow();
    WriteCycle(0x012C, 0xA500);
    TargetResume();
}

// The device's signature over steps words from address, either start variant.
uint16_t DeviceSignature(uint16_t address, uint32_t steps, bool halted) {
    TargetPor();
    if (halted) {
        // Both variants must leave address - 2 as the start value of the signature. The halted one
        // sets the PC two bytes lower still and then supplies address - 2 itself through
        // JI_DATA16; the other sets the PC to address - 2 and gives one TCLK cycle.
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
    JtagIrLoad(JI_PSA_MODE);
    for (uint32_t i = 0; i < steps; ++i) {
        // One step is a full TCLK cycle followed by a trip through the TAP's data path: six rising
        // TCK edges go by way of Select, Capture, Shift, Exit1 and Update back to Run-Test/Idle.
        // TDI stays low meanwhile, so the trip adds no TCLK edge.
        TdiHigh();
        TdiLow();
        TckLow();
        TmsHigh();
        TckHigh();
        TckLow();
        TmsLow();
        TckHigh();
        TckLow();
        TckHigh();
        TckLow();
        TmsHigh();
        TckHigh();
        TckLow();
        TckHigh();
        TmsLow();
        TckLow();
        TckHigh();
    }
    JtagIrLoad(JI_PSA_OUT);
    const uint16_t signature = JtagDrExchange16(0);
    TdiHigh();
    if (halted) {
        TargetResume();
    }
    TargetPor();
    return signature;
}

struct SignatureCase {
    uint16_t id;
    bool halted;
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

// The values a correct device gives for both start variants, on multi-pass and single-pass
// devices alike (the table has no multi-pass device with the halted start; the device does
// not care which one it is).
TEST_P(Signatures, MatchTheHostsOverErasedAndWrittenFlash) {
    Msp430Config config = DeviceConfig(GetParam().id);
    config.blankSegmentA = true; // F2xx: the mass erase spares information memory
    DeviceOnLink link(config);
    ASSERT_EQ(TargetConnect(), 1);
    const bool halted = GetParam().halted;
    const EraseStream erase =
        Msp430SinglePassErase(GetParam().id) ? EraseStream{1, 10600} : EraseStream{19, 5300};
    Erase(0xA506, 0xFE00, erase);
    // With LOCKA the mass erase leaves information memory alone, so the three 64-byte segments
    // below 0x10C0 are erased singly. The segment from 0x10C0 is left out; it reads as erased
    // because of blankSegmentA, which the 128-word signature below depends on.
    if (config.lockA) {
        for (uint16_t segment : {0x1000, 0x1040, 0x1080}) {
            Erase(0xA502, segment, EraseStream{1, 4820});
        }
    }
    // Main flash: 0x8000-0xFFFF, or from a small part's start (the memory below is vacant).
    const uint16_t main = std::max<uint16_t>(Msp430PartLookup(GetParam().id)->flashStart, 0x8000);
    const uint16_t words = static_cast<uint16_t>((0x10000 - main) / 2);
    // For flash from 0x8000, 0x4000 words, the expected value is a literal, which keeps this check
    // independent of the Signature helper. Smaller parts have their own length and use the helper.
    EXPECT_EQ(DeviceSignature(main, words, halted),
              main == 0x8000 ? 0xCBC7 : Signature(main, std::vector<uint16_t>(words, 0xFFFF)));
    EXPECT_EQ(DeviceSignature(0x1000, 128, halted), 0x1435);
    // Worked through: the start value 0x0FFE shifts to 0x1FFC and XOR 0xFFFF gives 0xE003. Its top
    // bit is set, so 0xE003 ^ 0x0805 = 0xE806 shifts to 0xD00D with the 1 put in, and XOR 0xFFFF
    // gives 0x2FF2.
    EXPECT_EQ(DeviceSignature(0x1000, 2, halted), 0x2FF2);
    // With no steps the start value itself comes out, 0x1000 - 2.
    EXPECT_EQ(DeviceSignature(0x1000, 0, halted), 0x0FFE);
    Write(0xF000, {0x1234, 0xABCD}, WriteStream{});
    EXPECT_EQ(DeviceSignature(0xF000, 2, halted), 0x0040);
    // One step too many folds in the erased word after the range.
    EXPECT_NE(DeviceSignature(0xF000, 3, halted), 0x0040);
    EXPECT_EQ(DeviceSignature(0xF000, 3, halted), Signature(0xF000, {0x1234, 0xABCD, 0xFFFF}));
}

INSTANTIATE_TEST_SUITE_P(Sim, Signatures,
                         ::testing::Values(SignatureCase{0xF149, false},
                                           SignatureCase{0xF149, true},
                                           SignatureCase{0xF213, false},
                                           SignatureCase{0xF227, true}));

struct EraseCase {
    const char* name;
    uint16_t id;
    uint16_t mode;
    EraseStream stream;
    bool erased;
};

class EraseStreams : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseStreams, EraseOnlyWithTheFullTimeKeyAndUnlock) {
    const EraseCase& c = GetParam();
    DeviceOnLink link(DeviceConfig(c.id));
    ASSERT_EQ(TargetConnect(), 1);
    Erase(c.mode, 0xFE00, c.stream);
    // The checks below look straight into the device, past the link, so output still waiting in
    // the link has to reach it first.
    link.Flush();
    SimMsp430& device = *link.device;
    // Unerased flash in the simulated device holds its own address in each word, so a refused
    // erase shows as 0x8000 here and 0xFFFE at the top.
    EXPECT_EQ(device.Word(0x8000), c.erased ? 0xFFFF : 0x8000);
    EXPECT_EQ(device.Word(0xFFFE), c.erased ? 0xFFFF : 0xFFFE);
    // information memory goes with 0xA506 only, and on F2xx parts (LOCKA set) not even then
    EXPECT_EQ(device.Word(0x1000),
              c.erased && c.mode == 0xA506 && !Msp430LockA(c.id) ? 0xFFFF : 0x1000);
    EXPECT_EQ(BlankCheck(0x8000, 0x4000), c.erased ? 1 : 0);
}

// The refused streams miss by as little as possible: 5299 pulses instead of 5300, 18 passes
// instead of 19, 10599 instead of 10600.
INSTANTIATE_TEST_SUITE_P(
    Sim, EraseStreams,
    ::testing::Values(EraseCase{"multiPass", 0xF149, 0xA506, {19, 5300}, true},
                      EraseCase{"multiPassMain", 0xF149, 0xA504, {19, 5300}, true},
                      EraseCase{"onePulseFewerPerPass", 0xF149, 0xA506, {19, 5299}, false},
                      EraseCase{"onePassFewer", 0xF149, 0xA506, {18, 5300}, false},
                      EraseCase{"singlePassOnMultiPassDevice", 0xF149, 0xA506, {1, 10600}, false},
                      EraseCase{"singlePass", 0xF227, 0xA506, {1, 10600}, true},
                      EraseCase{"singlePassOnePulseFewer", 0xF227, 0xA506, {1, 10599}, false},
                      EraseCase{"noUnlock", 0xF149, 0xA506, {19, 5300, false}, false},
                      EraseCase{"noKey", 0xF149, 0xA506, {19, 5300, true, 0x00}, false}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return info.param.name; });

TEST(EraseStreams, WrongKeyAndLockedWritesAreFlagged) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    Erase(0xA506, 0xFE00, {1, 5300, true, 0x00});
    link.Flush();
    // Exactly one, because the mode write is the one place where s.key is used and there is a
    // single pass; the other register writes carry 0xA5.
    EXPECT_EQ(link.device->KeyViolations(), 1u);
    TargetPor(); // locks the controller again
    // Counted from here, since the first Erase may have left violations of its own. The reset
    // before it matters too: Erase ends by writing 0xA500 to 0x012C whatever s.unlock says, which
    // would leave the controller open for the second one.
    const uint32_t access = link.device->AccessViolations();
    Erase(0xA506, 0xFE00, {1, 5300, false});
    link.Flush();
    EXPECT_EQ(link.device->AccessViolations(), access + 1); // the dummy write, still locked
}

struct WriteCase {
    const char* name;
    WriteStream stream;
    bool programmed;
};

class WriteStreams : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteStreams, WordsNeedTheirThirtyFiveCycles) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    Erase(0xA506, 0xFE00, {19, 5300});
    const std::vector<uint16_t> words = BlockWords(0xC000);
    Write(0xC000, words, GetParam().stream);
    link.Flush();
    EXPECT_EQ(link.device->Word(0xC000), GetParam().programmed ? words[0] : 0xFFFF);
    // The device's own count has to agree with the memory: a short word is both left at 0xFFFF and
    // reported as cut short.
    EXPECT_EQ(link.device->WritesCutShort() > 0, !GetParam().programmed);
    EXPECT_EQ(VerifyBlock(0xC000, 128, words.data()), GetParam().programmed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, WriteStreams,
    ::testing::Values(WriteCase{"asTheProtocolHasIt", {35, true}, true},
                      WriteCase{"onePulseFewer", {34, true}, false},
                      WriteCase{"missingTclkLowAfterTheWriteCycle", {35, false}, false}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Programming only clears bits: a word written over unerased flash reads back as the AND.
TEST(WriteStreams, ProgrammingUnerasedFlashGivesTheAnd) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    Write(0x9000, {0x0FF0, 0x3C3C}, WriteStream{});
    link.Flush();
    // The old contents are the addresses, so the results are 0x9000 & 0x0FF0 = 0x0000 and 0x9002 &
    // 0x3C3C = 0x1000.
    EXPECT_EQ(link.device->Word(0x9000), 0x9000 & 0x0FF0);
    EXPECT_EQ(link.device->Word(0x9002), 0x9002 & 0x3C3C);
}

} // namespace
