// Helpers for the tests of the simulated MSP430.
#pragma once

#include "adapter/adapter.h"
#include "link/link.h"
#include "sim/msp430.h"
#include "sim/sim_adapter.h"

#include <cstdint>
#include <memory>
#include <vector>

// A host of its own on the device's pins, one pin state at a time: the line operations and
// the shift engine of the JTAG port, written out here so that the device is tried against
// the waveform itself rather than against the programmer's code.
class RawHost {
  public:
    explicit RawHost(SimMsp430& device) : device_(device) {}
    void Put(uint8_t state) {
        port_ = state;
        device_.Apply(&port_, 1, 0x0B);
    }
    void Set(uint8_t pin, bool on) {
        Put(static_cast<uint8_t>(on ? (port_ | pin) : (port_ & ~pin)));
    }
    int Tdo() { return (device_.Drive() >> 2) & 1; }
    void Clock() {
        Set(PIN_TCK, false);
        Set(PIN_TCK, true);
    }
    // The 22 bytes of the TAP reset; pulses false leaves out the two TMS pulses of the fuse.
    void TapReset(bool pulses = true) {
        Set(PIN_TDI, true);
        Set(PIN_TMS, true);
        Set(PIN_TCK, true);
        for (int i = 0; i < 6; ++i) {
            Clock();
        }
        Set(PIN_TCK, false);
        Set(PIN_TMS, false);
        Set(PIN_TCK, true);
        if (pulses) {
            Set(PIN_TMS, false);
            Set(PIN_TMS, true);
            Set(PIN_TMS, false);
            Set(PIN_TMS, true);
        }
    }
    uint16_t Shift(int length, uint16_t value) {
        const bool tclk = (port_ & PIN_TDI) != 0;
        uint16_t result = 0;
        for (int bit = length - 1; bit >= 0; --bit) {
            Set(PIN_TDI, ((value >> bit) & 1) != 0);
            if (bit == 0) {
                Set(PIN_TMS, true);
            }
            Clock();
            result = static_cast<uint16_t>((result << 1) | Tdo());
        }
        Set(PIN_TDI, tclk);
        Clock();
        Set(PIN_TMS, false);
        Clock();
        return result;
    }
    uint16_t Ir(uint8_t code) {
        Set(PIN_TMS, true);
        Clock();
        Clock();
        Set(PIN_TMS, false);
        Clock();
        Clock();
        return Shift(8, code);
    }
    uint16_t Dr(uint16_t value) {
        Set(PIN_TMS, true);
        Clock();
        Set(PIN_TMS, false);
        Clock();
        Clock();
        return Shift(16, value);
    }
    void Tclk(bool high) { Set(PIN_TDI, high); }

  private:
    SimMsp430& device_;
    uint8_t port_ = 0;
};

// The programmer's link on the simulated adapter with a device of the test's own on the pins.
class DeviceOnLink {
  public:
    explicit DeviceOnLink(const Msp430Config& config, uint32_t baudRate = 230400)
        : device(new SimMsp430(config)) {
        SimSetTestTarget(device.get());
        AdapterSelect("sim");
        LinkSettings settings = {baudRate, 0, 0x0B, false};
        started = LinkStart(settings);
    }
    ~DeviceOnLink() {
        if (started) {
            LinkClose();
        }
        SimSetTestTarget(nullptr);
    }
    void Flush() { LinkFlush(); }
    std::unique_ptr<SimMsp430> device;
    bool started = false;
};

inline Msp430Config DeviceConfig(uint16_t id) {
    Msp430Config config;
    config.deviceId = id;
    config.singlePassErase = Msp430SinglePassErase(id);
    config.lockA = Msp430LockA(id);
    return config;
}

// The signature of count words from address, computed the way the host computes it.
inline uint16_t Signature(uint16_t address, const std::vector<uint16_t>& words) {
    uint16_t s = static_cast<uint16_t>(address - 2);
    for (uint16_t w : words) {
        s = (s & 0x8000) ? static_cast<uint16_t>(((s ^ 0x0805) << 1) | 1)
                         : static_cast<uint16_t>(s << 1);
        s ^= w;
    }
    return s;
}

// 128 words that differ from block to block and from erased flash.
inline std::vector<uint16_t> BlockWords(uint16_t address) {
    std::vector<uint16_t> words(128);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>((address + 2 * i) * 0x9E37u ^ 0x0F0Fu);
    }
    return words;
}
