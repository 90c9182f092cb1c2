"""README's layout table names every folder of the tree: a folder missing from it fails.

The folders are the source tree's top level, less build folders (build*) and hidden ones; a row
names a folder as `name/` in its first column (several may share a row).
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1])
with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
    text = f.read()
section = text.split("\n## Layout\n", 1)
if len(section) < 2:
    sys.exit("README.md has no Layout section")
rows = [line for line in section[1].split("\n## ", 1)[0].splitlines() if line.startswith("| `")]
named = set()
for row in rows:
    named.update(re.findall(r"`([A-Za-z0-9_.-]+)/`", row.split("|")[1]))
folders = sorted(name for name in os.listdir(root)
                 if os.path.isdir(os.path.join(root, name))
                 and not name.startswith((".", "build")))
missing = [name for name in folders if name not in named]
stale = sorted(name for name in named if name not in folders)
for name in missing:
    print("FAIL %s/ is not in README's layout table" % name)
for name in stale:
    print("FAIL README's layout table names %s/, which the tree does not have" % name)
print("%d folders, %d named" % (len(folders), len(named)))
sys.exit(1 if missing or stale else 0)
