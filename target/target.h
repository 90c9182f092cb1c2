// Target access: the MSP430 side of the JTAG conversation, built from the scans of jtag/.
//
// Every address, data word, control word and result is an unsigned 16-bit value; a count of
// target memory is a number of 16-bit words, passed in host order (the low byte is the one at
// the even target address). Operations that test something return 1 for success, 0 for
// failure (FuseCheck returns 1 for a locked device).
#pragma once

#include <cstdint>

// ---- CPU control and memory access (cpu.cpp) ----

// JTAG instruction codes, shifted most significant bit first.
const uint8_t JI_CTL16 = 0xC8;       // next data scan writes the control-signal register
const uint8_t JI_CTL_SAMPLE = 0x28;  // data scans return the control-signal register
const uint8_t JI_CTL_DETACH = 0xA8;  // releases the device from JTAG control
const uint8_t JI_ADDR16 = 0xC1;      // next data scan drives the address bus
const uint8_t JI_ADDR_SAMPLE = 0x21; // address bus not driven by JTAG
const uint8_t JI_MEM_DATA = 0xA1;    // data of the access set up with JI_ADDR16
const uint8_t JI_DATA16 = 0x82;      // next data scan drives the data bus
const uint8_t JI_DATA_BLOCK = 0xC2;  // quick access: a data scan and a TCLK pulse per word
const uint8_t JI_PSA_MODE = 0x22;    // data bus in signature mode
const uint8_t JI_PSA_OUT = 0x62;     // next exchange returns the signature
const uint8_t JI_BYPASS = 0xFF;      // the one-bit bypass register: reaches nothing of the chip

// Control words of the 16-bit control-signal register. Each has 0x2000 and 0x0400 set;
// 0x0001 read (clear: write), 0x0008 CPU held, 0x0010 byte access, 0x0800 reset,
// 0x1000 next instruction word from the JTAG data bus.
const uint16_t CTL_RUN = 0x2401;        // under JTAG control, clocked by TCLK, no access held
const uint16_t CTL_RESET = 0x2C01;      // reset asserted
const uint16_t CTL_FETCH_JTAG = 0x3401; // next instruction word from the JTAG data bus
const uint16_t CTL_WRITE_WORD = 0x2408;
const uint16_t CTL_WRITE_BYTE = 0x2418;
const uint16_t CTL_READ_WORD = 0x2409;
const uint16_t CTL_READ_BYTE = 0x2419;

// Bits read back from the control-signal register.
const uint16_t CTL_IN_FETCH = 0x0080;   // CPU in its instruction-fetch state
const uint16_t CTL_JTAG_READY = 0x0200; // device under JTAG control

// Fixed target values.
const uint16_t MSP_MOV_IMM_PC = 0x4030; // moves the word after it into the program counter
const uint16_t MSP_JMP_SELF = 0x3FFF;   // a jump to itself
const uint16_t WDT_CTL_ADDR = 0x0120;   // watchdog control register
const uint16_t WDT_STOP = 0x5A80;       // key and hold bit: watchdog stopped
const uint16_t RESET_VECTOR = 0xFFFE;   // TargetRelease with it resets instead of jumping
const uint16_t JTAG_IDENTITY = 0x89;    // what an MSP430 shifts out of its instruction register

const int SYNC_FETCH_TRIES = 50;

uint16_t TargetSyncFetch();
void TargetSetPc(uint16_t address);
void TargetHalt();
void TargetResume();
void TargetWrite(uint16_t width, uint16_t address, uint16_t value);
uint16_t TargetRead(uint16_t width, uint16_t address);
void TargetPor();
uint16_t TargetPorCheck();
void TargetRelease(uint16_t address);
void TargetWriteBlock(uint16_t address, uint16_t count, const uint16_t* words);
// Reads count words from address into words, one 16-bit capture per word (quick block access).
void TargetReadBlock(uint16_t address, uint16_t count, uint16_t* words);

// While known is set, TargetSyncFetch makes no capture: the caller knows that the CPU stands
// in its fetch state, so the exchange would show it at once. The scan is the same on the wire;
// in the asynchronous stream it saves a pin read a bit.
void TargetAssumeFetch(bool known);
// While set, each exchange of TargetSyncFetch captures only the bit it tests (0x0080): the same
// scan on the wire, one pin read instead of 16 in the asynchronous stream.
void TargetSyncFetchBitOnly(bool bitOnly);

// Synchronisations that gave up (TargetSyncFetch returned 0) since the program started.
uint32_t TargetSyncFetchMisses();

// ---- Identification and the device table (device.cpp) ----

struct DeviceRecord {
    uint32_t deviceId;
    uint8_t flag1;
    uint8_t flag2;
    uint8_t flag3;
    uint8_t singlePassErase; // mass erase in one pass of 10600 TCLK cycles
    uint8_t psaHaltedStart;  // signature started with the CPU halted
    uint8_t flag6;
    uint8_t flag7;
};

const uint32_t DEVICE_TABLE_SIZE = 17;
extern const DeviceRecord DeviceTable[DEVICE_TABLE_SIZE];

// Row of the connected device; DEVICE_TABLE_SIZE after a failed lookup (names no row).
extern uint32_t currentDevice;

const uint16_t DEVICE_ID_ADDR = 0x0FF0;
const uint16_t FUSE_PATTERN = 0xAAAA;
const uint16_t FUSE_BLOWN_ANSWER = 0x5555;
const int FUSE_TRIES = 3;
const int JTAG_READY_TRIES = 50;

uint16_t TargetConnect();

// Why the last TargetConnect returned 0, for the run to explain; nothing is printed here.
enum ConnectFault : uint8_t {
    CONNECT_OK,
    CONNECT_NO_ANSWER,      // TDO stayed at one level through the identity capture
    CONNECT_FUSE_BLOWN,     // JTAG access is locked for good
    CONNECT_WRONG_IDENTITY, // something answered, but not with the MSP430's JTAG identity
    CONNECT_NOT_UNDER_JTAG, // the control-signal register never showed 0x0200
    CONNECT_NO_FETCH,       // the CPU did not reach its fetch state for the identification read
    CONNECT_UNKNOWN_DEVICE, // the identifier read is not in the table
    CONNECT_LOST_AT_RESET,  // the identity after the final reset was not 0x89
};
struct ConnectReport {
    ConnectFault fault;
    uint8_t identity;    // captured with JI_CTL_SAMPLE (0 before the capture was made)
    uint16_t identifier; // read at 0x0FF0, bytes exchanged (0 before the read was made)
};
const ConnectReport& TargetConnectReport();
// Whether a device answers on the JTAG port, without disturbing it: the JTAG identity captured
// in an instruction scan that loads the bypass instruction. No TAP reset, no control register
// written, no TCLK: a program running on the chip goes on as it was. Returns the identity read
// (JTAG_IDENTITY for an MSP430, 0xFF with nothing on the pins).
uint8_t TargetProbe();
uint16_t FuseCheck();
bool DeviceLookup(uint16_t identifier);

// Flags of the row named by currentDevice; 0 when it names no row.
uint8_t DeviceFlag1();
uint8_t DeviceFlag2();
uint8_t DeviceFlag3();
uint8_t DeviceSinglePassErase();
uint8_t DevicePsaHaltedStart();
uint8_t DeviceFlag6();
uint8_t DeviceFlag7();

// Whether the connected device is an F2xx part, whose information memory is four 64-byte
// segments with the factory calibration in segment A, guarded by LOCKA (set by every reset;
// FLASH_UNLOCK leaves it set). Its mass erase then spares all of information memory.
uint8_t DeviceProtectedSegmentA();

// ---- What the programmer knows of each part (parts.cpp) ----

enum CpuKind : uint8_t {
    CPU_MSP430,  // the 16-bit CPU
    CPU_MSP430X, // the extended CPU: the same 16-bit instructions, some with other cycle counts
};

// Cycles of the flash timing generator for each flash operation, and how long the
// programming voltage may be on for one 64-byte row between two erases.
struct FlashTimingRecord {
    uint16_t wordCycles;       // word or byte write
    uint16_t blockFirstCycles; // block write: the first word
    uint16_t blockNextCycles;  // block write: each further word
    uint16_t blockEndCycles;   // block write: the end sequence
    uint16_t segmentEraseCycles;
    uint16_t massEraseCycles; // one pass
    uint16_t cumulativeProgramUs;
};

struct PartRecord {
    uint16_t deviceId;
    const char* family;
    uint8_t segmentALocked; // F2xx information memory: four 64-byte segments, A under LOCKA
    CpuKind cpu;
    uint16_t flashStart; // main flash start of the largest part behind the id; it ends at 0xFFFF
    uint16_t ramBytes;   // RAM from 0x0200 on the smallest part behind the id
    const FlashTimingRecord* timing;
};

// The part behind an identifier; null when no row has it.
const PartRecord* PartLookup(uint16_t deviceId);
// The connected device's part (the row named by currentDevice); null when it names none.
const PartRecord* CurrentPart();

// ---- The flash writer that runs from RAM (ramwriter.cpp) ----

// The routines: word write, for RAM that holds no more than it and a row, and block write.
// Each one's words, each instruction's first word with its mnemonic (null on extension
// words), loaded at RAMWRITER_START; its closing jump to itself at RamWriterEnd.
enum RamWriterKind { RAMWRITER_WORD, RAMWRITER_BLOCK };
extern const uint16_t RAMWRITER_START;
uint16_t RamWriterEnd(RamWriterKind kind);
uint16_t RamWriterRoutineWords(RamWriterKind kind);
// Its cycles on the instruction's first word (0 on extension words).
const char* RamWriterMnemonic(RamWriterKind kind, uint16_t index, uint16_t* word, uint8_t* cycles);
// Words a block may hold at most, whatever the RAM: the burst of one block stays well inside
// one write of the link's queue.
const uint16_t RAMWRITER_MAX_WORDS = 256;
// The routine ramBytes of RAM from 0x0200 gets: block write where it and a 64-byte row fit.
RamWriterKind RamWriterKindFor(uint16_t ramBytes);
// The words beside a routine in ramBytes of RAM (0 when it does not fit; whole rows for block
// write), and beside the one that RAM gets.
uint16_t RamWriterCapacityOf(RamWriterKind kind, uint16_t ramBytes);
uint16_t RamWriterCapacity(uint16_t ramBytes);
// TCLK cycles the loaded routine needs for count words from address, from its instructions'
// cycle counts, the part's flash timing and a margin (a larger one for the extended CPU, whose
// counts differ for some instructions).
uint32_t RamWriterCycles(uint16_t address, uint16_t count, const FlashTimingRecord& timing,
                         bool extended);
// Loads the routine ramBytes of RAM gets and clears its count of blocks done, the flash timing
// generator set to MCLK / divider (FCTL2's FN = divider - 1; 1 to RAMWRITER_MAX_DIVIDER), so
// that a TCLK that many times faster than the flash's window clocks it inside; RamWriterCycles
// then counts in that TCLK. Needs the CPU under JTAG control.
const uint16_t RAMWRITER_MAX_DIVIDER = 64;
void RamWriterLoad(uint16_t ramBytes, uint16_t divider = 1);
RamWriterKind RamWriterLoaded();
// One block: the words into RAM beside the routine (TargetWriteBlock), the CPU started at it
// (TargetSetPc), then cycles TCLK cycles in one write. No capture: the CPU stands in the
// routine's closing jump before and after. A block that starts an image block writes nothing
// once a word has not held; goesOn (the rest of an image block) writes it whole.
void RamWriterBlock(uint16_t address, uint16_t count, const uint16_t* words, uint32_t cycles,
                    bool goesOn);
// Blocks given since the load.
uint16_t RamWriterAsked();
struct RamWriterReport {
    uint16_t address; // the address bus, captured (RamWriterEnd when the last block ended)
    uint16_t done;    // blocks the routine ran to their end since the load
    uint16_t bad;     // a word that did not hold (the last of its block), or 0
};
// Ends the write mode, then: where the CPU stood, how many blocks the routine ran to their
// end, a word that did not hold. Leaves the CPU held.
RamWriterReport RamWriterCheck();

// ---- Flash erase and write (flash.cpp) ----

const uint16_t FLASH_MODE_REG = 0x0128;
const uint16_t FLASH_CLOCK_REG = 0x012A;
const uint16_t FLASH_LOCK_REG = 0x012C;

const uint16_t ERASE_ALL = 0xA506;     // main and information memory
const uint16_t ERASE_MAIN = 0xA504;    // main memory
const uint16_t ERASE_SEGMENT = 0xA502; // the segment that holds the dummy write's address

// Information memory: 0x1000..0x10FF. On F2xx parts segments D, C, B and A of 64 bytes each;
// A holds the chip's calibration.
const uint16_t INFO_START = 0x1000;
const uint16_t INFO_WORDS = 128;
const uint16_t INFO_SEGMENT_BYTES_F2XX = 64;
const uint16_t INFO_SEGMENT_A = 0x10C0;
const uint16_t INFO_BELOW_A_WORDS = (INFO_SEGMENT_A - INFO_START) / 2; // segments D, C, B

const uint16_t FLASH_WRITE_MODE = 0xA540;  // FLASH_MODE_REG: each word written programs it
const uint16_t FLASH_NO_MODE = 0xA500;     // FLASH_MODE_REG: write or erase mode off
const uint16_t FLASH_CLOCK_MCLK = 0xA540;  // FLASH_CLOCK_REG: timing generator on MCLK (TCLK) / 1
const uint16_t FLASH_UNLOCK = 0xA500;      // FLASH_LOCK_REG: lock bit clear
const uint16_t FLASH_ERASE_DUMMY = 0x55AA; // written to the erase address to start the erase

const uint16_t FLASH_WORD_PULSES = 35;
const uint16_t FLASH_MASS_ERASE_PULSES = 5300;
const uint16_t FLASH_MASS_ERASE_PASSES = 19;
const uint16_t FLASH_SINGLE_ERASE_PULSES = 10600;
const uint16_t FLASH_OTHER_ERASE_PULSES = 4820;

void FlashErase(uint16_t mode, uint16_t address);
// The timing generator on MCLK / divider for FlashErase and FlashWrite (FCTL2's FN = divider
// - 1), their TCLK pulses as many times over, so that a pin rate that many times faster gives
// every flash operation the generator's clock and length it has at MCLK / 1. 1 to
// RAMWRITER_MAX_DIVIDER; 1 at the start.
void FlashClockDivider(uint16_t divider);
uint16_t FlashClockDividerInUse();
uint16_t FlashClockSetting(uint16_t divider); // FCTL2 for MCLK / divider
// The TCLK pulses of the connected part's longest mass-erase pass at the divider in use.
uint32_t FlashMassErasePassPulses();
// F2xx: erases information segments D, C and B one by one, leaving segment A as it is.
void FlashEraseInfoBelowA();
// The words of information memory from INFO_START that the programmer erases, checks and
// writes on the connected device: all of it, or on F2xx everything below segment A.
uint16_t FlashInfoWords();
void FlashWrite(uint16_t address, uint16_t count, const uint16_t* words);

// ---- PSA verification (psa.cpp) ----

const uint16_t PSA_FEEDBACK = 0x0805;

// One array of words: [0] the number of runs N; then per run its start address, its word
// count c and its c words. The next run begins c + 2 words further on.
typedef const uint16_t* RunList;

// The signature the device gives over count words from address holding words (null: erased).
uint16_t PsaExpected(uint16_t address, uint16_t count, const uint16_t* words);

uint16_t PsaCheck(uint16_t address, uint16_t count, const uint16_t* words);
uint16_t BlankCheck(uint16_t address, uint16_t count);
uint16_t VerifyBlock(uint16_t address, uint16_t count, const uint16_t* words);
uint16_t WriteVerifyRuns(RunList list);
