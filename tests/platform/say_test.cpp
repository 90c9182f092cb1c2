// The message sink: a listener receives each message, formatted, with its severity and id.
#include "platform/say.h"

#include "tests/support/said.h"

#include <gtest/gtest.h>

// Says messages while a Said object is in scope, then checks what it recorded: text, severity and
// id in the order said, with output and errors also joined separately.
TEST(Say, AListenerGetsEachMessageFormattedInOrder) {
    Said said;
    Say(SAY_OUTPUT, MSG_STATUS, 0, 3);
    Say(SAY_ERROR, MSG_LINK_CALL_FAILED, "FT_Write");
    Say(SAY_OUTPUT, MSG_WRITE);
    ASSERT_EQ(said.Lines().size(), 3u);
    EXPECT_EQ(said.Lines()[0].severity, SAY_OUTPUT);
    EXPECT_EQ(said.Lines()[0].id, MSG_STATUS);
    EXPECT_EQ(said.Lines()[1].severity, SAY_ERROR);
    EXPECT_EQ(said.Output(), "status = 0, index = 3\nwrite ");
    EXPECT_EQ(said.Errors(),
              "an adapter call failed (FT_Write first): the target's state is unknown\n");
    EXPECT_EQ(said.Count(MSG_WRITE), 1u);
}

TEST(Say, ALongTextIsNotCut) {
    Said said;
    const std::string name(10000, 'x');
    Say(SAY_ERROR, MSG_CANNOT_OPEN, name.c_str());
    ASSERT_EQ(said.Lines().size(), 1u);
    // The "]" follows the name in the format, so finding both together shows that the text after
    // 10000 characters arrived as well.
    EXPECT_NE(said.Lines()[0].text.find(name + "]"), std::string::npos);
}
