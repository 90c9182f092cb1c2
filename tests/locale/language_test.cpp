// The language of the console texts: which environments choose English, read as gettext orders
// the variables (LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG that is set), with no
// locale installed, and the English text of every message.
#include "platform/messages.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Environment {
    const char* label;
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool english;
};

const Environment kEnvironments[] = {
    {"nothing set", nullptr, nullptr, nullptr, nullptr, false},
    // Whether or not the locale is installed (none is here): the variable names English.
    {"LANG=en_US.UTF-8 without the locale", nullptr, nullptr, nullptr, "en_US.UTF-8", true},
    {"LANGUAGE=fr:en", "fr:en", nullptr, nullptr, nullptr, true},
    {"LC_ALL=C LANGUAGE=en", "en", "C", nullptr, nullptr, true},
    {"LANG=ja_JP.UTF-8", nullptr, nullptr, nullptr, "ja_JP.UTF-8", false},
    {"LANG=C", nullptr, nullptr, nullptr, "C", false},
    {"LC_ALL=POSIX", nullptr, "POSIX", nullptr, nullptr, false},
    {"LANG=C.UTF-8", nullptr, nullptr, nullptr, "C.UTF-8", false},
    {"LANG=en", nullptr, nullptr, nullptr, "en", true},
    {"LANG=en_GB.ISO-8859-1", nullptr, nullptr, nullptr, "en_GB.ISO-8859-1", true},
    {"LANG=en@quot", nullptr, nullptr, nullptr, "en@quot", true},
    {"LANG=eo (Esperanto is not English)", nullptr, nullptr, nullptr, "eo", false},
    {"LANG=fr_FR.UTF-8 (no French texts)", nullptr, nullptr, nullptr, "fr_FR.UTF-8", false},
    // The first language of the list that has texts counts; Japanese is the built-in one.
    {"LANGUAGE=ja:en over an English LANG", "ja:en", nullptr, nullptr, "en_US.UTF-8", false},
    {"LANGUAGE=en_GB:ja over a Japanese LANG", "en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", true},
    {"LANGUAGE=::en, empty entries", "::en", nullptr, nullptr, nullptr, true},
    // A list with no language of ours leaves the choice to the locale.
    {"LANGUAGE=fr over an English LANG", "fr", nullptr, nullptr, "en_GB.UTF-8", true},
    {"LANGUAGE=fr over a Japanese LANG", "fr", nullptr, nullptr, "ja_JP.UTF-8", false},
    {"LC_ALL=C over an English LANG", nullptr, "C", nullptr, "en_US.UTF-8", false},
    {"LC_MESSAGES English over a Japanese LANG", nullptr, nullptr, "en_US.UTF-8", "ja_JP.UTF-8",
     true},
    {"LC_ALL Japanese over an English LC_MESSAGES", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr,
     false},
    {"empty LANGUAGE, LC_ALL and LC_MESSAGES are unset", "", "", "", "en_US.UTF-8", true},
};

TEST(Language, ChosenAsGettextOrdersTheVariables) {
    for (const Environment& e : kEnvironments) {
        EXPECT_EQ(PlatformEnglishChosen(e.language, e.lcAll, e.lcMessages, e.lang), e.english)
            << e.label;
    }
}

// Sets exactly the variables of an environment and chooses again.
void SelectWith(const Environment& e) {
    const struct {
        const char* name;
        const char* value;
    } variables[] = {{"LANGUAGE", e.language},
                     {"LC_ALL", e.lcAll},
                     {"LC_MESSAGES", e.lcMessages},
                     {"LANG", e.lang}};
    for (const auto& v : variables) {
        if (v.value != nullptr) {
            setenv(v.name, v.value, 1);
        } else {
            unsetenv(v.name);
        }
    }
    PlatformSelectLanguage();
}

class Selected : public ::testing::Test {
  protected:
    void TearDown() override { SelectWith(kEnvironments[0]); }
};

TEST_F(Selected, TheEnvironmentChoosesTheTexts) {
    for (const Environment& e : kEnvironments) {
        SelectWith(e);
        EXPECT_STREQ(MessageText(MSG_NO_INPUT),
                     e.english ? "No input file is given.\n" : kMessages[MSG_NO_INPUT].utf8)
            << e.label;
    }
}

TEST_F(Selected, TheLocaleIsNeverSet) {
    // Character classes, numbers and the C library's own texts (strerror) stay in the C locale
    // the programs were written for, whatever the language.
    SelectWith(kEnvironments[1]);
    for (int category : {LC_CTYPE, LC_NUMERIC, LC_MESSAGES}) {
        EXPECT_STREQ(std::setlocale(category, nullptr), "C") << category;
    }
}

bool Ascii(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The printf conversions of a text in order ("%s", "%d", "%%"...).
std::vector<std::string> Conversions(const char* text) {
    std::vector<std::string> found;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        const char* start = p++;
        while (*p != '\0' && std::string("-+ #0123456789.hlLqjzt").find(*p) != std::string::npos) {
            ++p;
        }
        found.emplace_back(start, *p == '\0' ? p : p + 1);
        if (*p == '\0') {
            break;
        }
    }
    return found;
}

TEST_F(Selected, EveryTextInEnglish) {
    SelectWith(kEnvironments[1]);
    EXPECT_STREQ(MessageText(MSG_WRITE_FAILED), " Writing the flash memory failed.");
    EXPECT_STREQ(MessageText(MSG_SKIPPED_RECORDS),
                 "%u records were skipped (the first on line %u).\n");
    for (int id = 0; id < MSG_COUNT; ++id) {
        const char* builtIn = kMessages[id].utf8;
        const char* got = MessageText(static_cast<MessageId>(id));
        // A text that is English already is shown as it is.
        if (Ascii(builtIn)) {
            EXPECT_STREQ(got, builtIn) << id;
        }
        // A text added in Japanese without its English text would show through here. ASCII is
        // also the same bytes in code page 932, so the Windows console shows it as it is.
        EXPECT_TRUE(Ascii(got)) << id << ": " << got;
        // The same arguments are printed with it.
        EXPECT_EQ(Conversions(got), Conversions(builtIn)) << id;
    }
}

} // namespace
