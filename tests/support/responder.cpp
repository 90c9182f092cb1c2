/*
 * Plays the device end of the pins. Apply passes each pin byte to the decoder and counts falling
 * TCK edges in the shift state; Drive turns that count into a TDO level. A Capture state resets
 * the count and answered_, so one answer serves a whole scan. Drive also hands the level back to
 * the decoder, which puts the sampled bits into the recorded events.
 */
#include "tests/support/responder.h"

#include <cstddef>

JtagResponder::JtagResponder(Tap initial) : decoder_(initial) {}

void JtagResponder::QueueDr(uint8_t instruction, std::initializer_list<uint16_t> answers) {
    std::deque<uint16_t>& queue = drQueues_[instruction];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

void JtagResponder::SetDr(uint8_t instruction, uint16_t value) {
    drSteady_[instruction] = value;
}

std::vector<JtagEvent> JtagResponder::EventsFrom(size_t mark) const {
    return std::vector<JtagEvent>(decoder_.events.begin() + static_cast<std::ptrdiff_t>(mark),
                                  decoder_.events.end());
}

void JtagResponder::Apply(const uint8_t* states, size_t count, uint8_t /*mask*/) {
    for (size_t i = 0; i < count; ++i) {
        const bool tckWas = (decoder_.pins() & 0x01) != 0;
        const Tap before = decoder_.state();
        decoder_.Feed(states[i]);
        const Tap after = decoder_.state();
        if (after != before && (after == Tap::CaptureDr || after == Tap::CaptureIr)) {
            fallingInShift_ = 0;
            answered_ = false;
        }
        // The fall after entering the shift state puts out the top bit. The fall after the move to
        // Exit1 is not counted, so the last bit holds there.
        if (tckWas && (states[i] & 0x01) == 0 && decoder_.inShift()) {
            ++fallingInShift_; // the next bit goes out on TDO
        }
    }
}

uint16_t JtagResponder::TakeDrAnswer(uint8_t instruction) {
    std::deque<uint16_t>& queue = drQueues_[instruction];
    if (!queue.empty()) {
        const uint16_t value = queue.front();
        queue.pop_front();
        return value;
    }
    auto steady = drSteady_.find(instruction);
    return steady != drSteady_.end() ? steady->second : drDefault;
}

uint8_t JtagResponder::Drive() {
    const Tap s = decoder_.state();
    const bool ir = s == Tap::ShiftIr || s == Tap::Exit1Ir;
    const bool dr = s == Tap::ShiftDr || s == Tap::Exit1Dr;
    if ((ir || dr) && fallingInShift_ > 0) {
        if (!answered_) {
            answered_ = true;
            if (ir) {
                ++irCaptures;
                answerBits_ = 8;
                if (!irAnswers.empty()) {
                    answer_ = irAnswers.front();
                    irAnswers.pop_front();
                } else {
                    answer_ = irDefault;
                }
            } else {
                ++drCaptures;
                answerBits_ = 16;
                answer_ = TakeDrAnswer(decoder_.instruction());
            }
        }
        // In a data scan the first fall gives 16 - 1 = bit 15 and the sixteenth gives bit 0;
        // further clocks go negative and read 0.
        const int bit = answerBits_ - fallingInShift_;
        tdo_ = bit >= 0 ? (answer_ >> bit) & 1 : 0;
    }
    decoder_.Sample(tdo_);
    return tdo_ ? 0x04 : 0x00;
}
