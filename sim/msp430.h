// A simulated MSP430 on the simulated adapter's pins: a JTAG TAP, the control-signal register,
// a CPU that is clocked by TCLK under JTAG control, memory, the flash controller with its
// timing generator, and the PSA signature logic.
//
// Pins: 0 TCK, 1 TDI (TCLK while the TAP rests in Run-Test/Idle), 2 TDO (driven here), 3 TMS.
//
// How the device takes the stream:
// - The TAP moves on rising TCK edges (capture and shift on the rising edge, update on the
//   falling edge in Update); TDO changes on falling edges in Shift, most significant bit first.
//   Every instruction scan shifts out the JTAG identity. The fuse is sensed on two TMS pulses
//   with TCK high in Run-Test/Idle (the end of the TAP reset); until then, and for good on a
//   locked part, every data register is the one-bit bypass register.
// - TCLK edges exist only in Run-Test/Idle, and mean something only under JTAG control
//   (0x0200). Each falling TCLK edge is one cycle of the CPU (sim/msp430_cpu.h), which fetches
//   its instruction words from the JTAG data register while JI_DATA16 is loaded, else from
//   memory, and executes them: 0x4030 + operand + one execute cycle loads the PC. After a
//   reset it fetches only on the fourth cycle (the reset logic's delay and the vector). It can
//   be held (0x0008) in its fetch state, or in a jump's last cycle, which the hold completes.
//   JI_ADDR_SAMPLE captures the address bus. JTAG memory accesses (JI_MEM_DATA, JI_DATA_BLOCK)
//   happen on rising edges while held; the watchdog counts rising edges until 0x5A80 stops
//   it, and resets the part after 32768.
// - Flash: the 0xA5 key on every controller write, LOCK cleared, FCTL2 on MCLK/SMCLK (the
//   divider counts). A write or erase starts on the rising edge of its write cycle and needs
//   its cycles (35 a word; an erase pass 5300, or 10600 on single-pass parts, 4820 for a
//   segment) before the next write to flash or to the controller; an earlier one is refused
//   and cuts the operation short: the word stays as it was, the erase keeps the cycles it had.
//   A mass erase clears the cells only after 19 x 5300 cycles in all (10600 single-pass).
//   Programming can only clear bits; flash reads give 0x3FFF while busy, so that code running
//   from flash waits (it fetches a jump to itself) while code in RAM runs on and polls BUSY.
//   A word takes the family's cycles (35, or 30 on F2xx and FG46xx). Block write (BLKWRT and
//   WRT): the first word 30 cycles (25), each further one 21 (18) and only while WAIT is set,
//   all in one 64-byte row; clearing BLKWRT between words starts the end sequence (6), BUSY
//   set until it is over. A write while BUSY or WAIT is clear, locked, or into segment A under
//   LOCKA sets ACCVIFG.
// - Programming voltage: per 64-byte row, its time on between two erases is summed in pin
//   time with the host's pauses (a word's program time, from its first timing-generator cycle to
//   its last; a block from its first write to the end of its end sequence). A row over the part's
//   cumulative program time (4 ms, 10 ms on F2xx) is recorded (RowProgramExcesses, state=FILE).
// - Flash clock: once the adapter's baud rate is known, every timing-generator cycle is timed
//   in pin states (bytes) at baud x clockpace bytes a second; an operation's clock is its
//   fastest cycle (the stream stops TCLK between bursts). The generator needs 257-476 kHz.
//   Above it the pulses are too short: a word keeps its lowest bit that should have been
//   cleared, an erase pass erases nothing. Below it the operation completes, but lasts longer
//   than the flash allows. Both are recorded (ClockExcesses, state=FILE).
// - PSA: JI_PSA_MODE starts the signature from the data register; each TCLK falling edge
//   puts the next word on the bus (the running CPU walks on from its last fetch, a held one
//   from one word past its PC) and each Capture-DR folds the bus word in. JI_PSA_OUT reads it.
//
// Options, given as -Asim:<option>,<option>,... (the adapter's own record=, vanish= and fail=
// are taken out before the device sees the list):
//   id=HHHH        device identifier, hex (default F149). Any 16-bit value, also one the
//                  programmer does not know. 0x0FF0 holds its high byte, 0x0FF1 its low byte.
//                  F201, F213, F227 and F46F erase in one pass of 10600 timing-generator
//                  cycles, every other id needs 19 passes of 5300.
//                  F201, F213 and F227 have four 64-byte information segments, D 0x1000,
//                  C 0x1040, B 0x1080 and A 0x10C0; A holds the factory calibration (a
//                  checksum word at 0x10C0, then tagged entries) and is guarded by LOCKA
//                  (0x0040 of FLASH_LOCK_REG): set by every reset, toggled by writing it 1
//                  with the key. While set, A is neither written nor erased (ACCVIFG) and a
//                  mass erase with both erase bits spares all of information memory.
//                  Each identifier has the memory map of the largest part behind it (main
//                  flash from its start to 0xFFFF) and the RAM of the smallest (from 0x0200);
//                  memory elsewhere is vacant: it reads 0x3FFF and ignores writes (an
//                  identifier no part has: flash from 0x1100, RAM to 0x09FF).
//   flashstart=HHHH  main flash starts here instead (a smaller part behind the identifier, or
//                  a larger one than the programmer's table knows).
//   flash=FILE     the device memory as a raw 64 KiB image: the flash (0x1000..0xFFFF) and the
//                  RAM are loaded from FILE at open when it exists, and all 64 KiB are saved
//                  to it at close (at vacant addresses only what the file had) (inspect it with
//                  xxd, or srec_cat FILE -binary). The file must be writable at open; it is
//                  replaced whole (a temporary file beside it, renamed), so an interrupted program
//                  never leaves a truncated image.
//   vcd=FILE       the pin waveform as a VCD file, one sample (1 us) per byte; channels tck,
//                  tdi, tdo, tms. Opens in PulseView or GTKWave; sigrok-cli decodes it with
//                  -P jtag:tck=tck,tms=tms,tdi=tdi,tdo=tdo.
//   target=none    nothing is attached to the pins (TDO reads high).
//   segmenta=blank F2xx: information segment A starts erased instead of holding the factory
//                  calibration (segmenta=factory, the default).
//   clockpace=K    bytes the adapter applies a second per baud (default 4, the FT232R's
//                  asynchronous bit-bang pace; decimals allowed): with the baud rate the
//                  adapter was given it sets the TCLK frequency of every flash operation.
//   state=FILE     at close, a text dump of the device's state: flash controller flags,
//                  refused accesses, the flash clock and every operation clocked outside the
//                  timing generator's window, the longest programming-voltage time of a row
//                  and every row over the part's cumulative program time.
// Faults, for tests:
//   locked         the JTAG access fuse is blown: after the fuse check every data register
//                  is the one-bit bypass register.
//   jtagid=HH      the JTAG identity shifted out of every instruction scan (normally 89).
//   fetch=N|never  the CPU shows its instruction-fetch state only at the N-th capture of a
//                  synchronisation (N - 1 TCLK cycles after JI_CTL_SAMPLE is loaded).
//   ready=N|never  bit 0x0200 (under JTAG control) shows first in the N-th JI_CTL_SAMPLE
//                  capture after JTAG control was asked for; until then memory is out of reach.
//   stuck=AAAA[:MMMM]  the flash word at AAAA keeps the bits of MMMM (default FFFF) at 1:
//                  programming cannot clear them. May be given more than once.
//   deadrow=AAAA   the 64-byte flash row holding AAAA does not program: every cell keeps its
//                  bits. May be given more than once.
//   pinpause=N:MS  the pins stand still for MS milliseconds before the N-th pin state (from 0,
//                  counted from the open), as when the adapter's FIFO runs dry in a burst.
//   cpustop=AAAA   the CPU stops at AAAA: an instruction it would fetch from memory there is
//                  never taken, the CPU stands at that address (its address bus too) until
//                  JTAG feeds it another program counter.
// A bad option is named on stderr and fails the open.
#pragma once

#include "platform/platform.h"
#include "sim/msp430_cpu.h"
#include "sim/sim_adapter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Msp430StuckWord {
    uint16_t address;
    uint16_t ones; // bits that stay 1
};

// Fault setting, for tests: one bit of a register the chip shifts out over JTAG reaches TDO
// with the wrong level, the first time that register is shifted out, as a bad wire would spoil
// it. The register is named by the chip's own state: the word a JTAG memory access or quick
// read took from an address, or the signature (JI_PSA_OUT) of a run that started at an address.
struct Msp430TdoFault {
    bool signature;   // the signature of the run from address, else the word read at address
    uint16_t address; // even
    uint8_t bit;      // 0 the least significant, 15 the first out
};

struct Msp430Config {
    uint16_t deviceId = 0xF149;
    bool singlePassErase = false; // follows deviceId unless set afterwards
    uint8_t jtagIdentity = 0x89;
    bool locked = false;
    int fetchCaptures = 1; // 0: never
    int readyCaptures = 1; // 0: never
    std::vector<Msp430StuckWord> stuck;
    std::vector<uint16_t> deadRows; // addresses inside them
    std::vector<Msp430TdoFault> tdoFaults;
    int32_t cpuStop = -1;    // the address the CPU stops at; -1 none
    uint16_t flashStart = 0; // a smaller part's main flash start; 0: the largest's
    uint64_t pinPauseAt = 0; // the pin state (from 0) the pins stand still before
    uint32_t pinPauseMs = 0; // for so long; 0 none
    std::string flashFile;   // "" none
    std::string vcdFile;     // "" none
    bool lockA = false;      // F2xx information memory with LOCKA; follows deviceId
    bool blankSegmentA = false;
    uint32_t clockPaceMilli = 4000; // bytes a second per baud, in thousandths
    std::string stateFile;          // "" none
    // A timing generator slower than documented: each word takes so many cycles more to program
    // (block write: its WAIT sets later; word write: its BUSY clears later). For tests of the
    // writer's cycle budget; 0 as documented.
    uint16_t wordLateCycles = 0;
};

// The timing generator's window.
const uint32_t FLASH_CLOCK_MIN_HZ = 257000;
const uint32_t FLASH_CLOCK_MAX_HZ = 476000;

// Flash operations clocked outside the window; consecutive ones of a kind are kept together.
struct Msp430ClockExcess {
    bool erase;     // an erase pass, else a word write
    uint16_t first; // address of the first operation (erase: its dummy write)
    uint16_t last;  // address of the last
    uint32_t count; // operations
    uint64_t hz;    // their timing-generator clock
};

// An erase pass as the chip timed it: its timing generator's cycles, and the time from its
// start to its end (stalls of the pins included).
struct Msp430ErasePass {
    uint16_t address; // its dummy write
    uint32_t cycles;
    double ns;
};

// A 64-byte row whose programming voltage was on longer than the part allows between two erases.
struct Msp430RowTime {
    uint16_t row; // its first address
    double ns;    // the longest time it reached
};

// Cycles of the flash timing generator a chip's flash operations need, and how long the
// programming voltage may be on for one 64-byte row between two erases.
struct Msp430FlashTiming {
    uint32_t word; // word or byte write
    uint32_t blockFirst;
    uint32_t blockNext;
    uint32_t blockEnd;
    uint32_t segmentErase;
    uint32_t massErase; // one pass
    uint32_t cumulativeProgramUs;
};

// A part the simulator can play: the memory map of the largest part behind the identifier
// (main flash from flashStart to 0xFFFF) and the RAM of the smallest (from 0x0200).
struct Msp430Part {
    uint16_t deviceId;
    uint16_t flashStart;
    uint16_t ramBytes;
    bool lockA;           // F2xx information memory, segment A guarded by LOCKA
    bool singlePassErase; // mass erase in one long pass
    bool cpuX;            // the extended CPU
    Msp430FlashTiming timing;
};

// The part behind an identifier; null for an identifier no part has.
const Msp430Part* Msp430PartLookup(uint16_t deviceId);
// The identifiers of the parts played, in hex, for the line that says what id= takes.
std::string Msp430PartIds();

// Whether the device with this identifier erases its flash in one long pass.
bool Msp430SinglePassErase(uint16_t deviceId);
// Whether the device has the F2xx information memory, with segment A guarded by LOCKA.
bool Msp430LockA(uint16_t deviceId);
// The 64 bytes of segment A (0x10C0..0x10FF) an F2xx device leaves the factory with: tagged
// calibration entries (DCO constants at the top, ADC data on parts with an ADC) after a
// checksum word that makes the sum of it and the XOR of the other 31 words zero.
void Msp430FactorySegmentA(uint16_t deviceId, uint8_t* segment);

// Parses the device options into config; on a bad one returns false with a message naming it.
// The options that name files the device writes, as the output rule knows them.
const char* const FLASH_OWNER = "flash=";
const char* const VCD_OWNER = "vcd=";
const char* const STATE_OWNER = "state=";

bool Msp430ParseOptions(const std::vector<std::string>& options, Msp430Config* config,
                        bool* noTarget, SimRefusal* refusal);

// Flash controller flags, as the low byte of FLASH_LOCK_REG reads.
enum : uint16_t {
    FLASH_BUSY = 0x0001,
    FLASH_KEYV = 0x0002,    // a register write without the 0xA5 key was ignored
    FLASH_ACCVIFG = 0x0004, // a flash access was refused (locked, busy, no mode)
    FLASH_LOCK = 0x0010,
    FLASH_LOCKA = 0x0040, // F2xx: segment A guarded
};

class SimMsp430 : public SimPinTarget, private Msp430Bus {
  public:
    explicit SimMsp430(const Msp430Config& config);
    ~SimMsp430() override;

    void Apply(const uint8_t* states, size_t count, uint8_t mask) override;
    void ApplyStates(const uint8_t* states, size_t count, uint8_t mask);
    uint8_t Drive() override;
    bool Close() override; // saves flash=FILE and state=FILE, ends vcd=FILE
    void SetBaudRate(uint32_t baudRate) override;
    void Pause(uint32_t milliseconds) override { Idle(milliseconds * 1e6); }

    // Opens the files the config names; false with a message when one cannot be used.
    bool OpenFiles(SimRefusal* refusal);

    // The 64 KiB address space as stored (peripheral registers excepted).
    uint8_t* Memory() { return mem_; }
    uint16_t Word(uint16_t address) const;
    void SetWord(uint16_t address, uint16_t value); // direct, for test set-up
    void EraseFlash();                              // direct: every flash byte 0xFF

    // What the device has been through, for tests.
    bool FuseSensed() const { return fuseSensed_; }
    bool UnderJtag() const { return jtagReady_; }
    bool Released() const { return released_; }
    bool WatchdogStopped() const { return !wdtRunning_; }
    uint16_t Pc() const { return cpu_.Pc(); }
    // The CPU itself (its registers, cycles and instructions), for tests.
    Msp430Cpu& Cpu() { return cpu_; }
    // The address bus, as JI_ADDR_SAMPLE captures it.
    uint16_t AddressBus() const { return mab_; }
    uint16_t FlashFlags() const { return fctl3_; } // FLASH_KEYV, FLASH_ACCVIFG, FLASH_LOCK
    bool FlashBusy() const { return op_ != OP_NONE; }
    uint32_t KeyViolations() const { return keyViolations_; }
    uint32_t AccessViolations() const { return accessViolations_; }
    uint32_t ErasesCompleted() const { return erasesCompleted_; }
    const std::vector<Msp430ErasePass>& ErasePasses() const { return erasePasses_; }
    uint32_t WordsProgrammed() const { return wordsProgrammed_; }
    uint32_t WritesCutShort() const { return writesCutShort_; }
    uint32_t Resets() const { return resets_; }
    uint64_t Samples() const { return samples_; }
    uint32_t SegmentARefusals() const { return segmentARefusals_; }
    // The timing-generator clock of the last flash operation; 0 while it is not known.
    uint64_t LastFlashClockHz() const { return lastClockHz_; }
    const std::vector<Msp430ClockExcess>& ClockExcesses() const { return clockExcesses_; }
    uint32_t ClockExcessCount() const; // operations outside the window
    // The programming voltage's time per 64-byte row, in pin time with the stream's pauses:
    // the longest a row has had between two erases, and the part's limit (cumulative program
    // time). Rows over the limit are listed. Unknown (0) while the baud rate is not.
    double LargestRowProgramNs() const { return largestRowNs_; }
    uint16_t LargestRowProgramRow() const { return largestRow_; }
    uint32_t RowProgramLimitUs() const { return timing_->cumulativeProgramUs; }
    const std::vector<Msp430RowTime>& RowProgramExcesses() const { return rowExcesses_; }
    // The pins stand still for this long (a pause of the stream).
    void Idle(double nanoseconds) { idleNs_ += nanoseconds; }
    // What state=FILE holds: one "name value" line per item.
    std::string StateText() const;

  private:
    enum Dr : uint8_t {
        DR_BYPASS,
        DR_CTL,
        DR_CTL_SAMPLE,
        DR_ADDR,
        DR_ADDR_SAMPLE,
        DR_MEM_DATA,
        DR_DATA,
        DR_DATA_BLOCK,
        DR_PSA_MODE,
        DR_PSA_OUT,
    };
    enum FlashOp : uint8_t { OP_NONE, OP_ERASE, OP_WRITE, OP_BLOCK };

    void Change(uint8_t before, uint8_t now);
    void TckRise(uint8_t now);
    void TckFall();
    void TclkRise();
    void TclkFall();
    void Capture();
    void SpoilIfFaulty(bool signature, uint16_t address);
    void Update();
    void LoadInstruction(uint8_t code);
    Dr Selected() const;
    void WriteControl(uint16_t value);
    uint16_t ReadControl();
    void Puc();
    bool SaveFlash();
    bool LoadFlash(SimRefusal* refusal);

    uint16_t CpuRead(uint16_t address, bool byte) override;
    void CpuWrite(uint16_t address, bool byte, uint16_t value) override;
    bool CpuInFetch() const;
    bool Vacant(uint16_t address) const;
    uint16_t ReadWord(uint16_t address) const;
    uint16_t Access(uint16_t address, bool read, bool byte, uint16_t value);
    void WritePeripheral(uint16_t address, bool byte, uint16_t value);
    void WriteFlash(uint16_t address, bool byte, uint16_t value);
    void BlockWrite(uint16_t address, bool byte, uint16_t value);
    void ProgramWord(bool tooFast);
    void FlashTick();
    void FlashFinish(bool cut);
    void EraseRange(uint32_t from, uint32_t to);
    bool SegmentAGuarded(uint16_t address) const;
    void FlashClockTick();
    uint64_t FlashClockHz() const;
    void RecordClock(uint64_t hz);
    double PinTimeNs() const;
    void AddRowTime(uint16_t address, double ns);
    void SaveState() const;

    void VcdHeader();
    void VcdTime();
    void VcdFlush();

    Msp430Config config_;
    uint8_t mem_[0x10000];
    uint32_t flashStart_;        // main flash from here to 0xFFFF
    uint32_t ramEnd_;            // RAM from 0x0200 up to here
    uint16_t stuckOnes_[0x8000]; // per flash word: bits that stay 1 (index address / 2)

    // pins and TAP
    uint8_t pins_ = 0x0B; // the adapter's pull-ups before the first byte
    uint8_t tap_ = 0;     // Test-Logic-Reset at power-up
    uint8_t tdo_ = 1;
    uint8_t ir_ = 0xFF;
    uint8_t irShift_ = 0;
    uint16_t drShift_ = 0;
    Dr dr_ = DR_BYPASS;
    bool tclk_ = false;
    int tmsPulses_ = 0;
    bool fuseSensed_ = false;

    // JTAG registers and the control signals
    uint16_t ctl_ = 0;
    uint16_t addr_ = 0;       // JI_ADDR16
    uint16_t data_ = 0;       // the data register of JI_DATA16, JI_MEM_DATA and JI_DATA_BLOCK
    int32_t dataReadAt_ = -1; // the address data_ was read from, while it holds that word
    int spoiledBit_ = -1;     // the bit of the register being shifted out that TDO inverts
    int shifted_ = 0;         // bits of it shifted since Capture-DR
    std::vector<Msp430TdoFault> tdoFaults_; // those that have not struck yet
    bool jtagAsked_ = false;
    bool jtagReady_ = false;
    int readyCount_ = 0;
    bool held_ = false;
    bool inReset_ = false;
    bool released_ = false;
    uint32_t resets_ = 0;

    // CPU
    Msp430Cpu cpu_;
    uint16_t mab_ = 0; // the address bus
    int fetchWait_ = 0;
    uint16_t blockAddr_ = 0;

    // PSA
    uint16_t psa_ = 0;
    uint16_t psaAddr_ = 0;
    uint16_t psaFrom_ = 0; // the first word of the signature's run
    uint16_t bus_ = 0;

    // watchdog
    bool wdtRunning_ = true;
    uint8_t wdtctl_ = 0;
    uint32_t wdtCount_ = 0;

    // flash controller
    uint16_t fctl1_ = 0, fctl2_ = 0x42, fctl3_ = FLASH_LOCK | 0x08;
    FlashOp op_ = OP_NONE;
    uint32_t busy_ = 0; // timing-generator cycles left
    uint32_t passLength_ = 0;
    uint32_t divide_ = 0; // TCLK cycles left to the next timing-generator cycle
    uint16_t writeAddr_ = 0;
    uint16_t writeValue_ = 0;
    bool writeByte_ = false;
    uint32_t eraseFrom_ = 0, eraseTo_ = 0; // the range of the erase in progress
    uint32_t eraseNeeded_ = 0;             // cumulative cycles the range needs
    uint32_t eraseDone_ = 0;               // cycles it has had so far
    uint32_t erasesCompleted_ = 0;
    std::vector<Msp430ErasePass> erasePasses_;
    double eraseFromNs_ = 0; // the pass under way began
    uint32_t keyViolations_ = 0;
    uint32_t accessViolations_ = 0;
    uint32_t wordsProgrammed_ = 0;
    uint32_t writesCutShort_ = 0;
    uint32_t segmentARefusals_ = 0;
    const Msp430FlashTiming* timing_ = nullptr;
    uint16_t blockRow_ = 0;    // the row of the block write in progress
    bool blockEnding_ = false; // its end sequence runs

    // programming voltage: per 64-byte row, how long it has been on since the row's erase
    double voltageFrom_ = 0;
    bool voltageOn_ = false;
    double rowNs_[0x10000 / 64];
    double idleNs_ = 0; // the pins standing still (pauses of the stream)
    double largestRowNs_ = 0;
    uint16_t largestRow_ = 0;
    std::vector<Msp430RowTime> rowExcesses_;

    // flash clock: pin states are counted from the adapter's open
    bool baudKnown_ = false;
    uint32_t baudRate_ = 0;
    uint64_t paceFrom_ = 0; // the pin state the pace was last set at
    double paceBaseNs_ = 0; // the pin time up to it
    double StatesPerSecond() const;
    uint64_t pos_ = 0;                   // the pin state being applied
    uint64_t lastTick_ = 0;              // the pin state of the last timing-generator cycle
    uint64_t lastRise_ = 0;              // the pin state of the last rising TCLK edge
    uint64_t fastestCycle_ = UINT64_MAX; // of the operation in progress, in pin states
    uint16_t opAddress_ = 0;
    uint64_t lastClockHz_ = 0;
    std::vector<Msp430ClockExcess> clockExcesses_;

    // waveform
    FILE* vcd_ = nullptr;
    // flash=FILE: one run at a time uses the image, from the open to the save at the close.
    PlatformLock imageLock_ = {-1};
    uint64_t samples_ = 0;
    uint64_t now_ = 0;
    uint64_t vcdTime_ = UINT64_MAX;
    std::string vcdBuffer_;
};
