// The simulated MSP430's F2xx information memory (segment A and LOCKA), its flash clock and
// the state dump.
#include "sim/msp430.h"

#include "platform/platform.h"

#include <cstring>

namespace {

enum : uint16_t { SEGMENT_A = 0x10C0, INFO_END = 0x1100 };
const int SEGMENT_A_BYTES = 64;

// Tags of the calibration entries.
enum : uint8_t { TAG_DCO = 0x01, TAG_ADC10 = 0x08, TAG_EMPTY = 0xFE };

void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// One tagged entry at offset: its tag, its length, then length data bytes.
int PutEntry(uint8_t* segment, int offset, uint8_t tag, const uint8_t* data, uint8_t length) {
    segment[offset] = tag;
    segment[offset + 1] = length;
    if (data != nullptr) {
        std::memcpy(segment + offset + 2, data, length);
    }
    return offset + 2 + length;
}

std::string Khz(uint64_t hz) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%03u kHz", static_cast<unsigned long long>(hz / 1000),
                  static_cast<unsigned>(hz % 1000));
    return text;
}

} // namespace

void Msp430FactorySegmentA(uint16_t deviceId, uint8_t* segment) {
    std::memset(segment, 0xFF, SEGMENT_A_BYTES);
    // Each chip is trimmed on its own: the constants differ a little from part to part.
    const uint8_t trim = static_cast<uint8_t>(deviceId & 0x0F);
    // CALDCO and CALBC1 for 16, 12, 8 and 1 MHz, at 0x10F8..0x10FF.
    const uint8_t dco[8] = {
        static_cast<uint8_t>(0x95 - trim), 0x8F, static_cast<uint8_t>(0x9E - trim), 0x8E,
        static_cast<uint8_t>(0x92 + trim), 0x8D, static_cast<uint8_t>(0xB0 + trim), 0x86};
    int at = PutEntry(segment, 2, TAG_EMPTY, nullptr, 22);
    if (deviceId == 0xF227) {
        // ADC10: gain and offset, then per reference its factor and the sensor at 30 and
        // 85 degrees C.
        uint8_t adc[16];
        const uint16_t words[8] = {0x8012, 0xFFFC, 0x7FE3, 0x0163, 0x01BF, 0x7FD9, 0x00D4, 0x0104};
        for (int i = 0; i < 8; ++i) {
            PutWord(adc + 2 * i, static_cast<uint16_t>(words[i] + trim));
        }
        at = PutEntry(segment, at, TAG_ADC10, adc, 16);
    } else {
        at = PutEntry(segment, at, TAG_EMPTY, nullptr, 16);
    }
    at = PutEntry(segment, at, TAG_EMPTY, nullptr, 8);
    PutEntry(segment, at, TAG_DCO, dco, 8);
    uint16_t xored = 0;
    for (int i = 2; i < SEGMENT_A_BYTES; i += 2) {
        xored ^= static_cast<uint16_t>(segment[i] | (segment[i + 1] << 8));
    }
    PutWord(segment, static_cast<uint16_t>(0u - xored));
}

bool SimMsp430::SegmentAGuarded(uint16_t address) const {
    return config_.lockA && (fctl3_ & FLASH_LOCKA) && address >= SEGMENT_A && address < INFO_END;
}

// A pace set again mid-run (the writer's faster rate) keeps the pin time gone by at the old one.
void SimMsp430::SetBaudRate(uint32_t baudRate) {
    if (baudKnown_ && baudRate != baudRate_) {
        paceBaseNs_ += static_cast<double>(pos_ - paceFrom_) * 1e9 / StatesPerSecond();
        paceFrom_ = pos_;
    }
    baudKnown_ = true;
    baudRate_ = baudRate;
}

double SimMsp430::StatesPerSecond() const {
    return static_cast<double>(baudRate_) * config_.clockPaceMilli / 1000;
}

// One cycle of the timing generator: how long it lasted, in pin states.
void SimMsp430::FlashClockTick() {
    const uint64_t cycle = pos_ - lastTick_;
    if (cycle < fastestCycle_) {
        fastestCycle_ = cycle;
    }
    lastTick_ = pos_;
}

uint64_t SimMsp430::FlashClockHz() const {
    if (!baudKnown_ || fastestCycle_ == UINT64_MAX || fastestCycle_ == 0) {
        return 0; // no pace known, or no cycle given
    }
    const uint64_t statesPerSecond = static_cast<uint64_t>(baudRate_) * config_.clockPaceMilli;
    return statesPerSecond / 1000 / fastestCycle_;
}

// Keeps the clock of the operation that ends; one outside the window goes on the list.
void SimMsp430::RecordClock(uint64_t hz) {
    if (!baudKnown_ || fastestCycle_ == UINT64_MAX) {
        return;
    }
    lastClockHz_ = hz;
    if (hz >= FLASH_CLOCK_MIN_HZ && hz <= FLASH_CLOCK_MAX_HZ) {
        return;
    }
    const bool erase = op_ == OP_ERASE;
    if (!clockExcesses_.empty()) {
        Msp430ClockExcess& last = clockExcesses_.back();
        const uint16_t next = erase ? last.last : static_cast<uint16_t>(last.last + 2);
        if (last.erase == erase && last.hz == hz && opAddress_ == next) {
            last.last = opAddress_;
            ++last.count;
            return;
        }
    }
    clockExcesses_.push_back({erase, opAddress_, opAddress_, 1, hz});
}

// The time of the pin state being applied, from the adapter's open, with the stream's pauses.
double SimMsp430::PinTimeNs() const {
    if (!baudKnown_) {
        return 0;
    }
    return paceBaseNs_ + static_cast<double>(pos_ - paceFrom_) * 1e9 / StatesPerSecond() + idleNs_;
}

// The programming voltage was on for ns over the row of address; a row over the part's
// cumulative program time goes on the list.
void SimMsp430::AddRowTime(uint16_t address, double ns) {
    if (!baudKnown_) {
        return;
    }
    const uint16_t row = static_cast<uint16_t>(address & ~63u);
    double& total = rowNs_[row / 64];
    total += ns;
    if (total > largestRowNs_) {
        largestRowNs_ = total;
        largestRow_ = row;
    }
    if (total <= timing_->cumulativeProgramUs * 1000.0) {
        return;
    }
    for (Msp430RowTime& e : rowExcesses_) {
        if (e.row == row) {
            e.ns = total > e.ns ? total : e.ns;
            return;
        }
    }
    rowExcesses_.push_back({row, total});
}

uint32_t SimMsp430::ClockExcessCount() const {
    uint32_t count = 0;
    for (const Msp430ClockExcess& e : clockExcesses_) {
        count += e.count;
    }
    return count;
}

std::string SimMsp430::StateText() const {
    std::string text;
    char line[160];
    auto add = [&](const char* name, unsigned value) {
        std::snprintf(line, sizeof line, "%s %u\n", name, value);
        text += line;
    };
    std::snprintf(line, sizeof line, "device %04X\n", config_.deviceId);
    text += line;
    const uint16_t lock = ReadWord(0x012C);
    std::snprintf(line, sizeof line, "lock-register %04X\n", lock);
    text += line;
    text += std::string("access-violation-flag ") + ((lock & FLASH_ACCVIFG) ? "set\n" : "clear\n");
    add("access-violations", accessViolations_);
    if (config_.lockA) {
        text += std::string("locka ") + ((lock & FLASH_LOCKA) ? "set\n" : "clear\n");
        add("segment-a-refusals", segmentARefusals_);
    }
    add("key-violations", keyViolations_);
    add("erases-completed", erasesCompleted_);
    add("words-programmed", wordsProgrammed_);
    add("writes-cut-short", writesCutShort_);
    if (baudKnown_) {
        std::snprintf(line, sizeof line, "baud-rate %u at %u.%03u bytes a second per baud\n",
                      static_cast<unsigned>(baudRate_),
                      static_cast<unsigned>(config_.clockPaceMilli / 1000),
                      static_cast<unsigned>(config_.clockPaceMilli % 1000));
        text += line;
    } else {
        text += "baud-rate unknown\n";
    }
    text +=
        "flash-clock " + (lastClockHz_ != 0 ? Khz(lastClockHz_) : std::string("unknown")) + "\n";
    text +=
        "flash-clock-window " + Khz(FLASH_CLOCK_MIN_HZ) + " to " + Khz(FLASH_CLOCK_MAX_HZ) + "\n";
    add("outside-window", ClockExcessCount());
    for (const Msp430ClockExcess& e : clockExcesses_) {
        const bool above = e.hz > FLASH_CLOCK_MAX_HZ;
        std::snprintf(line, sizeof line, "outside-window %s %04X-%04X %u at %s: %s\n",
                      e.erase ? "erase" : "write", e.first, e.last, static_cast<unsigned>(e.count),
                      Khz(e.hz).c_str(),
                      above ? (e.erase ? "above the window, pulses too short, not erased"
                                       : "above the window, pulses too short, bits kept")
                            : "below the window, longer than the flash allows");
        text += line;
    }
    if (baudKnown_) {
        std::snprintf(line, sizeof line, "row-program-time %.3f ms at %04X, limit %.3f ms\n",
                      largestRowNs_ / 1e6, largestRow_, timing_->cumulativeProgramUs / 1000.0);
        text += line;
        add("over-program-time", static_cast<unsigned>(rowExcesses_.size()));
        for (const Msp430RowTime& e : rowExcesses_) {
            std::snprintf(line, sizeof line,
                          "over-program-time %04X-%04X %.3f ms: longer than the cumulative "
                          "program time allows\n",
                          e.row, e.row + 63, e.ns / 1e6);
            text += line;
        }
    }
    return text;
}

void SimMsp430::SaveState() const {
    if (config_.stateFile.empty()) {
        return;
    }
    PlatformOutputFault fault;
    int error = 0;
    FILE* f = PlatformOpenOutput(config_.stateFile.c_str(), STATE_OWNER, true, &fault, &error);
    if (f == nullptr) {
        Say(SAY_ERROR, MSG_SIM_STATE_UNWRITABLE, PlatformShownName(config_.stateFile.c_str()));
        Say(SAY_ERROR, MSG_SIM_REASON,
            error != 0 ? PlatformErrorText(error) : PlatformOutputReason(fault));
        return;
    }
    const std::string text = StateText();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}
