"""The language of the console texts: English under an English locale on POSIX, the built-in
texts byte for byte under any other (unset, C, POSIX, Japanese), and on Windows always.

The locales are the ones the test build makes with localedef (LOCPATH); the English catalogue
is the build tree's share/locale, found beside the program. Each case gives the English text
and the built-in one; "english" says which the native build must print.
"""
import os

import cases_entry

USAGE_EN = ("usage : quillon <infile>\n"
            "                  |\n"
            "                  +--- source MOT file\n")
UNDEFINED_EN = "An undefined option is given.\n"
TWICE_EN = "More than one input file is given.\n"
NO_INPUT_EN = "No input file is given.\n"
SIM = "-Asim:record=rec.txt,target=none"

EN = {"LANG": "en_US.UTF-8"}
# The environments that keep the built-in texts, and the ones that choose English.
BUILTIN_ENVS = [
    ("unset", {}),
    ("C", {"LANG": "C"}),
    ("POSIX", {"LC_ALL": "POSIX"}),
    ("C.UTF-8", {"LANG": "C.UTF-8"}),
    ("Japanese", {"LANG": "ja_JP.UTF-8"}),
    # The GNU priority list is no locale: a Japanese locale stays Japanese.
    ("Japanese, LANGUAGE=en", {"LANG": "ja_JP.UTF-8", "LANGUAGE": "en:ja"}),
    ("LC_ALL=C over an English LANG", {"LC_ALL": "C", "LANG": "en_US.UTF-8"}),
    ("LC_ALL Japanese over an English LC_MESSAGES",
     {"LC_ALL": "ja_JP.UTF-8", "LC_MESSAGES": "en_US.UTF-8"}),
]
ENGLISH_ENVS = [
    ("LANG=en_US.UTF-8", EN),
    ("LC_MESSAGES English over a Japanese LANG",
     {"LC_MESSAGES": "en_US.UTF-8", "LANG": "ja_JP.UTF-8"}),
    ("LC_ALL English over LANG=C", {"LC_ALL": "en_US.UTF-8", "LANG": "C"}),
    ("an English locale in ISO-8859-1", {"LANG": "en_GB.ISO-8859-1"}),
]


def missing_locale(env):
    """The first locale of the case's environment that the test build did not make, if any."""
    made = os.environ.get("LOCPATH", "")
    for value in env.values():
        if "_" in value and not os.path.isdir(os.path.join(made, value)):
            return value
    return None


def case(name, args, env, english, stderr_en, stderr, **fields):
    def setup(folder, target):
        missing = None if target.wine else missing_locale(env)
        if missing:
            return "locale %s not made (LOCPATH, localedef)" % missing
        return dict(stderr=stderr_en if english and not target.wine else stderr)
    return dict(dict(name=name, args=args, env=env, stdout="", setup=setup), **fields)


# Under wine the usage runs in two of the environments; the Windows build ignores them all.
ON_WINE = ("Japanese", "LANG=en_US.UTF-8")
CASES = (
    [case("usage, " + label, [], env, english, USAGE_EN, cases_entry.USAGE,
          native_only=label not in ON_WINE)
     for envs, english in ((BUILTIN_ENVS, False), (ENGLISH_ENVS, True)) for label, env in envs]
    + [
        case("undefined option, then a second file", ["-X", "good.mot", "b.mot", SIM], EN, True,
             UNDEFINED_EN + TWICE_EN, cases_entry.UNDEFINED + cases_entry.TWICE),
        case("no input file", ["-B9600", SIM], EN, True, NO_INPUT_EN, cases_entry.NO_INPUT),
        case("a file that cannot be opened, named as typed", ["missing.mot", SIM], EN, True,
             "The input file [missing.mot] cannot be opened.\n",
             cases_entry.cannot_open("missing.mot")),
        case("an undefined adapter, named as typed", ["-Afoo:bar", "good.mot"], EN, True,
             "An undefined adapter [foo] is given.\n", cases_entry.undefined_adapter("foo")),
    ])

# pinrate prints its usage (already English) and the undefined-option text.
TESTER_USAGE_RE = r"usage: \S*pinrate(\.exe)? \[-on\] \[-bn\] \[-tn\]\n(?:[^\n]*\n){3}"
TESTER_CASES = []
for label, env, english in [("unset", {}, False), ("Japanese", {"LANG": "ja_JP.UTF-8"}, False),
                            ("English", EN, True)]:
    tester_case = case("undefined option, " + label, ["-X"], env, english, UNDEFINED_EN,
                       cases_entry.UNDEFINED, stdout_re=TESTER_USAGE_RE)
    del tester_case["stdout"]
    TESTER_CASES.append(tester_case)
