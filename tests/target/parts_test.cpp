// The device table, the programmer's part table and the simulator's parts, held against each
// other and against the 17 rows of the device table as the protocol defines them.
#include "sim/msp430.h"
#include "target/target.h"

#include <gtest/gtest.h>

namespace {

// deviceId, flag 1, flag 2, flag 3, singlePassErase, psaHaltedStart, flag 6, flag 7
const uint32_t kDeviceRows[17][8] = {
    {0xF149, 0, 0, 1, 0, 0, 1, 0}, {0xF169, 0, 0, 1, 0, 0, 1, 0}, {0xF16C, 0, 0, 1, 0, 0, 1, 0},
    {0xF112, 1, 0, 1, 0, 0, 1, 0}, {0x1132, 1, 0, 1, 0, 0, 1, 0}, {0xF123, 1, 0, 0, 0, 0, 1, 0},
    {0x1232, 1, 0, 1, 0, 0, 1, 0}, {0xF201, 1, 0, 1, 1, 0, 1, 1}, {0xF213, 1, 0, 1, 1, 0, 1, 0},
    {0xF227, 1, 0, 1, 1, 1, 1, 1}, {0xF413, 0, 0, 0, 0, 0, 1, 0}, {0xF427, 0, 0, 1, 0, 0, 1, 0},
    {0xF437, 0, 0, 1, 0, 0, 1, 0}, {0xF439, 0, 0, 1, 0, 0, 1, 0}, {0xF449, 0, 0, 1, 0, 0, 1, 0},
    {0xF46F, 0, 1, 1, 1, 1, 1, 0}, {0xFFFF, 0, 0, 1, 0, 0, 1, 0},
};

TEST(DeviceTableTest, LookupFindsEachRowAndTheAccessorsReadItsFlags) {
    ASSERT_EQ(DEVICE_TABLE_SIZE, 17u);
    for (uint32_t row = 0; row < 17; ++row) {
        ASSERT_TRUE(DeviceLookup(static_cast<uint16_t>(kDeviceRows[row][0])));
        EXPECT_EQ(currentDevice, row);
        EXPECT_EQ(DeviceTable[row].deviceId, kDeviceRows[row][0]);
        const uint32_t flags[7] = {
            DeviceFlag1(),          DeviceFlag2(), DeviceFlag3(), DeviceSinglePassErase(),
            DevicePsaHaltedStart(), DeviceFlag6(), DeviceFlag7()};
        for (int f = 0; f < 7; ++f) {
            EXPECT_EQ(flags[f], kDeviceRows[row][f + 1]) << "row " << row << " field " << f + 1;
        }
    }
    currentDevice = 0;
}

// Every row of the device table has its part, and the connected device's part is its row's.
TEST(PartTableTest, EveryDeviceRowHasItsPart) {
    for (uint32_t row = 0; row < DEVICE_TABLE_SIZE; ++row) {
        const uint16_t id = static_cast<uint16_t>(DeviceTable[row].deviceId);
        const PartRecord* part = PartLookup(id);
        ASSERT_NE(part, nullptr) << std::hex << id;
        EXPECT_EQ(part->deviceId, id);
        ASSERT_NE(part->timing, nullptr);
        ASSERT_TRUE(DeviceLookup(id));
        EXPECT_EQ(CurrentPart(), part);
        // Flash ends at 0xFFFF, starts on a 256-byte boundary above information memory, and
        // code run on the chip has at least the 128 bytes of the smallest part.
        EXPECT_GE(part->flashStart, 0x1100);
        EXPECT_EQ(part->flashStart % 0x100, 0);
        EXPECT_GE(part->ramBytes, 128);
    }
    EXPECT_FALSE(DeviceLookup(0x0000));
    EXPECT_EQ(CurrentPart(), nullptr);
    EXPECT_EQ(PartLookup(0x1234), nullptr);
    currentDevice = 0;
}

// What the programmer believes of each part is what the simulated chip does. The erased
// identification row names no real part, so the simulator has none for it.
TEST(PartTableTest, ProgrammerAndSimulatorAgreeOnEveryPart) {
    for (uint32_t row = 0; row < DEVICE_TABLE_SIZE; ++row) {
        const uint16_t id = static_cast<uint16_t>(DeviceTable[row].deviceId);
        const PartRecord* part = PartLookup(id);
        const Msp430Part* chip = Msp430PartLookup(id);
        if (id == 0xFFFF) {
            EXPECT_EQ(chip, nullptr);
            continue;
        }
        ASSERT_NE(chip, nullptr) << std::hex << id;
        SCOPED_TRACE(testing::Message() << std::hex << id);
        EXPECT_EQ(chip->flashStart, part->flashStart);
        EXPECT_EQ(chip->ramBytes, part->ramBytes);
        EXPECT_EQ(chip->lockA, part->segmentALocked != 0);
        EXPECT_EQ(chip->cpuX, part->cpu == CPU_MSP430X);
        EXPECT_EQ(chip->singlePassErase, DeviceTable[row].singlePassErase != 0);
        const FlashTimingRecord& t = *part->timing;
        EXPECT_EQ(chip->timing.word, t.wordCycles);
        EXPECT_EQ(chip->timing.blockFirst, t.blockFirstCycles);
        EXPECT_EQ(chip->timing.blockNext, t.blockNextCycles);
        EXPECT_EQ(chip->timing.blockEnd, t.blockEndCycles);
        EXPECT_EQ(chip->timing.segmentErase, t.segmentEraseCycles);
        EXPECT_EQ(chip->timing.massErase, t.massEraseCycles);
        EXPECT_EQ(chip->timing.cumulativeProgramUs, t.cumulativeProgramUs);
    }
}

// Facts of the family that each table must carry: the F2xx information memory, the extended
// CPU of the FG46xx, and the map of parts whose flash starts high.
TEST(PartTableTest, FamilyFacts) {
    struct Fact {
        uint16_t id;
        bool segmentA;
        bool cpuX;
        uint16_t flashStart;
        uint16_t ramBytes;
    };
    const Fact facts[] = {
        {0xF149, false, false, 0x1100, 256}, {0xF112, false, false, 0xF000, 128},
        {0xF201, true, false, 0xF800, 128},  {0xF213, true, false, 0xE000, 128},
        {0xF227, true, false, 0x8000, 512},  {0xF46F, false, true, 0x2100, 2048},
    };
    for (const Fact& f : facts) {
        const PartRecord* part = PartLookup(f.id);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->segmentALocked != 0, f.segmentA) << std::hex << f.id;
        EXPECT_EQ(part->cpu == CPU_MSP430X, f.cpuX) << std::hex << f.id;
        EXPECT_EQ(part->flashStart, f.flashStart) << std::hex << f.id;
        EXPECT_EQ(part->ramBytes, f.ramBytes) << std::hex << f.id;
    }
    EXPECT_EQ(PartLookup(0xF227)->timing->cumulativeProgramUs, 10000);
    EXPECT_EQ(PartLookup(0xF449)->timing->cumulativeProgramUs, 4000);
}

} // namespace
