// A scripted JTAG device on the simulated adapter's pins. It follows the TAP from the pin
// bytes (rising TCK edges with TMS) and, in Shift-IR and Shift-DR, presents an answer's bits
// most significant first on TDO (bit 2), changing on falling TCK edges, as a real TAP does.
//
// Answers are taken when the host first samples TDO during a scan, so the queues count only
// captured scans: instruction captures answer from irAnswers (then irDefault, the MSP430's
// JTAG identity 0x89), data captures from the queue of the instruction in force (then that
// instruction's steady answer, then drDefault).
#pragma once

#include "sim/sim_adapter.h"
#include "tests/support/jtag_decode.h"

#include <deque>
#include <initializer_list>
#include <map>

class JtagResponder : public SimPinTarget {
  public:
    // The TAP state at power-up; an MSP430 wakes in Test-Logic-Reset.
    explicit JtagResponder(Tap initial = Tap::TestLogicReset);

    std::deque<uint16_t> irAnswers;
    uint16_t irDefault = 0x89;
    uint16_t drDefault = 0x0000;
    void QueueDr(uint8_t instruction, std::initializer_list<uint16_t> answers);
    void SetDr(uint8_t instruction, uint16_t value);

    // What the device saw, as scans with the bits the host sampled, and TCLK edges.
    const std::vector<JtagEvent>& Events() const { return decoder_.events; }
    size_t Mark() const { return decoder_.events.size(); }
    std::vector<JtagEvent> EventsFrom(size_t mark) const;
    const JtagDecoder& decoder() const { return decoder_; }
    int irCaptures = 0; // scans answered
    int drCaptures = 0;

    void Apply(const uint8_t* states, size_t count, uint8_t mask) override;
    uint8_t Drive() override;

  private:
    uint16_t TakeDrAnswer(uint8_t instruction);

    JtagDecoder decoder_;
    std::map<uint8_t, std::deque<uint16_t>> drQueues_;
    std::map<uint8_t, uint16_t> drSteady_;
    int fallingInShift_ = 0;
    bool answered_ = false;
    uint16_t answer_ = 0;
    int answerBits_ = 16;
    int tdo_ = 0;
};
