// What the programmer knows of each part behind a device identifier: its family, its
// information memory, its CPU, its memory map and its flash timing. One row per identifier;
// adding a part is adding a row.
#include "target/steps.h"

namespace {

// Cycles of the flash timing generator (family user's guides). The FG46xx parts share the
// F2xx timing; their cumulative program time is taken as the stricter F1xx/F4xx figure.
const FlashTimingRecord TIMING_F1_F4 = {35, 30, 21, 6, 4819, 5297, 4000};
const FlashTimingRecord TIMING_F2 = {30, 25, 18, 6, 4819, 10593, 10000};
const FlashTimingRecord TIMING_FG46 = {30, 25, 18, 6, 4819, 10593, 4000};

// Main flash: where the largest part behind the identifier starts it (it ends at 0xFFFF);
// RAM: from 0x0200, the size of the smallest part, the most code run on the chip may use.
const PartRecord PART_TABLE[] = {
    // deviceId, family, segmentALocked, cpu, flashStart, ramBytes, timing
    {0xF149, "MSP430F13x/F14x", 0, CPU_MSP430, 0x1100, 256, &TIMING_F1_F4},
    {0xF169, "MSP430F15x/F16x", 0, CPU_MSP430, 0x1100, 512, &TIMING_F1_F4},
    {0xF16C, "MSP430F161x", 0, CPU_MSP430, 0x2500, 2048, &TIMING_F1_F4},
    {0xF112, "MSP430F11x", 0, CPU_MSP430, 0xF000, 128, &TIMING_F1_F4},
    {0x1132, "MSP430F11x2", 0, CPU_MSP430, 0xE000, 256, &TIMING_F1_F4},
    {0xF123, "MSP430F12x", 0, CPU_MSP430, 0xE000, 256, &TIMING_F1_F4},
    {0x1232, "MSP430F12x2", 0, CPU_MSP430, 0xE000, 256, &TIMING_F1_F4},
    {0xF201, "MSP430F20xx", 1, CPU_MSP430, 0xF800, 128, &TIMING_F2},
    {0xF213, "MSP430F21x1", 1, CPU_MSP430, 0xE000, 128, &TIMING_F2},
    {0xF227, "MSP430F22xx", 1, CPU_MSP430, 0x8000, 512, &TIMING_F2},
    {0xF413, "MSP430F41x", 0, CPU_MSP430, 0x8000, 256, &TIMING_F1_F4},
    {0xF427, "MSP430FE42x", 0, CPU_MSP430, 0x8000, 256, &TIMING_F1_F4},
    {0xF437, "MSP430F43x", 0, CPU_MSP430, 0x8000, 512, &TIMING_F1_F4},
    {0xF439, "MSP430F43x", 0, CPU_MSP430, 0x1100, 2048, &TIMING_F1_F4},
    {0xF449, "MSP430F44x", 0, CPU_MSP430, 0x1100, 1024, &TIMING_F1_F4},
    {0xF46F, "MSP430FG46xx", 0, CPU_MSP430X, 0x2100, 2048, &TIMING_FG46},
    // Both identification bytes erased: nothing is known of the part, so its map is the
    // widest any identifier has and its RAM the smallest.
    {0xFFFF, "identification bytes erased (0xFF 0xFF)", 0, CPU_MSP430, 0x1100, 128, &TIMING_F1_F4},
};

} // namespace

const PartRecord* PartLookup(uint16_t deviceId) {
    for (const PartRecord& part : PART_TABLE) {
        if (part.deviceId == deviceId) {
            return &part;
        }
    }
    return nullptr;
}

const PartRecord* CurrentPart() {
    if (currentDevice >= DEVICE_TABLE_SIZE) {
        return nullptr;
    }
    return PartLookup(static_cast<uint16_t>(DeviceTable[currentDevice].deviceId));
}
