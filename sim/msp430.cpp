// The simulated MSP430: what the device does with the pin states the adapter applies.
#include "sim/msp430.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum : uint8_t { TCK = 0x01, TDI = 0x02, TDO = 0x04, TMS = 0x08 };

// IEEE 1149.1 TAP states.
enum : uint8_t {
    TLR,
    RTI,
    SEL_DR,
    CAP_DR,
    SH_DR,
    EX1_DR,
    PAUSE_DR,
    EX2_DR,
    UPD_DR,
    SEL_IR,
    CAP_IR,
    SH_IR,
    EX1_IR,
    PAUSE_IR,
    EX2_IR,
    UPD_IR,
};

// Next state on a rising TCK edge: [state][TMS].
const uint8_t kNext[16][2] = {
    {RTI, TLR},         {RTI, SEL_DR},      {CAP_DR, SEL_IR},   {SH_DR, EX1_DR},
    {SH_DR, EX1_DR},    {PAUSE_DR, UPD_DR}, {PAUSE_DR, EX2_DR}, {SH_DR, UPD_DR},
    {RTI, SEL_DR},      {CAP_IR, TLR},      {SH_IR, EX1_IR},    {SH_IR, EX1_IR},
    {PAUSE_IR, UPD_IR}, {PAUSE_IR, EX2_IR}, {SH_IR, UPD_IR},    {RTI, SEL_DR},
};

// Instruction codes as the programmer shifts them.
enum : uint8_t {
    I_CTL16 = 0xC8,
    I_CTL_SAMPLE = 0x28,
    I_CTL_DETACH = 0xA8,
    I_ADDR16 = 0xC1,
    I_ADDR_SAMPLE = 0x21,
    I_MEM_DATA = 0xA1,
    I_DATA16 = 0x82,
    I_DATA_BLOCK = 0xC2,
    I_PSA_MODE = 0x22,
    I_PSA_OUT = 0x62,
};

// Control-signal register bits.
enum : uint16_t {
    C_READ = 0x0001,
    C_HOLD = 0x0008,
    C_BYTE = 0x0010,
    C_IN_FETCH = 0x0080,
    C_READY = 0x0200,
    C_JTAG = 0x0400,
    C_RESET = 0x0800,
};

enum : uint16_t {
    WDTCTL = 0x0120,
    FCTL1 = 0x0128,
    FCTL2 = 0x012A,
    FCTL3 = 0x012C,
    ID_ADDR = 0x0FF0,
    INFO_START = 0x1000,
    SEGMENT_A = 0x10C0, // F2xx
    MAIN_START = 0x1100,
    RAM_START = 0x0200,
    RAM_END = 0x0A00, // the most RAM a part has at 0x0200
    BOOT_ROM = 0x0C00,
};

// FCTL1 mode bits.
enum : uint16_t { F_ERASE = 0x0002, F_MERAS = 0x0004, F_WRT = 0x0040, F_BLKWRT = 0x0080 };
const uint16_t F_MODES = F_ERASE | F_MERAS | F_WRT | F_BLKWRT;
const uint16_t F_WAIT = 0x0008; // FCTL3: the next word of a block may be written
const uint32_t ROW_BYTES = 64;  // block write and the cumulative program time go by rows

// Timing of a part no row describes: the F1xx family's.
const Msp430FlashTiming DEFAULT_TIMING = {35, 30, 21, 6, 4819, 5297, 4000};
const uint32_t MASS_PASS = 5300, MASS_PASSES = 19, SINGLE_PASS = 10600, SEGMENT_PASS = 4820;
const uint32_t WDT_INTERVAL = 32768; // SMCLK cycles of the watchdog's power-up interval
// After a reset the CPU fetches its first instruction only on the fourth TCLK cycle: two cycles
// release the reset logic's power-on delay and one loads the program counter from the reset
// vector (the reset of the JTAG sequences gives exactly those three before it looks for the
// fetch state).
const int RESET_CYCLES = 3;

// The word an unreadable or busy flash gives the CPU: a jump to itself.
const uint16_t JMP_SELF = 0x3FFF;

uint16_t PsaStep(uint16_t s) {
    // x^16 + x^12 + x^3 + x + 1, as the host computes it
    return (s & 0x8000) ? static_cast<uint16_t>(((s ^ 0x0805) << 1) | 1)
                        : static_cast<uint16_t>(s << 1);
}

} // namespace

SimMsp430::SimMsp430(const Msp430Config& config) : config_(config) {
    const Msp430Part* part = Msp430PartLookup(config_.deviceId);
    timing_ = part != nullptr ? &part->timing : &DEFAULT_TIMING;
    // The memory map of the largest part behind the identifier, or of a smaller one's flash;
    // an identifier no part has gets flash and RAM everywhere they can be.
    flashStart_ = config_.flashStart != 0 ? config_.flashStart
                  : part != nullptr       ? part->flashStart
                                          : static_cast<uint16_t>(MAIN_START);
    ramEnd_ = part != nullptr ? RAM_START + part->ramBytes : RAM_END;
    std::memset(mem_, 0, sizeof mem_);
    std::memset(rowNs_, 0, sizeof rowNs_);
    // A new chip still holds an old program (each word its own address), so that an erase
    // that does not complete is seen by the blank check.
    for (uint32_t a = INFO_START; a < 0x10000; a += 2) {
        mem_[a] = static_cast<uint8_t>(a);
        mem_[a + 1] = static_cast<uint8_t>(a >> 8);
    }
    // Identification bytes in the boot ROM: high byte of the id first.
    mem_[ID_ADDR] = static_cast<uint8_t>(config_.deviceId >> 8);
    mem_[ID_ADDR + 1] = static_cast<uint8_t>(config_.deviceId);
    if (config_.lockA) {
        if (config_.blankSegmentA) {
            std::memset(mem_ + SEGMENT_A, 0xFF, MAIN_START - SEGMENT_A);
        } else {
            Msp430FactorySegmentA(config_.deviceId, mem_ + SEGMENT_A);
        }
        fctl3_ |= FLASH_LOCKA;
    }
    std::memset(stuckOnes_, 0, sizeof stuckOnes_);
    for (const Msp430StuckWord& s : config_.stuck) {
        stuckOnes_[s.address >> 1] |= s.ones;
    }
    for (uint16_t address : config_.deadRows) {
        for (uint32_t w = (address & ~63u) >> 1; w < ((address & ~63u) + 64u) >> 1; ++w) {
            stuckOnes_[w] = 0xFFFF;
        }
    }
    tdoFaults_ = config_.tdoFaults;
    cpu_.Reset(ReadWord(0xFFFE), 0); // powered up long before JTAG takes it
    fetchWait_ = config_.fetchCaptures > 0 ? config_.fetchCaptures - 1 : -1;
}

SimMsp430::~SimMsp430() {
    if (vcd_ != nullptr) {
        VcdFlush();
        std::fclose(vcd_);
    }
    PlatformUnlock(&imageLock_);
}

// The image as the last run left it, read without blocking and only from a regular file.
bool SimMsp430::LoadFlash(SimRefusal* refusal) {
    const char* path = config_.flashFile.c_str();
    PlatformFile file;
    const PlatformOpenStatus opened = PlatformOpenInput(path, &file);
    if (opened == PLATFORM_CANNOT_OPEN) {
        return true; // no image yet: the chip is factory-fresh
    }
    if (opened == PLATFORM_NOT_REGULAR) {
        *refusal = SimRefusal{MSG_SIM_FLASH_UNWRITABLE, config_.flashFile,
                              PlatformOutputReason(PLATFORM_OUTPUT_SOCKET)};
        return false;
    }
    std::vector<uint8_t> image(0x10001);
    size_t got = 0;
    long long n = 0;
    while (got < image.size() &&
           (n = PlatformReadInput(&file, image.data() + got, image.size() - got)) > 0) {
        got += static_cast<size_t>(n);
    }
    PlatformCloseInput(&file);
    if (got != 0x10000) {
        *refusal = SimRefusal{MSG_SIM_FLASH_SIZE, config_.flashFile};
        return false;
    }
    // RAM and flash come from the image; registers and ROM stay the device's own.
    std::memcpy(mem_ + RAM_START, image.data() + RAM_START, RAM_END - RAM_START);
    std::memcpy(mem_ + INFO_START, image.data() + INFO_START, 0x10000 - INFO_START);
    cpu_.Reset(ReadWord(0xFFFE), 0);
    return true;
}

bool SimMsp430::OpenFiles(SimRefusal* refusal) {
    if (!config_.flashFile.empty()) {
        const char* path = config_.flashFile.c_str();
        const PlatformLockStatus locked = PlatformTryLockBeside(path, false, &imageLock_);
        if (locked == PLATFORM_LOCK_BUSY) {
            *refusal = SimRefusal{MSG_SIM_IMAGE_IN_USE, config_.flashFile};
            return false;
        }
        // Refused now rather than after the run, when the chip's contents would be lost.
        const char* why = nullptr;
        if (locked != PLATFORM_LOCK_HELD) {
            why = "its lock file beside it cannot be made";
        } else if (!PlatformReplaceable(path, FLASH_OWNER, &why)) {
        } else if (!LoadFlash(refusal)) {
            return false;
        } else {
            why = nullptr;
        }
        if (why != nullptr) {
            *refusal = SimRefusal{MSG_SIM_FLASH_UNWRITABLE, config_.flashFile, why};
            return false;
        }
    }
    if (!config_.vcdFile.empty()) {
        PlatformOutputFault fault;
        int error = 0;
        vcd_ = PlatformOpenOutput(config_.vcdFile.c_str(), VCD_OWNER, false, &fault, &error);
        if (vcd_ == nullptr) {
            *refusal =
                SimRefusal{MSG_SIM_VCD_UNWRITABLE, config_.vcdFile,
                           error != 0 ? PlatformErrorText(error) : PlatformOutputReason(fault)};
            return false;
        }
        VcdHeader();
    }
    return true;
}

bool SimMsp430::Close() {
    SaveState();
    if (vcd_ != nullptr) {
        now_ = samples_ + 1;
        VcdTime();
        VcdFlush();
        std::fclose(vcd_);
        vcd_ = nullptr;
    }
    bool saved = true;
    if (!config_.flashFile.empty()) {
        saved = SaveFlash();
    }
    PlatformUnlock(&imageLock_);
    return saved;
}

// The image replaces the file only once it is whole: an interrupted program or a full disk
// leaves the previous image.
bool SimMsp430::SaveFlash() {
    uint8_t image[0x10000];
    std::memcpy(image, mem_, sizeof image);
    for (uint16_t reg : {WDTCTL, FCTL1, FCTL2, FCTL3}) {
        uint16_t v = ReadWord(reg);
        image[reg] = static_cast<uint8_t>(v);
        image[reg + 1] = static_cast<uint8_t>(v >> 8);
    }
    PlatformReplacement out;
    const char* path = config_.flashFile.c_str();
    if (PlatformReplaceBegin(path, &out, FLASH_OWNER) != nullptr) {
        if (std::fwrite(image, 1, sizeof image, out.file) == sizeof image) {
            if (PlatformReplaceCommit(path, &out)) {
                return true;
            }
        } else {
            out.error = errno;
            PlatformReplaceAbandon(&out);
        }
    }
    Say(SAY_ERROR, MSG_SIM_FLASH_NOT_SAVED, PlatformShownName(path));
    Say(SAY_ERROR, MSG_SIM_REASON, PlatformReplaceReason(&out));
    return false;
}

uint16_t SimMsp430::Word(uint16_t address) const {
    address &= 0xFFFE;
    return static_cast<uint16_t>(mem_[address] | (mem_[address + 1] << 8));
}

void SimMsp430::SetWord(uint16_t address, uint16_t value) {
    address &= 0xFFFE;
    mem_[address] = static_cast<uint8_t>(value);
    mem_[address + 1] = static_cast<uint8_t>(value >> 8);
}

void SimMsp430::EraseFlash() {
    std::memset(mem_ + INFO_START, 0xFF, 0x10000 - INFO_START);
}

// ---- pins ----

void SimMsp430::Apply(const uint8_t* states, size_t count, uint8_t mask) {
    // Fault setting: the pins stand still before one pin state, as when the adapter's FIFO
    // runs dry in the middle of a burst.
    const uint64_t at = config_.pinPauseAt;
    if (config_.pinPauseMs != 0 && at >= samples_ && at < samples_ + count) {
        const size_t first = static_cast<size_t>(at - samples_);
        ApplyStates(states, first, mask);
        Idle(config_.pinPauseMs * 1e6);
        ApplyStates(states + first, count - first, mask);
        return;
    }
    ApplyStates(states, count, mask);
}

void SimMsp430::ApplyStates(const uint8_t* states, size_t count, uint8_t mask) {
    // Pins the adapter does not drive float high (pull-ups); only TCK, TDI and TMS matter.
    const uint8_t undriven = static_cast<uint8_t>(~mask & (TCK | TDI | TMS));
    uint8_t before = pins_;
    if (vcd_ == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t now = static_cast<uint8_t>((states[i] & mask & (TCK | TDI | TMS)) | undriven);
            if (now != before) {
                pos_ = samples_ + i + 1;
                Change(before, now);
                before = now;
            }
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            uint8_t now = static_cast<uint8_t>((states[i] & mask & (TCK | TDI | TMS)) | undriven);
            if (now != before) {
                now_ = samples_ + i + 1; // #0 holds the levels before the first byte
                pos_ = now_;
                uint8_t change = now ^ before;
                VcdTime();
                if (change & TCK) {
                    vcdBuffer_ += (now & TCK) ? "1!\n" : "0!\n";
                }
                if (change & TDI) {
                    vcdBuffer_ += (now & TDI) ? "1\"\n" : "0\"\n";
                }
                if (change & TMS) {
                    vcdBuffer_ += (now & TMS) ? "1$\n" : "0$\n";
                }
                Change(before, now);
                before = now;
                if (vcdBuffer_.size() > 60000) {
                    VcdFlush();
                }
            }
        }
    }
    pins_ = before;
    samples_ += count;
}

uint8_t SimMsp430::Drive() {
    return static_cast<uint8_t>(0xFF & ~(tdo_ ? 0 : TDO));
}

void SimMsp430::Change(uint8_t before, uint8_t now) {
    uint8_t change = before ^ now;
    if ((change & TDI) && tap_ == RTI) {
        // TDI is the device's clock only while the TAP rests in Run-Test/Idle.
        tclk_ = (now & TDI) != 0;
        tclk_ ? TclkRise() : TclkFall();
    }
    if ((change & TMS) && (now & TMS) && (now & TCK) && tap_ == RTI) {
        // The fuse is sensed on TMS pulses with TCK held high: two after a TAP reset.
        if (++tmsPulses_ >= 2) {
            fuseSensed_ = true;
        }
    }
    if (change & TCK) {
        (now & TCK) ? TckRise(now) : TckFall();
    }
}

void SimMsp430::TckFall() {
    // TDO changes on the falling edge so that it is stable on the next rising edge: the most
    // significant bit of the captured value comes out first.
    uint8_t tdo;
    if (tap_ == SH_DR) {
        tdo = static_cast<uint8_t>(dr_ == DR_BYPASS ? (drShift_ & 1) : ((drShift_ >> 15) & 1));
        if (15 - shifted_ == spoiledBit_) {
            tdo ^= 1; // fault setting: this bit reaches the host inverted
        }
    } else if (tap_ == SH_IR) {
        tdo = static_cast<uint8_t>((irShift_ >> 7) & 1);
    } else {
        return;
    }
    if (tdo == tdo_) {
        return;
    }
    tdo_ = tdo;
    if (vcd_ != nullptr) {
        VcdTime();
        vcdBuffer_ += tdo_ ? "1#\n" : "0#\n";
    }
}

void SimMsp430::TckRise(uint8_t now) {
    tmsPulses_ = 0;
    const int tdi = (now & TDI) ? 1 : 0;
    switch (tap_) {
    case CAP_DR:
        Capture();
        break;
    case SH_DR:
        drShift_ = dr_ == DR_BYPASS ? static_cast<uint16_t>(tdi)
                                    : static_cast<uint16_t>((drShift_ << 1) | tdi);
        ++shifted_;
        break;
    case CAP_IR:
        irShift_ = config_.jtagIdentity;
        break;
    case SH_IR:
        irShift_ = static_cast<uint8_t>((irShift_ << 1) | tdi);
        break;
    case UPD_DR:
        Update();
        break;
    case UPD_IR:
        LoadInstruction(irShift_);
        break;
    default:
        break;
    }
    tap_ = kNext[tap_][(now & TMS) ? 1 : 0];
    if (tap_ == TLR) {
        LoadInstruction(0xFF); // bypass
    } else if (tap_ == RTI && ((now & TDI) != 0) != tclk_) {
        // Back in Run-Test/Idle, TCLK follows TDI again.
        tclk_ = !tclk_;
        tclk_ ? TclkRise() : TclkFall();
    }
}

// ---- JTAG registers ----

SimMsp430::Dr SimMsp430::Selected() const {
    if (!fuseSensed_ || config_.locked) {
        // Until the fuse has been sensed, and for good once it reads blown, JTAG reaches
        // nothing but the bypass register.
        return DR_BYPASS;
    }
    switch (ir_) {
    case I_CTL16:
        return DR_CTL;
    case I_CTL_SAMPLE:
        return DR_CTL_SAMPLE;
    case I_ADDR16:
        return DR_ADDR;
    case I_ADDR_SAMPLE:
        return DR_ADDR_SAMPLE;
    case I_MEM_DATA:
        return DR_MEM_DATA;
    case I_DATA16:
        return DR_DATA;
    case I_DATA_BLOCK:
        return DR_DATA_BLOCK;
    case I_PSA_MODE:
        return DR_PSA_MODE;
    case I_PSA_OUT:
        return DR_PSA_OUT;
    default:
        return DR_BYPASS;
    }
}

void SimMsp430::LoadInstruction(uint8_t code) {
    ir_ = code;
    dr_ = Selected();
    if (dr_ == DR_CTL_SAMPLE) {
        // Fault setting: the CPU finishes its instruction only fetchCaptures - 1 TCLK cycles
        // after the host starts to look for the fetch state.
        fetchWait_ = config_.fetchCaptures > 0 ? config_.fetchCaptures - 1 : -1;
    } else if (dr_ == DR_PSA_MODE) {
        // The signature starts from the data register. A running CPU walks on from the word
        // it fetched last; a held CPU stands one word past its program counter.
        psa_ = data_;
        bus_ = data_;
        psaAddr_ = held_ ? static_cast<uint16_t>(cpu_.Pc() + 2) : cpu_.LastFetch();
        psaFrom_ = static_cast<uint16_t>(psaAddr_ + 2); // each cycle walks on before it folds
    } else if (dr_ == DR_DATA_BLOCK) {
        // Quick access walks from the held CPU's address the same way.
        blockAddr_ = static_cast<uint16_t>(cpu_.Pc() + 2);
    } else if (code == I_CTL_DETACH && fuseSensed_ && !config_.locked) {
        jtagAsked_ = false;
        jtagReady_ = false;
        held_ = false;
        released_ = true;
    }
}

void SimMsp430::Capture() {
    shifted_ = 0;
    spoiledBit_ = -1;
    switch (dr_) {
    case DR_BYPASS:
        drShift_ = 0;
        break;
    case DR_CTL:
    case DR_CTL_SAMPLE:
        drShift_ = ReadControl();
        break;
    case DR_ADDR:
        drShift_ = addr_;
        break;
    case DR_ADDR_SAMPLE:
        drShift_ = mab_;
        break;
    case DR_MEM_DATA:
    case DR_DATA:
    case DR_DATA_BLOCK:
        drShift_ = data_;
        if (dataReadAt_ >= 0) {
            SpoilIfFaulty(false, static_cast<uint16_t>(dataReadAt_));
        }
        break;
    case DR_PSA_MODE:
        // Each pass through Capture-DR folds the word on the data bus into the signature.
        psa_ = static_cast<uint16_t>(PsaStep(psa_) ^ bus_);
        drShift_ = psa_;
        break;
    case DR_PSA_OUT:
        drShift_ = psa_;
        SpoilIfFaulty(true, psaFrom_);
        break;
    }
}

// Fault setting: the register just captured is the one a fault names; it strikes once.
void SimMsp430::SpoilIfFaulty(bool signature, uint16_t address) {
    for (size_t i = 0; i < tdoFaults_.size(); ++i) {
        const Msp430TdoFault& fault = tdoFaults_[i];
        if (fault.signature == signature && (fault.address & 0xFFFE) == (address & 0xFFFE)) {
            spoiledBit_ = fault.bit;
            tdoFaults_.erase(tdoFaults_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void SimMsp430::Update() {
    switch (dr_) {
    case DR_CTL:
        WriteControl(drShift_);
        break;
    case DR_ADDR:
        addr_ = drShift_;
        break;
    case DR_MEM_DATA:
    case DR_DATA:
    case DR_DATA_BLOCK:
        data_ = drShift_;
        dataReadAt_ = -1; // the host's word now, no longer one read from memory
        break;
    default:
        break;
    }
}

uint16_t SimMsp430::ReadControl() {
    if (dr_ == DR_CTL_SAMPLE && jtagAsked_ && !jtagReady_ && config_.readyCaptures > 0 &&
        ++readyCount_ >= config_.readyCaptures) {
        jtagReady_ = true;
    }
    uint16_t value = static_cast<uint16_t>(ctl_ & ~(C_IN_FETCH | C_READY));
    if (jtagReady_) {
        value |= C_READY;
        if (CpuInFetch() && !inReset_) {
            value |= C_IN_FETCH;
        }
    }
    return value;
}

void SimMsp430::WriteControl(uint16_t value) {
    if ((value & C_JTAG) && !jtagAsked_) {
        jtagAsked_ = true;
        readyCount_ = 0;
        released_ = false;
    } else if (!(value & C_JTAG)) {
        jtagAsked_ = false;
        jtagReady_ = false;
    }
    // The CPU can be held only between instructions, in its fetch state, or in the last cycle
    // of a jump, which only loads the program counter: the hold lets that finish and stands
    // the CPU in its fetch state at the jump's target (the jump to itself that TargetHalt
    // feeds). A CPU that is not held keeps the bus, and JTAG memory accesses go nowhere.
    const bool hold = (value & C_HOLD) != 0;
    if (hold && !held_ && fetchWait_ == 0 && cpu_.InJumpEnd()) {
        cpu_.FinishJump();
    }
    held_ = hold && (held_ || CpuInFetch());
    bool reset = (value & C_RESET) != 0;
    if (inReset_ && !reset) {
        Puc();
    }
    inReset_ = reset;
    ctl_ = value;
}

void SimMsp430::Puc() {
    ++resets_;
    if (op_ != OP_NONE) {
        FlashFinish(true); // a reset is an emergency exit for the flash controller
    }
    cpu_.Reset(ReadWord(0xFFFE), RESET_CYCLES);
    wdtRunning_ = true;
    wdtctl_ = 0;
    wdtCount_ = 0;
    fctl1_ = 0;
    fctl2_ = 0x42;
    fctl3_ = static_cast<uint16_t>(FLASH_LOCK | 0x08 | (config_.lockA ? FLASH_LOCKA : 0));
}

// ---- TCLK: the CPU clock under JTAG control ----

void SimMsp430::TclkRise() {
    lastRise_ = pos_;
    if (!jtagReady_ || inReset_) {
        return; // the CPU runs on its own clock, TCLK means nothing to it
    }
    // The bus access of this cycle comes first: a flash access on the edge that would have
    // been the operation's last cycle still finds the controller busy, and the edge that
    // starts an operation is not one of its cycles.
    const bool running = op_ != OP_NONE;
    if (held_) {
        bool read = (ctl_ & C_READ) != 0, byte = (ctl_ & C_BYTE) != 0;
        if (dr_ == DR_MEM_DATA) {
            mab_ = addr_;
            uint16_t got = Access(addr_, read, byte, data_);
            if (read) {
                data_ = got;
                dataReadAt_ = addr_;
            }
        } else if (dr_ == DR_DATA_BLOCK) {
            blockAddr_ = static_cast<uint16_t>(blockAddr_ + 2);
            mab_ = blockAddr_;
            uint16_t got = Access(blockAddr_, read, false, data_);
            if (read) {
                data_ = got;
                dataReadAt_ = blockAddr_;
            }
        }
    }
    if (running && op_ != OP_NONE && --divide_ == 0) {
        divide_ = (fctl2_ & 0x3F) + 1u;
        FlashClockTick();
        FlashTick();
    }
    if (wdtRunning_ && ++wdtCount_ >= WDT_INTERVAL) {
        Puc(); // the watchdog was not stopped in time
    }
}

void SimMsp430::TclkFall() {
    if (!jtagReady_ || inReset_) {
        return;
    }
    if (dr_ == DR_PSA_MODE) {
        // In signature mode every CPU cycle puts the next word on the data bus; the CPU only
        // walks, whatever it was doing.
        psaAddr_ = static_cast<uint16_t>(psaAddr_ + 2);
        bus_ = ReadWord(psaAddr_);
        mab_ = psaAddr_;
        cpu_.Restart(static_cast<uint16_t>(psaAddr_ + 2));
        return;
    }
    if (held_) {
        return;
    }
    if (fetchWait_ != 0) {
        if (fetchWait_ > 0) {
            --fetchWait_;
        }
        return;
    }
    // JTAG drives the data bus while JI_DATA16 is loaded: the CPU takes its instruction words
    // from there, else from memory at its program counter.
    const bool fromJtag = dr_ == DR_DATA;
    if (!fromJtag && cpu_.InFetch() && cpu_.Pc() == config_.cpuStop) {
        mab_ = cpu_.Pc(); // fault setting: a CPU that stops here
        return;
    }
    cpu_.Cycle(*this, fromJtag ? &data_ : nullptr);
    mab_ = cpu_.AddressBus();
}

bool SimMsp430::CpuInFetch() const {
    return cpu_.InFetch() && fetchWait_ == 0;
}

uint16_t SimMsp430::CpuRead(uint16_t address, bool byte) {
    return Access(address, true, byte, 0);
}

void SimMsp430::CpuWrite(uint16_t address, bool byte, uint16_t value) {
    Access(address, false, byte, value);
}

// ---- memory ----

// Memory no part of this map has: it reads 0x3FFF, the jump to itself, and takes no writes.
bool SimMsp430::Vacant(uint16_t address) const {
    return (address >= ramEnd_ && address < BOOT_ROM) ||
           (address >= MAIN_START && address < flashStart_);
}

uint16_t SimMsp430::ReadWord(uint16_t address) const {
    address &= 0xFFFE;
    if (Vacant(address)) {
        return JMP_SELF;
    }
    if (address >= INFO_START && op_ != OP_NONE) {
        return JMP_SELF; // flash cannot be read while it is being programmed or erased
    }
    switch (address) {
    case WDTCTL:
        return static_cast<uint16_t>(0x6900 | wdtctl_ | (wdtRunning_ ? 0 : 0x80));
    case FCTL1:
        return static_cast<uint16_t>(0x9600 | fctl1_);
    case FCTL2:
        return static_cast<uint16_t>(0x9600 | fctl2_);
    case FCTL3: {
        // WAIT clears while a word of a block is being programmed.
        const bool programming = op_ == OP_BLOCK && (busy_ != 0 || blockEnding_);
        return static_cast<uint16_t>((0x9600 | fctl3_ | (op_ != OP_NONE ? FLASH_BUSY : 0)) &
                                     ~(programming ? F_WAIT : 0));
    }
    default:
        return static_cast<uint16_t>(mem_[address] | (mem_[address + 1] << 8));
    }
}

uint16_t SimMsp430::Access(uint16_t address, bool read, bool byte, uint16_t value) {
    if (read) {
        uint16_t word = ReadWord(address);
        if (!byte) {
            return word;
        }
        return (address & 1) ? static_cast<uint16_t>(word >> 8)
                             : static_cast<uint16_t>(word & 0xFF);
    }
    if (!byte) {
        address &= 0xFFFE;
    }
    if (Vacant(address)) {
        return 0;
    }
    if (address < RAM_START) {
        WritePeripheral(address, byte, value);
    } else if (address < ramEnd_) {
        mem_[address] = static_cast<uint8_t>(value);
        if (!byte) {
            mem_[address + 1] = static_cast<uint8_t>(value >> 8);
        }
    } else if (address >= INFO_START) {
        WriteFlash(address, byte, value);
    }
    return 0;
}

void SimMsp430::WritePeripheral(uint16_t address, bool byte, uint16_t value) {
    const uint16_t word = address & 0xFFFE;
    if (word == WDTCTL) {
        if (byte || (value >> 8) != 0x5A) {
            Puc(); // a watchdog write without its key resets the device
            return;
        }
        wdtctl_ = static_cast<uint8_t>(value & 0x7F);
        wdtRunning_ = (value & 0x80) == 0;
        wdtCount_ = 0;
        return;
    }
    if (word == FCTL1 || word == FCTL2 || word == FCTL3) {
        if (byte || (value >> 8) != 0xA5) {
            fctl3_ |= FLASH_KEYV; // the key is missing: the write is ignored
            ++keyViolations_;
            return;
        }
        if (word == FCTL1 && op_ == OP_BLOCK && busy_ == 0 && !blockEnding_) {
            // Between the words of a block the mode may change: BLKWRT cleared starts the
            // block's end sequence, BUSY staying set until it is over.
            fctl1_ = static_cast<uint16_t>(value & F_MODES);
            if (!(fctl1_ & F_BLKWRT)) {
                blockEnding_ = true;
                busy_ = timing_->blockEnd;
            }
            return;
        }
        if (op_ != OP_NONE) {
            // Touching the controller before the operation's time is up cuts it short.
            FlashFinish(true);
            fctl3_ |= FLASH_ACCVIFG;
            ++accessViolations_;
            return;
        }
        uint8_t low = static_cast<uint8_t>(value);
        if (word == FCTL1) {
            fctl1_ = static_cast<uint16_t>(low & F_MODES);
        } else if (word == FCTL2) {
            fctl2_ = low;
        } else {
            // KEYV and ACCVIFG are cleared by writing them 0; LOCK follows the value. LOCKA
            // toggles when written 1 and stays when written 0.
            if (config_.lockA) {
                const uint16_t lockA = (fctl3_ ^ low) & FLASH_LOCKA;
                fctl3_ = static_cast<uint16_t>((fctl3_ & 0x08) | (low & 0xB6) | lockA);
            } else {
                fctl3_ = static_cast<uint16_t>((fctl3_ & 0x08) | (low & 0xF6));
            }
        }
        return;
    }
    mem_[address] = static_cast<uint8_t>(value);
    if (!byte) {
        mem_[address + 1] = static_cast<uint8_t>(value >> 8);
    }
}

void SimMsp430::WriteFlash(uint16_t address, bool byte, uint16_t value) {
    if (op_ == OP_BLOCK) {
        BlockWrite(address, byte, value);
        return;
    }
    if (op_ != OP_NONE) {
        FlashFinish(true);
        fctl3_ |= FLASH_ACCVIFG;
        ++accessViolations_;
        return;
    }
    if ((fctl3_ & FLASH_LOCK) || (fctl1_ & (F_WRT | F_ERASE | F_MERAS)) == 0) {
        fctl3_ |= FLASH_ACCVIFG;
        ++accessViolations_; // locked, or no write or erase mode: ignored
        return;
    }
    if ((fctl2_ & 0xC0) == 0) {
        fctl3_ |= FLASH_ACCVIFG;
        ++accessViolations_; // ACLK has no crystal here: the generator would never run
        return;
    }
    if (SegmentAGuarded(address) && (fctl1_ & F_MERAS) == 0) {
        fctl3_ |= FLASH_ACCVIFG;
        ++accessViolations_; // LOCKA: segment A is neither written nor erased
        ++segmentARefusals_;
        return;
    }
    divide_ = (fctl2_ & 0x3F) + 1u;
    // The timing generator's cycles run from rising edge to rising edge: a write of the CPU
    // comes on a falling edge, within the cycle that began on the last rising one.
    lastTick_ = lastRise_;
    fastestCycle_ = UINT64_MAX;
    opAddress_ = address;
    if (fctl1_ & (F_ERASE | F_MERAS)) {
        uint32_t from, to, needed;
        const bool single = config_.singlePassErase;
        if (fctl1_ & F_MERAS) {
            // With LOCKA set an F2xx keeps all of its information memory.
            const bool info = (fctl1_ & F_ERASE) && !(config_.lockA && (fctl3_ & FLASH_LOCKA));
            from = info ? INFO_START : MAIN_START;
            to = 0x10000;
            passLength_ = single ? SINGLE_PASS : MASS_PASS;
            needed = single ? SINGLE_PASS : MASS_PASS * MASS_PASSES;
        } else {
            // one segment: 128 bytes of information memory (64 on F2xx), 512 of main memory
            uint32_t size = address >= MAIN_START ? 512 : config_.lockA ? 64 : 128;
            from = address & ~(size - 1);
            to = from + size;
            if (from < MAIN_START && address >= MAIN_START) {
                from = MAIN_START;
            }
            passLength_ = SEGMENT_PASS;
            needed = SEGMENT_PASS;
        }
        if (from != eraseFrom_ || to != eraseTo_) {
            eraseFrom_ = from;
            eraseTo_ = to;
            eraseDone_ = 0;
        }
        eraseNeeded_ = needed;
        op_ = OP_ERASE;
        busy_ = passLength_;
        eraseFromNs_ = PinTimeNs();
    } else {
        writeAddr_ = address;
        writeValue_ = value;
        writeByte_ = byte;
        // A block's programming voltage goes on at its first write; a word's with the first
        // cycle of its program time.
        voltageFrom_ = PinTimeNs();
        voltageOn_ = false;
        if ((fctl1_ & (F_BLKWRT | F_WRT)) == (F_BLKWRT | F_WRT)) {
            voltageOn_ = true;
            op_ = OP_BLOCK;
            blockRow_ = static_cast<uint16_t>(address & ~(ROW_BYTES - 1));
            blockEnding_ = false;
            busy_ = timing_->blockFirst + config_.wordLateCycles;
        } else {
            op_ = OP_WRITE;
            busy_ = timing_->word + config_.wordLateCycles;
        }
    }
}

// A further word of a block: only while WAIT is set, and only inside the block's row.
void SimMsp430::BlockWrite(uint16_t address, bool byte, uint16_t value) {
    if (busy_ != 0 || blockEnding_ || (address & ~(ROW_BYTES - 1)) != blockRow_ ||
        SegmentAGuarded(address)) {
        fctl3_ |= FLASH_ACCVIFG;
        ++accessViolations_;
        return;
    }
    writeAddr_ = address;
    writeValue_ = value;
    writeByte_ = byte;
    busy_ = timing_->blockNext + config_.wordLateCycles;
}

void SimMsp430::FlashTick() {
    if (!voltageOn_ && op_ == OP_WRITE) {
        voltageOn_ = true;
        voltageFrom_ = PinTimeNs();
    }
    if (busy_ == 0 || --busy_ != 0) {
        return; // a block waiting for its next word, or the operation goes on
    }
    if (op_ == OP_BLOCK && !blockEnding_) {
        ProgramWord(FlashClockHz() > FLASH_CLOCK_MAX_HZ); // WAIT sets again
        return;
    }
    FlashFinish(false);
}

// The word written, as far as the cells let it: programming can only clear bits, stuck cells
// keep their ones, and too short a pulse keeps the lowest bit that should have been cleared.
void SimMsp430::ProgramWord(bool tooFast) {
    const uint16_t a = writeAddr_ & 0xFFFE;
    uint16_t old = static_cast<uint16_t>(mem_[a] | (mem_[a + 1] << 8));
    uint16_t value = writeValue_;
    if (writeByte_) {
        value = (writeAddr_ & 1) ? static_cast<uint16_t>((value << 8) | 0x00FF)
                                 : static_cast<uint16_t>(value | 0xFF00);
    }
    uint16_t next = static_cast<uint16_t>((old & value) | (old & stuckOnes_[a >> 1]));
    if (tooFast) {
        const uint16_t clear = static_cast<uint16_t>(old & ~next);
        next = static_cast<uint16_t>(next | (clear & (0u - clear)));
    }
    mem_[a] = static_cast<uint8_t>(next);
    mem_[a + 1] = static_cast<uint8_t>(next >> 8);
    ++wordsProgrammed_;
}

void SimMsp430::FlashFinish(bool cut) {
    const uint64_t hz = FlashClockHz();
    RecordClock(hz);
    // Too fast a timing generator gives pulses too short for the cells.
    const bool tooFast = hz > FLASH_CLOCK_MAX_HZ;
    if (op_ == OP_ERASE) {
        // The cells erase only after the cumulative time the range needs.
        erasePasses_.push_back({opAddress_, passLength_ - busy_, PinTimeNs() - eraseFromNs_});
        eraseDone_ += tooFast ? 0 : passLength_ - busy_;
        if (eraseDone_ >= eraseNeeded_) {
            EraseRange(eraseFrom_, eraseTo_);
            eraseDone_ = 0;
            eraseFrom_ = eraseTo_ = 0;
            ++erasesCompleted_;
        }
    } else {
        if (cut && (op_ == OP_WRITE || (busy_ != 0 && !blockEnding_))) {
            ++writesCutShort_; // too short a programming time leaves the cells as they were
        } else if (op_ == OP_WRITE) {
            ProgramWord(tooFast);
        }
        // The programming voltage goes off: a word's program time, or a block's from its
        // first write to the end of its end sequence.
        if (voltageOn_) {
            AddRowTime(op_ == OP_BLOCK ? blockRow_ : writeAddr_, PinTimeNs() - voltageFrom_);
        }
        voltageOn_ = false;
    }
    op_ = OP_NONE;
    busy_ = 0;
    blockEnding_ = false;
}

void SimMsp430::EraseRange(uint32_t from, uint32_t to) {
    std::memset(mem_ + from, 0xFF, to - from);
    for (uint32_t row = from / ROW_BYTES; row < (to + ROW_BYTES - 1) / ROW_BYTES; ++row) {
        rowNs_[row] = 0; // the cumulative program time starts again
    }
}

// ---- waveform ----

void SimMsp430::VcdHeader() {
    vcdBuffer_ = "$comment quillon simulated MSP430, one sample per adapter byte $end\n"
                 "$timescale 1 us $end\n"
                 "$scope module msp430 $end\n"
                 "$var wire 1 ! tck $end\n"
                 "$var wire 1 \" tdi $end\n"
                 "$var wire 1 # tdo $end\n"
                 "$var wire 1 $ tms $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n"
                 "#0\n$dumpvars\n";
    vcdBuffer_ += (pins_ & TCK) ? "1!\n" : "0!\n";
    vcdBuffer_ += (pins_ & TDI) ? "1\"\n" : "0\"\n";
    vcdBuffer_ += tdo_ ? "1#\n" : "0#\n";
    vcdBuffer_ += (pins_ & TMS) ? "1$\n" : "0$\n";
    vcdBuffer_ += "$end\n";
    vcdTime_ = 0;
}

void SimMsp430::VcdTime() {
    if (now_ != vcdTime_) {
        char text[32];
        std::snprintf(text, sizeof text, "#%llu\n", static_cast<unsigned long long>(now_));
        vcdBuffer_ += text;
        vcdTime_ = now_;
    }
}

void SimMsp430::VcdFlush() {
    if (vcd_ != nullptr && !vcdBuffer_.empty()) {
        std::fwrite(vcdBuffer_.data(), 1, vcdBuffer_.size(), vcd_);
    }
    vcdBuffer_.clear();
}
