// The language of the console texts, read from the environment as text. The locale itself is
// never set: a locale that is not installed (a fresh system's en_US.UTF-8) names its language
// all the same, and the C library's gettext, which translates nothing under the C locale such a
// locale falls back to, plays no part. The English texts are built in beside the others.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

enum Choice { CHOICE_NONE, CHOICE_BUILT_IN, CHOICE_ENGLISH };

bool gEnglish = false;

// The language of a locale name or of a LANGUAGE entry, of length bytes: "en", "en_GB",
// "en_US.UTF-8", "en@quot" name English; "ja..." the built-in texts, and so do "C" and
// "POSIX" (with any codeset, "C.UTF-8"), the programs' own texts; any other language has no
// texts here.
Choice LanguageOf(const char* name, size_t length) {
    size_t language = 0;
    while (language < length && name[language] != '_' && name[language] != '.' &&
           name[language] != '@') {
        ++language;
    }
    const auto is = [&](const char* code) {
        return language == std::strlen(code) && std::strncmp(name, code, language) == 0;
    };
    if (is("en")) {
        return CHOICE_ENGLISH;
    }
    if (is("ja") || is("C") || is("POSIX")) {
        return CHOICE_BUILT_IN;
    }
    return CHOICE_NONE;
}

bool Set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// LANGUAGE is a list in order of preference, "fr:en": its first language that has texts here.
Choice FromPriorityList(const char* list) {
    while (Set(list)) {
        const char* end = std::strchr(list, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - list) : std::strlen(list);
        const Choice choice = length > 0 ? LanguageOf(list, length) : CHOICE_NONE;
        if (choice != CHOICE_NONE) {
            return choice;
        }
        list = end != nullptr ? end + 1 : nullptr;
    }
    return CHOICE_NONE;
}

} // namespace

bool PlatformEnglishChosen(const char* language, const char* lcAll, const char* lcMessages,
                           const char* lang) {
    const Choice listed = FromPriorityList(language);
    if (listed != CHOICE_NONE) {
        return listed == CHOICE_ENGLISH;
    }
    // The locale of the message category: the first of these that is set, as setlocale takes it.
    const char* const locales[] = {lcAll, lcMessages, lang};
    for (const char* locale : locales) {
        if (Set(locale)) {
            return LanguageOf(locale, std::strlen(locale)) == CHOICE_ENGLISH;
        }
    }
    return false;
}

void PlatformSelectLanguage() {
    gEnglish = PlatformEnglishChosen(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                     std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool PlatformEnglish() {
    return gEnglish;
}
