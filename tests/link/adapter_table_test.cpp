// The adapter table and the drivers registered into it: a registered driver is found by -A
// like the library's own, a name is never taken twice, and what a driver offers for a run of
// several (its units, or a key when it cannot look for its adapters) is all the table goes by.
#include "adapter/adapter.h"
#include "sim/sim_driver.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the last Units call was asked.
std::string gAskedOptions;
bool gAskedAll = false;

bool TwoUnits(const std::string& options, bool all, std::vector<AdapterUnit>* units) {
    gAskedOptions = options;
    gAskedAll = all;
    units->push_back(AdapterUnit{"lister:n=1", "S1", "lister:1", ""});
    units->push_back(AdapterUnit{"lister:n=2", "S2", "lister:2", "1-2"});
    return true;
}

std::string OptionsAsKey(const char* options) {
    return std::string("keyed:") + options;
}

AdapterDriver Named(const char* name) {
    AdapterDriver driver = {};
    driver.name = name;
    return driver;
}

const AdapterDriver kLister = [] {
    AdapterDriver driver = Named("lister");
    driver.Units = TwoUnits;
    return driver;
}();
const AdapterDriver kKeyed = [] {
    AdapterDriver driver = Named("keyed");
    driver.Key = OptionsAsKey;
    return driver;
}();
const AdapterDriver kPlain = Named("plain");

class AdapterTable : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(AdapterRegister(kLister));
        ASSERT_TRUE(AdapterRegister(kKeyed));
        ASSERT_TRUE(AdapterRegister(kPlain));
    }
    // The drivers of this test have no calls: the next test finds the platform's default.
    void TearDown() override { AdapterSelect(AdapterDefaultName()); }
};

TEST_F(AdapterTable, RegisteredDriversAreNamedBesideTheLibrarysOwnAndNoNameIsTakenTwice) {
    EXPECT_EQ(AdapterNamedDriver("sim"), &kSimDriver); // the tests' main, as the programs do
    EXPECT_EQ(AdapterNamedDriver("lister"), &kLister);
    EXPECT_NE(AdapterNamedDriver("d2xx"), nullptr);
    EXPECT_EQ(AdapterNamedDriver("list"), nullptr);
    EXPECT_EQ(AdapterNamedDriver("listers"), nullptr);
    EXPECT_TRUE(AdapterNamed("keyed:anything"));

    // The same driver again changes nothing; another under a name in use is refused.
    EXPECT_TRUE(AdapterRegister(kSimDriver));
    const AdapterDriver fakeSim = Named("sim");
    const AdapterDriver fakeD2xx = Named("d2xx");
    EXPECT_FALSE(AdapterRegister(fakeSim));
    EXPECT_FALSE(AdapterRegister(fakeD2xx));
    EXPECT_EQ(AdapterNamedDriver("sim"), &kSimDriver);
    EXPECT_NE(AdapterNamedDriver("d2xx"), &fakeD2xx);

    ASSERT_TRUE(AdapterSelect("plain:a=1"));
    EXPECT_EQ(&Adapter(), &kPlain);
    EXPECT_STREQ(AdapterOptions(), "a=1");
    Said said;
    EXPECT_TRUE(AdapterSwitch("plain:whatever")); // no options check: it takes any
    EXPECT_TRUE(said.Lines().empty());
}

// A driver that looks for its adapters is asked with the options less "all"; one that cannot
// refuses "all" at the switch and stands for one adapter, told by its key or by nothing.
TEST_F(AdapterTable, SeveralAdaptersGoByTheDriversUnitsOrKey) {
    std::vector<AdapterUnit> units;
    ASSERT_TRUE(AdapterUnits("lister:x=1,all,y=2", &units));
    EXPECT_EQ(gAskedOptions, "x=1,y=2");
    EXPECT_TRUE(gAskedAll);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].value, "lister:n=2");
    EXPECT_EQ(units[1].bus, "1-2");
    ASSERT_TRUE(AdapterUnits("lister", &units));
    EXPECT_EQ(gAskedOptions, "");
    EXPECT_FALSE(gAskedAll);

    const struct {
        const char* value;
        const char* key;
    } alone[] = {
        {"keyed:b,a", "keyed:b,a"},
        {"keyed", "keyed:"},
        {"plain:flash=x.bin", ""},
        {"sim:id=F149,flash=a.bin,vcd=w.vcd", "sim:flash=a.bin\nsim:vcd=w.vcd"},
        {"sim:pace=4", ""},
    };
    for (const auto& c : alone) {
        ASSERT_TRUE(AdapterUnits(c.value, &units)) << c.value;
        ASSERT_EQ(units.size(), 1u) << c.value;
        EXPECT_EQ(units[0].value, c.value);
        EXPECT_EQ(units[0].key, c.key) << c.value;
    }

    for (const char* value : {"plain:all", "keyed:x,all", "sim:all,id=F149"}) {
        Said said;
        EXPECT_FALSE(AdapterSwitch(value)) << value;
        EXPECT_EQ(said.Count(MSG_ADAPTERS_ALL_SIM), 1u) << value;
    }
    Said said;
    EXPECT_TRUE(AdapterSwitch("lister:all"));
    EXPECT_TRUE(said.Lines().empty());
}

} // namespace
