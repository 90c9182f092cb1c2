// The MSP430 16-bit CPU: decoder, cycle counts and execution.
#include "sim/msp430_cpu.h"

#include <cstdio>

namespace {

bool HasExtension(Msp430Mode mode) {
    return mode == MODE_INDEXED || mode == MODE_SYMBOLIC || mode == MODE_ABSOLUTE ||
           mode == MODE_IMMEDIATE;
}

bool InMemory(Msp430Mode mode) {
    return mode == MODE_INDEXED || mode == MODE_SYMBOLIC || mode == MODE_ABSOLUTE;
}

// A source operand from its register and As bits; R2 and R3 give the constant generator.
Msp430Operand Source(uint8_t reg, uint8_t as) {
    static const Msp430Mode kModes[4] = {MODE_REGISTER, MODE_INDEXED, MODE_INDIRECT,
                                         MODE_INCREMENT};
    static const int16_t kR2[4] = {0, 0, 4, 8};
    static const int16_t kR3[4] = {0, 1, 2, -1};
    if (reg == 3) {
        return {MODE_CONSTANT, reg, kR3[as]};
    }
    if (reg == 2 && as >= 2) {
        return {MODE_CONSTANT, reg, kR2[as]};
    }
    if (reg == 2 && as == 1) {
        return {MODE_ABSOLUTE, reg, 0};
    }
    if (reg == 0 && as == 1) {
        return {MODE_SYMBOLIC, reg, 0};
    }
    if (reg == 0 && as == 3) {
        return {MODE_IMMEDIATE, reg, 0};
    }
    return {kModes[as], reg, 0};
}

Msp430Operand Destination(uint8_t reg, uint8_t ad) {
    if (ad == 0) {
        return {MODE_REGISTER, reg, 0};
    }
    return {reg == 0 ? MODE_SYMBOLIC : reg == 2 ? MODE_ABSOLUTE : MODE_INDEXED, reg, 0};
}

// Source classes of the cycle tables: Rn (and the constant generator), @Rn, @Rn+ or #N, and
// the indexed modes.
int SourceClass(Msp430Mode mode) {
    switch (mode) {
    case MODE_REGISTER:
    case MODE_CONSTANT:
        return 0;
    case MODE_INDIRECT:
        return 1;
    case MODE_INCREMENT:
    case MODE_IMMEDIATE:
        return 2;
    default:
        return 3;
    }
}

// Format I cycles by source class and destination (Rm, PC, memory).
const uint8_t kDoubleCycles[4][3] = {{1, 2, 4}, {2, 2, 5}, {2, 3, 5}, {3, 3, 6}};

uint8_t SingleCycles(Msp430Op op, Msp430Mode mode) {
    const int c = SourceClass(mode);
    if (op == OP_PUSH) {
        static const uint8_t k[4] = {3, 4, 5, 5};
        return mode == MODE_IMMEDIATE ? 4 : k[c];
    }
    if (op == OP_CALL) {
        static const uint8_t k[4] = {4, 4, 5, 5};
        return k[c];
    }
    static const uint8_t k[4] = {1, 3, 3, 4}; // RRA, RRC, SWPB, SXT
    return k[c];
}

const char* const kNames[] = {"rrc",  "swpb", "rra", "sxt",  "push", "call", "reti",
                              "jne",  "jeq",  "jnc", "jc",   "jn",   "jge",  "jl",
                              "jmp",  "mov",  "add", "addc", "subc", "sub",  "cmp",
                              "dadd", "bit",  "bic", "bis",  "xor",  "and",  ".word"};

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

std::string Reg(uint8_t reg) {
    static const char* const kRegs[4] = {"pc", "sp", "sr", "r3"};
    return reg < 4 ? kRegs[reg] : "r" + std::to_string(reg);
}

std::string OperandText(const Msp430Operand& o, uint16_t ext, uint16_t extAt) {
    switch (o.mode) {
    case MODE_REGISTER:
        return Reg(o.reg);
    case MODE_INDEXED:
        return Hex(ext) + "(" + Reg(o.reg) + ")";
    case MODE_SYMBOLIC:
        return Hex(static_cast<uint16_t>(extAt + ext));
    case MODE_ABSOLUTE:
        return "&" + Hex(ext);
    case MODE_INDIRECT:
        return "@" + Reg(o.reg);
    case MODE_INCREMENT:
        return "@" + Reg(o.reg) + "+";
    case MODE_IMMEDIATE:
        return "#" + Hex(ext);
    case MODE_CONSTANT:
        return "#" + std::to_string(o.constant);
    }
    return "?";
}

} // namespace

Msp430Instruction Msp430Decode(uint16_t w) {
    Msp430Instruction d = {};
    d.op = OP_ILLEGAL;
    d.words = 1;
    d.cycles = 1;
    if ((w & 0xE000) == 0x2000) {
        d.op = static_cast<Msp430Op>(OP_JNE + ((w >> 10) & 7));
        d.jumpOffset = static_cast<int16_t>((w & 0x200) ? (w & 0x3FF) - 0x400 : (w & 0x3FF));
        d.cycles = 2;
        return d;
    }
    if (w >= 0x4000) {
        d.op = static_cast<Msp430Op>(OP_MOV + ((w >> 12) - 4));
        d.byte = (w & 0x40) != 0;
        d.src = Source(static_cast<uint8_t>((w >> 8) & 0xF), static_cast<uint8_t>((w >> 4) & 3));
        d.dst = Destination(static_cast<uint8_t>(w & 0xF), static_cast<uint8_t>((w >> 7) & 1));
        d.words = static_cast<uint8_t>(1 + HasExtension(d.src.mode) + HasExtension(d.dst.mode));
        const int column = InMemory(d.dst.mode) ? 2 : d.dst.reg == 0 ? 1 : 0;
        d.cycles = kDoubleCycles[SourceClass(d.src.mode)][column];
        return d;
    }
    if ((w & 0xFC00) == 0x1000 && ((w >> 7) & 7) != 7) {
        d.op = static_cast<Msp430Op>(OP_RRC + ((w >> 7) & 7));
        d.byte = (w & 0x40) != 0 && (d.op == OP_RRC || d.op == OP_RRA || d.op == OP_PUSH);
        if (d.op == OP_RETI) {
            d.cycles = 5;
            return d;
        }
        d.src = Source(static_cast<uint8_t>(w & 0xF), static_cast<uint8_t>((w >> 4) & 3));
        d.words = static_cast<uint8_t>(1 + HasExtension(d.src.mode));
        d.cycles = SingleCycles(d.op, d.src.mode);
        return d;
    }
    return d;
}

int Msp430Disassemble(const uint16_t* words, size_t available, uint16_t at, std::string* text) {
    const Msp430Instruction d = Msp430Decode(words[0]);
    if (d.op == OP_ILLEGAL || d.words > available) {
        *text = ".word " + Hex(words[0]);
        return 1;
    }
    std::string name = kNames[d.op];
    if (d.byte) {
        name += ".b";
    }
    if (d.op >= OP_JNE && d.op <= OP_JMP) {
        *text = name + " " + Hex(static_cast<uint16_t>(at + 2 + 2 * d.jumpOffset));
        if (d.jumpOffset == -1) {
            *text += " ($)";
        }
        return 1;
    }
    if (d.op == OP_RETI) {
        *text = name;
        return 1;
    }
    int next = 1;
    auto operand = [&](const Msp430Operand& o) {
        if (!HasExtension(o.mode)) {
            return OperandText(o, 0, 0);
        }
        const uint16_t extAt = static_cast<uint16_t>(at + 2 * next);
        return OperandText(o, words[next++], extAt);
    };
    *text = name + " " + operand(d.src);
    if (d.op >= OP_MOV) {
        *text += ", " + operand(d.dst);
    }
    return next;
}

Msp430Cpu::Msp430Cpu() : insn_(Msp430Decode(0x4303)) {
    for (uint16_t& reg : r) {
        reg = 0;
    }
}

void Msp430Cpu::Reset(uint16_t vector, int delay) {
    r[0] = vector;
    r[2] = 0;
    step_ = 0;
    delay_ = delay;
}

bool Msp430Cpu::InJumpEnd() const {
    return delay_ == 0 && step_ == 1 && insn_.op >= OP_JNE && insn_.op <= OP_JMP;
}

void Msp430Cpu::FinishJump() {
    if (InJumpEnd()) {
        step_ = 0;
        ++instructions_;
        Jump();
    }
}

void Msp430Cpu::Restart(uint16_t address) {
    r[0] = address;
    step_ = 0;
    delay_ = 0;
}

uint16_t Msp430Cpu::Fetch(Msp430Bus& bus, const uint16_t* fed) {
    const uint16_t at = static_cast<uint16_t>(r[0] & 0xFFFE);
    mab_ = at;
    lastFetch_ = at;
    r[0] = static_cast<uint16_t>(at + 2);
    return fed != nullptr ? *fed : bus.CpuRead(at, false);
}

void Msp430Cpu::Cycle(Msp430Bus& bus, const uint16_t* fed) {
    ++cycles_;
    if (delay_ > 0) {
        --delay_;
        return;
    }
    if (Stopped()) {
        return;
    }
    if (step_ == 0) {
        insnAt_ = static_cast<uint16_t>(r[0] & 0xFFFE);
        insn_ = Msp430Decode(Fetch(bus, fed));
    } else if (step_ < insn_.words) {
        extAt_[step_ - 1] = static_cast<uint16_t>(r[0] & 0xFFFE);
        ext_[step_ - 1] = Fetch(bus, fed);
    }
    if (++step_ >= insn_.cycles) {
        step_ = 0;
        ++instructions_;
        Execute(bus);
    }
}

// ---- execution ----

uint16_t Msp430Cpu::Address(const Msp430Operand& o, int extIndex) const {
    switch (o.mode) {
    case MODE_INDEXED:
        return static_cast<uint16_t>((o.reg == 3 ? 0 : r[o.reg]) + ext_[extIndex]);
    case MODE_SYMBOLIC:
        return static_cast<uint16_t>(extAt_[extIndex] + ext_[extIndex]);
    case MODE_ABSOLUTE:
        return ext_[extIndex];
    default:
        return r[o.reg];
    }
}

// The operand's value; *at gets its address when it is in memory.
uint16_t Msp430Cpu::ReadOperand(Msp430Bus& bus, const Msp430Operand& o, int extIndex,
                                uint16_t* at) {
    const uint16_t mask = insn_.byte ? 0x00FF : 0xFFFF;
    switch (o.mode) {
    case MODE_REGISTER:
        return static_cast<uint16_t>(r[o.reg] & mask);
    case MODE_CONSTANT:
        return static_cast<uint16_t>(static_cast<uint16_t>(o.constant) & mask);
    case MODE_IMMEDIATE:
        return static_cast<uint16_t>(ext_[extIndex] & mask);
    default:
        *at = Address(o, extIndex);
        mab_ = *at;
        return static_cast<uint16_t>(bus.CpuRead(*at, insn_.byte) & mask);
    }
}

// @Rn+ steps by the operand's size; the stack pointer and the program counter stay even.
void Msp430Cpu::Increment(const Msp430Operand& o) {
    if (o.mode == MODE_INCREMENT) {
        r[o.reg] = static_cast<uint16_t>(r[o.reg] + (insn_.byte && o.reg > 1 ? 1 : 2));
    }
}

void Msp430Cpu::WriteRegister(uint8_t reg, uint16_t value) {
    if (insn_.byte) {
        value &= 0x00FF; // a byte result clears the register's high byte
    }
    if (reg == 0) {
        value &= 0xFFFE;
    }
    if (reg != 3) {
        r[reg] = value;
    }
}

void Msp430Cpu::Store(Msp430Bus& bus, const Msp430Operand& o, uint16_t at, uint16_t value) {
    if (o.mode == MODE_REGISTER) {
        WriteRegister(o.reg, value);
    } else if (o.mode != MODE_CONSTANT && o.mode != MODE_IMMEDIATE) {
        mab_ = at;
        bus.CpuWrite(at, insn_.byte, value);
    }
}

void Msp430Cpu::Flags(uint32_t result, bool carry, bool overflow) {
    const uint32_t msb = insn_.byte ? 0x80 : 0x8000;
    const uint32_t mask = insn_.byte ? 0xFF : 0xFFFF;
    uint16_t sr = static_cast<uint16_t>(r[2] & ~(SR_C | SR_Z | SR_N | SR_V));
    if (carry) {
        sr |= SR_C;
    }
    if ((result & mask) == 0) {
        sr |= SR_Z;
    }
    if (result & msb) {
        sr |= SR_N;
    }
    if (overflow) {
        sr |= SR_V;
    }
    r[2] = sr;
}

// The conditions of the eight jumps, in the order of their codes.
void Msp430Cpu::Jump() {
    const uint16_t sr = r[2];
    const bool n = (sr & SR_N) != 0, v = (sr & SR_V) != 0;
    const bool z = (sr & SR_Z) != 0, c = (sr & SR_C) != 0;
    const bool taken[8] = {!z, z, !c, c, n, n == v, n != v, true};
    if (taken[insn_.op - OP_JNE]) {
        r[0] = static_cast<uint16_t>(insnAt_ + 2 + 2 * insn_.jumpOffset);
    }
}

void Msp430Cpu::Execute(Msp430Bus& bus) {
    if (insn_.op >= OP_JNE && insn_.op <= OP_JMP) {
        Jump();
    } else if (insn_.op >= OP_MOV && insn_.op != OP_ILLEGAL) {
        ExecuteDouble(bus);
    } else if (insn_.op != OP_ILLEGAL) {
        ExecuteSingle(bus);
    } // no instruction of this CPU: nothing happens
}

void Msp430Cpu::ExecuteDouble(Msp430Bus& bus) {
    const uint32_t mask = insn_.byte ? 0xFF : 0xFFFF;
    const uint32_t msb = insn_.byte ? 0x80 : 0x8000;
    uint16_t srcAt = 0, dstAt = 0;
    const uint32_t s = ReadOperand(bus, insn_.src, 0, &srcAt);
    Increment(insn_.src);
    const int dstExt = HasExtension(insn_.src.mode) ? 1 : 0;
    if (insn_.op == OP_MOV) {
        if (InMemory(insn_.dst.mode)) {
            dstAt = Address(insn_.dst, dstExt);
        }
        Store(bus, insn_.dst, dstAt, static_cast<uint16_t>(s));
        return;
    }
    const uint32_t d = ReadOperand(bus, insn_.dst, dstExt, &dstAt);
    const bool carryIn = (r[2] & SR_C) != 0;
    uint32_t result = 0;
    bool write = true;
    switch (insn_.op) {
    case OP_ADD:
    case OP_ADDC:
    case OP_SUB:
    case OP_SUBC:
    case OP_CMP: {
        const bool subtract = insn_.op == OP_SUB || insn_.op == OP_SUBC || insn_.op == OP_CMP;
        const uint32_t a = subtract ? (~s & mask) : s;
        const uint32_t in = insn_.op == OP_SUB || insn_.op == OP_CMP ? 1
                            : insn_.op == OP_ADD                     ? 0
                                                                     : (carryIn ? 1 : 0);
        result = d + a + in;
        const bool overflow = ((~(d ^ a) & (d ^ result)) & msb) != 0;
        Flags(result, result > mask, overflow);
        write = insn_.op != OP_CMP;
        break;
    }
    case OP_DADD: {
        uint32_t carry = carryIn ? 1 : 0;
        const int digits = insn_.byte ? 2 : 4;
        for (int i = 0; i < digits; ++i) {
            uint32_t digit = ((s >> (4 * i)) & 0xF) + ((d >> (4 * i)) & 0xF) + carry;
            carry = digit > 9 ? 1 : 0;
            if (carry) {
                digit -= 10;
            }
            result |= (digit & 0xF) << (4 * i);
        }
        const uint16_t v = static_cast<uint16_t>(r[2] & SR_V); // undefined: left as it was
        Flags(result, carry != 0, false);
        r[2] |= v;
        break;
    }
    case OP_BIT:
    case OP_AND:
        result = d & s;
        Flags(result, (result & mask) != 0, false);
        write = insn_.op == OP_AND;
        break;
    case OP_XOR:
        result = d ^ s;
        Flags(result, (result & mask) != 0, (s & d & msb) != 0);
        break;
    case OP_BIC:
        result = d & ~s;
        break;
    case OP_BIS:
        result = d | s;
        break;
    default:
        return;
    }
    if (write) {
        Store(bus, insn_.dst, dstAt, static_cast<uint16_t>(result & mask));
    }
}

void Msp430Cpu::ExecuteSingle(Msp430Bus& bus) {
    if (insn_.op == OP_RETI) {
        mab_ = r[1];
        r[2] = bus.CpuRead(r[1], false);
        r[1] = static_cast<uint16_t>(r[1] + 2);
        mab_ = r[1];
        r[0] = static_cast<uint16_t>(bus.CpuRead(r[1], false) & 0xFFFE);
        r[1] = static_cast<uint16_t>(r[1] + 2);
        return;
    }
    const uint32_t mask = insn_.byte ? 0xFF : 0xFFFF;
    const uint32_t msb = insn_.byte ? 0x80 : 0x8000;
    uint16_t at = 0;
    const uint32_t s = ReadOperand(bus, insn_.src, 0, &at);
    Increment(insn_.src);
    uint32_t result = 0;
    switch (insn_.op) {
    case OP_RRC:
    case OP_RRA: {
        const uint32_t top = insn_.op == OP_RRA ? (s & msb) : ((r[2] & SR_C) ? msb : 0);
        result = (s >> 1) | top;
        Flags(result, (s & 1) != 0, false);
        break;
    }
    case OP_SWPB:
        result = ((s << 8) | (s >> 8)) & 0xFFFF;
        break;
    case OP_SXT:
        result = (s & 0x80) ? (s | 0xFF00) : (s & 0x00FF);
        Flags(result, (result & 0xFFFF) != 0, false);
        break;
    case OP_PUSH:
        r[1] = static_cast<uint16_t>(r[1] - 2);
        mab_ = r[1];
        bus.CpuWrite(r[1], insn_.byte, static_cast<uint16_t>(s));
        return;
    case OP_CALL:
        r[1] = static_cast<uint16_t>(r[1] - 2);
        mab_ = r[1];
        bus.CpuWrite(r[1], false, r[0]);
        r[0] = static_cast<uint16_t>(s & 0xFFFE);
        return;
    default:
        return;
    }
    if (insn_.src.mode == MODE_INCREMENT || insn_.src.mode == MODE_INDIRECT ||
        InMemory(insn_.src.mode)) {
        mab_ = at;
        bus.CpuWrite(at, insn_.byte, static_cast<uint16_t>(result & mask));
    } else {
        Store(bus, insn_.src, at, static_cast<uint16_t>(result & mask));
    }
}
