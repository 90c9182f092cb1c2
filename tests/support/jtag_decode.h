// Reads a stream of bit-bang pin bytes (TCK bit 0, TDI bit 1, TDO bit 2, TMS bit 3) back into
// JTAG terms: TAP resets, instruction and data scans with the bits shifted in on TDI (and the
// bits the host sampled from TDO), and TCLK edges on TDI in Run-Test/Idle. Tests compare these
// instead of byte offsets, so that a difference names the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SimCall;

enum class Tap {
    Unknown, // before five rising edges with TMS high
    TestLogicReset,
    RunTestIdle,
    SelectDr,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIr,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};

// The IEEE 1149.1 state diagram: the state after a rising TCK edge with the given TMS.
Tap TapNext(Tap state, bool tms);
const char* TapName(Tap state);

struct JtagEvent {
    enum Kind {
        TapReset,   // the TAP entered Test-Logic-Reset
        IrScan,     // an instruction scan reached Update-IR
        DrScan,     // a data scan reached Update-DR
        TclkHigh,   // TDI rose in Run-Test/Idle
        TclkLow,    // TDI fell in Run-Test/Idle
        TclkPulses, // only from Summarize: count pulses, each TCLK high then low
        Sample,     // a TDO sample taken outside any scan
    };
    Kind kind;
    int bits;            // scans: clocks in the shift state
    uint16_t in;         // scans: the TDI bits, first one most significant
    uint16_t out;        // scans: the TDO bits the host sampled, first one most significant
    int samples;         // scans: TDO samples taken during the scan
    uint32_t count;      // TclkPulses
    size_t offset;       // index of the byte that ended the event
    uint8_t instruction; // DrScan: the instruction in force
};

bool operator==(const JtagEvent& a, const JtagEvent& b); // compares what Describe shows
std::string Describe(const JtagEvent& event);
std::string Describe(const std::vector<JtagEvent>& events); // one event a line

// Follows the pins byte by byte; the TAP moves on rising TCK edges.
class JtagDecoder {
  public:
    // initialPins: the pin levels before the first byte; -1 takes the first byte as the start.
    explicit JtagDecoder(Tap initial = Tap::Unknown, int initialPins = -1);

    void Feed(uint8_t pins);
    void Feed(const uint8_t* bytes, size_t count);
    // The host sampled TDO now; it belongs to the scan under way, if any.
    void Sample(int tdo);

    Tap state() const { return state_; }
    uint8_t instruction() const { return instruction_; } // last instruction updated
    bool inShift() const { return state_ == Tap::ShiftDr || state_ == Tap::ShiftIr; }
    // Rising edges in the shift state so far in the scan under way.
    int shiftClocks() const { return scan_.bits; }
    uint8_t pins() const { return pins_; }
    size_t bytes() const { return offset_; }
    std::vector<JtagEvent> events;
    // Every TAP step (the state after each rising TCK edge), kept when keepSteps is set.
    bool keepSteps = false;
    std::vector<Tap> steps;

  private:
    void Edge(uint8_t pins);
    void Push(JtagEvent event);

    Tap state_;
    uint8_t pins_ = 0;
    bool first_ = true;
    int tmsHighEdges_ = 0;
    uint8_t instruction_ = 0xFF;
    bool scanOpen_ = false;
    JtagEvent scan_;
    size_t offset_ = 0;
};

// Events of a byte stream.
std::vector<JtagEvent> DecodeBytes(const std::vector<uint8_t>& bytes, Tap initial = Tap::Unknown,
                                   int initialPins = -1);
// Events of a sim record: the FT_Write bytes in order, with each FT_GetBitMode's TDO level as a
// sample at its place.
std::vector<JtagEvent> DecodeRecord(const std::vector<SimCall>& record, Tap initial = Tap::Unknown,
                                    int initialPins = -1);
// The FT_Write bytes of a record, concatenated.
std::vector<uint8_t> WrittenBytes(const std::vector<SimCall>& record);
// "" when the two agree; otherwise names the first event that differs and its byte.
std::string CompareEvents(const std::vector<JtagEvent>& expected,
                          const std::vector<JtagEvent>& actual);
// events, times over.
std::vector<JtagEvent> Repeat(const std::vector<JtagEvent>& events, size_t times);
// Merges each run of TCLK high / TCLK low pairs into one TclkPulses event.
std::vector<JtagEvent> Summarize(const std::vector<JtagEvent>& events);

// Event builders for expected sequences.
namespace ev {
JtagEvent Ir(uint8_t instruction);
JtagEvent IrCapture(uint8_t instruction, uint16_t captured);
JtagEvent Dr(uint16_t value);
JtagEvent DrCapture(uint16_t value, uint16_t captured);
JtagEvent DrBits(int bits, uint16_t value); // a scan of another length, no capture
JtagEvent TclkHigh();
JtagEvent TclkLow();
JtagEvent TclkPulses(uint32_t count);
JtagEvent TapReset();
} // namespace ev

// Appends b to a.
void Append(std::vector<JtagEvent>& a, const std::vector<JtagEvent>& b);
