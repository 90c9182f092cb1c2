/*
 * Turns the pin bytes sent to a bit-banged JTAG adapter into a list of events (scans, TCLK
 * changes, TAP resets and TDO samples) that tests compare with an expected list. Feed compares
 * each byte with the one before it and hands rising TCK edges to Edge, which follows the TAP state
 * and opens, fills and closes one scan at a time. Sample adds a TDO bit to the scan then open, so
 * bytes and samples must arrive in the order in which they happened. The remaining functions
 * decode recorded adapter calls, build expected events, shorten pulse trains and word the first
 * difference.
 */
#include "tests/support/jtag_decode.h"

#include "sim/sim_adapter.h"

namespace {

const uint8_t TCK = 0x01, TDI = 0x02, TDO = 0x04, TMS = 0x08;

// Keeps leading zeros and drops whatever lies above the requested digits: 5 with two digits is
// "05", 0x2A5 is "A5".
std::string Hex(unsigned value, int digits) {
    static const char digitsOf[] = "0123456789ABCDEF";
    std::string text;
    for (int i = digits - 1; i >= 0; --i) {
        text += digitsOf[(value >> (4 * i)) & 0xF];
    }
    return text;
}

// Writes a scan such as "IR 83 -> 89". The length is shown only when it is unusual, as in "DR/20",
// and the part after the arrow only when TDO was sampled. Since events are compared by this text,
// both details count in a comparison.
std::string DescribeScan(const JtagEvent& e, const char* name, int usualBits) {
    // Rounds up to whole hex digits: 16 bits take 4, 17 bits take 5.
    const int digits = (e.bits + 3) / 4;
    std::string text = name;
    if (e.bits != usualBits) {
        text += "/" + std::to_string(e.bits);
    }
    text += " " + Hex(e.in, digits);
    if (e.samples > 0) {
        text += " -> " + Hex(e.out, (e.samples + 3) / 4);
        if (e.samples != e.bits) {
            text += " (" + std::to_string(e.samples) + " samples)";
        }
    }
    return text;
}

// Gives each field a value, so that builders and decoder set only what their kind needs. The
// instruction 0xFF is also what Edge stores on a TAP reset.
JtagEvent Make(JtagEvent::Kind kind) {
    JtagEvent e;
    e.kind = kind;
    e.bits = 0;
    e.in = 0;
    e.out = 0;
    e.samples = 0;
    e.count = 0;
    e.offset = 0;
    e.instruction = 0xFF;
    return e;
}

JtagEvent Scan(JtagEvent::Kind kind, int bits, uint16_t in, int samples, uint16_t out) {
    JtagEvent e = Make(kind);
    e.bits = bits;
    e.in = in;
    e.samples = samples;
    e.out = out;
    return e;
}

} // namespace

// The IEEE 1149.1 state diagram: the state after one rising TCK edge, given TMS at that edge. Five
// edges with TMS high lead to Test-Logic-Reset from any known state, for example Shift-DR,
// Exit1-DR, Update-DR, Select-DR, Select-IR, reset.
Tap TapNext(Tap s, bool tms) {
    switch (s) {
    case Tap::Unknown:
        return Tap::Unknown; // JtagDecoder counts the edges itself
    case Tap::TestLogicReset:
        return tms ? Tap::TestLogicReset : Tap::RunTestIdle;
    case Tap::RunTestIdle:
        return tms ? Tap::SelectDr : Tap::RunTestIdle;
    case Tap::SelectDr:
        return tms ? Tap::SelectIr : Tap::CaptureDr;
    case Tap::CaptureDr:
        return tms ? Tap::Exit1Dr : Tap::ShiftDr;
    case Tap::ShiftDr:
        return tms ? Tap::Exit1Dr : Tap::ShiftDr;
    case Tap::Exit1Dr:
        return tms ? Tap::UpdateDr : Tap::PauseDr;
    case Tap::PauseDr:
        return tms ? Tap::Exit2Dr : Tap::PauseDr;
    case Tap::Exit2Dr:
        return tms ? Tap::UpdateDr : Tap::ShiftDr;
    case Tap::UpdateDr:
        return tms ? Tap::SelectDr : Tap::RunTestIdle;
    case Tap::SelectIr:
        return tms ? Tap::TestLogicReset : Tap::CaptureIr;
    case Tap::CaptureIr:
        return tms ? Tap::Exit1Ir : Tap::ShiftIr;
    case Tap::ShiftIr:
        return tms ? Tap::Exit1Ir : Tap::ShiftIr;
    case Tap::Exit1Ir:
        return tms ? Tap::UpdateIr : Tap::PauseIr;
    case Tap::PauseIr:
        return tms ? Tap::Exit2Ir : Tap::PauseIr;
    case Tap::Exit2Ir:
        return tms ? Tap::UpdateIr : Tap::ShiftIr;
    case Tap::UpdateIr:
        return tms ? Tap::SelectDr : Tap::RunTestIdle;
    }
    return Tap::Unknown;
}

const char* TapName(Tap s) {
    // Indexed by the enumerator's value, so the order must follow the declaration of Tap; a state
    // added there needs its name at the same position here.
    static const char* const names[] = {
        "Unknown",        "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",
        "Shift-DR",       "Exit1-DR",         "Pause-DR",      "Exit2-DR",       "Update-DR",
        "Select-IR-Scan", "Capture-IR",       "Shift-IR",      "Exit1-IR",       "Pause-IR",
        "Exit2-IR",       "Update-IR",
    };
    return names[static_cast<int>(s)];
}

// Two events are equal when their descriptions are. Offset and instruction don't appear in the
// text, so an event built by hand matches a decoded one wherever it occurred in the stream.
bool operator==(const JtagEvent& a, const JtagEvent& b) {
    return Describe(a) == Describe(b);
}

std::string Describe(const JtagEvent& e) {
    switch (e.kind) {
    case JtagEvent::TapReset:
        return "TAP reset";
    case JtagEvent::IrScan:
        return DescribeScan(e, "IR", 8);
    case JtagEvent::DrScan:
        return DescribeScan(e, "DR", 16);
    case JtagEvent::TclkHigh:
        return "TCLK high";
    case JtagEvent::TclkLow:
        return "TCLK low";
    case JtagEvent::TclkPulses:
        return "TCLK pulses " + std::to_string(e.count);
    case JtagEvent::Sample:
        return "TDO sample " + std::to_string(e.out);
    }
    return "?";
}

std::string Describe(const std::vector<JtagEvent>& events) {
    std::string text;
    for (const JtagEvent& e : events) {
        text += Describe(e);
        text += '\n';
    }
    return text;
}

// Returns an empty string when the lists match, otherwise a message on the first difference only,
// since one missing event shifts all that follow.
std::string CompareEvents(const std::vector<JtagEvent>& expected,
                          const std::vector<JtagEvent>& actual) {
    const size_t n = expected.size() < actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < n; ++i) {
        if (!(expected[i] == actual[i])) {
            // The byte position comes from the actual event; those built by the ev functions have
            // offset 0.
            return "event " + std::to_string(i) + " (byte " + std::to_string(actual[i].offset) +
                   "): expected '" + Describe(expected[i]) + "', got '" + Describe(actual[i]) + "'";
        }
    }
    // Reached only when the common part matches, so index n is the first surplus event of the
    // longer list.
    if (expected.size() != actual.size()) {
        std::string text = "expected " + std::to_string(expected.size()) + " events, got " +
                           std::to_string(actual.size());
        if (n < actual.size()) {
            text += "; first extra: '" + Describe(actual[n]) + "'";
        } else {
            text += "; first missing: '" + Describe(expected[n]) + "'";
        }
        return text;
    }
    return "";
}

// A negative initialPins means that the levels before the first byte are unknown. With 0x08 given,
// a first byte of 0x09 counts as a rising TCK edge.
JtagDecoder::JtagDecoder(Tap initial, int initialPins)
    : state_(initial), scan_(Make(JtagEvent::DrScan)) {
    if (initialPins >= 0) {
        pins_ = static_cast<uint8_t>(initialPins);
        first_ = false;
    }
}

void JtagDecoder::Feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Feed(bytes[i]);
    }
}

void JtagDecoder::Feed(uint8_t pins) {
    // Counted before anything else, the byte that only sets the reference included; Push relies on
    // this when it subtracts one.
    ++offset_;
    // Without known levels there is nothing to compare the first byte with, so it becomes the
    // reference and yields no event, even with TCK high.
    if (first_) {
        first_ = false;
        pins_ = pins;
        return;
    }
    // In Run-Test/Idle a change on TDI is a TCLK edge; in other states it is just scan data being
    // set up. The state tested is the one before a clock edge in the same byte, so the TCLK event
    // comes first.
    if (((pins ^ pins_) & TDI) != 0 && state_ == Tap::RunTestIdle) {
        Push(Make((pins & TDI) ? JtagEvent::TclkHigh : JtagEvent::TclkLow));
    }
    // Needs the previous levels, so it must be worked out before pins_ is overwritten.
    const bool rising = (pins_ & TCK) == 0 && (pins & TCK) != 0;
    pins_ = pins;
    if (rising) {
        Edge(pins);
    }
}

void JtagDecoder::Edge(uint8_t pins) {
    const bool tms = (pins & TMS) != 0;
    // Done before the state moves on, because the edge that leaves Shift with TMS high still
    // carries the last bit. The first bit ends up highest: 1, 0, 1, 1 gives 0xB. Beyond 16 bits
    // the oldest fall out of the value while the bit count goes on.
    if (inShift()) {
        scan_.in = static_cast<uint16_t>((scan_.in << 1) | ((pins & TDI) ? 1 : 0));
        ++scan_.bits;
    }
    Tap next;
    // From an unknown state only five TMS-high edges in a row prove where the TAP is; a low one
    // restarts the count.
    if (state_ == Tap::Unknown) {
        tmsHighEdges_ = tms ? tmsHighEdges_ + 1 : 0;
        next = tmsHighEdges_ >= 5 ? Tap::TestLogicReset : Tap::Unknown;
    } else {
        next = TapNext(state_, tms);
    }
    // Reported on entry only, so further edges with TMS high add no more resets.
    if (next == Tap::TestLogicReset && state_ != Tap::TestLogicReset) {
        scanOpen_ = false;
        instruction_ = 0xFF;
        Push(Make(JtagEvent::TapReset));
    } else if (next == Tap::CaptureDr || next == Tap::CaptureIr) {
        // A fresh scan starts at Capture, not at Shift, so a detour through Pause and back
        // continues the same one. It is tagged with the instruction in force at this moment.
        scan_ = Make(next == Tap::CaptureDr ? JtagEvent::DrScan : JtagEvent::IrScan);
        scan_.instruction = instruction_;
        scanOpen_ = true;
    } else if ((next == Tap::UpdateDr || next == Tap::UpdateIr) && scanOpen_) {
        scanOpen_ = false;
        if (next == Tap::UpdateIr) {
            // Takes effect for the scans that follow; the IR scan itself keeps the instruction it
            // was opened with.
            instruction_ = static_cast<uint8_t>(scan_.in);
        }
        Push(scan_);
    }
    state_ = next;
    if (keepSteps) {
        steps.push_back(next);
    }
}

// Between Capture and Update the bit joins the open scan, first sample highest, so 1, 0, 0 gives
// 4. Outside a scan it becomes an event of its own.
void JtagDecoder::Sample(int tdo) {
    if (scanOpen_) {
        scan_.out = static_cast<uint16_t>((scan_.out << 1) | (tdo & 1));
        ++scan_.samples;
    } else {
        JtagEvent e = Make(JtagEvent::Sample);
        e.out = static_cast<uint16_t>(tdo & 1);
        Push(e);
    }
}

void JtagDecoder::Push(JtagEvent event) {
    // Index of the byte fed last, which for a scan is the byte with its Update edge, not the one
    // where it began.
    event.offset = offset_ - 1;
    events.push_back(event);
}

// Bytes alone carry no TDO samples, so the scans decoded here match ev::Ir and ev::Dr, not the
// capture variants.
std::vector<JtagEvent> DecodeBytes(const std::vector<uint8_t>& bytes, Tap initial,
                                   int initialPins) {
    JtagDecoder decoder(initial, initialPins);
    decoder.Feed(bytes.data(), bytes.size());
    return decoder.events;
}

// Replays a recorded call list in order: written bytes move the TAP and pin reads supply the TDO
// samples. Other calls, and reads with a negative value, are passed over.
std::vector<JtagEvent> DecodeRecord(const std::vector<SimCall>& record, Tap initial,
                                    int initialPins) {
    JtagDecoder decoder(initial, initialPins);
    for (const SimCall& call : record) {
        if (call.name == "FT_Write") {
            decoder.Feed(call.bytes.data(), call.bytes.size());
        } else if (call.name == "FT_GetBitMode" && call.value >= 0) {
            decoder.Sample((call.value & TDO) ? 1 : 0);
        }
    }
    return decoder.events;
}

// Joins the writes in the order DecodeRecord feeds them, so an event's offset can be looked up in
// this list.
std::vector<uint8_t> WrittenBytes(const std::vector<SimCall>& record) {
    std::vector<uint8_t> bytes;
    for (const SimCall& call : record) {
        if (call.name == "FT_Write") {
            bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
        }
    }
    return bytes;
}

// Replaces each run of TCLK high and low pairs with one pulse count, so long trains stay readable.
// High, low, high, low, high becomes "TCLK pulses 2" and a single "TCLK high"; a low without a
// high before it stays as it is.
std::vector<JtagEvent> Summarize(const std::vector<JtagEvent>& events) {
    std::vector<JtagEvent> out;
    for (size_t i = 0; i < events.size();) {
        uint32_t pulses = 0;
        size_t j = i;
        while (j + 1 < events.size() && events[j].kind == JtagEvent::TclkHigh &&
               events[j + 1].kind == JtagEvent::TclkLow) {
            ++pulses;
            j += 2;
        }
        if (pulses > 0) {
            JtagEvent e = Make(JtagEvent::TclkPulses);
            e.count = pulses;
            // Position of the run's last low edge; j already points past it.
            e.offset = events[j - 1].offset;
            out.push_back(e);
            i = j;
        } else {
            out.push_back(events[i]);
            ++i;
        }
    }
    return out;
}

// The two lists must be different objects, as a vector can't insert a range of its own elements.
void Append(std::vector<JtagEvent>& a, const std::vector<JtagEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
}

std::vector<JtagEvent> Repeat(const std::vector<JtagEvent>& events, size_t times) {
    std::vector<JtagEvent> out;
    for (size_t i = 0; i < times; ++i) {
        Append(out, events);
    }
    return out;
}

namespace ev {
// Stands for a scan during which TDO was not read; it doesn't match one with samples, for which
// IrCapture is meant.
JtagEvent Ir(uint8_t instruction) {
    return Scan(JtagEvent::IrScan, 8, instruction, 0, 0);
}
JtagEvent IrCapture(uint8_t instruction, uint16_t captured) {
    return Scan(JtagEvent::IrScan, 8, instruction, 8, captured);
}
JtagEvent Dr(uint16_t value) {
    return Scan(JtagEvent::DrScan, 16, value, 0, 0);
}
JtagEvent DrCapture(uint16_t value, uint16_t captured) {
    return Scan(JtagEvent::DrScan, 16, value, 16, captured);
}
// For lengths other than 16. The value holds 16 bits, so DrBits(20, 0x1234) reads "DR/20 01234".
JtagEvent DrBits(int bits, uint16_t value) {
    return Scan(JtagEvent::DrScan, bits, value, 0, 0);
}
JtagEvent TclkHigh() {
    return Make(JtagEvent::TclkHigh);
}
JtagEvent TclkLow() {
    return Make(JtagEvent::TclkLow);
}
// Matches only lists that went through Summarize, since the decoder itself reports single TCLK
// edges.
JtagEvent TclkPulses(uint32_t count) {
    JtagEvent e = Make(JtagEvent::TclkPulses);
    e.count = count;
    return e;
}
JtagEvent TapReset() {
    return Make(JtagEvent::TapReset);
}
} // namespace ev
