#!/usr/bin/env python3
"""Makes the locales the language tests select, with glibc's localedef, into one folder that
the tests name in LOCPATH: no root and no system locale needed. A locale already made is
kept. Without localedef or its sources (Debian: locales) nothing is made and the tests that
need a locale skip; a locale that localedef fails to make is an error.

    make_locales.py FOLDER
"""
import os
import shutil
import subprocess
import sys

# Folder name, localedef source, character map.
LOCALES = [("en_US.UTF-8", "en_US", "UTF-8"), ("en_GB.ISO-8859-1", "en_GB", "ISO-8859-1"),
           ("ja_JP.UTF-8", "ja_JP", "UTF-8")]
SOURCES = "/usr/share/i18n/locales"


def main():
    folder = sys.argv[1]
    localedef = shutil.which("localedef")
    if not localedef or not os.path.isdir(SOURCES):
        print("localedef or %s missing: no test locales made" % SOURCES)
        return 0
    os.makedirs(folder, exist_ok=True)
    for name, source, charmap in LOCALES:
        made = os.path.join(folder, name)
        if os.path.isfile(os.path.join(made, "LC_MESSAGES", "SYS_LC_MESSAGES")):
            continue
        run = subprocess.run([localedef, "-i", source, "-f", charmap, made],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if run.returncode != 0:
            print("localedef %s failed:\n%s" % (name, run.stdout.decode(errors="replace")))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
