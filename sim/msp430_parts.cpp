// The parts the simulator can play, one row per device identifier: what a chip behind the
// identifier has (the memory map of the largest part, the RAM of the smallest) and how its
// flash behaves. The simulator keeps this on its own, as the hardware would, apart from what
// the programmer believes about the same parts.
#include "sim/msp430.h"

#include <cstdio>

namespace {

// Cycles of the flash timing generator each operation needs (family user's guides).
const Msp430FlashTiming F1_F4 = {35, 30, 21, 6, 4819, 5297, 4000};
const Msp430FlashTiming F2 = {30, 25, 18, 6, 4819, 10593, 10000};
const Msp430FlashTiming FG46 = {30, 25, 18, 6, 4819, 10593, 4000};

const Msp430Part PARTS[] = {
    // deviceId, flashStart, ramBytes, lockA, singlePassErase, cpuX, timing
    {0xF149, 0x1100, 256, false, false, false, F1_F4},  // F13x, F14x (F149 60 KB; F133)
    {0xF169, 0x1100, 512, false, false, false, F1_F4},  // F15x, F16x
    {0xF16C, 0x2500, 2048, false, false, false, F1_F4}, // F161x (F1612; F1611 from 0x4000)
    {0xF112, 0xF000, 128, false, false, false, F1_F4},  // F11x, F11x1
    {0x1132, 0xE000, 256, false, false, false, F1_F4},  // F11x2
    {0xF123, 0xE000, 256, false, false, false, F1_F4},  // F12x
    {0x1232, 0xE000, 256, false, false, false, F1_F4},  // F12x2
    {0xF201, 0xF800, 128, true, true, false, F2},       // F20xx
    {0xF213, 0xE000, 128, true, true, false, F2},       // F21x1
    {0xF227, 0x8000, 512, true, true, false, F2},       // F22xx
    {0xF413, 0x8000, 256, false, false, false, F1_F4},  // F41x
    {0xF427, 0x8000, 256, false, false, false, F1_F4},  // F42x
    {0xF437, 0x8000, 512, false, false, false, F1_F4},  // F43x
    {0xF439, 0x1100, 2048, false, false, false, F1_F4}, // F43x, 48-60 KB
    {0xF449, 0x1100, 1024, false, false, false, F1_F4}, // F44x
    {0xF46F, 0x2100, 2048, false, true, true, FG46},    // FG46xx (flash goes on above 0xFFFF)
};

} // namespace

const Msp430Part* Msp430PartLookup(uint16_t deviceId) {
    for (const Msp430Part& part : PARTS) {
        if (part.deviceId == deviceId) {
            return &part;
        }
    }
    return nullptr;
}

std::string Msp430PartIds() {
    std::string ids;
    for (const Msp430Part& part : PARTS) {
        char id[8];
        std::snprintf(id, sizeof id, "%s%04X", ids.empty() ? "" : ", ",
                      static_cast<unsigned>(part.deviceId));
        ids += id;
    }
    return ids;
}

bool Msp430SinglePassErase(uint16_t deviceId) {
    const Msp430Part* part = Msp430PartLookup(deviceId);
    return part != nullptr && part->singlePassErase;
}

bool Msp430LockA(uint16_t deviceId) {
    const Msp430Part* part = Msp430PartLookup(deviceId);
    return part != nullptr && part->lockA;
}
