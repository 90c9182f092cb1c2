// The language of the console texts on POSIX: which environments choose English (the
// locale's message category as setlocale resolves LC_ALL, LC_MESSAGES and LANG), and the
// English text of every message, read through the C library's gettext from the catalogue
// the build made. The locales come from localedef (LOCPATH, set by the test).
#include "platform/messages.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kCatalogueDir = QUILLON_TEST_CATALOGUE_DIR;

struct Variable {
    const char* name;
    const char* value;
};

// Clears the locale environment, sets the given variables and selects the language again.
void SelectWith(std::vector<Variable> variables, const char* catalogueDir = kCatalogueDir) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
        unsetenv(name);
    }
    for (const Variable& v : variables) {
        setenv(v.name, v.value, 1);
    }
    PlatformSelectLanguage(catalogueDir);
}

bool LocaleAvailable(const char* name) {
    const std::string before = std::setlocale(LC_MESSAGES, nullptr);
    const bool there = std::setlocale(LC_MESSAGES, name) != nullptr;
    std::setlocale(LC_MESSAGES, before.c_str());
    return there;
}

class Language : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"en_US.UTF-8", "en_GB.ISO-8859-1", "ja_JP.UTF-8"}) {
            if (!LocaleAvailable(name)) {
                GTEST_SKIP() << "locale " << name << " not made (LOCPATH, localedef)";
            }
        }
    }
    void TearDown() override { SelectWith({}); }
};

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

struct Selection {
    const char* label;
    std::vector<Variable> variables;
    bool english;
};

TEST_F(Language, ChosenByTheMessageCategoryOfTheLocale) {
    const Selection selections[] = {
        {"nothing set", {}, false},
        {"C", {{"LANG", "C"}}, false},
        {"POSIX", {{"LC_ALL", "POSIX"}}, false},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, false},
        {"Japanese", {{"LANG", "ja_JP.UTF-8"}}, false},
        // LANGUAGE is a priority list for translated programs, not a locale.
        {"Japanese with LANGUAGE=en", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en"}}, false},
        {"LANGUAGE=en alone", {{"LANGUAGE", "en"}}, false},
        {"English LANG", {{"LANG", "en_US.UTF-8"}}, true},
        {"English in ISO-8859-1", {{"LANG", "en_GB.ISO-8859-1"}}, true},
        {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, true},
        {"LC_ALL over LC_MESSAGES",
         {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}},
         false},
        {"LC_ALL=C over an English LANG", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
        {"LC_ALL English over LANG=C", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "C"}}, true},
        {"empty LC_ALL and LC_MESSAGES are unset",
         {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "en_US.UTF-8"}},
         true},
        // The C library cannot switch to a locale that is not installed.
        {"English locale not installed", {{"LANG", "en_ZZ.UTF-8"}}, false},
    };
    for (const Selection& s : selections) {
        SelectWith(s.variables);
        EXPECT_STREQ(MessageText(MSG_NO_INPUT),
                     s.english ? "No input file is given.\n" : kMessages[MSG_NO_INPUT].utf8)
            << s.label;
    }
}

TEST_F(Language, OnlyTheMessageCategoryFollowsTheEnvironment) {
    SelectWith({{"LANG", "en_US.UTF-8"}});
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // Any other language leaves the C library's own texts (strerror) in the C locale too.
    SelectWith({{"LANG", "ja_JP.UTF-8"}});
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
}

TEST_F(Language, NoCatalogueKeepsTheBuiltInTexts) {
    SelectWith({{"LANG", "en_US.UTF-8"}}, "/nonexistent/share/locale");
    for (int id = 0; id < MSG_COUNT; ++id) {
        EXPECT_STREQ(MessageText(static_cast<MessageId>(id)), kMessages[id].utf8) << id;
    }
}

struct English {
    MessageId id;
    const char* text;
};

// The texts that are not English already; every other text stays as it is.
const English kEnglish[] = {
    {MSG_USAGE_3, "                  +--- source MOT file"},
    {MSG_UNDEFINED_OPTION, "An undefined option is given.\n"},
    {MSG_INPUT_TWICE, "More than one input file is given.\n"},
    {MSG_NO_INPUT, "No input file is given.\n"},
    {MSG_CANNOT_OPEN, "The input file [%s] cannot be opened.\n"},
    {MSG_UNDEFINED_ADAPTER, "An undefined adapter [%s] is given.\n"},
    {MSG_CHECKSUM, "A record has a bad checksum.\n"},
    {MSG_NOT_SREC, "The file given is not in Motorola S-record format.\n"},
    {MSG_NO_MEMORY, "The working memory cannot be allocated.\n"},
    {MSG_WRITE_FAILED, " Writing the flash memory failed."},
    {MSG_ABOVE_RANGE, "An address in the file is beyond the writable range (0xFFFF).\n"},
    {MSG_BELOW_RANGE, "An address in the file is below the writable range (0x1000).\n"},
    {MSG_INPUT_NOT_REGULAR, "It is not a regular file.\n"},
    {MSG_INPUT_TOO_LARGE, "The file is too large (16 MiB at most).\n"},
    {MSG_INPUT_READ_ERROR, "Reading the file failed.\n"},
    {MSG_SKIPPED_RECORDS, "%u records were skipped (the first on line %u).\n"},
};

TEST_F(Language, EveryTextInEnglish) {
    SelectWith({{"LANG", "en_US.UTF-8"}});
    for (int id = 0; id < MSG_COUNT; ++id) {
        const char* builtIn = kMessages[id].utf8;
        const char* want = builtIn;
        for (const English& e : kEnglish) {
            if (e.id == id) {
                want = e.text;
            }
        }
        const char* got = MessageText(static_cast<MessageId>(id));
        EXPECT_STREQ(got, want) << id;
        // A text added in Japanese without its English line would show through here.
        EXPECT_TRUE(Ascii(got)) << id << ": " << got;
        // The same arguments are printed with it.
        EXPECT_EQ(Conversions(got), Conversions(builtIn)) << id;
    }
}

TEST_F(Language, EnglishTextsAreThoseOfTheLocaleNotOfTheCharacterSet) {
    // An ISO-8859-1 English locale gets the same (ASCII) texts as a UTF-8 one.
    SelectWith({{"LANG", "en_GB.ISO-8859-1"}});
    EXPECT_STREQ(MessageText(MSG_WRITE_FAILED), " Writing the flash memory failed.");
}

} // namespace
