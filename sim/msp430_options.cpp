// The device options of -Asim:..., and what the simulated adapter attaches to its pins.
#include "sim/msp430.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The limit is inclusive. *value is written only on success, so a caller that starts it at 0 still
// has 0 after a refusal.
bool ParseHex(const char* text, uint32_t limit, uint32_t* value) {
    if (*text == '\0') {
        return false;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    // strtoul would take a sign and wrap a negative number round, hence the check of the first
    // character. A number too long for it comes back as ULONG_MAX, which is above the limits
    // passed here.
    if (*end != '\0' || v > limit || text[0] == '-' || text[0] == '+') {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// A count of captures: 1 or more, or "never" (0).
bool ParseCount(const char* text, int* value) {
    if (std::strcmp(text, "never") == 0) {
        *value = 0;
        return true;
    }
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The digit 0 is refused, so a result of 0 can only come from the word "never".
    if (*text == '\0' || *end != '\0' || v < 1 || v > 1000000) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

} // namespace

// Reads a decimal into thousandths without floating point: "2.5" gives whole 2, fraction 5 and
// scale 100, so 2500. The range is 0.001 to 1000, and *value stays untouched on refusal. The
// adapter's pace= is read here too.
bool SimParsePace(const char* text, uint32_t* value) {
    uint32_t whole = 0, fraction = 0, scale = 1000;
    const char* p = text;
    // Stopping once whole passes 1000 keeps it at 10009 or less, so the multiplication by 1000
    // below cannot overflow.
    for (; *p >= '0' && *p <= '9' && whole <= 1000; ++p) {
        whole = whole * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (p == text) {
        return false;
    }
    if (*p == '.') {
        // Scale reaches 1 after three decimals. A fourth digit is left unread and fails the end
        // check, so "1.2345" is refused rather than rounded.
        for (++p; *p >= '0' && *p <= '9' && scale > 1; ++p) {
            scale /= 10;
            fraction = fraction * 10 + static_cast<uint32_t>(*p - '0');
        }
    }
    const uint32_t milli = whole * 1000 + fraction * scale;
    // Both bounds matter: "1000.001" has a whole part of 1000 but makes 1000001 thousandths.
    if (*p != '\0' || whole > 1000 || milli == 0 || milli > 1000000) {
        return false;
    }
    *value = milli;
    return true;
}

// Applies the options in order and stops at the first refusal. A repeated option overrides the
// earlier one, except deadrow and stuck, which add up. Fields are set before the value is judged,
// so after false the config is half filled and must be dropped.
bool Msp430ParseOptions(const std::vector<std::string>& options, Msp430Config* config,
                        bool* noTarget, SimRefusal* refusal) {
    *noTarget = false;
    for (const std::string& option : options) {
        const size_t eq = option.find('=');
        const std::string name = option.substr(0, eq);
        // Null means no '=' at all, which sends a bare "id" to the unknown-option branch; "id="
        // gives an empty string and is refused as a bad value.
        const char* value = eq == std::string::npos ? nullptr : option.c_str() + eq + 1;
        bool good = true;
        uint32_t number = 0;
        if (name == "id" && value != nullptr) {
            good = ParseHex(value, 0xFFFF, &number);
            config->deviceId = static_cast<uint16_t>(number);
            // Both flash traits follow from the identifier through the parts table; an identifier
            // with no row there gets false for both.
            config->singlePassErase = Msp430SinglePassErase(config->deviceId);
            config->lockA = Msp430LockA(config->deviceId);
        } else if (name == "flash" && value != nullptr) {
            good = *value != '\0';
            config->flashFile = value;
        } else if (name == "vcd" && value != nullptr) {
            good = *value != '\0';
            config->vcdFile = value;
        } else if (name == "target" && value != nullptr) {
            good = std::strcmp(value, "none") == 0 || std::strcmp(value, "msp430") == 0;
            *noTarget = std::strcmp(value, "none") == 0;
        } else if (name == "segmenta" && value != nullptr) {
            good = std::strcmp(value, "blank") == 0 || std::strcmp(value, "factory") == 0;
            config->blankSegmentA = std::strcmp(value, "blank") == 0;
        } else if (name == "clockpace" && value != nullptr) {
            good = SimParsePace(value, &config->clockPaceMilli);
        } else if (name == "state" && value != nullptr) {
            good = *value != '\0';
            config->stateFile = value;
        } else if (option == "locked") {
            // The whole option is compared, not the name, so "locked=1" is refused as unknown.
            config->locked = true;
        } else if (name == "jtagid" && value != nullptr) {
            good = ParseHex(value, 0xFF, &number);
            config->jtagIdentity = static_cast<uint8_t>(number);
        } else if (name == "fetch" && value != nullptr) {
            good = ParseCount(value, &config->fetchCaptures);
        } else if (name == "ready" && value != nullptr) {
            good = ParseCount(value, &config->readyCaptures);
        } else if (name == "flashstart" && value != nullptr) {
            // on a 256-byte boundary, from the end of information memory to the last segment
            good = ParseHex(value, 0xFE00, &number) && number >= 0x1100 && (number & 0xFF) == 0;
            config->flashStart = static_cast<uint16_t>(number);
        } else if (name == "pinpause" && value != nullptr) {
            char* end = nullptr;
            const unsigned long long at = std::strtoull(value, &end, 10);
            // "1000:50" gives position 1000 and 50 ms. Without a colon ms stays 0 and fails the
            // range below.
            const unsigned long ms = *end == ':' ? std::strtoul(end + 1, &end, 10) : 0;
            good = value[0] >= '0' && value[0] <= '9' && *end == '\0' && ms >= 1 && ms <= 60000 &&
                   std::strchr(value, '-') == nullptr;
            config->pinPauseAt = at;
            config->pinPauseMs = static_cast<uint32_t>(ms);
        } else if (name == "deadrow" && value != nullptr) {
            good = ParseHex(value, 0xFFFF, &number) && number >= 0x1000;
            config->deadRows.push_back(static_cast<uint16_t>(number));
        } else if (name == "cpustop" && value != nullptr) {
            good = ParseHex(value, 0xFFFF, &number);
            // Bit 0 is cleared to give a word address: F001 becomes F000.
            config->cpuStop = static_cast<int32_t>(number & 0xFFFE);
        } else if (name == "stuck" && value != nullptr) {
            std::string text = value;
            const size_t colon = text.find(':');
            // Without a mask after the colon, all 16 bits are taken. "F003:0001" is stored as
            // address F002 with mask 0001.
            uint32_t address = 0, ones = 0xFFFF;
            good = ParseHex(text.substr(0, colon).c_str(), 0xFFFF, &address) &&
                   (colon == std::string::npos ||
                    ParseHex(text.substr(colon + 1).c_str(), 0xFFFF, &ones)) &&
                   address >= 0x1000 && ones != 0;
            config->stuck.push_back(
                {static_cast<uint16_t>(address & 0xFFFE), static_cast<uint16_t>(ones)});
        } else {
            *refusal = SimRefusal{MSG_SIM_UNKNOWN_OPTION, option};
            return false;
        }
        if (!good) {
            *refusal = SimRefusal{MSG_SIM_BAD_VALUE, option};
            return false;
        }
    }
    return true;
}

// A trial run for SimCheckOptions: the config is thrown away and no device is made. The refusal
// goes back to the caller, which reports it.
bool SimCheckDeviceOptions(const std::vector<std::string>& options, SimRefusal* refusal) {
    Msp430Config config;
    bool noTarget = false;
    if (!Msp430ParseOptions(options, &config, &noTarget, refusal)) {
        return false;
    }
    // The files the chip writes, checked before anything is opened.
    const struct {
        const char* owner;
        // A reference into config, which must outlive this array.
        const std::string& path;
    } outputs[] = {
        {FLASH_OWNER, config.flashFile},
        {VCD_OWNER, config.vcdFile},
        {STATE_OWNER, config.stateFile},
    };
    for (const auto& output : outputs) {
        // With target=none no chip is created to write these files, so their paths are not
        // claimed. An empty path means the option was not given.
        if (!noTarget && !output.path.empty() &&
            !SimClaimOutput(output.owner, output.path, refusal)) {
            return false;
        }
    }
    return true;
}

// Null has two meanings: with *failed set, a refusal already reported here; otherwise target=none.
// *failed is never cleared, so the caller must start it at false. A returned device belongs to the
// caller; SimClose deletes it.
SimPinTarget* SimCreateDevice(const std::vector<std::string>& options, bool* failed) {
    Msp430Config config;
    bool noTarget = false;
    SimRefusal refusal;
    if (!Msp430ParseOptions(options, &config, &noTarget, &refusal)) {
        SimSayRefusal(refusal);
        *failed = true;
        return nullptr;
    }
    if (noTarget) {
        return nullptr;
    }
    SimMsp430* device = new SimMsp430(config);
    if (!device->OpenFiles(&refusal)) {
        SimSayRefusal(refusal);
        // The caller gets null and could not free the device, so it is deleted here.
        delete device;
        *failed = true;
        return nullptr;
    }
    return device;
}
