// POSIX: the language of the console texts. The built-in texts are the Japanese ones the
// programs have always printed; an English locale gets them from the English message
// catalogue through the C library's gettext.
#include "platform/platform.h"

#include <clocale>
#include <string>
#include <unistd.h>

#ifndef QUILLON_NO_GETTEXT
#include <libintl.h>
#endif

namespace {

const char kTextDomain[] = "quillon";
bool gEnglish = false;

// "en", "en_GB", "en_US.UTF-8", "en_IE@euro": a locale whose language is English.
bool IsEnglishLocale(const char* name) {
    return name != nullptr && name[0] == 'e' && name[1] == 'n' &&
           (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

bool Readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// The catalogue folder: share/locale beside the program's own bin/ folder when it holds the
// catalogue (an installed tree moved elsewhere, or the build tree), else the one the build
// was configured to install into.
std::string CatalogueDir() {
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        std::string path(exe, static_cast<size_t>(length));
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = path.substr(0, slash) + "/../share/locale";
            if (Readable(dir + "/en/LC_MESSAGES/" + kTextDomain + ".mo")) {
                return dir;
            }
        }
    }
#ifdef QUILLON_LOCALEDIR
    return QUILLON_LOCALEDIR;
#else
    return "/usr/share/locale";
#endif
}

} // namespace

void PlatformSelectLanguage(const char* catalogueDir) {
    // Only the message category follows the environment: character classes, numbers and
    // everything else stay in the C locale the programs were written for.
    gEnglish = IsEnglishLocale(std::setlocale(LC_MESSAGES, ""));
    if (!gEnglish) {
        // Any other language keeps the built-in texts, and the C library's own texts
        // (strerror) stay as they are in the C locale.
        std::setlocale(LC_MESSAGES, "C");
        return;
    }
#ifndef QUILLON_NO_GETTEXT
    const std::string dir = catalogueDir != nullptr ? catalogueDir : CatalogueDir();
    bindtextdomain(kTextDomain, dir.c_str());
    // The catalogue is UTF-8, as the terminal texts are; no conversion through LC_CTYPE.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
#else
    (void)catalogueDir;
    gEnglish = false;
#endif
}

const char* PlatformTranslate(const char* text) {
#ifndef QUILLON_NO_GETTEXT
    if (gEnglish) {
        return dgettext(kTextDomain, text);
    }
#endif
    return text;
}
