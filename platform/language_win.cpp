// Windows: the console texts are the code page 932 ones in every locale.
#include "platform/platform.h"

void PlatformSelectLanguage(const char*) {}

const char* PlatformTranslate(const char* text) {
    return text;
}
