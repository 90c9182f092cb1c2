// The help goes through the message sink, each part on standard output in its order; the
// simulator's part is the user's options of its table. (Its bytes, and that it names no test
// option, are the end-to-end tables' to check.)
#include "programmer/production.h"
#include "programmer/programmer.h"
#include "sim/sim_adapter.h"
#include "tests/support/said.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Help, EachPartIsSaidOnStandardOutputInOrder) {
    Said said;
    PrintHelp();
    const std::vector<MessageId> parts = {
        MSG_VERSION,
        MSG_HELP_SWITCHES,
        DatabaseBuilt() ? MSG_HELP_DATABASE : MSG_HELP_NO_DATABASE,
        MSG_HELP_ADAPTERS,
        MSG_HELP_SIM_OPTIONS,
        MSG_HELP_END};
    std::vector<MessageId> saidIds;
    for (const SaidLine& line : said.Lines()) {
        saidIds.push_back(line.id);
        EXPECT_EQ(line.severity, SAY_OUTPUT) << line.text;
    }
    EXPECT_EQ(saidIds, parts);
    ASSERT_EQ(said.Lines().size(), parts.size());
    const std::string users = SimOptionsHelp(SIM_OPTION_FOR_USERS);
    EXPECT_EQ(said.Lines()[4], Says(SAY_OUTPUT, MSG_HELP_SIM_OPTIONS, users.c_str()));
}

} // namespace
