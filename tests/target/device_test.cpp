// Identification: every way TargetConnect can end, and a lookup that finds no row.
#include "tests/target/target_fixture.h"

#include <vector>

namespace {

// Runs TargetConnect against scripted device answers and checks its result, the row left in
// currentDevice and the traffic on the lines. Each case feeds both sides: the test body queues its
// answers on the responder, and ConnectScript builds the expected sequence from the same values,
// cut off where the connection must stop. A separate test calls DeviceLookup directly with
// identifiers the table lacks.
struct ConnectCase {
    const char* name;
    std::vector<uint16_t> fuse; // the answers to 0xAAAA, one per try made
    uint16_t identity;
    int readyAt; // the poll that first shows 0x0200; 0: never
    uint16_t idWord;
    uint16_t identityAfterReset;
    uint16_t result;
    uint32_t row; // currentDevice afterwards (it starts at 5)
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

// The match is exact: 0x5554 and 0xD555 each differ from 0x5555 in one bit and count as not blown,
// as the F46F case needs.
bool Blown(uint16_t answer) {
    return answer == 0x5555;
}

// The connection as the protocol runs it, up to the step where this device stops it.
TargetScript ConnectScript(const ConnectCase& c) {
    TargetScript s;
    s.TapReset();
    for (uint16_t answer : c.fuse) {
        s.Ir(JI_CTL_SAMPLE).Exchange(0xAAAA, answer);
        if (Blown(answer)) {
            return s;
        }
    }
    s.Control(0x2401).IrCapture(JI_CTL_SAMPLE, c.identity);
    if (c.identity != 0x89) {
        return s;
    }
    // With readyAt 0 no poll number equals it, so all 50 polls answer 0 and the script ends there;
    // with 50 the last poll still succeeds.
    const int polls = c.readyAt ? c.readyAt : 50;
    for (int i = 1; i <= polls; ++i) {
        s.Exchange(0x0000, i == c.readyAt ? 0x0200 : 0x0000);
    }
    if (!c.readyAt) {
        return s;
    }
    s.Read(16, 0x0FF0, c.idWord);
    if (c.row == DEVICE_TABLE_SIZE) {
        return s; // not in the table: no reset
    }
    // The reset check follows the lookup, so a wrong identity here gives result 0 but keeps the
    // row found: WrongIdentityAfterReset expects row 0, not the starting 5.
    return s.PorCheck(c.identityAfterReset);
}

class ConnectTest : public TargetTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, EndsWhereTheDeviceStopsIt) {
    const ConnectCase& c = GetParam();
    for (uint16_t answer : c.fuse) {
        device.QueueDr(JI_CTL_SAMPLE, {answer});
    }
    for (int i = 1; i <= (c.readyAt ? c.readyAt : 50); ++i) {
        device.QueueDr(JI_CTL_SAMPLE, {static_cast<uint16_t>(i == c.readyAt ? 0x0200 : 0)});
    }
    device.irAnswers = {c.identity, c.identityAfterReset};
    device.QueueDr(JI_MEM_DATA, {c.idWord});
    // No successful case ends on row 5, so finding it afterwards means the lookup was not reached.
    currentDevice = 5;
    EXPECT_EQ(TargetConnect(), c.result);
    EXPECT_EQ(currentDevice, c.row);
    ExpectScript(ConnectScript(c));
}

// idWord holds the identifier with its bytes swapped: 0x49F1 finds 0xF149 in row 0 and 0x3211
// finds 0x1132 in row 4, while 0xF149 becomes 0x49F1, which no row has, and leaves 17.
INSTANTIATE_TEST_SUITE_P(
    Devices, ConnectTest,
    ::testing::Values(ConnectCase{"F149", {0, 0, 0}, 0x89, 1, 0x49F1, 0x89, 1, 0},
                      ConnectCase{"F1132ReadyAtLastPoll", {0, 0, 0}, 0x89, 50, 0x3211, 0x89, 1, 4},
                      ConnectCase{"BlankIdentifier", {0, 0, 0}, 0x89, 2, 0xFFFF, 0x89, 1, 16},
                      ConnectCase{"F46F", {0x5554, 0xD555, 0xAAAA}, 0x89, 1, 0x6FF4, 0x89, 1, 15},
                      ConnectCase{"FuseBlownFirstTry", {0x5555}, 0x89, 1, 0x49F1, 0x89, 0, 5},
                      ConnectCase{"FuseBlownSecondTry", {0, 0x5555}, 0x89, 1, 0x49F1, 0x89, 0, 5},
                      ConnectCase{"FuseBlownThirdTry", {0, 0, 0x5555}, 0x89, 1, 0x49F1, 0x89, 0, 5},
                      ConnectCase{"WrongIdentity", {0, 0, 0}, 0x88, 1, 0x49F1, 0x89, 0, 5},
                      ConnectCase{"NeverReady", {0, 0, 0}, 0x89, 0, 0x49F1, 0x89, 0, 5},
                      ConnectCase{"UnknownIdentifier", {0, 0, 0}, 0x89, 1, 0x0000, 0x89, 0, 17},
                      ConnectCase{"UnswappedIdentifier", {0, 0, 0}, 0x89, 1, 0xF149, 0x89, 0, 17},
                      ConnectCase{
                          "WrongIdentityAfterReset", {0, 0, 0}, 0x89, 1, 0x49F1, 0x19, 0, 0}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

TEST(DeviceTableTest, FailedLookupNamesNoRowAndTheAccessorsReadNothing) {
    const uint16_t unknown[] = {0x0000, 0x49F1, 0xF14A, 0x1133};
    for (uint16_t id : unknown) {
        currentDevice = 9; // a row with every flag the programmer consults set
        EXPECT_FALSE(DeviceLookup(id));
        EXPECT_EQ(currentDevice, 17u);
        EXPECT_EQ(DeviceSinglePassErase(), 0);
        EXPECT_EQ(DevicePsaHaltedStart(), 0);
        EXPECT_EQ(DeviceFlag1() | DeviceFlag2() | DeviceFlag3() | DeviceFlag6() | DeviceFlag7(), 0);
    }
    // An index far past the table must read as no row too, not just the 17 that a failed lookup
    // leaves.
    currentDevice = 0xFFFFFFFFu;
    EXPECT_EQ(DeviceFlag6(), 0);
    currentDevice = 0;
}

} // namespace
