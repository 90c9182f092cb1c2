// The MSP430 16-bit CPU, one cycle at a time: the 27 instructions in their three formats, the
// seven addressing modes, the constant generator (R2 and R3), the flags as the family user's
// guide gives them, byte forms, and each instruction's cycle count.
//
// How an instruction spends its cycles here: the first cycle fetches the instruction word,
// each further cycle up to the instruction's length in words fetches one extension word, and
// the instruction takes effect (operand reads, the result, the flags, the program counter) in
// its last cycle. A one-cycle instruction therefore fetches and executes in the same cycle. The
// words come from where the caller says for each cycle: memory at the program counter, or the
// word JTAG drives on the data bus.
//
// The decoder is usable on its own, to disassemble a routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Status register bits.
enum : uint16_t {
    SR_C = 0x0001,
    SR_Z = 0x0002,
    SR_N = 0x0004,
    SR_GIE = 0x0008,
    SR_CPUOFF = 0x0010,
    SR_V = 0x0100,
};

enum Msp430Mode : uint8_t {
    MODE_REGISTER,  // Rn
    MODE_INDEXED,   // x(Rn)
    MODE_SYMBOLIC,  // EDE, x(PC)
    MODE_ABSOLUTE,  // &EDE, x(SR)
    MODE_INDIRECT,  // @Rn
    MODE_INCREMENT, // @Rn+
    MODE_IMMEDIATE, // #N, @PC+
    MODE_CONSTANT,  // #N from the constant generator
};

enum Msp430Op : uint8_t {
    // format II (one operand)
    OP_RRC,
    OP_SWPB,
    OP_RRA,
    OP_SXT,
    OP_PUSH,
    OP_CALL,
    OP_RETI,
    // jumps
    OP_JNE,
    OP_JEQ,
    OP_JNC,
    OP_JC,
    OP_JN,
    OP_JGE,
    OP_JL,
    OP_JMP,
    // format I (two operands)
    OP_MOV,
    OP_ADD,
    OP_ADDC,
    OP_SUBC,
    OP_SUB,
    OP_CMP,
    OP_DADD,
    OP_BIT,
    OP_BIC,
    OP_BIS,
    OP_XOR,
    OP_AND,
    OP_ILLEGAL, // no instruction of the 16-bit CPU
};

struct Msp430Operand {
    Msp430Mode mode;
    uint8_t reg;
    int16_t constant; // MODE_CONSTANT: the generated value
};

struct Msp430Instruction {
    Msp430Op op;
    bool byte;          // .B
    Msp430Operand src;  // format I and II (the only operand of format II)
    Msp430Operand dst;  // format I
    int16_t jumpOffset; // jumps: in words, from the word after the jump
    uint8_t words;      // 1 to 3
    uint8_t cycles;
};

// Decodes an instruction word (the extension words it needs are counted, not read).
Msp430Instruction Msp430Decode(uint16_t word);
// The instruction at words[0] as assembly text ("mov.b #0x5a, &0x0120"); at is its address
// (for jumps and symbolic operands); available is how many words may be read. Returns the
// number of words taken (1 when the extension words are missing).
int Msp430Disassemble(const uint16_t* words, size_t available, uint16_t at, std::string* text);

// What the CPU's bus reaches: memory, the peripherals and the flash controller.
class Msp430Bus {
  public:
    virtual ~Msp430Bus() {}
    virtual uint16_t CpuRead(uint16_t address, bool byte) = 0; // a byte in the low 8 bits
    virtual void CpuWrite(uint16_t address, bool byte, uint16_t value) = 0;
};

class Msp430Cpu {
  public:
    Msp430Cpu();

    // Power-up or reset: the program counter from the reset vector, the status register
    // cleared, the CPU in its fetch state after delay cycles of the reset logic.
    void Reset(uint16_t vector, int delay);
    // One CPU cycle. fed is the word JTAG drives on the data bus for an instruction or
    // extension word fetched in this cycle, or null to fetch from memory.
    void Cycle(Msp430Bus& bus, const uint16_t* fed);

    // Between instructions: the next cycle fetches an instruction word.
    bool InFetch() const { return step_ == 0 && delay_ == 0; }
    // In the last cycle of a jump, which only loads the program counter.
    bool InJumpEnd() const;
    // Completes that jump at once (a hold taken there stands the CPU at the jump's target).
    void FinishJump();
    // Abandons the instruction in progress and stands in the fetch state at address.
    void Restart(uint16_t address);
    // No further cycle does anything (fault setting: a CPU that stops).
    void Stop() { stopped_ = true; }
    bool Stopped() const { return stopped_ || (r[2] & SR_CPUOFF) != 0; }

    uint16_t Pc() const { return r[0]; }
    uint16_t AddressBus() const { return mab_; }
    uint16_t LastFetch() const { return lastFetch_; }
    uint64_t Cycles() const { return cycles_; }
    uint64_t Instructions() const { return instructions_; }

    uint16_t r[16]; // R0 PC, R1 SP, R2 SR, R3 constant generator, R4..R15

  private:
    uint16_t Fetch(Msp430Bus& bus, const uint16_t* fed);
    void Execute(Msp430Bus& bus);
    void Jump();
    uint16_t Address(const Msp430Operand& o, int extIndex) const;
    uint16_t ReadOperand(Msp430Bus& bus, const Msp430Operand& o, int extIndex, uint16_t* at);
    void Increment(const Msp430Operand& o);
    void WriteRegister(uint8_t reg, uint16_t value);
    void Store(Msp430Bus& bus, const Msp430Operand& o, uint16_t at, uint16_t value);
    void ExecuteDouble(Msp430Bus& bus);
    void ExecuteSingle(Msp430Bus& bus);
    void Flags(uint32_t result, bool carry, bool overflow);

    Msp430Instruction insn_;
    uint16_t ext_[2] = {0, 0};
    uint16_t extAt_[2] = {0, 0}; // where each extension word was fetched
    uint16_t insnAt_ = 0;
    int step_ = 0; // cycles of the instruction done so far
    int delay_ = 0;
    bool stopped_ = false;
    uint16_t mab_ = 0;
    uint16_t lastFetch_ = 0;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
};
