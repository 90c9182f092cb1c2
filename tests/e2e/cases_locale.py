"""The language of the console texts: English where the environment's variables name English, in
gettext's order (LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG that is set), whether
or not such a locale is installed (the test machine installs none); the built-in texts byte for
byte otherwise. The same on Windows: the variables of its environment choose alike.
"""
import re

import cases_entry

USAGE_EN = ("usage : quillon <infile>\n"
            "                  |\n"
            "                  +--- source MOT file\n") + cases_entry.SEE_HELP
UNDEFINED_EN = "An undefined option is given.\n"
TWICE_EN = "More than one input file is given.\n"
NO_INPUT_EN = "No input file is given.\n"
NAMED_X = "quillon: undefined switch [-X]; quillon -H lists the switches\n"
SIM = "-Asim:record=rec.txt,target=none"

EN = {"LANG": "en_US.UTF-8"}
# The environments that keep the built-in texts, and the ones that choose English.
BUILTIN_ENVS = [
    ("nothing set", {}),
    ("LANG=ja_JP.UTF-8", {"LANG": "ja_JP.UTF-8"}),
    ("LANG=C", {"LANG": "C"}),
    ("LANG=C.UTF-8", {"LANG": "C.UTF-8"}),
    ("LANGUAGE=ja:en over an English LANG", {"LANGUAGE": "ja:en", "LANG": "en_US.UTF-8"}),
    ("LC_ALL=C over an English LANG", {"LC_ALL": "C", "LANG": "en_US.UTF-8"}),
]
ENGLISH_ENVS = [
    ("LANG=en_US.UTF-8 without the locale", EN),
    ("LANGUAGE=fr:en", {"LANGUAGE": "fr:en"}),
    ("LC_ALL=C LANGUAGE=en", {"LC_ALL": "C", "LANGUAGE": "en"}),
    ("LC_MESSAGES English over a Japanese LANG",
     {"LC_MESSAGES": "en_GB.UTF-8", "LANG": "ja_JP.UTF-8"}),
]


def case(name, args, env, stderr, **fields):
    return dict(dict(name=name, args=args, env=env, stdout="", stderr=stderr), **fields)


CASES = (
    [case("usage, " + label, [], env, USAGE_EN if english else cases_entry.USAGE)
     for envs, english in ((BUILTIN_ENVS, False), (ENGLISH_ENVS, True)) for label, env in envs]
    + [
        case("undefined option, then a second file", ["-X", "good.mot", "b.mot", SIM], EN,
             UNDEFINED_EN + NAMED_X + TWICE_EN),
        case("no input file", ["-B9600", SIM], EN, NO_INPUT_EN),
        case("a file that cannot be opened, named as typed, and the system's reason",
             ["missing.mot", SIM], EN, None,
             stderr_re=re.escape("The input file [missing.mot] cannot be opened.\n")
             + cases_entry.SYSTEM_SAYS_RE),
        case("an undefined adapter, named as typed", ["-Afoo:bar", "good.mot"], EN,
             "An undefined adapter [foo] is given.\n"),
    ])

# pinrate prints its usage (already English) and the undefined-option text.
TESTER_USAGE_RE = r"usage: \S*pinrate(\.exe)? \[-on\] \[-bn\] \[-tn\]\n(?:[^\n]*\n){3}"
TESTER_CASES = []
TESTER_NAMED_X = "pinrate: undefined switch [-X]; pinrate -H lists the switches\n"
for label, env, text in [("nothing set", {}, cases_entry.UNDEFINED),
                         ("Japanese", {"LANG": "ja_JP.UTF-8"}, cases_entry.UNDEFINED),
                         ("English", EN, UNDEFINED_EN),
                         ("LANGUAGE=en", {"LANGUAGE": "en"}, UNDEFINED_EN)]:
    tester_case = case("undefined option, " + label, ["-X"], env, text + TESTER_NAMED_X,
                       stdout_re=TESTER_USAGE_RE)
    del tester_case["stdout"]
    TESTER_CASES.append(tester_case)
