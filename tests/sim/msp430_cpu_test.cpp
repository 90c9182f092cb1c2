// The simulated MSP430's CPU: instruction by instruction (result, flags, cycles, as the family
// user's guide gives them), the addressing modes, the stack through RAM, the decoder's text,
// and the CPU running a routine from RAM under JTAG control on the simulated chip.
#include "jtag/jtag.h"
#include "link/link.h"
#include "sim/msp430_cpu.h"
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// 64 KiB of plain memory.
class TestBus : public Msp430Bus {
  public:
    TestBus() { std::memset(mem, 0, sizeof mem); }
    uint16_t CpuRead(uint16_t a, bool byte) override {
        return byte ? mem[a] : static_cast<uint16_t>(mem[a & 0xFFFE] | (mem[a | 1] << 8));
    }
    void CpuWrite(uint16_t a, bool byte, uint16_t v) override {
        if (byte) {
            mem[a] = static_cast<uint8_t>(v);
        } else {
            mem[a & 0xFFFE] = static_cast<uint8_t>(v);
            mem[a | 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    uint16_t Word(uint16_t a) { return CpuRead(a, false); }
    void Put(uint16_t a, const std::vector<uint16_t>& words) {
        for (uint16_t w : words) {
            CpuWrite(a, false, w);
            a = static_cast<uint16_t>(a + 2);
        }
    }
    uint8_t mem[0x10000];
};

// Runs one instruction from its fetch to the next fetch; the cycles it took.
int Step(Msp430Cpu& cpu, Msp430Bus& bus) {
    int cycles = 0;
    do {
        cpu.Cycle(bus, nullptr);
        ++cycles;
    } while (!cpu.InFetch() && cycles < 100);
    return cycles;
}

const uint16_t AT = 0x0300; // where each instruction is placed

struct InsnCase {
    const char* name;
    std::vector<uint16_t> words;
    uint16_t r4, r5, srIn;
    uint16_t r5Out, srOut; // R5 and the flags (C Z N V) after it
    int cycles;
};

class Instructions : public ::testing::TestWithParam<InsnCase> {};

TEST_P(Instructions, GiveTheirResultFlagsAndCycles) {
    const InsnCase& c = GetParam();
    TestBus bus;
    bus.Put(AT, c.words);
    Msp430Cpu cpu;
    cpu.Reset(AT, 0);
    cpu.r[4] = c.r4;
    cpu.r[5] = c.r5;
    cpu.r[2] = c.srIn;
    EXPECT_EQ(Step(cpu, bus), c.cycles);
    EXPECT_EQ(cpu.r[5], c.r5Out) << std::hex << cpu.r[5];
    EXPECT_EQ(cpu.r[2] & (SR_C | SR_Z | SR_N | SR_V), c.srOut) << std::hex << cpu.r[2];
    EXPECT_EQ(cpu.Pc(), AT + 2 * c.words.size());
}

const uint16_t C = SR_C, Z = SR_Z, N = SR_N, V = SR_V;

INSTANTIATE_TEST_SUITE_P(
    Cpu, Instructions,
    ::testing::Values(InsnCase{"mov", {0x4405}, 0x1234, 0, C | Z | N | V, 0x1234, C | Z | N | V, 1},
                      InsnCase{"movByteClearsHighByte", {0x4445}, 0x12AB, 0xFFFF, 0, 0x00AB, 0, 1},
                      InsnCase{"addOverflow", {0x5405}, 1, 0x7FFF, 0, 0x8000, N | V, 1},
                      InsnCase{"addCarryZero", {0x5405}, 1, 0xFFFF, 0, 0, C | Z, 1},
                      InsnCase{"addByte", {0x5445}, 0x01, 0x12FF, 0, 0, C | Z, 1},
                      InsnCase{"addcTakesCarry", {0x6405}, 1, 1, C, 3, 0, 1},
                      InsnCase{"subNoBorrow", {0x8405}, 3, 5, 0, 2, C, 1},
                      InsnCase{"subBorrow", {0x8405}, 5, 3, 0, 0xFFFE, N, 1},
                      InsnCase{"subOverflow", {0x8405}, 1, 0x8000, 0, 0x7FFF, C | V, 1},
                      InsnCase{"subcWithoutCarry", {0x7405}, 3, 5, 0, 1, C, 1},
                      InsnCase{"cmpEqualKeepsDestination", {0x9405}, 7, 7, 0, 7, C | Z, 1},
                      InsnCase{"cmpByteOverflow", {0x9445}, 0x0080, 0x0100, 0, 0x0100, N | V, 1},
                      InsnCase{"dadd", {0xA405}, 0x0199, 0x0001, 0, 0x0200, 0, 1},
                      InsnCase{"daddCarryOut", {0xA405}, 0x0001, 0x9999, 0, 0, C | Z, 1},
                      InsnCase{
                          "bitKeepsDestination", {0xB405}, 0x8000, 0x8001, 0, 0x8001, C | N, 1},
                      InsnCase{"bicNoFlags", {0xC405}, 0x00FF, 0x1234, Z, 0x1200, Z, 1},
                      InsnCase{"bisNoFlags", {0xD405}, 0x00F0, 0x1204, 0, 0x12F4, 0, 1},
                      InsnCase{"xorBothNegative", {0xE405}, 0x8000, 0x8001, 0, 0x0001, C | V, 1},
                      InsnCase{"andZero", {0xF405}, 0x00F0, 0x0F0F, C | N | V, 0, Z, 1},
                      InsnCase{"rra", {0x1105}, 0, 0x8001, 0, 0xC000, C | N, 1},
                      InsnCase{"rrcCarryIn", {0x1005}, 0, 0x0002, C, 0x8001, N, 1},
                      InsnCase{"rraByte", {0x1145}, 0, 0x1281, 0, 0x00C0, C | N, 1},
                      InsnCase{"swpb", {0x1085}, 0, 0x1234, 0, 0x3412, 0, 1},
                      InsnCase{"sxt", {0x1185}, 0, 0x1280, 0, 0xFF80, C | N, 1},
                      InsnCase{"immediate", {0x4035, 0xBEEF}, 0, 0, 0, 0xBEEF, 0, 2},
                      InsnCase{"constant4", {0x4225}, 0, 0, 0, 4, 0, 1},
                      InsnCase{"constant8", {0x4235}, 0, 0, 0, 8, 0, 1},
                      InsnCase{"constant0", {0x4305}, 0, 9, 0, 0, 0, 1},
                      InsnCase{"constant1", {0x4315}, 0, 0, 0, 1, 0, 1},
                      InsnCase{"constant2", {0x4325}, 0, 0, 0, 2, 0, 1},
                      InsnCase{"constantMinus1", {0x4335}, 0, 0, 0, 0xFFFF, 0, 1},
                      InsnCase{"incViaConstant", {0x5315}, 0, 0xFFFF, 0, 0, C | Z, 1},
                      InsnCase{"jmpNotTakenStillTwo", {0x2402}, 0, 0, 0, 0, 0, 2}),
    [](const ::testing::TestParamInfo<InsnCase>& info) { return info.param.name; });

// Memory operands as source and destination, with each mode's cycles.
struct ModeCase {
    const char* name;
    std::vector<uint16_t> words;
    uint16_t checkAt; // 0: R5 holds the result
    uint16_t want;
    int cycles;
    uint16_t r4After;
};

class AddressingModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AddressingModes, ReachTheirOperandsInTheirCycles) {
    const ModeCase& c = GetParam();
    TestBus bus;
    bus.Put(0x0200, {0x1111, 0x2222, 0x3333, 0x4444});
    bus.Put(AT, c.words);
    Msp430Cpu cpu;
    cpu.Reset(AT, 0);
    cpu.r[4] = 0x0200;
    cpu.r[5] = 0xA5A5;
    cpu.r[6] = 0x0204;
    cpu.r[1] = 0x0200;
    EXPECT_EQ(Step(cpu, bus), c.cycles);
    EXPECT_EQ(c.checkAt == 0 ? cpu.r[5] : bus.Word(c.checkAt), c.want) << std::hex;
    EXPECT_EQ(cpu.r[4], c.r4After);
    EXPECT_EQ(cpu.Pc(), AT + 2 * c.words.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, AddressingModes,
    ::testing::Values(
        ModeCase{"indirect", {0x4425}, 0, 0x1111, 2, 0x0200},
        ModeCase{"increment", {0x4435}, 0, 0x1111, 2, 0x0202},
        ModeCase{"incrementByteStepsOne", {0x4475}, 0, 0x0011, 2, 0x0201},
        ModeCase{"indexed", {0x4415, 0x0002}, 0, 0x2222, 3, 0x0200},
        ModeCase{"absolute", {0x4215, 0x0204}, 0, 0x3333, 3, 0x0200},
        // EDE: relative to the extension word at 0x0302
        ModeCase{"symbolic", {0x4015, 0xFF04}, 0, 0x4444, 3, 0x0200},
        ModeCase{"registerToIndexed", {0x4584, 0x0002}, 0x0202, 0xA5A5, 4, 0x0200},
        ModeCase{"registerToAbsolute", {0x4582, 0x0206}, 0x0206, 0xA5A5, 4, 0x0200},
        ModeCase{"registerToSymbolic", {0x4580, 0xFEFE}, 0x0200, 0xA5A5, 4, 0x0200},
        ModeCase{"indirectToIndexed", {0x44A6, 0x0002}, 0x0206, 0x1111, 5, 0x0200},
        ModeCase{"incrementToIndexed", {0x44B6, 0x0000}, 0x0204, 0x1111, 5, 0x0202},
        ModeCase{"immediateToAbsolute", {0x40B2, 0x1234, 0x0206}, 0x0206, 0x1234, 5, 0x0200},
        ModeCase{"absoluteToAbsolute", {0x4292, 0x0202, 0x0206}, 0x0206, 0x2222, 6, 0x0200},
        ModeCase{"indexedToIndexed", {0x4496, 0x0002, 0x0002}, 0x0206, 0x2222, 6, 0x0200},
        ModeCase{"constantToIndexed", {0x4396, 0x0000}, 0x0204, 0x0001, 4, 0x0200},
        ModeCase{"byteToMemoryKeepsTheOtherByte", {0x44F6, 0x0001}, 0x0204, 0x1133, 5, 0x0201},
        ModeCase{"addToMemory", {0x5496, 0x0000, 0x0000}, 0x0204, 0x4444, 6, 0x0200},
        ModeCase{"rraInMemory", {0x1114, 0x0000}, 0x0200, 0x0888, 4, 0x0200},
        ModeCase{"pushRegister", {0x1205}, 0x01FE, 0xA5A5, 3, 0x0200},
        ModeCase{"pushImmediate", {0x1230, 0x7777}, 0x01FE, 0x7777, 4, 0x0200},
        ModeCase{"pushIndirect", {0x1224}, 0x01FE, 0x1111, 4, 0x0200},
        ModeCase{"pushIncrement", {0x1234}, 0x01FE, 0x1111, 5, 0x0202},
        ModeCase{"pushAbsolute", {0x1212, 0x0206}, 0x01FE, 0x4444, 5, 0x0200}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Program counter destinations: branches, calls and returns, with their cycles.
TEST(Cpu, BranchesCallsAndReturnsThroughRam) {
    TestBus bus;
    // 0x0200: mov #0x0280, sp; call #0x0220; jmp $
    bus.Put(0x0200, {0x4031, 0x0280, 0x12B0, 0x0220, 0x3FFF});
    // 0x0220: push r5; mov #0x55aa, r5; pop r5; ret
    bus.Put(0x0220, {0x1205, 0x4035, 0x55AA, 0x4135, 0x4130});
    Msp430Cpu cpu;
    cpu.Reset(0x0200, 0);
    cpu.r[5] = 0x1234;
    const int want[] = {2, 5, 3, 2, 2, 3};
    const uint16_t pcAfter[] = {0x0204, 0x0220, 0x0222, 0x0226, 0x0228, 0x0208};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Step(cpu, bus), want[i]) << "instruction " << i;
        EXPECT_EQ(cpu.Pc(), pcAfter[i]) << "instruction " << i;
        if (i == 2) {
            EXPECT_EQ(cpu.r[1], 0x027C);
            EXPECT_EQ(bus.Word(0x027E), 0x0208); // the return address
            EXPECT_EQ(bus.Word(0x027C), 0x1234); // r5
        }
    }
    EXPECT_EQ(cpu.r[5], 0x1234);
    EXPECT_EQ(cpu.r[1], 0x0280);
    // The jump to itself stays, two cycles a turn.
    EXPECT_EQ(Step(cpu, bus), 2);
    EXPECT_EQ(cpu.Pc(), 0x0208);
    EXPECT_EQ(cpu.AddressBus(), 0x0208);
    // call r6 (4), br r6 = mov r6, pc (2), call &EDE (5), reti (5)
    struct Case {
        std::vector<uint16_t> words;
        int cycles;
        uint16_t pc;
    };
    bus.Put(0x01F0, {0x0004, 0x0400}); // the status and return address reti takes
    bus.Put(0x0210, {0x0500});
    for (const Case& c : {Case{{0x1286}, 4, 0x0600}, Case{{0x4600}, 2, 0x0600},
                          Case{{0x1292, 0x0210}, 5, 0x0500}, Case{{0x1300}, 5, 0x0400}}) {
        bus.Put(AT, c.words);
        cpu.Reset(AT, 0);
        cpu.r[1] = 0x01F0;
        cpu.r[6] = 0x0600;
        EXPECT_EQ(Step(cpu, bus), c.cycles) << std::hex << c.words[0];
        EXPECT_EQ(cpu.Pc(), c.pc) << std::hex << c.words[0];
    }
    EXPECT_EQ(cpu.r[2], 0x0004); // reti restored the status register
    EXPECT_EQ(cpu.r[1], 0x01F4);
}

TEST(Cpu, ConditionalJumpsFollowTheFlags) {
    struct Case {
        uint16_t word; // offset 2
        uint16_t sr;
        bool taken;
    };
    for (const Case& c : {Case{0x2002, 0, true}, Case{0x2002, Z, false}, Case{0x2402, Z, true},
                          Case{0x2802, C, false}, Case{0x2C02, C, true}, Case{0x3002, N, true},
                          Case{0x3402, N | V, true}, Case{0x3402, N, false}, Case{0x3802, V, true},
                          Case{0x3802, 0, false}, Case{0x3C02, 0, true}}) {
        TestBus bus;
        bus.Put(AT, {c.word});
        Msp430Cpu cpu;
        cpu.Reset(AT, 0);
        cpu.r[2] = c.sr;
        EXPECT_EQ(Step(cpu, bus), 2);
        EXPECT_EQ(cpu.Pc(), c.taken ? AT + 6 : AT + 2) << std::hex << c.word << " " << c.sr;
    }
}

TEST(Cpu, DecoderGivesTheRoutineAsText) {
    const std::vector<uint16_t> routine = {0x40B2, 0x5A80, 0x0120, 0x4035, 0x0200, 0x44F6, 0x0001,
                                           0x1230, 0x7777, 0x4130, 0x23FD, 0x3FFF, 0x0123, 0x4303};
    std::vector<std::string> text;
    uint16_t at = 0x0200;
    for (size_t i = 0; i < routine.size();) {
        std::string line;
        const int n = Msp430Disassemble(routine.data() + i, routine.size() - i, at, &line);
        text.push_back(line);
        i += n;
        at = static_cast<uint16_t>(at + 2 * n);
    }
    const std::vector<std::string> want = {
        "mov #0x5a80, &0x0120", "mov #0x0200, r5", "mov.b @r4+, 0x0001(r6)",
        "push #0x7777",         "mov @sp+, pc",    "jne 0x0210",
        "jmp 0x0216 ($)",       ".word 0x0123",    "mov #0, r3"};
    EXPECT_EQ(text, want);
}

// ---- on the chip, under JTAG control ----

// A routine loaded into RAM runs one cycle per TCLK cycle once TargetSetPc has started it; the
// address bus then shows its closing jump to itself.
TEST(CpuOnChip, RunsARoutineFromRamClockedByTclk) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    // mov #0x1234, r5 (2); mov r5, &0x0280 (4); add #1, &0x0280 (4); jmp $ (2)
    const uint16_t routine[] = {0x4035, 0x1234, 0x4582, 0x0280, 0x5392, 0x0280, 0x3FFF};
    TargetWriteBlock(0x0200, 7, routine);
    TargetSetPc(0x0200);
    link.Flush();
    const uint64_t before = link.device->Cpu().Cycles();
    JtagTclkPulses(2 + 4 + 3); // up to the last cycle of the add
    link.Flush();
    EXPECT_EQ(link.device->Cpu().Cycles(), before + 9);
    EXPECT_EQ(link.device->Word(0x0280), 0x1234); // the add has not yet ended
    JtagTclkPulses(1 + 6);
    link.Flush();
    EXPECT_EQ(link.device->Word(0x0280), 0x1235);
    JtagIrLoad(JI_ADDR_SAMPLE);
    EXPECT_EQ(JtagDrExchange16(0), 0x020C);
    JtagTclkPulses(3);
    EXPECT_EQ(JtagDrExchange16(0), 0x020C);
    // The JTAG sequences still reach the chip afterwards.
    EXPECT_EQ(TargetRead(16, 0x0280), 0x1235);
    EXPECT_EQ(TargetRead(16, 0x0FF0), 0x49F1);
}

// A routine that writes the watchdog without its password resets the chip, as on hardware.
TEST(CpuOnChip, AWatchdogWriteWithoutThePasswordResets) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    const uint16_t routine[] = {0x43B2, 0x0120, 0x3FFF}; // mov #-1, &0x0120; jmp $
    TargetWriteBlock(0x0200, 3, routine);
    TargetSetPc(0x0200);
    link.Flush();
    const uint32_t resets = link.device->Resets();
    JtagTclkPulses(4 + 3); // the write, then the reset's three cycles before the first fetch
    link.Flush();
    EXPECT_EQ(link.device->Resets(), resets + 1);
    EXPECT_EQ(link.device->Pc(), link.device->Word(0xFFFE) & 0xFFFE);
}

} // namespace
