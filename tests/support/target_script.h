// Expected JTAG sequences of the MSP430 target operations, built step by step in the words of
// the protocol (load, shift, exchange, TCLK high / low), with the bytes and TDO samples they
// cost on the link. TCLK steps that repeat the level add their byte but no edge event.
#pragma once

#include "tests/support/jtag_decode.h"

#include <cstdint>
#include <vector>

struct TargetScript {
    std::vector<JtagEvent> events;
    uint32_t bytes = 0;          // line operations queued
    uint32_t samples = 0;        // TDO samples
    int tclk = 1;                // TCLK level the steps leave
    uint16_t ctlSample = 0x0280; // what the control-signal register reads (fetch, JTAG ready)
    uint8_t identity = 0x89;     // what instruction captures read

    TargetScript& Ir(uint8_t instruction) {
        events.push_back(ev::Ir(instruction));
        bytes += 41;
        return *this;
    }
    TargetScript& IrCapture(uint8_t instruction, uint16_t captured) {
        events.push_back(ev::IrCapture(instruction, captured));
        bytes += 41;
        samples += 8;
        return *this;
    }
    TargetScript& Shift(uint16_t value) {
        events.push_back(ev::Dr(value));
        bytes += 63;
        return *this;
    }
    TargetScript& Exchange(uint16_t value, uint16_t captured) {
        events.push_back(ev::DrCapture(value, captured));
        bytes += 63;
        samples += 16;
        return *this;
    }
    TargetScript& High() {
        if (!tclk) {
            events.push_back(ev::TclkHigh());
        }
        tclk = 1;
        bytes += 1;
        return *this;
    }
    TargetScript& Low() {
        if (tclk) {
            events.push_back(ev::TclkLow());
        }
        tclk = 0;
        bytes += 1;
        return *this;
    }
    TargetScript& Pulses(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            High().Low();
        }
        return *this;
    }
    TargetScript& TapReset() {
        events.push_back(ev::TapReset());
        bytes += 22;
        tclk = 1;
        return *this;
    }
    TargetScript& Control(uint16_t word) { return Ir(0xC8).Shift(word); }

    // CPU control and memory access, for a CPU found in its fetch state at the first capture.
    TargetScript& SyncFetch() { return Ir(0x28).Exchange(0x0000, ctlSample); }
    TargetScript& SetPc(uint16_t address) {
        SyncFetch().Control(0x3401).Ir(0x82).Shift(0x4030).Low().High().Shift(address).Low();
        return Ir(0x21).High().Low().Control(0x2401);
    }
    TargetScript& Halt() { return SyncFetch().Ir(0x82).Shift(0x3FFF).Low().Control(0x2409).High(); }
    TargetScript& Resume() { return Low().Control(0x2401).Ir(0x21).High(); }
    TargetScript& Write(uint16_t width, uint16_t address, uint16_t value) {
        Halt().Low().Control(width == 16 ? 0x2408 : 0x2418);
        return Ir(0xC1).Shift(address).Ir(0xA1).Shift(value).High().Resume();
    }
    TargetScript& Read(uint16_t width, uint16_t address, uint16_t captured) {
        Halt().Low().Control(width == 16 ? 0x2409 : 0x2419);
        return Ir(0xC1).Shift(address).Ir(0xA1).High().Low().Exchange(0x0000, captured).Resume();
    }
    TargetScript& ResetPulse() { return Ir(0xC8).Shift(0x2C01).Shift(0x2401); }
    TargetScript& Por() {
        return ResetPulse().Low().High().Low().High().Low().Ir(0x21).High().Write(16, 0x0120,
                                                                                  0x5A80);
    }
    TargetScript& PorCheck(uint16_t captured) {
        ResetPulse().Low().High().Low().High().Low().IrCapture(0x21, captured).High();
        return Write(16, 0x0120, 0x5A80);
    }

    // Flash: a write cycle, entered with TCLK low under the control word 0x2408.
    TargetScript& WriteCycle(uint16_t address, uint16_t value) {
        return Ir(0xC1).Shift(address).Ir(0xA1).Shift(value).High();
    }
};
