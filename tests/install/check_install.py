#!/usr/bin/env python3
"""Checks what the install step and the packages deliver: every file where it belongs and
nothing else (no stand-in, no test, no FTD2XX.dll), the files as they are in the source tree,
and programs that run from where they landed.

    check_install.py tree BUILD         cmake --install BUILD into a fresh prefix, then check it
    check_install.py deb BUILD|FILE     cpack -G DEB from BUILD (or a .deb made before), dpkg -x
    check_install.py zip BUILD|FILE     cpack -G ZIP from a Windows BUILD (or a .zip), its list

Prints one line per problem and "ok" at the end when there is none; exits non-zero on any.
"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Under the install prefix, on Linux.
TREE = {
    "bin/quillon": "program",
    "bin/pinrate": "program",
    "lib/udev/rules.d/60-quillon-ftdi.rules": "udev/60-quillon-ftdi.rules",
    "share/doc/quillon/README.md": "README.md",
    "share/man/man1/quillon.1.gz": "man/quillon.1",
    "share/man/man1/pinrate.1.gz": "man/pinrate.1",
}
# In the Windows ZIP, below its one top folder.
ZIP = {"quillon.exe": "program", "pinrate.exe": "program", "README.md": "README.md"}
# The only DLLs the Windows programs may import: the system's own. FTD2XX.dll is loaded at run
# time from where the vendor's driver put it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "api-ms-win-crt-runtime-l1-1-0.dll"}

SEE_HELP = "quillon -H lists every operation and switch.\n"
USAGE = ("usage : quillon <infile>\n                  |\n"
         "                  +--- 変換元MOTﾌｧｲﾙ\n" + SEE_HELP).encode()
USAGE_EN = ("usage : quillon <infile>\n                  |\n"
            "                  +--- source MOT file\n" + SEE_HELP).encode()


def source_bytes(name):
    with open(os.path.join(SOURCE, name), "rb") as f:
        return f.read()


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def check_listing(found, want):
    problems = ["missing: " + name for name in sorted(set(want) - found)]
    problems += ["not to be installed: " + name for name in sorted(found - set(want))]
    return problems


def check_contents(root, want):
    """The files copied from the source tree are those files (man pages gzip'd)."""
    problems = []
    for name, origin in sorted(want.items()):
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            continue
        if origin == "program":
            if not os.access(path, os.X_OK) and not name.endswith(".exe"):
                problems.append("not executable: " + name)
            continue
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".gz"):
            data = gzip.decompress(data)
        if data != source_bytes(origin):
            problems.append("%s differs from %s" % (name, origin))
    return problems


def check_programs(bindir):
    """The installed quillon prints its usage, in English under an English locale (built in,
    with no locale installed)."""
    problems = []
    quillon = os.path.join(bindir, "quillon")
    env = {k: v for k, v in os.environ.items()
           if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")}
    got = run([quillon], env=env, cwd=bindir).stderr
    if got != USAGE:
        problems.append("quillon's usage with no locale: %r" % got)
    got = run([quillon], env=dict(env, LANG="en_US.UTF-8"), cwd=bindir).stderr
    if got != USAGE_EN:
        problems.append("quillon's usage under en_US.UTF-8: %r" % got)
    return problems + check_documented(quillon, env)


def check_documented(quillon, env):
    """Every switch and every -A option the help text names has its place in the man page."""
    help_text = run([quillon, "-H"], env=env).stdout.decode(errors="replace")
    switches = set(re.findall(r"^\s+-([A-Z])", help_text, re.M))
    if not switches:
        print("note: quillon -H lists no switches, the man page is not compared with it")
        return []
    page = source_bytes("man/quillon.1").decode()
    problems = ["switch -%s not in man/quillon.1" % s for s in sorted(switches)
                if not re.search(r"^\.BI? \\-%s" % s, page, re.M)]
    for option in sorted(set(re.findall(r"\b([a-z]+)=", help_text))):
        if option + "=" not in page:
            problems.append("option %s= not in man/quillon.1" % option)
    return problems


def check_man_pages():
    """groff reads the man pages without a warning (where groff is installed)."""
    groff = shutil.which("groff")
    if not groff:
        print("note: no groff, the man pages are not typeset")
        return []
    problems = []
    for page in ("man/quillon.1", "man/pinrate.1"):
        done = run([groff, "-man", "-Tutf8", "-ww", "-z", os.path.join(SOURCE, page)])
        if done.returncode != 0 or done.stderr:
            problems.append("groff on %s: %s" % (page, done.stderr.decode(errors="replace")))
    return problems


def build_package(build, generator, suffix):
    """cpack into a fresh folder; returns the package file and the folder."""
    out = tempfile.mkdtemp(prefix="cpack-")
    made = run(["cpack", "-G", generator, "-B", out], cwd=build)
    files = glob.glob(os.path.join(out, "*" + suffix))
    if made.returncode != 0 or len(files) != 1:
        raise SystemExit("cpack -G %s failed:\n%s%s" % (generator, made.stdout.decode(),
                                                         made.stderr.decode()))
    return files[0], out


def check_tree(build):
    prefix = tempfile.mkdtemp(prefix="install-")
    try:
        done = run(["cmake", "--install", build, "--prefix", prefix])
        if done.returncode != 0:
            return ["cmake --install failed: " + done.stderr.decode()]
        root = prefix
        problems = check_listing(files_under(root), TREE)
        problems += check_contents(root, TREE)
        problems += check_man_pages()
        return problems + check_programs(os.path.join(root, "bin"))
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def check_postinst(control):
    """The maintainer scripts end well where no udev daemon runs (a chroot, a container)."""
    problems = []
    for script in ("postinst", "postrm"):
        path = os.path.join(control, script)
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            problems.append("no executable %s in the package" % script)
            continue
        if run(["sh", "-n", path]).returncode != 0:
            problems.append(script + " is not valid sh")
        with open(path) as f:
            text = f.read()
        if script == "postinst" and not ("--reload-rules" in text and "trigger" in text):
            problems.append("postinst does not reload udev")
        if os.path.exists("/run/udev/control"):
            continue  # a live udev: do not touch this machine's devices
        argument = "configure" if script == "postinst" else "remove"
        done = run(["sh", path, argument])
        if done.returncode != 0:
            problems.append("%s %s without udev ends with %d: %s"
                            % (script, argument, done.returncode, done.stderr.decode()))
    return problems


def check_deb(what):
    out = None
    if os.path.isdir(what):
        what, out = build_package(what, "DEB", ".deb")
    root = tempfile.mkdtemp(prefix="deb-")
    try:
        problems = []
        if run(["dpkg-deb", "-x", what, root]).returncode != 0:
            return ["dpkg-deb -x failed on " + what]
        control = os.path.join(root, "DEBIAN")
        run(["dpkg-deb", "-e", what, control])
        usr = os.path.join(root, "usr")
        found = files_under(root) - {os.path.relpath(p, root) for p in glob.glob(control + "/*")}
        want = {"usr/" + name: origin for name, origin in TREE.items()}
        problems += check_listing(found, want)
        problems += check_contents(root, want)
        fields = run(["dpkg-deb", "-f", what, "Package", "Depends"]).stdout.decode()
        if "Package: quillon" not in fields or "libftdi1" not in fields:
            problems.append("control fields: " + fields)
        problems += check_postinst(control)
        return problems + check_programs(os.path.join(usr, "bin"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
        if out:
            shutil.rmtree(out, ignore_errors=True)


def pe_imports(data):
    """The DLL names a PE file imports, read from its import directory."""
    def u16(at):
        return int.from_bytes(data[at:at + 2], "little")

    def u32(at):
        return int.from_bytes(data[at:at + 4], "little")
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional = u16(pe + 6), u16(pe + 20)
    opt = pe + 24
    directories = opt + (112 if u16(opt) == 0x20B else 96)
    import_rva = u32(directories + 8)
    table = opt + optional

    def offset(rva):
        for i in range(sections):
            s = table + 40 * i
            va, size, raw = u32(s + 12), max(u32(s + 8), u32(s + 16)), u32(s + 20)
            if va <= rva < va + size:
                return rva - va + raw
        return None
    names = []
    at = offset(import_rva)
    while at is not None and u32(at + 12):
        name_at = offset(u32(at + 12))
        names.append(data[name_at:data.index(b"\0", name_at)].decode().lower())
        at += 20
    return names


def check_zip(what):
    out = None
    if os.path.isdir(what):
        what, out = build_package(what, "ZIP", ".zip")
    try:
        problems = []
        with zipfile.ZipFile(what) as archive:
            names = [n for n in archive.namelist() if not n.endswith("/")]
            tops = {n.split("/", 1)[0] for n in names}
            if len(tops) != 1:
                return ["the ZIP has no single top folder: %r" % sorted(tops)]
            top = tops.pop() + "/"
            found = {n[len(top):] for n in names}
            problems += check_listing(found, ZIP)
            if any("ftd2xx" in n.lower() for n in names):
                problems.append("the ZIP holds an FTD2XX library")
            for name in sorted(found & set(ZIP)):
                data = archive.read(top + name)
                if ZIP[name] != "program":
                    if data != source_bytes(ZIP[name]):
                        problems.append("%s differs from %s" % (name, ZIP[name]))
                    continue
                imports = pe_imports(data)
                if imports is None:
                    problems.append(name + " is not a PE program")
                    continue
                for dll in imports:
                    if dll not in SYSTEM_DLLS:
                        problems.append("%s needs %s, which the ZIP does not hold" % (name, dll))
        return problems
    finally:
        if out:
            shutil.rmtree(out, ignore_errors=True)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "deb", "zip"):
        print(__doc__)
        return 2
    mode, what = sys.argv[1], os.path.abspath(sys.argv[2])
    problems = {"tree": check_tree, "deb": check_deb, "zip": check_zip}[mode](what)
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
