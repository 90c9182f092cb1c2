// The values of -B and -T, and the -A switch's check of a driver's options before any open.
#include "adapter/adapter.h"
#include "link/link.h"
#include "sim/sim_adapter.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>

namespace {

// A switch value as typed and the int it must be read as.
struct ValueCase {
    const char* text;
    int value;
};

// What the Microsoft runtime's atoi gives: glibc's wraps the numbers beyond int instead
// (99999999999 would read as 1215752191 there).
TEST(LinkSwitchValue, ReadsAsTheMicrosoftRuntimeDoesAndSaturates) {
    // Leading white space is skipped, one sign is taken, and digits are read in decimal up to the
    // first other character; without digits the result is 0. So "0x10" stops at the x and gives 0,
    // and "007" gives 7. Beyond int the value sticks at the nearer limit: 4294967296, which is
    // 2^32, gives INT_MAX where wrapping would give 0. The limit goes by value and not by length,
    // so a long run of zeros before 12 is still 12.
    const ValueCase cases[] = {
        {"", 0},
        {"9600", 9600},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-7", -7},
        {"1200x", 1200},
        {"12 34", 12},
        {"x12", 0},
        {"- 5", 0},
        {"--5", 0},
        {"+-5", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967296", INT_MAX},
        {"99999999999", INT_MAX},
        {"99999999999999999999999999999999", INT_MAX},
        {"-2147483647", -INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999999999999", INT_MIN},
        {"00000000000000000000000000000012", 12},
    };
    for (const ValueCase& c : cases) {
        // The quotes make an empty text or leading white space visible in a failure message.
        EXPECT_EQ(LinkSwitchValue(c.text), c.value) << '"' << c.text << '"';
    }
}

// The number is first held within int and then converted to the width of its field, so the order
// matters. For -T, 300 is 0x12C and keeps its low byte, 44. But 4294967340, which is 2^32 + 44,
// first becomes 0x7FFFFFFF and so gives 0xFF. For -B, -1 becomes 0xFFFFFFFF.
TEST(LinkSwitch, BaudAndLatencyTakeTheSaturatedValueAsBefore) {
    struct Case {
        int letter;
        const char* value;
        // The -T rows expect the 230400 put in beforehand: setting the latency must leave the baud
        // rate alone.
        uint32_t baud;
        // Eight bits wide, so INT_MAX ends as 0xFF and INT_MIN as 0x00. The -B rows expect the
        // initial 0.
        uint8_t latency;
    } cases[] = {
        {'B', "99999999999", 0x7FFFFFFFu, 0},  {'B', "-1", 0xFFFFFFFFu, 0},
        {'B', "-99999999999", 0x80000000u, 0}, {'T', "300", 230400, 44},
        {'T', "99999999999", 230400, 0xFF},    {'T', "-99999999999", 230400, 0x00},
        {'T', "4294967340", 230400, 0xFF}, // glibc's atoi: 44
    };
    for (const Case& c : cases) {
        LinkSettings settings = {230400, 0, 0x0B, false};
        // An out-of-range number is still a switch taken, so the result is 1 in each row.
        EXPECT_EQ(LinkSwitch(c.letter, c.value, &settings), 1);
        EXPECT_EQ(settings.dwBaudRate, c.baud) << c.value;
        EXPECT_EQ(settings.bLatency, c.latency) << c.value;
    }
}

// What the simulator's refusals add: every option for one not known, the values of one whose
// value is refused (for id= the parts it plays).
#define SIM_OPTIONS_LINE                                                                           \
    "sim: the options are id=, flash=, vcd=, state=, target=, segmenta=, clockpace=, locked, "     \
    "jtagid=, fetch=, ready=, flashstart=, deadrow=, cpustop=, stuck=, record=, pace=, "           \
    "interrupt=, savestop=, suspend=, vanish=, stall=, usb=, usbshare=, usbsched=, fail= "         \
    "(quillon "                                                                                    \
    "-H says what each does)\n"
// Joined to the neighbouring string literals at compile time. The refusal is compared as a whole,
// so the ids, their order and the commas must match the simulator's message exactly.
#define SIM_PART_IDS                                                                               \
    "F149, F169, F16C, F112, 1132, F123, 1232, F201, F213, F227, F413, F427, F437, "               \
    "F439, F449, F46F"

// One row of the option table. The message also decides the expected result: an empty one means
// the switch is taken, any other that it is refused.
struct OptionCase {
    const char* value;   // what follows -A
    const char* message; // on standard error; "" when the switch is taken
};

// GoogleTest finds this by its argument's namespace, so it has to stay beside OptionCase. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.value;
}

// A refused option is an error on standard error, line by line; nothing goes to standard output.
void ExpectAllRefusals(const Said& said) {
    // A switch that was taken may have said nothing at all; the loop then has no lines to look at
    // and passes.
    for (const SaidLine& line : said.Lines()) {
        EXPECT_EQ(line.severity, SAY_ERROR) << line.text;
    }
}

class AdapterOptionTest : public testing::TestWithParam<OptionCase> {};

// The whole text on standard error is compared, so a taken switch must also be silent there. A
// refused sim value gives two lines, the option as typed and then what it takes. An unknown sim
// option gives the list of options, and d2xx says it all in one line.
TEST_P(AdapterOptionTest, RefusedAtTheSwitchNamingTheOptionWithNothingOpened) {
    const OptionCase& c = GetParam();
    // The record is shared by the tests of the program. Calls left from an earlier one would make
    // the check for an empty record fail.
    SimRecordClear();
    Said said;
    LinkSettings settings = {230400, 0, 0x0B, false};
    int taken = LinkSwitch('A', c.value, &settings);
    // LinkSwitch answers 1 for a switch taken and 0 for one refused.
    EXPECT_EQ(taken, *c.message == '\0' ? 1 : 0);
    EXPECT_EQ(said.Errors(), c.message);
    ExpectAllRefusals(said);
    EXPECT_TRUE(SimRecord().empty()) << "the switch opens nothing";
}

// The rows sit on both sides of each limit. vanish= takes 18446744073709551615, which is 2^64 - 1,
// and refuses one more. pace= takes 0.001 and 1000 but not 0.0001, 1000.5 or a bare .5.
// interrupt=5:6 passes and 6:5 does not. Empty items between commas are skipped, and an option may
// come twice. An option that needs a value but has no equals sign counts as unknown, not as a bad
// value.
INSTANTIATE_TEST_SUITE_P(
    Options, AdapterOptionTest,
    testing::Values(
        OptionCase{"sim", ""}, OptionCase{"sim:", ""}, OptionCase{"sim:,,", ""},
        OptionCase{
            "sim:record=rec.txt,vanish=0,vanish=18446744073709551615,fail=open,"
            "fail=baud,fail=bitmode,pace=1,pace=1000,pace=0.001,pace=4.5,interrupt=0,interrupt=5:6",
            ""},
        OptionCase{"sim:id=F227,flash=chip.bin,vcd=w.vcd,target=none,locked,jtagid=91,"
                   "fetch=3,ready=never,stuck=8000:00FF",
                   ""},
        OptionCase{"sim:vanish=abc", "sim: bad value in option 'vanish=abc'\nsim: vanish= takes a "
                                     "count of bytes written, in decimal\n"},
        OptionCase{"sim:vanish=", "sim: bad value in option 'vanish='\nsim: vanish= takes a count "
                                  "of bytes written, in decimal\n"},
        OptionCase{"sim:vanish=12x", "sim: bad value in option 'vanish=12x'\nsim: vanish= takes a "
                                     "count of bytes written, in decimal\n"},
        OptionCase{"sim:vanish=-1", "sim: bad value in option 'vanish=-1'\nsim: vanish= takes a "
                                    "count of bytes written, in decimal\n"},
        OptionCase{"sim:vanish= 5", "sim: bad value in option 'vanish= 5'\nsim: vanish= takes a "
                                    "count of bytes written, in decimal\n"},
        OptionCase{"sim:vanish=18446744073709551616",
                   "sim: bad value in option 'vanish=18446744073709551616'\nsim: vanish= takes a "
                   "count of bytes written, in decimal\n"},
        OptionCase{"sim:suspend=0,suspend=1000000", ""},
        OptionCase{"sim:suspend=x", "sim: bad value in option 'suspend=x'\nsim: suspend= takes a "
                                    "count of bytes written, in decimal\n"},
        OptionCase{"sim:savestop=1,savestop=3", ""},
        OptionCase{"sim:savestop=0",
                   "sim: bad value in option 'savestop=0'\nsim: savestop= takes 1, 2 or 3\n"},
        OptionCase{"sim:savestop=4",
                   "sim: bad value in option 'savestop=4'\nsim: savestop= takes 1, 2 or 3\n"},
        OptionCase{"sim:record=",
                   "sim: bad value in option 'record='\nsim: record= takes a file name\n"},
        OptionCase{"sim:pace=0",
                   "sim: bad value in option 'pace=0'\nsim: pace= takes bytes a second per baud, "
                   "above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=1001",
                   "sim: bad value in option 'pace=1001'\nsim: pace= takes bytes a second per "
                   "baud, above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=0.0001",
                   "sim: bad value in option 'pace=0.0001'\nsim: pace= takes bytes a second per "
                   "baud, above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=1000.5",
                   "sim: bad value in option 'pace=1000.5'\nsim: pace= takes bytes a second per "
                   "baud, above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=.5",
                   "sim: bad value in option 'pace=.5'\nsim: pace= takes bytes a second per baud, "
                   "above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=", "sim: bad value in option 'pace='\nsim: pace= takes bytes a second "
                                "per baud, above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace=-4",
                   "sim: bad value in option 'pace=-4'\nsim: pace= takes bytes a second per baud, "
                   "above 0 and at most 1000, with up to three decimals\n"},
        OptionCase{"sim:pace", "sim: unknown option 'pace'\n" SIM_OPTIONS_LINE},
        OptionCase{"sim:interrupt=6:5",
                   "sim: bad value in option 'interrupt=6:5'\nsim: interrupt= takes N or N:M, "
                   "counts of bytes written in decimal, M above N\n"},
        OptionCase{"sim:interrupt=5:",
                   "sim: bad value in option 'interrupt=5:'\nsim: interrupt= takes N or N:M, "
                   "counts of bytes written in decimal, M above N\n"},
        OptionCase{"sim:interrupt=+5",
                   "sim: bad value in option 'interrupt=+5'\nsim: interrupt= takes N or N:M, "
                   "counts of bytes written in decimal, M above N\n"},
        OptionCase{"sim:fail=usb", "sim: bad value in option 'fail=usb'\nsim: fail= takes open, "
                                   "baud, bitmode, sync or read\n"},
        OptionCase{"sim:target=none,bogus", "sim: unknown option 'bogus'\n" SIM_OPTIONS_LINE},
        OptionCase{"sim:vanish", "sim: unknown option 'vanish'\n" SIM_OPTIONS_LINE},
        OptionCase{"sim:id=xyz", "sim: bad value in option 'id=xyz'\nsim: id= takes a device id in "
                                 "hex, 1 to 4 digits; the parts played are " SIM_PART_IDS "\n"},
        OptionCase{"sim:id=12345",
                   "sim: bad value in option 'id=12345'\nsim: id= takes a device id in hex, 1 to 4 "
                   "digits; the parts played are " SIM_PART_IDS "\n"},
        OptionCase{"sim:fetch=0", "sim: bad value in option 'fetch=0'\nsim: fetch= takes a count "
                                  "from 1 to 1000000, or never\n"},
        // The first bad one is named; the adapter's own options are looked at first.
        OptionCase{"sim:id=xyz,vanish=abc", "sim: bad value in option 'vanish=abc'\nsim: vanish= "
                                            "takes a count of bytes written, in decimal\n"},
        OptionCase{"d2xx", ""}, OptionCase{"d2xx:", ""},
        OptionCase{"d2xx:serial=A123", "d2xx: unknown option 'serial=A123'\n"},
        OptionCase{"d2xx:index=1", ""}, OptionCase{"d2xx:,index=12,", ""},
        OptionCase{"d2xx:,index=1,x", "d2xx: unknown option 'x'\n"},
        OptionCase{"d2xx:index=", "d2xx: bad value in option 'index=' (a number from 0)\n"},
        OptionCase{"d2xx:index=-1", "d2xx: bad value in option 'index=-1' (a number from 0)\n"},
        OptionCase{"d2xx:index", "d2xx: unknown option 'index'\n"}),
    [](const testing::TestParamInfo<OptionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in the name of a case, and the
        // names in a suite must differ.
        std::string name;
        for (const char* p = info.param.value; *p != '\0'; ++p) {
            // The cast matters because isalnum is undefined for a negative char. Other characters
            // become underscores: "sim:vanish=-1" turns into "sim_vanish__1".
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        // Two values may differ only in characters that were replaced, so the index keeps their
        // names apart.
        return name + "_" + std::to_string(info.index);
    });

#ifdef QUILLON_HAVE_LIBFTDI
// The ftdi options are checked at the switch, before any USB device is looked at; "list" is
// left to the end-to-end cases, since it ends the program.
TEST(AdapterOption, FtdiOptionsAreCheckedAtTheSwitch) {
    // The ids are hex with or without 0x, from 1 to FFFF: 0 is too low, and 10000 is 65536, one
    // too many. A space inside a number is refused. The port letter may be lower case, and empty
    // items between commas are skipped. As with the other adapters, a name without its equals sign
    // is unknown.
    const struct {
        const char* value;
        // The exact text on standard error; empty when the options are taken.
        const char* says;
    } cases[] = {
        {"ftdi", ""},
        {"ftdi:vid=0403,pid=6001", ""},
        {"ftdi:vid=0x1234,pid=ABCD,serial=FT1X2Y,index=3,interface=b", ""},
        {"ftdi:,serial=A,", ""},
        {"ftdi:vid=", "ftdi: bad value in option 'vid=' (a USB vendor id, hex 1 to FFFF)\n"},
        {"ftdi:vid=10000",
         "ftdi: bad value in option 'vid=10000' (a USB vendor id, hex 1 to FFFF)\n"},
        {"ftdi:vid=0", "ftdi: bad value in option 'vid=0' (a USB vendor id, hex 1 to FFFF)\n"},
        {"ftdi:pid=60 01",
         "ftdi: bad value in option 'pid=60 01' (a USB product id, hex 1 to FFFF)\n"},
        {"ftdi:index=x", "ftdi: bad value in option 'index=x' (a number from 0)\n"},
        {"ftdi:interface=E", "ftdi: bad value in option 'interface=E' (a port letter, A to D)\n"},
        {"ftdi:serial", "ftdi: unknown option 'serial'\n"},
        {"ftdi:speed=9", "ftdi: unknown option 'speed=9'\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that one row's refusal is not counted in the next.
        Said said;
        // Called directly and not through LinkSwitch, so the answer is a bool and no link settings
        // are needed.
        const bool taken = AdapterSwitch(c.value);
        EXPECT_EQ(said.Errors(), c.says) << c.value;
        ExpectAllRefusals(said);
        // The expected answer comes from the message, so a row cannot ask for a refusal without
        // its text.
        EXPECT_EQ(taken, *c.says == '\0') << c.value;
    }
}
#endif

} // namespace
