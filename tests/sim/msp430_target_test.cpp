// The programmer's target layer against the simulated device: connect, erase, blank check,
// write, verify and release, for every kind of device the table knows, and the device's
// fault settings.
#include "target/target.h"
#include "tests/sim/msp430_test_util.h"

#include <gtest/gtest.h>

namespace {

// What the programmer should find out about a device from its identifier alone: row is the
// expected index in the device table, the flags are the expected answers of the query functions.
struct DeviceCase {
    uint16_t id;
    uint32_t row;
    bool singlePassErase;
    bool psaHaltedStart;
    bool segmentA; // F2xx: segment A guarded by LOCKA
};

class TargetRun : public ::testing::TestWithParam<DeviceCase> {};

// One whole programming session in the order a user would run it. The steps build on each other:
// the writes need the erase before them, and the final release starts from a vector that the write
// to 0xFF00 put there.
TEST_P(TargetRun, ConnectEraseBlankCheckWriteVerifyRelease) {
    const DeviceCase& c = GetParam();
    DeviceOnLink link(DeviceConfig(c.id));
    ASSERT_TRUE(link.started);
    SimMsp430& device = *link.device;

    ASSERT_EQ(TargetConnect(), 1);
    EXPECT_EQ(currentDevice, c.row);
    EXPECT_EQ(DeviceSinglePassErase(), c.singlePassErase);
    EXPECT_EQ(DevicePsaHaltedStart(), c.psaHaltedStart);
    link.Flush();
    EXPECT_TRUE(device.UnderJtag());
    EXPECT_TRUE(device.WatchdogStopped());

    // The chip still holds its old program: the blank check must see it.
    EXPECT_EQ(BlankCheck(0x8000, 0x4000), 0);

    // F2xx parts keep segment A, and their mass erase spares all of information memory.
    const uint32_t kept = c.segmentA ? 0x10C0 : 0x1100;
    EXPECT_EQ(DeviceProtectedSegmentA(), c.segmentA ? 1 : 0);
    // 0x10C0 - 0x1000 is 192 bytes or 96 words with segment A protected; without it the full 256
    // bytes give 128 words.
    EXPECT_EQ(FlashInfoWords(), (kept - 0x1000) / 2);
    // Snapshot of segment A for the comparison near the end. On parts without the guard kept is
    // 0x1100, so both copies are empty and the comparison holds trivially.
    const std::vector<uint8_t> before(device.Memory() + kept, device.Memory() + 0x1100);
    FlashErase(ERASE_ALL, 0xFE00);
    // The mass erase must have left 0x1000 with its old contents, its own address, before the
    // segments below A are erased separately.
    if (c.segmentA) {
        link.Flush();
        EXPECT_EQ(device.Word(0x1000), 0x1000);
        FlashEraseInfoBelowA();
    }
    link.Flush();
    // On F2xx parts the mass erase is followed by three segment erases, at 0x1000, 0x1040 and
    // 0x1080.
    EXPECT_EQ(device.ErasesCompleted(), c.segmentA ? 4u : 1u);
    // The counter is 32 bits wide because a 16-bit one would wrap at 0xFFFE and never reach the
    // end. At kept it jumps to 0x1100, which skips segment A where there is one and changes
    // nothing elsewhere.
    for (uint32_t a = 0x1000; a < 0x10000; a += 2) {
        if (a == kept) {
            a = 0x1100;
        }
        ASSERT_EQ(device.Word(static_cast<uint16_t>(a)), 0xFFFF) << std::hex << a;
    }
    // Main flash from the largest part's start; on the small parts the memory below it is
    // vacant, and a check from 0x8000 fails there.
    const uint16_t main =
        Msp430PartLookup(c.id) != nullptr && Msp430PartLookup(c.id)->flashStart > 0x8000
            ? Msp430PartLookup(c.id)->flashStart
            : 0x8000;
    // The count follows from the start: from 0x8000 it is 0x4000 words, from 0xF800 it is 0x0400.
    EXPECT_EQ(BlankCheck(main, static_cast<uint16_t>((0x10000 - main) / 2)), 1);
    EXPECT_EQ(BlankCheck(0x8000, 0x4000), main == 0x8000 ? 1 : 0);
    EXPECT_EQ(BlankCheck(0x1000, FlashInfoWords()), 1);
    // The full 128 words take in segment A, which still holds its old data on F2xx parts, so there
    // the check has to fail.
    EXPECT_EQ(BlankCheck(0x1000, 128), c.segmentA ? 0 : 1);

    for (uint16_t block : {main, static_cast<uint16_t>(0xFF00), static_cast<uint16_t>(0x1000)}) {
        std::vector<uint16_t> words = BlockWords(block);
        // Cut to 96 words at 0x1000 on F2xx parts, so that the write stops short of segment A.
        words.resize(block == 0x1000 ? FlashInfoWords() : 128);
        const uint16_t count = static_cast<uint16_t>(words.size());
        FlashWrite(block, count, words.data());
        EXPECT_EQ(VerifyBlock(block, count, words.data()), 1) << std::hex << block;
        link.Flush();
        for (size_t i = 0; i < words.size(); ++i) {
            ASSERT_EQ(device.Word(static_cast<uint16_t>(block + 2 * i)), words[i]);
        }
        // The same range with one word expected otherwise fails.
        words[77] ^= 0x0100;
        EXPECT_EQ(VerifyBlock(block, count, words.data()), 0) << std::hex << block;
    }
    EXPECT_EQ(std::vector<uint8_t>(device.Memory() + kept, device.Memory() + 0x1100), before);
    EXPECT_EQ(device.AccessViolations(), 0u);
    EXPECT_EQ(device.KeyViolations(), 0u);
    EXPECT_EQ(device.WritesCutShort(), 0u);
    // Two blocks of 128 words plus information memory: 384 words, or 352 with segment A protected.
    EXPECT_EQ(device.WordsProgrammed(), 2u * 128 + FlashInfoWords());

    // 0xFFFE asks for a start through the reset vector, not at that address; other addresses, as
    // in ReleaseToAnAddressContinuesThere, go into the PC directly.
    TargetRelease(0xFFFE);
    link.Flush();
    EXPECT_TRUE(device.Released());
    EXPECT_FALSE(device.UnderJtag());
    EXPECT_EQ(device.Pc(), device.Word(0xFFFE)); // started from its reset vector
}

INSTANTIATE_TEST_SUITE_P(Sim, TargetRun,
                         ::testing::Values(DeviceCase{0xF149, 0, false, false, false},
                                           DeviceCase{0xF201, 7, true, false, true},
                                           DeviceCase{0xF213, 8, true, false, true},
                                           DeviceCase{0xF227, 9, true, true, true},
                                           DeviceCase{0xF413, 10, false, false, false},
                                           DeviceCase{0xF46F, 15, true, true, false},
                                           DeviceCase{0xFFFF, 16, false, false, false}));

TEST(TargetAccess, WordsBytesAndBlocks) {
    DeviceOnLink link(DeviceConfig(0x1132));
    ASSERT_EQ(TargetConnect(), 1);
    // The identifier lies in memory high byte first, 0x11 then 0x32, so a little-endian word read
    // gives it with its bytes swapped.
    EXPECT_EQ(TargetRead(16, 0x0FF0), 0x3211);
    EXPECT_EQ(TargetRead(8, 0x0FF0), 0x11);
    EXPECT_EQ(TargetRead(8, 0x0FF1), 0x32);
    TargetWrite(16, 0x0200, 0xBEEF);
    TargetWrite(8, 0x0203, 0x5A);
    EXPECT_EQ(TargetRead(16, 0x0200), 0xBEEF);
    // The byte went to the odd address and so into the upper half of the word; the lower half
    // stays zero.
    EXPECT_EQ(TargetRead(16, 0x0202), 0x5A00);
    const uint16_t words[5] = {1, 0x2222, 0x3333, 0x4444, 0xFFFE};
    TargetWriteBlock(0x0280, 5, words); // inside the 256 bytes of RAM
    link.Flush();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(link.device->Word(static_cast<uint16_t>(0x0280 + 2 * i)), words[i]);
    }
    uint16_t back[5] = {};
    TargetReadBlock(0x0280, 5, back);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back[i], words[i]);
    }
    // A watchdog write without its key resets the device.
    const uint32_t resets = link.device->Resets();
    TargetWrite(16, 0x0120, 0x0080);
    link.Flush();
    EXPECT_EQ(link.device->Resets(), resets + 1);
}

// Read back: every word of flash as the device holds it, one 16-bit capture a word beyond the
// block's fixed set-up; a range that starts on an odd block and crosses blocks included.
TEST(TargetAccess, ReadWordsGivesTheDeviceMemory) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    for (uint32_t a = 0x1000; a < 0x10000; a += 2) {
        // The multiplier is odd, so no two even addresses get the same word, and a read that is
        // off by one or repeats a word cannot pass.
        link.device->SetWord(static_cast<uint16_t>(a), static_cast<uint16_t>(a * 0x9E37u + 7));
    }
    struct Range {
        uint16_t address, count;
    };
    for (Range r : {Range{0x1000, 128}, Range{0x8000, 128}, Range{0xFF00, 128}, Range{0x10FE, 3},
                    Range{0xC0F0, 300}, Range{0x2000, 1}}) {
        std::vector<uint16_t> words(r.count, 0);
        // gdwTdo counts sampled TDO bits, so its growth across a call tells how many bits that
        // call read back.
        const uint32_t before = gdwTdo;
        TargetReadWords(r.address, r.count, words.data());
        const uint32_t samples = gdwTdo - before;
        for (uint16_t i = 0; i < r.count; ++i) {
            ASSERT_EQ(words[i], link.device->Word(static_cast<uint16_t>(r.address + 2 * i)))
                << std::hex << r.address << " word " << i;
        }
        std::vector<uint16_t> none;
        const uint32_t setUp = gdwTdo;
        // A read of zero words costs just the fixed set-up. Taking that off leaves 16 samples a
        // word, for example 2048 for a block of 128.
        TargetReadWords(r.address, 0, none.data());
        EXPECT_EQ(samples - (gdwTdo - setUp), 16u * r.count) << std::hex << r.address;
    }
}

TEST(TargetAccess, ReleaseToAnAddressContinuesThere) {
    DeviceOnLink link(DeviceConfig(0xF149));
    ASSERT_EQ(TargetConnect(), 1);
    TargetRelease(0xF000);
    link.Flush();
    EXPECT_TRUE(link.device->Released());
    EXPECT_EQ(link.device->Pc(), 0xF000);
}

TEST(TargetAccess, UnknownIdentifierIsReadButNotFound) {
    DeviceOnLink link(DeviceConfig(0x1234));
    EXPECT_EQ(TargetConnect(), 0);
    EXPECT_EQ(TargetConnectReport().fault, CONNECT_UNKNOWN_DEVICE);
    EXPECT_EQ(TargetConnectReport().identifier, 0x1234);
    EXPECT_EQ(TargetConnectReport().identity, JTAG_IDENTITY);
    // An index one past the last row stands for no device found.
    EXPECT_EQ(currentDevice, DEVICE_TABLE_SIZE);
    link.Flush();
    EXPECT_EQ(link.device->Resets(), 0u); // no reset after a failed lookup
}

// ---- fault settings ----

enum Stage { FAILS_CONNECT, FAILS_VERIFY, SUCCEEDS };

// A fault setting with the stage at which it must show. setup is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct FaultCase {
    const char* name;
    void (*setup)(Msp430Config&);
    Stage outcome;
    ConnectFault fault; // what TargetConnectReport tells
};

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, ShowsWhereItShould) {
    Msp430Config config = DeviceConfig(0xF149);
    GetParam().setup(config);
    DeviceOnLink link(config);
    ASSERT_TRUE(link.started);
    const uint16_t connected = TargetConnect();
    EXPECT_EQ(connected, GetParam().outcome == FAILS_CONNECT ? 0 : 1);
    EXPECT_EQ(TargetConnectReport().fault, GetParam().fault);
    if (!connected) {
        return;
    }
    FlashErase(ERASE_ALL, 0xFE00);
    // This must pass for the stuck cells as well: a cell stuck at one looks erased, so the fault
    // cannot show before something is written.
    ASSERT_EQ(BlankCheck(0x8000, 0x4000), 1);
    std::vector<uint16_t> words = BlockWords(0x8000);
    FlashWrite(0x8000, 128, words.data());
    EXPECT_EQ(VerifyBlock(0x8000, 128, words.data()), GetParam().outcome == SUCCEEDS ? 1 : 0);
}

// The pairs 50 and 51 mark the limit from both sides: the programmer looks 50 times for the ready
// state and then gives up.
INSTANTIATE_TEST_SUITE_P(
    Sim, Fault,
    ::testing::Values(
        FaultCase{"none", [](Msp430Config&) {}, SUCCEEDS, CONNECT_OK},
        FaultCase{"locked", [](Msp430Config& c) { c.locked = true; }, FAILS_CONNECT,
                  CONNECT_FUSE_BLOWN},
        FaultCase{"jtagid88", [](Msp430Config& c) { c.jtagIdentity = 0x88; }, FAILS_CONNECT,
                  CONNECT_WRONG_IDENTITY},
        FaultCase{"ready50", [](Msp430Config& c) { c.readyCaptures = 50; }, SUCCEEDS, CONNECT_OK},
        FaultCase{"ready51", [](Msp430Config& c) { c.readyCaptures = 51; }, FAILS_CONNECT,
                  CONNECT_NOT_UNDER_JTAG},
        FaultCase{"readyNever", [](Msp430Config& c) { c.readyCaptures = 0; }, FAILS_CONNECT,
                  CONNECT_NOT_UNDER_JTAG},
        FaultCase{"fetch50", [](Msp430Config& c) { c.fetchCaptures = 50; }, SUCCEEDS, CONNECT_OK},
        FaultCase{"jtagIdAllOnes", [](Msp430Config& c) { c.jtagIdentity = 0xFF; }, FAILS_CONNECT,
                  CONNECT_NO_ANSWER},
        FaultCase{"jtagIdZero", [](Msp430Config& c) { c.jtagIdentity = 0x00; }, FAILS_CONNECT,
                  CONNECT_NO_ANSWER},
        FaultCase{"unknownId", [](Msp430Config& c) { c.deviceId = 0xF150; }, FAILS_CONNECT,
                  CONNECT_UNKNOWN_DEVICE},
        FaultCase{"fetchNever", [](Msp430Config& c) { c.fetchCaptures = 0; }, FAILS_CONNECT,
                  CONNECT_NO_FETCH},
        FaultCase{"stuckWord",
                  [](Msp430Config& c) {
                      // The last word of the block that the test writes; a stuck address outside
                      // 0x8000-0x80FF would go unnoticed by the verify.
                      c.stuck.push_back({0x80FE, 0xFFFF});
                  },
                  FAILS_VERIFY, CONNECT_OK},
        FaultCase{"stuckBit",
                  [](Msp430Config& c) {
                      // The bit has to be one that the test data clears. The first word of
                      // BlockWords(0x8000) is 0x8F0F, where bit 4 is zero, so the stuck cell turns
                      // it into 0x8F1F.
                      c.stuck.push_back({0x8000, 0x0010});
                  },
                  FAILS_VERIFY, CONNECT_OK}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(Fault, FetchStateNeedsTheConfiguredCaptures) {
    for (int n : {1, 2, 50, 51}) {
        Msp430Config config = DeviceConfig(0xF149);
        config.fetchCaptures = n;
        DeviceOnLink link(config);
        ASSERT_EQ(TargetConnect(), 1);
        const uint32_t before = gdwTdo;
        EXPECT_EQ(TargetSyncFetch(), n <= 50 ? 1 : 0) << n;
        // Each attempt captures 16 bits and the search stops at the first success: 32 samples for
        // n = 2, but 800 for n = 51, where all 50 attempts are used up.
        EXPECT_EQ(gdwTdo - before, 16u * (n <= 50 ? n : 50)) << n;
    }
}

TEST(Fault, StuckCellsKeepTheirOnes) {
    Msp430Config config = DeviceConfig(0xF149);
    config.stuck.push_back({0x8002, 0x0001});
    config.stuck.push_back({0x8004, 0xFFFF});
    DeviceOnLink link(config);
    ASSERT_EQ(TargetConnect(), 1);
    FlashErase(ERASE_ALL, 0xFE00);
    const uint16_t words[3] = {0x0000, 0x1234, 0x0000};
    FlashWrite(0x8000, 3, words);
    link.Flush();
    EXPECT_EQ(link.device->Word(0x8000), 0x0000);
    // The stuck mask is ORed into what was written: 0x1234 | 0x0001 = 0x1235. The unlisted
    // neighbour at 0x8000 does go to zero.
    EXPECT_EQ(link.device->Word(0x8002), 0x1235);
    EXPECT_EQ(link.device->Word(0x8004), 0xFFFF);
}

// A spoiled TDO bit strikes the register it names, once: the word read at an address (by quick
// read or by a memory access) or the signature of the run from an address; bit 15 comes out
// first. A signature over the spoiled word is not spoiled, nor another block's signature.
TEST(Fault, TdoSpoilsTheNamedBitOfTheNamedRegisterOnce) {
    Msp430Config config = DeviceConfig(0xF149);
    // Each entry says whether it strikes a signature, then the address and the bit.
    config.tdoFaults = {{false, 0x8010, 3}, {false, 0x0200, 15}, {true, 0xFF00, 0}};
    DeviceOnLink link(config);
    ASSERT_EQ(TargetConnect(), 1);
    SimMsp430& device = *link.device;
    const auto blockOf = [&device](uint16_t address) {
        std::vector<uint16_t> words(128);
        for (uint16_t i = 0; i < 128; ++i) {
            words[i] = device.Word(static_cast<uint16_t>(address + 2 * i));
        }
        return words;
    };
    // The range contains 0x8010, yet its verify passes and does not use up that fault, which is
    // still there for the first read below.
    EXPECT_EQ(VerifyBlock(0x8000, 128, blockOf(0x8000).data()), 1);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint16_t> words(128);
        TargetReadWords(0x8000, 128, words.data());
        std::vector<uint16_t> want = blockOf(0x8000);
        if (pass == 0) {
            // 0x8010 is word 8 of the block, and bit 3 is the mask 0x0008. The second pass must
            // come back unspoiled.
            want[8] ^= 0x0008;
        }
        EXPECT_EQ(words, want) << "pass " << pass;
    }
    TargetWrite(16, 0x0200, 0xBEEF);
    // Bit 15 flipped turns 0xBEEF into 0x3EEF; the repeated read shows that memory itself was
    // right.
    EXPECT_EQ(TargetRead(16, 0x0200), 0x3EEF);
    EXPECT_EQ(TargetRead(16, 0x0200), 0xBEEF);
    EXPECT_EQ(VerifyBlock(0xFE00, 128, blockOf(0xFE00).data()), 1);
    EXPECT_EQ(VerifyBlock(0xFF00, 128, blockOf(0xFF00).data()), 0);
    EXPECT_EQ(VerifyBlock(0xFF00, 128, blockOf(0xFF00).data()), 1);
}

// Starts the link by hand because DeviceOnLink would put a device on the pins, and so has to close
// it itself as well.
TEST(Fault, NoTargetOnThePins) {
    ASSERT_TRUE(AdapterSelect("sim:target=none"));
    LinkSettings settings = {230400, 0, 0x0B, false};
    ASSERT_TRUE(LinkStart(settings));
    EXPECT_EQ(TargetConnect(), 0);
    LinkClose();
}

} // namespace

namespace {

// Each identifier has the memory map of the largest part behind it and the RAM of the
// smallest: memory beyond reads 0x3FFF and keeps nothing written to it.
struct MapCase {
    uint16_t id;
    uint16_t flashStart; // option flashstart=, 0 none
    // ramEnd is the first address after RAM, mainStart the first of main flash.
    uint16_t ramEnd, mainStart;
};

class MemoryMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(MemoryMap, VacantMemoryReadsAJumpToItselfAndKeepsNothing) {
    const MapCase& c = GetParam();
    Msp430Config config = DeviceConfig(c.id);
    config.flashStart = c.flashStart;
    DeviceOnLink link(config);
    ASSERT_EQ(TargetConnect(), 1);
    const uint16_t lastRam = static_cast<uint16_t>(c.ramEnd - 2);
    // The first and last words of RAM must keep the value, and the word right after them must not.
    for (uint16_t a : {static_cast<uint16_t>(0x0200), lastRam, c.ramEnd}) {
        TargetWrite(16, a, 0x1234);
        EXPECT_EQ(TargetRead(16, a), a < c.ramEnd ? 0x1234 : 0x3FFF) << std::hex << a;
    }
    TargetWrite(8, c.ramEnd, 0x12);
    // A vacant word reads 0x3FFF, so its low byte is 0xFF and its high byte 0x3F.
    EXPECT_EQ(TargetRead(8, c.ramEnd), 0xFF);
    EXPECT_EQ(TargetRead(8, static_cast<uint16_t>(c.ramEnd + 1)), 0x3F);
    // the boot ROM and information memory are there on every part
    EXPECT_EQ(TargetRead(16, 0x0FF0), static_cast<uint16_t>((c.id >> 8) | (c.id << 8)));
    EXPECT_EQ(TargetRead(16, 0x1000), 0x1000);
    // main flash from its start, vacant below it; a flash write there goes nowhere
    EXPECT_EQ(TargetRead(16, c.mainStart), c.mainStart);
    // Where main flash starts at 0x1100 the word below it is information memory, not vacant, so
    // there is nothing to check.
    if (c.mainStart > 0x1100) {
        const uint16_t below = static_cast<uint16_t>(c.mainStart - 2);
        EXPECT_EQ(TargetRead(16, below), 0x3FFF);
        link.device->EraseFlash();
        // Zero would clear every bit it reached, so a write that landed could not be mistaken for
        // vacant memory.
        const uint16_t word = 0;
        FlashWrite(below, 1, &word);
        EXPECT_EQ(TargetRead(16, below), 0x3FFF);
        // The write is ignored, not refused: it raises no violation and does not count as a
        // programmed word.
        EXPECT_EQ(link.device->AccessViolations(), 0u);
        EXPECT_EQ(link.device->WordsProgrammed(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, MemoryMap,
    ::testing::Values(MapCase{0xF149, 0, 0x0300, 0x1100}, MapCase{0xF149, 0xE000, 0x0300, 0xE000},
                      MapCase{0xF16C, 0, 0x0A00, 0x2500}, MapCase{0xF112, 0, 0x0280, 0xF000},
                      MapCase{0xF201, 0, 0x0280, 0xF800}, MapCase{0xF227, 0, 0x0400, 0x8000},
                      MapCase{0xF449, 0, 0x0600, 0x1100}, MapCase{0xFFFF, 0, 0x0A00, 0x1100}));

} // namespace
